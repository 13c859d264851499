// File handles: CreateFile and the calls on an open file.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/HostFiles.h"

namespace {

std::mutex tableMutex;
std::vector<std::unique_ptr<hostfs::OpenFile>> table;

// The most one read() hands out on Linux, however much is asked for.
constexpr size_t kLargestRead = 0x7ffff000;

// Handle values are small multiples of four, as on Windows, offset so 0 is never one.
constexpr HANDLE kFirst = 0x100;

HANDLE Register(std::unique_ptr<hostfs::OpenFile> f) {
  std::lock_guard<std::mutex> lock(tableMutex);
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i]) {
      table[i] = std::move(f);
      return kFirst + static_cast<HANDLE>(i) * 4;
    }
  }
  table.push_back(std::move(f));
  return kFirst + static_cast<HANDLE>(table.size() - 1) * 4;
}

std::unique_ptr<hostfs::OpenFile> Unregister(HANDLE h) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (h < kFirst || (h - kFirst) % 4) return nullptr;
  size_t i = static_cast<size_t>((h - kFirst) / 4);
  if (i >= table.size()) return nullptr;
  return std::move(table[i]);
}

void CloseFds(hostfs::OpenFile& f) {
  if (f.lockFd >= 0) close(f.lockFd);
  if (f.fd >= 0) close(f.fd);
  f.fd = f.lockFd = -1;
}

bool IsReadOnly(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

// Whether an open descriptor is the regular file a status of its name saw before the opening.
bool SameRegularFile(int fd, const struct stat& seen) {
  struct stat now {};
  return fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino;
}

// Reads up to count bytes of a regular file: 0, or the errno of a failed read.
int ReadRegularFile(int fd, void* buffer, DWORD count, DWORD& got) {
  auto* p = static_cast<char*>(buffer);
  while (got < count) {
    const size_t want = count - got;
    ssize_t n = read(fd, p + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;  // end of file: success with what came
    got += static_cast<DWORD>(n);
    // A regular file (CreateFile opens nothing else) reads short only at its end or at the
    // kernel's limit for one call: no second call to hear of the end.
    if (static_cast<size_t>(n) < want && want <= kLargestRead) break;
  }
  return 0;
}

// Sets read-only, hidden and system on a file just created.
void ApplyCreationAttributes(int fd, DWORD attrs) {
  DWORD stored = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (stored) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "0x%x", stored);
    fsetxattr(fd, "user.DOSATTRIB", buf, static_cast<size_t>(n), 0);
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    struct stat st {};
    if (fstat(fd, &st) == 0) fchmod(fd, st.st_mode & 07555);
  }
}

// The first change through a handle makes the file read as archive again, even when the
// change leaves size and time as they were.
void NoteChange(hostfs::OpenFile& f) {
  if (!f.stampDropped) {
    f.stampsAtDrop = hostfs::StampsWritten();
    hostfs::DropArchiveStampFd(f.fd);
    f.stampDropped = true;
  }
}

}  // namespace

namespace hostfs {

OpenFile* LookupHandle(HANDLE h) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (h < kFirst || (h - kFirst) % 4) return nullptr;
  size_t i = static_cast<size_t>((h - kFirst) / 4);
  return i < table.size() ? table[i].get() : nullptr;
}

}  // namespace hostfs

namespace {

// The common opening of an existing file in two calls: a status of the whole path and an open
// that the kernel walks without following any symbolic link. It is taken only when the answer
// is the one the full lookup would give: every name on the way is there in the given case (exact
// names come first), none is a link (so the layer's rules on following links have nothing to
// say), and the name is a regular file that the access asked for may open. Anything else
// returns -1, and the full lookup decides (and reports).
int OpenExistingDirect(const std::string& path, DWORD access, std::string& host, hostfs::Drive& drive,
                       struct stat& st, const TDirectReadRules* rules = nullptr) {
  hostfs::WinPath win;
  DWORD error;
  // By rules, only a full path with a drive letter: its parsing looks at no current folder.
  if (rules && !(path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                 (path[2] == '\\' || path[2] == '/')))
    return -1;
  if (!hostfs::ParsePath(path, win, error) || win.names.empty()) return -1;
  const hostfs::Drive* d = rules ? rules->Find(win.drive) : hostfs::FindDrive(win.drive);
  if (!d) return -1;
  const hostfs::WinPath* root = rules ? (rules->Confined ? &rules->ConfineTo : nullptr) : hostfs::job::Confinement();
  if (root && root->drive == win.drive) return -1;
  host = d->root == "/" ? "" : d->root;
  for (const std::string& name : win.names) {
    host += '/';
    host += Cp1252ToUtf8(name);
  }
  if (fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return -1;
  const bool write = access & GENERIC_WRITE;
  if (write && IsReadOnly(st)) return -1;
  open_how how{};
  how.flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | (write ? O_RDWR : O_RDONLY);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how));
  if (fd < 0) return -1;
  // The name may have been given to something else between the status and the opening (a pipe,
  // whose reading would stand for the file's bytes): only the file the status saw is taken.
  if (!SameRegularFile(fd, st)) {
    close(fd);
    return -1;
  }
  drive = *d;
  return fd;
}

