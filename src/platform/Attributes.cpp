// File attributes. Read-only is the owner's write permission; hidden and system live in the
// user.DOSATTRIB extended attribute in the hexadecimal text form Samba and Wine use ("0x22");
// a name starting with '.' reads as hidden too, and that hidden bit is never stored (a later
// name without the dot would still read as hidden). Linux programs never set an archive bit, so
// it is derived: a file reads as archive unless the layer cleared it and the file has not
// changed since. The mark holds a fingerprint of the file's inode, size and modification time,
// and a limit for its change time: writing the mark moves the change time itself, so the limit
// is the clock just before the write plus a moment, and the mark stays only where the change
// time after the write falls within that moment. Any later change (content, size, times put
// back, mode, owner, links) takes the change time past the limit.
// Where the file system keeps no extended attributes, hidden and system come only from the
// name and every file reads as archive; setting those attributes is then passed over.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "platform/HostFiles.h"

namespace {

constexpr const char* kDosAttrib = "user.DOSATTRIB";
constexpr const char* kArchiveStamp = "user.vintrel.archive-cleared";
constexpr DWORD kStored = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// A mark is written, its change read back, within this long after the clock reading before
// the write; else (the thread was held up) it is written again with a fresh reading, the
// moment doubled every second time, then given up (the file reads as archive). A change time
// further behind the reading than a coarse clock can trail is a clock of another machine,
// which cannot be trusted to order the changes.
constexpr int64_t kMarkMomentNs = 1'000'000;
constexpr int64_t kCoarseLagNs = 20'000'000;
constexpr int kMarkAttempts = 10;
constexpr size_t kMarkRoom = 128;

int64_t Nanoseconds(const timespec& t) { return t.tv_sec * 1000000000ll + t.tv_nsec; }

// A test's window for the marks (see SetArchiveMarkWindowForTests); none set: the rule above.
std::atomic<bool> testWindowSet{false};
std::atomic<int64_t> testBehind{0}, testAhead{0};

std::string Stamp(const struct stat& st) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(st.st_ino),
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                static_cast<long>(st.st_mtim.tv_nsec));
  return buf;
}

// The value of user.DOSATTRIB, or -1 when there is none. Samba's binary form starts with
// the same hexadecimal text, so reading up to the first non-digit serves both.
long ReadDosAttrib(const std::string& host) {
  char buf[256];
  ssize_t n = getxattr(host.c_str(), kDosAttrib, buf, sizeof buf - 1);
  if (n <= 0) return -1;
  buf[n] = 0;
  if (n < 3 || buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return -1;
  return std::strtol(buf + 2, nullptr, 16);
}

std::atomic<unsigned> stampsWritten{0};

// The mark's text, in hexadecimal: a fingerprint of inode, size and modification time, which
// an ordinary write changes at once, and the limit of the change time, which any change passes
// once the mark's moment is over. Short enough to live in the inode beside the other small
// attributes (ext4 keeps a value of up to 48 bytes there; a longer one takes a block of its own
// for every file, to write, read and free).
uint64_t Fingerprint(const struct stat& st) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a over the three values' bytes
  for (uint64_t v : {static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                     static_cast<uint64_t>(Nanoseconds(st.st_mtim))})
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  return h;
}

std::string Mark(const struct stat& st, int64_t limit) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx:%llx", static_cast<unsigned long long>(Fingerprint(st)),
                static_cast<unsigned long long>(limit));
  return buf;
}

bool MarkHolds(const char* value, ssize_t n, const struct stat& st) {
  if (n <= 0 || static_cast<size_t>(n) >= kMarkRoom) return false;
  char text[kMarkRoom];
  std::memcpy(text, value, static_cast<size_t>(n));
  text[n] = 0;
  char* end = nullptr;
  const unsigned long long fingerprint = std::strtoull(text, &end, 16);
  if (end != text + 16 || *end != ':') return false;  // also the older form, which holds no limit
  const char* limitText = end + 1;
  const unsigned long long limit = std::strtoull(limitText, &end, 16);
  return end != limitText && *end == 0 && fingerprint == Fingerprint(st) &&
         Nanoseconds(st.st_ctim) <= static_cast<int64_t>(limit);
}

