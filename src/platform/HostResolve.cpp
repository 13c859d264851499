// From Windows paths to host paths and back, matching names without case.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/HostFiles.h"
#include "platform/sysutils.h"

namespace {

bool MakeFolders(const std::string& host) {
  std::string partial;
  size_t pos = 1;
  while (pos <= host.size()) {
    size_t end = host.find('/', pos);
    if (end == std::string::npos) end = host.size();
    partial = host.substr(0, end);
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    pos = end + 1;
  }
  return true;
}

bool openat2Missing = false;  // the kernel has no openat2: always walk name by name

// Folders kept open during a batch (BeginFileBatch .. EndFileBatch), most recent first, so each
// further name in one is looked at through it instead of opening the folder again. Before each
// use one status of the folder's path shows it still leads to the very folder kept; anything
// else (the folder gone, renamed, replaced) drops it and the folder is opened afresh.
struct HeldFolder {
  std::string host;  // the folder's host path
  int zone;          // 0, or the zone whose root it was opened beneath, by its path relative to it
  std::shared_ptr<hostfs::FdHolder> fd;
  dev_t dev;
  ino_t ino;
};
constexpr size_t kMaxHeld = 8;
std::vector<HeldFolder> held;
int batchDepth = 0;

// The kept folder at `host` when `st` (the path's status just taken) is that folder.
std::shared_ptr<hostfs::FdHolder> HeldAt(const std::string& host, int zone, const struct stat& st) {
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->host != host || it->zone != zone) continue;
    if (it->dev == st.st_dev && it->ino == st.st_ino && S_ISDIR(st.st_mode)) {
      if (it != held.begin()) std::rotate(held.begin(), it, it + 1);
      return held.front().fd;
    }
    held.erase(it);
    return nullptr;
  }
  return nullptr;
}

bool IsHeld(const std::string& host, int zone) {
  for (const HeldFolder& h : held)
    if (h.host == host && h.zone == zone) return true;
  return false;
}

// Keeps a folder just opened (fd, status st) when a batch is on; the handle to use for it.
std::shared_ptr<hostfs::FdHolder> Keep(const std::string& host, int zone, int fd, const struct stat& st) {
  auto holder = std::make_shared<hostfs::FdHolder>(fd);
  if (batchDepth == 0) return holder;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->host == host && it->zone == zone) {
      held.erase(it);
      break;
    }
  }
  held.insert(held.begin(), HeldFolder{host, zone, holder, st.st_dev, st.st_ino});
  if (held.size() > kMaxHeld) held.pop_back();
  return holder;
}

// The common case in one go: every folder on the way is there in the given case and none is a
// symbolic link. The kernel then walks the path (refusing any link on it), and only the last
// name is looked at here. Then the name-by-name walk would have found the very same folders
// (exact names come first, and no link means no folder reached twice), so the answer is the
// same. Anything else (a folder missing, in another case, or a link on the way) returns false
// and the walk decides.
// toCreate: the last name is not looked at, only whether the folder's index knows it in any
// case (the caller creates it exclusively, which tells whether it is free); false when it does.
bool ResolveDirect(hostfs::Resolved& r, const hostfs::Drive& drive, bool toCreate = false) {
  const size_t n = r.win.names.size();
  if (openat2Missing || n == 0) return false;
  std::string folder;
  if (drive.root != "/") folder = drive.root;
  for (size_t i = 0; i + 1 < n; ++i) {
    folder += '/';
    folder += Cp1252ToUtf8(r.win.names[i]);
  }
  if (folder.empty()) folder.push_back('/');
  struct stat folderSt {};
  std::shared_ptr<hostfs::FdHolder> dir;
  // A kept folder: the same folder still at that path (a link to it on the way changes nothing).
  if (IsHeld(folder, 0) && stat(folder.c_str(), &folderSt) == 0) dir = HeldAt(folder, 0, folderSt);
  if (!dir) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how));
    if (fd < 0) {
      if (errno == ENOSYS) openat2Missing = true;
      return false;
    }
    if (fstat(fd, &folderSt) != 0) {
      close(fd);
      return false;
    }
    dir = Keep(folder, 0, fd, folderSt);
  }
  const int fd = dir->fd;
  const std::string last = Cp1252ToUtf8(r.win.names.back());
  if (toCreate) {
    if (!hostfs::dircache::FindNoCase(folder, folderSt, r.win.names.back()).empty()) return false;
    r.parent = folder;
    r.parentSt = folderSt;
    r.lookIn = dir;
    r.host = folder == "/" ? "/" + last : folder + "/" + last;
    return true;
  }
  struct stat ls {};
  bool found = fstatat(fd, last.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0;
  int lookupErrno = errno;
  struct stat target = ls;
  bool danglingLink = false;
  // A link that must not be followed reads as a link to nothing.
  bool refused = false;
  if (found && S_ISLNK(ls.st_mode)) {
    const bool reached = fstatat(fd, last.c_str(), &target, 0) == 0;
    refused = !hostfs::job::MayFollow(ls, reached ? &target : nullptr);
    danglingLink = !reached || refused;
  }
  if (!found && lookupErrno != ENOENT) return false;
  r.parent = folder;
  r.parentSt = folderSt;
  r.lookIn = dir;
  r.host = folder == "/" ? "/" + last : folder + "/" + last;
  if (!found) {
    // In another case it is left to the walk; missing altogether, it is a name to create.
    if (!hostfs::dircache::FindNoCase(folder, folderSt, r.win.names.back()).empty()) return false;
    return true;
  }
  r.isLink = S_ISLNK(ls.st_mode);
  r.refusedLink = refused;
  r.exists = !danglingLink;
  if (r.exists) r.st = target;
  return true;
}