// CreateFile with FILE_FLAG_UNNAMED: an O_TMPFILE in the folder of the path, which the job's
// lookup found without following a link where it would not follow one. A name that is taken,
// or that the job itself wrote already, is refused as an exclusive creation refuses it.
HANDLE CreateUnnamed(std::unique_ptr<hostfs::OpenFile> file, DWORD access, DWORD shareMode, DWORD disposition,
                     DWORD flagsAndAttributes) {
  auto fail = [](DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  if (disposition != CREATE_NEW || !(access & GENERIC_WRITE) || (flagsAndAttributes & FILE_FLAG_READ_AFTER_WRITE_PROBE))
    return fail(ERROR_INVALID_PARAMETER);
  const std::string& path = file->path;
  hostfs::Resolved r;
  if (!hostfs::ResolveToCreate(path, r) || hostfs::job::Claimed(r.parent, hostfs::dircache::LastName(r.host))) {
    DWORD error;
    if (!hostfs::Resolve(path, r, error)) return fail(error);
    if (r.win.names.empty()) return fail(ERROR_ACCESS_DENIED);
    if (r.isLink || (r.exists && !S_ISREG(r.st.st_mode))) return fail(ERROR_ACCESS_DENIED);
    if (r.exists) return fail(ERROR_FILE_EXISTS);
  }
  std::shared_ptr<hostfs::FdHolder> folder = r.dirFd ? r.dirFd : r.lookIn;
  const mode_t mode = flagsAndAttributes & FILE_FLAG_PRIVATE ? 0600 : 0666;
  const int flags = O_TMPFILE | O_CLOEXEC | O_NOCTTY | (access & GENERIC_READ ? O_RDWR : O_WRONLY);
  const int fd = openat(folder ? folder->fd : AT_FDCWD, folder ? "." : r.parent.c_str(), flags, mode);
  if (fd < 0) {
    // Older kernels answer EISDIR, file systems without it EOPNOTSUPP.
    const int err = errno;
    return fail(err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? ERROR_NOT_SUPPORTED
                                                                     : WindowsErrorFromErrno(err));
  }
  file->fd = fd;
  file->host = r.host;
  file->drive = r.drive;
  file->stampDropped = true;  // a file just made carries no stamp to drop
  file->stampsAtDrop = hostfs::StampsWritten();
  file->unnamed = true;
  file->linkFolder = std::move(folder);
  file->parent = r.parent;
  file->parentBefore = r.parentSt.st_mtim;
  if (!hostfs::sharemodes::Acquire(fd, access, access, shareMode, true)) {
    CloseFds(*file);
    return fail(ERROR_SHARING_VIOLATION);
  }
  if ((flagsAndAttributes & FILE_FLAG_UMASK_MODE) && hostfs::job::DefaultAclIn(r)) fchmod(fd, hostfs::NewFileMode());
  ApplyCreationAttributes(fd, flagsAndAttributes);
  if (r.drive.capacity >= 0) hostfs::RecountUsage(r.drive);
  SetLastError(ERROR_SUCCESS);
  return Register(std::move(file));
}

}  // namespace