// Writes the mark for the file as st shows it; set writes the value, look reads the file's
// status after it, drop takes the mark away again. Lift and lower frame each of those where
// the kernel wants a write bit for them. False, with no mark left, where none could be made
// to hold.
template <class Set, class Look, class Drop, class Lift, class Lower>
bool WriteMark(const struct stat& st, Set set, Look look, Drop drop, Lift lift, Lower lower) {
  for (int attempt = 0; attempt < kMarkAttempts; ++attempt) {
    timespec clock {};
    clock_gettime(CLOCK_REALTIME, &clock);
    const int64_t reading = Nanoseconds(clock);
    const bool tested = testWindowSet.load(std::memory_order_acquire);
    const int64_t behind = tested ? testBehind.load() : kCoarseLagNs;
    const int64_t limit = reading + (tested ? testAhead.load() : kMarkMomentNs << (attempt / 2));
    lift();
    ++stampsWritten;
    const bool written = set(Mark(st, limit));
    const int err = errno;
    lower();
    if (!written) {
      errno = err;
      return false;
    }
    struct stat after {};
    if (!look(after) || Stamp(after) != Stamp(st)) break;  // changed meanwhile: it stays archive
    const int64_t changed = Nanoseconds(after.st_ctim);
    if (changed <= limit && changed >= reading - behind) return true;
    if (changed < reading - behind) break;
  }
  lift();
  drop();
  lower();
  return false;
}

void Nothing() {}

// A name that reads as hidden by itself: a leading dot.
bool HiddenByName(const std::string& name) { return name.size() > 1 && name[0] == '.' && name != ".."; }

bool XattrUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Which of the layer's two extended attributes a file carries, from one listing: most files
// carry neither, and then neither needs reading.
constexpr unsigned kHasDosAttrib = 1, kHasStamp = 2;
unsigned LayerAttributesOf(const std::string& host) {
  char names[1024];
  ssize_t n = listxattr(host.c_str(), names, sizeof names);
  if (n < 0) return errno == ERANGE ? kHasDosAttrib | kHasStamp : 0;  // too many to list: read both
  unsigned found = 0;
  for (ssize_t i = 0; i < n;) {
    const char* name = names + i;
    size_t length = strnlen(name, static_cast<size_t>(n - i));
    if (std::strcmp(name, kDosAttrib) == 0) found |= kHasDosAttrib;
    if (std::strcmp(name, kArchiveStamp) == 0) found |= kHasStamp;
    i += static_cast<ssize_t>(length) + 1;
  }
  return found;
}

}  // namespace

namespace hostfs {

bool ArchiveCleared(const std::string& host, const struct stat& st) {
  char buf[kMarkRoom];
  return MarkHolds(buf, getxattr(host.c_str(), kArchiveStamp, buf, sizeof buf), st);
}

bool ArchiveClearedFd(int fd, const struct stat& st) {
  char buf[kMarkRoom];
  return MarkHolds(buf, fgetxattr(fd, kArchiveStamp, buf, sizeof buf), st);
}

bool StampArchiveCleared(const std::string& host, const struct stat& st) {
  return StampArchiveCleared(host, st, [] {}, [] {});
}

bool StampArchiveCleared(const std::string& host, const struct stat& st, const std::function<void()>& lift,
                         const std::function<void()>& lower) {
  const char* path = host.c_str();
  return WriteMark(
      st, [&](const std::string& m) { return setxattr(path, kArchiveStamp, m.data(), m.size(), 0) == 0; },
      [&](struct stat& after) { return stat(path, &after) == 0; }, [&] { removexattr(path, kArchiveStamp); },
      [&] { lift(); }, [&] { lower(); });
}

void StampArchiveClearedFd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  WriteMark(
      st, [&](const std::string& m) { return fsetxattr(fd, kArchiveStamp, m.data(), m.size(), 0) == 0; },
      [&](struct stat& after) { return fstat(fd, &after) == 0; }, [&] { fremovexattr(fd, kArchiveStamp); },
      Nothing, Nothing);
}

unsigned StampsWritten() { return stampsWritten; }

void DropArchiveStampFd(int fd) { fremovexattr(fd, kArchiveStamp); }

DWORD AttributesOf(const std::string& host, const std::string& name, const struct stat& st) {
  long dos = 0;
  return AttributesOf(host, name, st, dos);
}

