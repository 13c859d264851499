// FindFirst / FindNext / FindClose and Windows name masks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/HostFiles.h"
#include "platform/sysutils.h"

namespace {

struct Entry {
  std::string name;
  std::string sortKey;  // upper case
  int attr;
  int64_t size;
  timespec mtime;
  TFileKind kind;
  uint64_t device;
  uint64_t inode;
  bool link;
};

struct FindState {
  std::string path;  // as the caller gave it, for the fault hook
  std::vector<Entry> entries;
  size_t next = 0;
  int failed = 0;  // what went wrong while the folder was listed: told once the entries are out
};

// Anything else (a regular file, a link listed as itself) is a file, whose opening tells.
TFileKind KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return TFileKind::Folder;
  if (S_ISFIFO(mode)) return TFileKind::Pipe;
  if (S_ISSOCK(mode)) return TFileKind::Socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return TFileKind::Device;
  return TFileKind::Regular;
}

constexpr int kSpecial = faHidden | faSysFile | faVolumeID | faDirectory;

bool Glob(const char* m, const char* n) {
  // Iterative match with one backtrack point: linear enough for names.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*m == '?' || (*m && *m != '*' && *m == *n)) {
      ++m;
      ++n;
    } else if (*m == '*') {
      star = m++;
      resume = n;
    } else if (star) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  return !*m;
}

int32_t DosTimeOf(const timespec& mtime) {
  FILETIME local;
  const FILETIME utc = hostfs::FileTimeOf(mtime);
  WORD d = 0, t = 0;
  if (FileTimeToLocalFileTime(utc, local) && FileTimeToDosDateTime(local, d, t))
    return static_cast<int32_t>((static_cast<uint32_t>(d) << 16) | t);
  // Outside the DOS range: the nearest end of it, so such files still sort and compare.
  return mtime.tv_sec < 315532800 ? static_cast<int32_t>(0x00210000)
                                   : static_cast<int32_t>(0xFF9FBF7Du);
}

// Everything but the DOS time, which takes a conversion to local time.
void FillFrom(TSearchRec& rec, const Entry& e) {
  rec.Name = e.name;
  rec.Attr = e.attr;
  rec.Size = e.size;
  rec.Kind = e.kind;
  rec.Device = e.device;
  rec.Inode = e.inode;
  rec.Link = e.link;
  rec.LastWriteTime = hostfs::FileTimeOf(e.mtime);
}

bool Fill(TSearchRec& rec, int exclude) {
  auto* state = static_cast<FindState*>(rec.FindHandle.get());
  while (state && state->next < state->entries.size()) {
    const Entry& e = state->entries[state->next++];
    if (e.attr & exclude) continue;
    FillFrom(rec, e);
    rec.Time = DosTimeOf(e.mtime);
    return true;
  }
  return false;
}

// Uppercase byte order, close to the order NTFS lists a folder in.
bool NameBefore(const Entry& a, const Entry& b) {
  return a.sortKey < b.sortKey;
}

}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
  std::string m = mask;
  while (!m.empty() && m.back() == ' ') m.pop_back();
  if (m.empty()) return false;
  if (m == "*.*" || m == "*") return true;
  std::string n = AnsiLowerCase(name);
  m = AnsiLowerCase(m);
  if (Glob(m.c_str(), n.c_str())) return true;
  // "name.*" also matches "name", and "name." matches a name without a dot.
  if (m.size() >= 2 && m.compare(m.size() - 2, 2, ".*") == 0 &&
      Glob(m.substr(0, m.size() - 2).c_str(), n.c_str()))
    return true;
  if (m.back() == '.' && n.find('.') == std::string::npos &&
      Glob(m.substr(0, m.size() - 1).c_str(), n.c_str()))
    return true;
  return false;
}