bool LinkUnnamedFile(HANDLE h) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (!f->unnamed) return hostfs::Fail(ERROR_INVALID_PARAMETER);
  const std::string name = hostfs::dircache::LastName(f->host);
  const int at = f->linkFolder ? f->linkFolder->fd : AT_FDCWD;
  const std::string target = f->linkFolder ? name : f->host;
  // The descriptor itself, where the kernel lets this process link one (that takes the right to
  // search everything, else it answers ENOENT); else its entry in /proc, which names the file
  // for any user but costs a lookup there. Once /proc served where the descriptor did not, it
  // is used from then on. Neither replaces what is there.
  static std::atomic<bool> byDescriptor{true};
  const bool tryDescriptor = byDescriptor.load(std::memory_order_relaxed);
  int rc = tryDescriptor ? linkat(f->fd, "", at, target.c_str(), AT_EMPTY_PATH) : -1;
  if (!tryDescriptor || (rc != 0 && errno == ENOENT)) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", f->fd);
    rc = linkat(AT_FDCWD, self, at, target.c_str(), AT_SYMLINK_FOLLOW);
    if (rc == 0 && tryDescriptor) byDescriptor.store(false, std::memory_order_relaxed);
  }
  if (rc != 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
  hostfs::dircache::Created(f->parent, f->parentBefore, name, f->linkFolder ? f->linkFolder->fd : -1);
  hostfs::job::Claim(f->parent, name);
  f->unnamed = false;
  f->linkFolder.reset();
  return true;
}