// Folders below which no link is followed on the way: zone 1 is the job's confining folder
// (writing: a link as the last name reads as one to nothing), zones 2 and up the folders a
// backup reads below (ReadBelow: a link as the last name is followed as job::MayFollow says).
constexpr int kConfinedZone = 1;
struct ReadRoot {
  hostfs::WinPath win;
  int fd = -1;  // opened on first use, kept until EndReadBelow
  std::string host;
};
std::vector<ReadRoot> readRoots;
bool resolvingRoot = false;  // a read root itself is found as any path is (the user named it)
int readingLookups = 0;      // ReadingLookup objects alive

// The zone's folder handle and host path, as job::ConfinementFd tells them.
int ZoneFd(int zone, std::string& host) {
  if (zone == kConfinedZone) return hostfs::job::ConfinementFd(host);
  ReadRoot& root = readRoots[static_cast<size_t>(zone - 2)];
  if (root.fd < 0) {
    if (host.empty()) return -1;
    root.fd = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root.fd < 0) return -1;
    root.host = host;
  }
  host = root.host;
  return root.fd;
}

// Whether the path lies below the job's confining folder.
bool BelowConfinement(const hostfs::WinPath& p, const hostfs::WinPath& root) {
  if (p.drive != root.drive || p.names.size() <= root.names.size()) return false;
  for (size_t i = 0; i < root.names.size(); ++i)
    if (p.names[i] != root.names[i] && AnsiLowerCase(p.names[i]) != AnsiLowerCase(root.names[i])) return false;
  return true;
}

int OpenFolderBeneath(int at, const std::string& relative) {
  if (!openat2Missing) {
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, at, relative.c_str(), &how, sizeof how));
    if (fd >= 0 || errno != ENOSYS) return fd;
    openat2Missing = true;
  }
  if (relative.find('/') != std::string::npos) {  // one name at a time without openat2
    errno = ENOSYS;
    return -1;
  }
  return openat(at, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A path below the job's confining folder, or below a folder a backup reads (the zone's root).