int FindFirst(const std::string& pathAndMask, int attr, TSearchRec& rec) {
  FindClose(rec);
  if (DWORD f = hostfs::Fault(FileOp::Find, pathAndMask)) return static_cast<int>(f);
  size_t cut = pathAndMask.find_last_of("\\/:");
  std::string folder = cut == std::string::npos ? "" : pathAndMask.substr(0, cut + 1);
  std::string mask = cut == std::string::npos ? pathAndMask : pathAndMask.substr(cut + 1);
  while (!mask.empty() && mask.back() == ' ') mask.pop_back();
  if (mask.empty()) return static_cast<int>(ERROR_FILE_NOT_FOUND);

  hostfs::Resolved r;
  DWORD error;
  hostfs::ReadingLookup reading;
  if (!hostfs::Resolve(folder.empty() ? "." : folder, r, error)) return static_cast<int>(error);
  if (!r.exists || !S_ISDIR(r.st.st_mode)) return static_cast<int>(ERROR_PATH_NOT_FOUND);

  auto state = std::make_shared<FindState>();
  state->path = pathAndMask;
  // Below a folder a backup reads, the folder is entered from its parent's handle without
  // following a link: one swapped in since it was listed is not entered.
  const int dirFd = r.dirFd ? openat(r.At(), r.AtName().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return static_cast<int>(errno == ELOOP ? ERROR_ACCESS_DENIED : WindowsErrorFromErrno(errno));
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return static_cast<int>(WindowsErrorFromErrno(errno));
  }
  // On a kernel file system every folder reads as a system folder and no file as a regular
  // one, links included (/proc/self/exe, /proc/self/fd/...). Elsewhere a name on another device
  // than the folder (a mount point, a link leading off it) is looked at itself; so is a mount
  // point in a kernel folder (/dev/shm). The others share the folder's answer.
  struct stat folderSt {};
  if (fstat(dirFd, &folderSt) != 0) folderSt.st_dev = 0;
  const bool kernelFolder = hostfs::KernelFileSystem(dirFd) != nullptr;
  // The type belongs to the device: one look per other device the listing meets (an overlay
  // may give each file its layer's device).
  std::vector<std::pair<dev_t, bool>> otherDevices;
  auto onKernelDevice = [&](const struct stat& st, const std::string& raw, bool follow) {
    for (const auto& [dev, kernel] : otherDevices)
      if (dev == st.st_dev) return kernel;
    const bool kernel = hostfs::KernelFileSystemAt(dirfd(dir), raw.c_str(), follow) != nullptr;
    otherDevices.emplace_back(st.st_dev, kernel);
    return kernel;
  };
  std::vector<Entry> dots;
  const bool foldersOnly = attr & faOnlyFolders;
  for (;;) {
    errno = 0;
    dirent* d = readdir(dir);
    if (!d) {
      if (errno != 0) state->failed = static_cast<int>(WindowsErrorFromErrno(errno));
      break;
    }
    if (foldersOnly && d->d_type == DT_REG) continue;
    std::string raw = d->d_name;
    bool dot = raw == "." || raw == "..";
    if (dot && r.win.names.empty()) continue;  // a drive root has no "." and ".."
    // A backslash inside a host name would read as a folder separator: it shows as '?', as a
    // character Windows-1252 cannot hold does, so the name cannot be opened as another file's.
    std::string name = dot ? raw : Utf8ToCp1252(raw);
    if (!dot) std::replace(name.begin(), name.end(), '\\', '?');
    if (!MatchesMask(name, mask)) continue;
    std::string host = r.host == "/" ? "/" + raw : r.host + "/" + raw;
    // One status per entry; a link's target needs a second.
    struct stat st {};
    if (fstatat(dirfd(dir), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed, it is no loss; anything else leaves the listing short.
      if (errno != ENOENT) state->failed = static_cast<int>(WindowsErrorFromErrno(errno));
      continue;
    }
    const bool link = S_ISLNK(st.st_mode);
    struct stat target {};
    if (link && fstatat(dirfd(dir), raw.c_str(), &target, 0) != 0) continue;  // a link to nothing cannot be opened: pass it over
    // A link to a file that may not be followed shows as what it is, a file of its own (which
    // cannot be opened), so nothing of that file is told. A linked folder is listed as one
    // whoever owns the link: it is never entered.
    const bool followed = link && (S_ISDIR(target.st_mode) || hostfs::job::MayFollow(st, &target));
    if (link && !followed) st.st_size = 0;
    if (followed) st = target;
    if (foldersOnly && !S_ISDIR(st.st_mode)) continue;
    const bool onKernel = !dot && ((kernelFolder && (link || st.st_dev == folderSt.st_dev)) ||
                                   (st.st_dev != folderSt.st_dev && onKernelDevice(st, raw, followed)));
    Entry e;
    e.name = name;
    e.sortKey = AnsiUpperCase(name);
    e.attr = dot ? (S_ISDIR(st.st_mode) ? faDirectory : 0) : static_cast<int>(hostfs::AttributesOf(host, name, st));
    if (dot && e.attr == 0) e.attr = FILE_ATTRIBUTE_NORMAL;
    if (link && S_ISDIR(st.st_mode)) e.attr |= faSymLink;
    e.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    e.mtime = st.st_mtim;
    e.kind = KindOf(st.st_mode);
    if (onKernel && e.kind == TFileKind::Folder) e.attr |= faSysFile;
    if (onKernel && e.kind == TFileKind::Regular) e.kind = TFileKind::Kernel;
    e.device = st.st_dev;
    e.inode = st.st_ino;
    e.link = link;
    (dot ? dots : state->entries).push_back(e);
  }
  closedir(dir);
  std::sort(dots.begin(), dots.end(), [](const Entry& a, const Entry& b) { return a.name.size() < b.name.size(); });
  std::sort(state->entries.begin(), state->entries.end(), NameBefore);
  state->entries.insert(state->entries.begin(), dots.begin(), dots.end());
  if (state->entries.empty()) return state->failed ? state->failed : static_cast<int>(ERROR_FILE_NOT_FOUND);

  rec.ExcludeAttr = ~attr & kSpecial;
  rec.FindHandle = state;
  if (!Fill(rec, rec.ExcludeAttr)) {
    FindClose(rec);
    return state->failed ? state->failed : static_cast<int>(ERROR_NO_MORE_FILES);
  }
  return 0;
}

int FindNext(TSearchRec& rec) {
  if (!rec.FindHandle) return static_cast<int>(ERROR_NO_MORE_FILES);
  const auto* state = static_cast<const FindState*>(rec.FindHandle.get());
  if (DWORD f = hostfs::Fault(FileOp::Find, state->path)) return static_cast<int>(f);
  if (Fill(rec, rec.ExcludeAttr)) return 0;
  return state->failed ? state->failed : static_cast<int>(ERROR_NO_MORE_FILES);
}

std::vector<TSearchRec> FindRemaining(const TSearchRec& rec) {
  std::vector<TSearchRec> rest;
  const auto* state = static_cast<const FindState*>(rec.FindHandle.get());
  if (!state) return rest;
  for (size_t i = state->next; i < state->entries.size(); ++i) {
    const Entry& e = state->entries[i];
    if (e.attr & rec.ExcludeAttr) continue;
    rest.emplace_back();
    FillFrom(rest.back(), e);
  }
  return rest;
}

void FindClose(TSearchRec& rec) { rec.FindHandle.reset(); }