HANDLE CreateFile(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                  DWORD flagsAndAttributes) {
  auto fail = [](DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  if (DWORD f = hostfs::Fault(FileOp::Open, path)) return fail(f);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return fail(ERROR_INVALID_PARAMETER);
  if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return fail(ERROR_INVALID_PARAMETER);
  const bool readAfterProbe = flagsAndAttributes & FILE_FLAG_READ_AFTER_WRITE_PROBE;
  if (readAfterProbe && (access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE))
    return fail(ERROR_INVALID_PARAMETER);
  const DWORD held = readAfterProbe ? GENERIC_READ : access;  // what the handle keeps
  const bool write = access & GENERIC_WRITE;

  auto file = std::make_unique<hostfs::OpenFile>();
  file->access = held;
  file->path = path;
  if (flagsAndAttributes & FILE_FLAG_UNNAMED)
    return CreateUnnamed(std::move(file), access, shareMode, disposition, flagsAndAttributes);
  // An existing file opened "always" is opened as an existing one, with the note that it was
  // there; a missing one takes the full route, which creates it.
  if (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS) {
    file->fd = OpenExistingDirect(path, access, file->host, file->drive, file->seen);
    if (file->fd >= 0) {
      file->haveSeen = true;
      if (!hostfs::sharemodes::Acquire(file->fd, access, held, shareMode, write)) {
        CloseFds(*file);
        return fail(ERROR_SHARING_VIOLATION);
      }
      if (write && file->drive.capacity >= 0) hostfs::RecountUsage(file->drive);
      SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
      return Register(std::move(file));
    }
  }

  const bool noFollow = flagsAndAttributes & FILE_FLAG_NO_FOLLOW;
  const mode_t mode = flagsAndAttributes & FILE_FLAG_PRIVATE ? 0600 : 0666;
  const int baseFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  hostfs::Resolved r;
  int fd = -1;
  bool writeOnly = false;  // the file could only be opened for writing
  // A new file: the exclusive creation itself says whether the name is free (it never follows
  // a link), so the name is not looked at first. Any failure takes the full route below, which
  // looks again and gives today's answer.
  if (disposition == CREATE_NEW && hostfs::ResolveToCreate(path, r)) {
    const int flags = baseFlags | O_CREAT | O_EXCL | (noFollow || r.dirFd ? O_NOFOLLOW : 0);
    fd = openat(r.At(), r.AtName().c_str(), flags | (write ? O_RDWR : O_RDONLY), mode);
  }
  if (fd < 0) {
    DWORD error;
    std::optional<hostfs::ReadingLookup> reading;
    if (disposition == OPEN_EXISTING && (!write || readAfterProbe)) reading.emplace();
    if (!hostfs::Resolve(path, r, error)) return fail(error);
    if (r.win.names.empty()) return fail(ERROR_ACCESS_DENIED);  // a drive root is no file
    if (r.isLink && (noFollow || !r.exists)) return fail(ERROR_ACCESS_DENIED);
    if (r.exists) {
      if (S_ISDIR(r.st.st_mode) || !S_ISREG(r.st.st_mode)) return fail(ERROR_ACCESS_DENIED);
      if (disposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS);
      // Windows refuses write access to a read-only file whoever asks, administrators too.
      bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
      if ((write || truncating) && IsReadOnly(r.st)) return fail(ERROR_ACCESS_DENIED);
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
      return fail(ERROR_FILE_NOT_FOUND);
    }

    int flags = baseFlags;
    // Through a folder's handle no link is followed but one the lookup allowed.
    if (noFollow || (r.dirFd && !r.isLink)) flags |= O_NOFOLLOW;
    if (!r.exists) flags |= O_CREAT | O_EXCL;
    const std::string name = r.AtName();
    fd = openat(r.At(), name.c_str(), flags | (write ? O_RDWR : O_RDONLY), mode);
    if (fd < 0 && write && errno == EACCES && !readAfterProbe) {
      fd = openat(r.At(), name.c_str(), flags | O_WRONLY, mode);
      writeOnly = true;
    }
    if (fd < 0) {
      int err = errno;
      if (err == EEXIST && disposition != CREATE_NEW) {
        // Created by someone else in the meantime: open what is there now.
        return CreateFile(path, access, shareMode, OPEN_EXISTING, flagsAndAttributes);
      }
      if (err == ELOOP && (noFollow || r.dirFd)) return fail(ERROR_ACCESS_DENIED);
      return fail(WindowsErrorFromErrno(err));
    }
    // The opening walked the names again: it must have found the file the lookup allowed, not
    // one a link swapped in on the way since leads to.
    struct stat opened {};
    if (r.exists && (r.isLink || !r.dirFd) &&
        (fstat(fd, &opened) != 0 || opened.st_dev != r.st.st_dev || opened.st_ino != r.st.st_ino)) {
      close(fd);
      return fail(ERROR_ACCESS_DENIED);
    }
  }
  const bool creating = !r.exists;
  const std::string name = r.AtName();
  if (!creating) {
    // What was opened is what the name holds now, which may no longer be what the lookup saw:
    // anything but a regular file (a pipe put in its place) is refused, as the lookup refuses it.
    struct stat now {};
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
      close(fd);
      return fail(ERROR_ACCESS_DENIED);
    }
    if (now.st_dev != r.st.st_dev || now.st_ino != r.st.st_ino) r.st = now;
  }
  // O_NONBLOCK stays: it keeps the open from hanging on a FIFO put in the file's place, and a
  // regular file reads and writes the same with it.
  if (creating)
    hostfs::dircache::Created(r.parent, r.parentSt.st_mtim, hostfs::dircache::LastName(r.host),
                              r.lookIn ? r.lookIn->fd : -1);
  if (creating || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
    hostfs::job::Claim(r.parent, hostfs::dircache::LastName(r.host));

  file->fd = fd;
  file->host = r.host;
  file->drive = r.drive;
  if (creating) {  // a file just made carries no stamp to drop
    file->stampDropped = true;
    file->stampsAtDrop = hostfs::StampsWritten();
  } else {
    file->seen = r.st;
    file->haveSeen = true;
  }
  if (writeOnly) {
    // Shared locks need a descriptor open for reading.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    file->lockFd = open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  int lockFd = file->lockFd >= 0 ? file->lockFd : fd;
  if (!hostfs::sharemodes::Acquire(lockFd, access, held, shareMode, write && lockFd == fd)) {
    CloseFds(*file);
    if (creating) {
      unlinkat(r.At(), name.c_str(), 0);
      hostfs::dircache::Forget(r.parent);  // rare: the folder is read again when next needed
    }
    return fail(ERROR_SHARING_VIOLATION);
  }
  bool truncate = r.exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  if (truncate) {
    if (ftruncate(fd, 0) != 0) {
      int err = errno;
      CloseFds(*file);
      return fail(WindowsErrorFromErrno(err));
    }
    NoteChange(*file);  // an emptied file is a changed file, even one that was empty
  }
  // A default ACL, not the umask, made the new file's permissions: give it the umask's.
  if (creating && (flagsAndAttributes & FILE_FLAG_UMASK_MODE) && hostfs::job::DefaultAclIn(r))
    fchmod(fd, hostfs::NewFileMode());
  if (creating) ApplyCreationAttributes(fd, flagsAndAttributes);
  if (write && r.drive.capacity >= 0) hostfs::RecountUsage(r.drive);
  // Opening an existing file "always" succeeds with a note that it was there.
  SetLastError(r.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return Register(std::move(file));
}

std::shared_ptr<const TDirectReadRules> DirectReadRulesNow() {
  auto rules = std::make_shared<TDirectReadRules>();
  rules->Drives = hostfs::Drives();
  if (const hostfs::Drive* own = hostfs::FindDrive(hostfs::kOwnDrive)) rules->Drives.push_back(*own);
  if (const hostfs::WinPath* root = hostfs::job::Confinement()) {
    rules->Confined = true;
    rules->ConfineTo = *root;
  }
  return rules;
}

bool ReadExistingFileOnce(const TDirectReadRules& rules, const std::string& path, DWORD access, DWORD shareMode,
                          DWORD flags, uint8_t* buffer, DWORD room, DWORD& got, TFileStamp& stamp) {
  got = 0;
  const bool readAfterProbe = flags & FILE_FLAG_READ_AFTER_WRITE_PROBE;
  if (!(access & GENERIC_READ) || (readAfterProbe && !(access & GENERIC_WRITE))) return false;
  if (hostfs::Fault(FileOp::Open, path) != 0) return false;
  const DWORD held = readAfterProbe ? GENERIC_READ : access;
  std::string host;
  hostfs::Drive drive;
  struct stat seen {};
  const int fd = OpenExistingDirect(path, access, host, drive, seen, &rules);
  if (fd < 0) return false;
  // A write opening on a capacity-limited drive has the drive's usage counted, which is shared.
  bool ok = drive.capacity < 0 && hostfs::sharemodes::Acquire(fd, access, held, shareMode, access & GENERIC_WRITE) &&
            hostfs::Fault(FileOp::Read, path) == 0 && ReadRegularFile(fd, buffer, room, got) == 0;
  close(fd);
  if (ok) hostfs::StampOf(seen, stamp);
  return ok;
}

bool ReadExistingFileOnce(const std::string& path, DWORD access, DWORD shareMode, DWORD flags, uint8_t* buffer,
                          DWORD room, DWORD& got, TFileStamp& stamp) {
  return ReadExistingFileOnce(*DirectReadRulesNow(), path, access, shareMode, flags, buffer, room, got, stamp);
}

bool ReadFile(HANDLE h, void* buffer, DWORD count, DWORD& bytesRead) {
  bytesRead = 0;
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (DWORD e = hostfs::Fault(FileOp::Read, f->path)) return hostfs::Fail(e);
  if (!(f->access & GENERIC_READ)) return hostfs::Fail(ERROR_ACCESS_DENIED);
  if (int err = ReadRegularFile(f->fd, buffer, count, bytesRead)) return hostfs::Fail(WindowsErrorFromErrno(err));
  return true;
}

bool WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD& bytesWritten) {
  bytesWritten = 0;
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (DWORD e = hostfs::Fault(FileOp::Write, f->path)) return hostfs::Fail(e);
  if (!(f->access & GENERIC_WRITE)) return hostfs::Fail(ERROR_ACCESS_DENIED);
  if (count == 0) return true;
  NoteChange(*f);
  DWORD allowed = count;
  bool full = false;
  int64_t size = 0;
  if (f->drive.capacity >= 0) {
    // A write that would take the drive past its capacity writes what fits, then fails as a
    // full disk, as a real disk filling up does.
    struct stat st {};
    fstat(f->fd, &st);
    size = st.st_size;
    int64_t pos = lseek(f->fd, 0, SEEK_CUR);
    int64_t room = f->drive.capacity - hostfs::Usage(f->drive.letter);
    int64_t end = size + (room > 0 ? room : 0);  // the file may grow up to here
    if (pos + static_cast<int64_t>(count) > end) {
      full = true;
      allowed = pos >= end ? 0 : static_cast<DWORD>(end - pos);
    }
  }
  const auto* p = static_cast<const char*>(buffer);
  while (bytesWritten < allowed) {
    ssize_t n = write(f->fd, p + bytesWritten, allowed - bytesWritten);
    if (n < 0) {
      if (errno == EINTR) continue;
      DWORD e = WindowsErrorFromErrno(errno);
      if (f->drive.capacity >= 0) {
        struct stat st {};
        if (fstat(f->fd, &st) == 0) hostfs::AdjustUsage(f->drive.letter, st.st_size - size);
      }
      return hostfs::Fail(e);
    }
    bytesWritten += static_cast<DWORD>(n);
  }
  if (f->drive.capacity >= 0) {
    struct stat st {};
    if (fstat(f->fd, &st) == 0) hostfs::AdjustUsage(f->drive.letter, st.st_size - size);
  }
  if (full) return hostfs::Fail(ERROR_DISK_FULL);
  return true;
}

int64_t SetFilePointer(HANDLE h, int64_t distance, DWORD origin) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (DWORD e = hostfs::Fault(FileOp::Seek, f->path)) {
    SetLastError(e);
    return -1;
  }
  int64_t base;
  if (origin == FILE_BEGIN) {
    base = 0;
  } else if (origin == FILE_CURRENT) {
    base = lseek(f->fd, 0, SEEK_CUR);
  } else if (origin == FILE_END) {
    struct stat st {};
    fstat(f->fd, &st);
    base = st.st_size;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  int64_t target = base + distance;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return -1;
  }
  if (lseek(f->fd, target, SEEK_SET) < 0) {
    SetLastError(WindowsErrorFromErrno(errno));
    return -1;
  }
  SetLastError(ERROR_SUCCESS);
  return target;
}

int64_t GetFileSize(HANDLE h) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  struct stat st {};
  if (fstat(f->fd, &st) != 0) {
    SetLastError(WindowsErrorFromErrno(errno));
    return -1;
  }
  return st.st_size;
}