DWORD AttributesOf(const std::string& host, const std::string& name, const struct stat& st, long& dos) {
  DWORD a = 0;
  bool dir = S_ISDIR(st.st_mode);
  if (dir) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  const unsigned present = LayerAttributesOf(host);
  dos = present & kHasDosAttrib ? ReadDosAttrib(host) : -1;
  if (dos > 0) a |= static_cast<DWORD>(dos) & kStored;
  if (HiddenByName(name)) a |= FILE_ATTRIBUTE_HIDDEN;
  if (!dir && !((present & kHasStamp) && ArchiveCleared(host, st))) a |= FILE_ATTRIBUTE_ARCHIVE;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace hostfs

void SetArchiveMarkWindowForTests(std::optional<ArchiveMarkWindow> window) {
  testWindowSet.store(false, std::memory_order_release);
  if (!window) return;
  testBehind.store(window->behind);
  testAhead.store(window->ahead);
  testWindowSet.store(true, std::memory_order_release);
}

namespace {

// A path's attributes as GetFileAttributes reads them, with the lookup and the value of
// user.DOSATTRIB it read (-1: none) for a write that follows.
DWORD AttributesByPath(const std::string& path, hostfs::Resolved& r, long& dos) {
  if (DWORD f = hostfs::Fault(FileOp::GetAttributes, path)) {
    SetLastError(f);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD error;
  if (!hostfs::Resolve(path, r, error)) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!r.exists) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD a = hostfs::AttributesOf(r.host, r.win.names.empty() ? "" : r.win.names.back(), r.st, dos);
  if (r.isLink && S_ISDIR(r.st.st_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  // A folder of the kernel's (/proc, /sys, /dev) reads as a system folder, as a search lists it.
  if (S_ISDIR(r.st.st_mode) && hostfs::KernelFileSystemAt(r.At(), r.AtName().c_str(), true)) a |= FILE_ATTRIBUTE_SYSTEM;
  return a;
}

}  // namespace

DWORD GetFileAttributes(const std::string& path) {
  hostfs::Resolved r;
  long dos = 0;
  return AttributesByPath(path, r, dos);
}

namespace {

// The attributes of a file resolved a moment ago. KnownDos is the value of user.DOSATTRIB as
// that moment's reading found it (-1: none), or kDosUnknown. Name is the file's last name, or
// the one it is to take. Marked, where given, tells whether an archive mark holds afterwards.
constexpr long kDosUnknown = -2;
bool SetResolvedAttributes(const hostfs::Resolved& r, DWORD attributes, long knownDos, const std::string& name,
                           bool* marked = nullptr) {
  if (marked) *marked = false;
  // Below a confining folder the file is reached through the folder the kernel opened, so no
  // link swapped in on the way since the lookup is followed.
  std::string hostPath = r.host;
  hostfs::FdHolder pinned(r.dirFd ? openat(r.At(), r.AtName().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
  if (r.dirFd) {
    if (pinned.fd < 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
    hostPath = "/proc/self/fd/" + std::to_string(pinned.fd);
  }
  const char* host = hostPath.c_str();
  const bool dir = S_ISDIR(r.st.st_mode);
  mode_t mode = r.st.st_mode & 07777;
  // Permission bits change only with the read-only state itself: the other bits of a file
  // stay as its owner set them (a group-writable read-only file keeps its group's write bit).
  const bool wasReadOnly = !(mode & S_IWUSR);
  const bool readOnly = attributes & FILE_ATTRIBUTE_READONLY;
  mode_t wanted = readOnly == wasReadOnly ? mode
                  : readOnly               ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
                                           : mode | S_IWUSR;

  // The kernel wants write permission to change extended attributes of a file one owns:
  // lift the write bit for the moment.
  bool lifted = false;
  if (!(mode & S_IWUSR) && geteuid() != 0 && r.st.st_uid == geteuid()) {
    if (chmod(host, mode | S_IWUSR) == 0) lifted = true;
  }

  // A hidden bit that the name's dot gives is not stored (and one stored before goes): under
  // a later name without the dot, the file would still read as hidden.
  long dos = knownDos == kDosUnknown ? ReadDosAttrib(hostPath) : knownDos;
  DWORD keep = dos > 0 ? static_cast<DWORD>(dos) & ~kStored : 0;
  DWORD stored = keep | (attributes & kStored & ~(HiddenByName(name) ? FILE_ATTRIBUTE_HIDDEN : 0u));
  int rc = 0;
  if (dos >= 0 && stored == static_cast<DWORD>(dos)) {
    // kept as it is
  } else if (stored != 0) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "0x%x", stored);
    rc = setxattr(host, kDosAttrib, buf, static_cast<size_t>(n), 0);
  } else if (dos >= 0) {
    rc = removexattr(host, kDosAttrib);
  }
  int err = rc == 0 ? 0 : errno;
  if (!dir && err == 0 && (attributes & FILE_ATTRIBUTE_ARCHIVE)) {
    if (removexattr(host, kArchiveStamp) != 0 && errno != ENODATA && !XattrUnsupported(errno)) err = errno;
  }
  if (XattrUnsupported(err)) err = 0;  // nowhere to keep them: see the note at the top

  if ((wanted != mode || lifted) && chmod(host, wanted) != 0 && err == 0) err = errno;
  // The mark comes last: nothing of this call may change the file after it. Where the kernel
  // wants the write bit for it, the bit is lifted around each change of the mark.
  if (!dir && err == 0 && !(attributes & FILE_ATTRIBUTE_ARCHIVE)) {
    const bool lift = !(wanted & S_IWUSR) && geteuid() != 0 && r.st.st_uid == geteuid();
    auto up = [&] {
      if (lift) chmod(host, wanted | S_IWUSR);
    };
    auto down = [&] {
      if (lift) chmod(host, wanted);
    };
    const bool held = hostfs::StampArchiveCleared(hostPath, r.st, up, down);
    if (marked) *marked = held;
  }
  if (err) return hostfs::Fail(WindowsErrorFromErrno(err));
  return true;
}

std::string LastName(const hostfs::Resolved& r) { return r.win.names.empty() ? "" : r.win.names.back(); }

bool SetAttributesNamed(const std::string& path, DWORD attributes, const std::string* finalName) {
  if (DWORD f = hostfs::Fault(FileOp::SetAttributes, path)) return hostfs::Fail(f);
  hostfs::Resolved r;
  DWORD error;
  if (!hostfs::Resolve(path, r, error)) return hostfs::Fail(error);
  if (!r.exists) return hostfs::Fail(ERROR_FILE_NOT_FOUND);
  return SetResolvedAttributes(r, attributes, kDosUnknown, finalName ? *finalName : LastName(r));
}

}  // namespace

bool SetFileAttributes(const std::string& path, DWORD attributes) { return SetAttributesNamed(path, attributes, nullptr); }

bool SetFileAttributesAs(const std::string& path, DWORD attributes, const std::string& finalPath) {
  const size_t cut = finalPath.find_last_of("\\:");
  const std::string finalName = cut == std::string::npos ? finalPath : finalPath.substr(cut + 1);
  return SetAttributesNamed(path, attributes, &finalName);
}

int ClearArchiveAttribute(const std::string& path) {
  hostfs::Resolved r;
  long dos = 0;
  const DWORD a = AttributesByPath(path, r, dos);
  if (a == INVALID_FILE_ATTRIBUTES) return -1;
  if (!(a & FILE_ATTRIBUTE_ARCHIVE)) return static_cast<int>(a);
  if (DWORD f = hostfs::Fault(FileOp::SetAttributes, path)) {
    SetLastError(f);
    return static_cast<int>(a);
  }
  SetResolvedAttributes(r, a & ~FILE_ATTRIBUTE_ARCHIVE, dos, LastName(r));
  return static_cast<int>(a);
}

bool ClearArchiveAttributeAsRead(const std::string& path, const TFileStamp& read) {
  hostfs::Resolved r;
  long dos = 0;
  const DWORD a = AttributesByPath(path, r, dos);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  TFileStamp now;
  hostfs::StampOf(r.st, now);
  if (!(now == read)) return false;
  if (!(a & FILE_ATTRIBUTE_ARCHIVE)) return true;
  if (DWORD f = hostfs::Fault(FileOp::SetAttributes, path)) return hostfs::Fail(f);
  bool marked = false;
  return SetResolvedAttributes(r, a & ~FILE_ATTRIBUTE_ARCHIVE, dos, LastName(r), &marked) && marked;
}

int FileGetAttr(const std::string& path) {
  DWORD a = GetFileAttributes(path);
  return a == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int>(a);
}

int FileSetAttr(const std::string& path, int attr) {
  return SetFileAttributes(path, static_cast<DWORD>(attr)) ? 0 : static_cast<int>(GetLastError());
}