// The folder itself is found as any path is (the user named it); every folder below it is
// opened by the kernel beneath it without following a link, and the last name is looked at
// through that folder. A link on the way fails (5). A link as the last name reads as a link to
// nothing below the confining folder, so it is replaced, never written through; below a folder
// a backup reads it is followed where job::MayFollow allows. toCreate as for ResolveDirect.
bool ResolveConfined(hostfs::Resolved& r, const hostfs::WinPath& root, DWORD& error, bool toCreate = false,
                     int zone = kConfinedZone) {
  // Once the folder exists the job holds a handle on it, and every later path starts there.
  std::string rootHost;
  int rootFd = ZoneFd(zone, rootHost);
  if (rootFd < 0) {
    hostfs::Resolved base;
    resolvingRoot = true;
    const bool found = hostfs::Resolve(root.Text(), base, error);
    resolvingRoot = false;
    if (!found) return false;
    if (!base.exists || !S_ISDIR(base.st.st_mode)) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    rootHost = base.host;
    rootFd = ZoneFd(zone, rootHost);
    if (rootFd < 0) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
  }
  hostfs::Resolved base;
  base.host = rootHost;
  const size_t first = root.names.size(), n = r.win.names.size();
  std::shared_ptr<hostfs::FdHolder> folder;
  std::string folderHost = base.host;
  struct stat keptSt {};  // the folder's status, when the route below took it already
  bool haveFolderSt = false;

  // The common case in one call: every folder on the way there in the given case.
  if (n - first > 1) {
    std::string relative, host = base.host == "/" ? "" : base.host;
    for (size_t i = first; i + 1 < n; ++i) {
      std::string name = Cp1252ToUtf8(r.win.names[i]);
      relative += relative.empty() ? name : "/" + name;
      host += "/" + name;
    }
    // A kept folder: the same folder at that path below the confining one, its last name no
    // link. (A kept folder was opened beneath the confining folder; a move elsewhere can only
    // take it where the mover may write anyway.)
    if (IsHeld(host, zone) && fstatat(rootFd, relative.c_str(), &keptSt, AT_SYMLINK_NOFOLLOW) == 0)
      folder = HeldAt(host, zone, keptSt);
    if (folder) {
      folderHost = host;
      haveFolderSt = true;
    } else {
      int fd = openat2Missing ? -1 : OpenFolderBeneath(rootFd, relative);
      if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0) {
          folder = Keep(host, zone, fd, st);
          keptSt = st;
          haveFolderSt = true;
        } else {
          folder = std::make_shared<hostfs::FdHolder>(fd);
        }
        folderHost = host;
      }
    }
  }
  if (!folder) {
    folder = std::make_shared<hostfs::FdHolder>(rootFd, false);
    for (size_t i = first; i + 1 < n; ++i) {
      struct stat folderSt {};
      if (fstat(folder->fd, &folderSt) != 0) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      std::string name = Cp1252ToUtf8(r.win.names[i]);
      struct stat ls {};
      bool found = fstatat(folder->fd, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0;
      if (!found && errno == ENOENT) {
        std::string other = hostfs::dircache::FindNoCase(folderHost, folderSt, r.win.names[i]);
        if (!other.empty()) {
          name = other;
          found = fstatat(folder->fd, name.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0;
        }
      }
      if (found && S_ISLNK(ls.st_mode)) {
        error = ERROR_ACCESS_DENIED;
        return false;
      }
      if (!found || !S_ISDIR(ls.st_mode)) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      int fd = OpenFolderBeneath(folder->fd, name);
      if (fd < 0) {
        error = errno == ELOOP || errno == EXDEV ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
        return false;
      }
      folder = std::make_shared<hostfs::FdHolder>(fd);
      folderHost = folderHost == "/" ? "/" + name : folderHost + "/" + name;
    }
  }

  struct stat folderSt = keptSt;
  if (!haveFolderSt && fstat(folder->fd, &folderSt) != 0) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::string last = Cp1252ToUtf8(r.win.names.back());
  struct stat ls {};
  bool found = false;
  if (toCreate) {
    if (!hostfs::dircache::FindNoCase(folderHost, folderSt, r.win.names.back()).empty()) return false;
  } else if (!(found = fstatat(folder->fd, last.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0) && errno == ENOENT) {
    std::string other = hostfs::dircache::FindNoCase(folderHost, folderSt, r.win.names.back());
    if (!other.empty()) {
      last = other;
      found = fstatat(folder->fd, last.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0;
    }
  } else if (!found) {
    error = WindowsErrorFromErrno(errno) == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    return false;
  }
  r.parent = folderHost;
  r.parentSt = folderSt;
  r.host = folderHost == "/" ? "/" + last : folderHost + "/" + last;
  r.dirFd = folder;
  r.lookIn = folder;
  r.linksFollowed = zone != kConfinedZone;
  if (found) {
    r.isLink = S_ISLNK(ls.st_mode);
    r.exists = !r.isLink;
    if (r.exists) r.st = ls;
    struct stat target {};
    const bool reached = r.isLink && fstatat(folder->fd, last.c_str(), &target, 0) == 0;
    r.refusedLink = r.isLink && !hostfs::job::MayFollow(ls, reached ? &target : nullptr);
    if (reached && r.linksFollowed && !r.refusedLink) {
      r.exists = true;
      r.st = target;
    }
  }
  return true;
}

// The deepest read root the path lies below, as a zone; 0 for none.
int ReadZoneOf(const hostfs::WinPath& p) {
  int zone = 0;
  size_t depth = 0;
  if (resolvingRoot || readingLookups == 0) return 0;
  for (size_t i = 0; i < readRoots.size(); ++i) {
    const hostfs::WinPath& w = readRoots[i].win;
    if ((zone == 0 || w.names.size() > depth) && BelowConfinement(p, w)) {
      zone = static_cast<int>(i) + 2;
      depth = w.names.size();
    }
  }
  return zone;
}

}  // namespace

namespace hostfs {

bool Resolve(const std::string& path, Resolved& r, DWORD& error) {
  r = Resolved{};
  if (!ParsePath(path, r.win, error)) return false;
  const Drive* drive = FindDrive(r.win.drive);
  if (!drive) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  r.drive = *drive;
  if (const WinPath* root = job::Confinement(); root && BelowConfinement(r.win, *root))
    return ResolveConfined(r, *root, error);
  if (const int zone = ReadZoneOf(r.win))
    return ResolveConfined(r, readRoots[static_cast<size_t>(zone - 2)].win, error, false, zone);
  if (ResolveDirect(r, *drive)) return true;
  struct stat st {};
  if (stat(drive->root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (!drive->createOnUse || !MakeFolders(drive->root) || stat(drive->root.c_str(), &st) != 0) {
      error = ERROR_NOT_READY;
      return false;
    }
  }
  std::string host = drive->root == "/" ? "" : drive->root;
  std::vector<std::pair<dev_t, ino_t>> chain{{st.st_dev, st.st_ino}};
  struct stat folderSt = st;  // the folder the next name is looked up in
  const size_t n = r.win.names.size();
  for (size_t i = 0; i < n; ++i) {
    const bool last = i + 1 == n;
    const std::string& name = r.win.names[i];
    std::string candidate = host + "/" + Cp1252ToUtf8(name);
    struct stat ls {};
    bool found = lstat(candidate.c_str(), &ls) == 0;
    if (!found && errno == ENOENT) {
      std::string other = dircache::FindNoCase(host.empty() ? "/" : host, folderSt, name);
      if (!other.empty()) {
        candidate = host + "/" + other;
        found = lstat(candidate.c_str(), &ls) == 0;
      }
    } else if (!found) {
      error = WindowsErrorFromErrno(errno) == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED
                                                                  : ERROR_PATH_NOT_FOUND;
      return false;
    }
    if (!found) {
      if (!last) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      r.parent = host.empty() ? "/" : host;
      r.parentSt = folderSt;
      r.host = candidate;
      return true;
    }
    bool link = S_ISLNK(ls.st_mode);
    struct stat target = ls;
    // A link to nothing, or one that must not be followed (job::MayFollow).
    const bool reached = link && stat(candidate.c_str(), &target) == 0;
    if (link && (!reached || !job::MayFollow(ls, &target))) {
      if (!last && reached) {
        error = ERROR_ACCESS_DENIED;
        return false;
      }
      if (!last) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      r.parent = host.empty() ? "/" : host;
      r.parentSt = folderSt;
      r.host = candidate;
      r.isLink = true;
      r.refusedLink = !job::MayFollow(ls, reached ? &target : nullptr);
      return true;
    }
    if (!last) {
      if (!S_ISDIR(target.st_mode)) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      // A folder met twice on one path can only come from a link loop.
      for (const auto& seen : chain) {
        if (seen.first == target.st_dev && seen.second == target.st_ino) {
          error = ERROR_PATH_NOT_FOUND;
          return false;
        }
      }
      chain.emplace_back(target.st_dev, target.st_ino);
      folderSt = target;
    } else {
      r.parent = host.empty() ? "/" : host;
      r.parentSt = folderSt;
      r.exists = true;
      r.isLink = link;
      r.st = target;
    }
    host = candidate;
  }
  if (n == 0) {
    r.host = drive->root;
    r.parent = drive->root;
    r.parentSt = st;
    r.exists = true;
    r.st = st;
  } else {
    r.host = host;
  }
  return true;
}

}  // namespace hostfs

namespace hostfs {

void DropHeldFolders() { held.clear(); }

ReadingLookup::ReadingLookup() { ++readingLookups; }
ReadingLookup::~ReadingLookup() { --readingLookups; }

bool ResolveToCreate(const std::string& path, Resolved& r) {
  r = Resolved{};
  DWORD error;
  if (!ParsePath(path, r.win, error) || r.win.names.empty()) return false;
  const Drive* drive = FindDrive(r.win.drive);
  if (!drive) return false;
  r.drive = *drive;
  if (const WinPath* root = job::Confinement(); root && BelowConfinement(r.win, *root))
    return ResolveConfined(r, *root, error, true);
  if (const int zone = ReadZoneOf(r.win))
    return ResolveConfined(r, readRoots[static_cast<size_t>(zone - 2)].win, error, true, zone);
  return ResolveDirect(r, *drive, true);
}

bool ResolveSibling(const Resolved& near, const std::string& path, Resolved& r, DWORD& error) {
  WinPath w;
  if (!near.lookIn || !ParsePath(path, w, error)) return Resolve(path, r, error);
  const size_t n = w.names.size();
  bool same = n > 0 && w.drive == near.win.drive && n == near.win.names.size();
  for (size_t i = 0; same && i + 1 < n; ++i) same = w.names[i] == near.win.names[i];
  if (!same) return Resolve(path, r, error);
  const int fd = near.lookIn->fd;
  std::string last = Cp1252ToUtf8(w.names.back());
  struct stat ls {};
  bool found = fstatat(fd, last.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0;
  // Another case, or anything unusual, takes the full route.
  if (!found && (errno != ENOENT || !dircache::FindNoCase(near.parent, near.parentSt, w.names.back()).empty()))
    return Resolve(path, r, error);
  r = Resolved{};
  r.win = std::move(w);
  r.drive = near.drive;
  r.parent = near.parent;
  r.parentSt = near.parentSt;
  r.dirFd = near.dirFd;
  r.lookIn = near.lookIn;
  r.linksFollowed = near.linksFollowed;
  r.host = r.parent == "/" ? "/" + last : r.parent + "/" + last;
  if (!found) return true;
  r.isLink = S_ISLNK(ls.st_mode);
  if (!r.isLink) {
    r.exists = true;
    r.st = ls;
  } else {
    struct stat target {};
    const bool reached = fstatat(fd, last.c_str(), &target, 0) == 0;
    r.refusedLink = !job::MayFollow(ls, reached ? &target : nullptr);
    // Below a confining folder a link reads as one to nothing.
    r.exists = reached && !r.refusedLink && (!r.dirFd || r.linksFollowed);
    if (r.exists) r.st = target;
  }
  return true;
}

}  // namespace hostfs

void ReadBelow(const std::string& folder) {
  hostfs::WinPath w;
  DWORD error;
  if (!hostfs::ParsePath(folder, w, error)) return;
  for (const ReadRoot& root : readRoots)
    if (root.win.drive == w.drive && root.win.names == w.names) return;
  readRoots.push_back(ReadRoot{std::move(w), -1, std::string()});
}

void EndReadBelow() {
  for (ReadRoot& root : readRoots)
    if (root.fd >= 0) close(root.fd);
  readRoots.clear();
  // Folders kept open beneath them were opened through their handles.
  held.erase(std::remove_if(held.begin(), held.end(), [](const HeldFolder& h) { return h.zone > kConfinedZone; }),
             held.end());
}

void BeginFileBatch() { ++batchDepth; }

void EndFileBatch() {
  if (batchDepth > 0 && --batchDepth == 0) held.clear();
}

std::string HostPathOf(const std::string& windowsPath) {
  hostfs::Resolved r;
  DWORD error;
  if (hostfs::Resolve(windowsPath, r, error)) return r.host;
  hostfs::WinPath p;
  if (!hostfs::ParsePath(windowsPath, p, error, true)) return "";
  const hostfs::Drive* d = hostfs::FindDrive(p.drive);
  if (!d) return "";
  std::string host = d->root == "/" ? "" : d->root;
  for (const auto& name : p.names) {
    host += '/';
    host += Cp1252ToUtf8(name);
  }
  return host.empty() ? "/" : host;
}

std::string WindowsPathOf(const std::string& hostPath) {
  if (hostPath.empty() || hostPath[0] != '/') return "";
  // Lexical clean-up: no empty names, ".", or ".." (not above "/").
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < hostPath.size()) {
    size_t end = hostPath.find('/', pos);
    if (end == std::string::npos) end = hostPath.size();
    std::string name = hostPath.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  const hostfs::Drive* best = nullptr;
  size_t bestDepth = 0;
  for (const auto& d : hostfs::Drives()) {
    std::vector<std::string> rootNames;
    size_t p = 1;
    while (p < d.root.size()) {
      size_t e = d.root.find('/', p);
      if (e == std::string::npos) e = d.root.size();
      if (e > p) rootNames.push_back(d.root.substr(p, e - p));
      p = e + 1;
    }
    if (rootNames.size() > names.size()) continue;
    bool prefix = true;
    for (size_t i = 0; i < rootNames.size() && prefix; ++i) prefix = rootNames[i] == names[i];
    if (prefix && (!best || rootNames.size() > bestDepth)) {
      best = &d;
      bestDepth = rootNames.size();
    }
  }
  if (!best) return "";
  std::string r(1, best->letter);
  r += ":\\";
  for (size_t i = bestDepth; i < names.size(); ++i) {
    if (i > bestDepth) r += '\\';
    r += Utf8ToCp1252(names[i]);
  }
  return r;
}