bool SetEndOfFile(HANDLE h) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (DWORD e = hostfs::Fault(FileOp::Write, f->path)) return hostfs::Fail(e);
  if (!(f->access & GENERIC_WRITE)) return hostfs::Fail(ERROR_ACCESS_DENIED);
  int64_t pos = lseek(f->fd, 0, SEEK_CUR);
  // The size before matters only to a drive with a capacity.
  const bool counted = f->drive.capacity >= 0;
  struct stat st {};
  if (counted) fstat(f->fd, &st);
  if (counted && pos > st.st_size && hostfs::Usage(f->drive.letter) + (pos - st.st_size) > f->drive.capacity)
    return hostfs::Fail(ERROR_DISK_FULL);
  NoteChange(*f);
  if (ftruncate(f->fd, pos) != 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
  if (counted) hostfs::AdjustUsage(f->drive.letter, pos - st.st_size);
  return true;
}

bool FlushFileBuffers(HANDLE h) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (DWORD e = hostfs::Fault(FileOp::Flush, f->path)) return hostfs::Fail(e);
  if (!(f->access & GENERIC_WRITE)) return hostfs::Fail(ERROR_ACCESS_DENIED);
  if (fdatasync(f->fd) != 0 && errno != EINVAL) return hostfs::Fail(WindowsErrorFromErrno(errno));
  return true;
}

bool ReduceFileAccess(HANDLE h, DWORD access) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  // A descriptor opened for writing alone cannot read; only narrower access is given.
  if ((access & ~f->access) || !(access & (GENERIC_READ | GENERIC_WRITE)) ||
      ((access & GENERIC_READ) && f->lockFd >= 0))
    return hostfs::Fail(ERROR_INVALID_PARAMETER);
  hostfs::sharemodes::Reduce(f->lockFd >= 0 ? f->lockFd : f->fd, f->access, access);
  f->access = access;
  return true;
}

// An injected failure still releases the handle, so a test that makes closing fail leaks
// nothing; the caller sees the failure all the same.
bool CloseHandle(HANDLE h) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  DWORD injected = hostfs::Fault(FileOp::Close, f->path);
  std::unique_ptr<hostfs::OpenFile> owned = Unregister(h);
  int lockFd = owned->lockFd;
  owned->lockFd = -1;
  if (lockFd >= 0) close(lockFd);
  int rc = close(owned->fd);
  owned->fd = -1;
  if (injected) return hostfs::Fail(injected);
  if (rc != 0 && errno != EINTR) return hostfs::Fail(WindowsErrorFromErrno(errno));
  return true;
}
