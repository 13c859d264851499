// Deleting, moving, folders, existence tests, the Windows folder and the environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/HostFiles.h"
#include "platform/sysutils.h"

namespace {

std::string windowsFolder;  // set by SetWindowsDirectory; empty for the default

// True when another opening holds the file, which keeps Windows from deleting or moving it.
bool HeldOpen(const std::string& host) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool held = hostfs::sharemodes::InUse(fd);
  close(fd);
  return held;
}

bool MakeHostFolders(const std::string& host) {
  size_t pos = 1;
  while (pos <= host.size()) {
    size_t end = host.find('/', pos);
    if (end == std::string::npos) end = host.size();
    std::string partial = host.substr(0, end);
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

bool DeleteFile(const std::string& path) {
  if (DWORD f = hostfs::Fault(FileOp::Delete, path)) return hostfs::Fail(f);
  hostfs::Resolved r;
  DWORD error;
  if (!hostfs::Resolve(path, r, error)) return hostfs::Fail(error);
  if (r.isLink && !r.exists) {  // a link to nothing: remove the link itself
    if (unlinkat(r.At(), r.AtName().c_str(), 0) != 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
    hostfs::dircache::Removed(r.parent, r.parentSt.st_mtim, hostfs::dircache::LastName(r.host));
    return true;
  }
  if (!r.exists) return hostfs::Fail(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(r.st.st_mode)) return hostfs::Fail(ERROR_ACCESS_DENIED);
  if (!(r.st.st_mode & S_IWUSR)) return hostfs::Fail(ERROR_ACCESS_DENIED);  // read-only
  if (HeldOpen(r.host)) return hostfs::Fail(ERROR_SHARING_VIOLATION);
  if (unlinkat(r.At(), r.AtName().c_str(), 0) != 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
  hostfs::dircache::Removed(r.parent, r.parentSt.st_mtim, hostfs::dircache::LastName(r.host));
  if (!r.isLink && r.st.st_nlink == 1) hostfs::AdjustUsage(r.drive.letter, -r.st.st_size);
  return true;
}

bool DeleteFileNoFollow(const std::string& path) {
  if (DWORD f = hostfs::Fault(FileOp::Delete, path)) return hostfs::Fail(f);
  hostfs::Resolved r;
  DWORD error;
  if (!hostfs::Resolve(path, r, error)) return hostfs::Fail(error);
  if (!r.exists && !r.isLink) return hostfs::Fail(ERROR_FILE_NOT_FOUND);
  if (!r.isLink && S_ISDIR(r.st.st_mode)) return hostfs::Fail(ERROR_ACCESS_DENIED);
  if (unlink(r.host.c_str()) != 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
  hostfs::dircache::Removed(r.parent, r.parentSt.st_mtim, hostfs::dircache::LastName(r.host));
  if (!r.isLink && r.st.st_nlink == 1) hostfs::AdjustUsage(r.drive.letter, -r.st.st_size);
  return true;
}

namespace hostfs {

bool RenameOver(const Resolved& from, const Resolved& to, const std::string& targetName) {
  // Another user's link stays: their folder is not where this process puts files by a name.
  if (to.refusedLink) return Fail(ERROR_ACCESS_DENIED);
  std::string target = to.dirFd ? targetName : (to.parent == "/" ? "/" : to.parent + "/") + targetName;
  if (renameat(from.At(), from.AtName().c_str(), to.At(), target.c_str()) != 0)
    return Fail(WindowsErrorFromErrno(errno));
  dircache::Renamed(from.parent, from.parentSt.st_mtim, dircache::LastName(from.host), to.parent, to.parentSt.st_mtim,
                    targetName);
  job::Claim(to.parent, targetName);
  return true;
}

}  // namespace hostfs

bool MoveFile(const std::string& from, const std::string& to) { return MoveFileEx(from, to, 0); }

bool MoveFileEx(const std::string& from, const std::string& to, DWORD flags) {
  if (DWORD f = hostfs::Fault(FileOp::Delete, from)) return hostfs::Fail(f);
  hostfs::Resolved a, b;
  DWORD error;
  if (!hostfs::Resolve(from, a, error)) return hostfs::Fail(error);
  if (!a.exists && !a.isLink) return hostfs::Fail(ERROR_FILE_NOT_FOUND);
  if (!hostfs::ResolveSibling(a, to, b, error)) return hostfs::Fail(error);
  if (a.drive.letter != b.drive.letter) return hostfs::Fail(ERROR_NOT_SAME_DEVICE);
  // The same file under another case is a rename of its name, not a clash.
  bool sameFile = b.exists && a.exists && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino &&
                  a.parent == b.parent;
  bool replacing = (b.exists || b.isLink) && !sameFile;
  if (replacing) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return hostfs::Fail(ERROR_ALREADY_EXISTS);
    // Only a file gives way, and only one that could be deleted.
    bool sourceIsFolder = a.exists && S_ISDIR(a.st.st_mode);
    if (b.exists && !b.isLink) {
      if (sourceIsFolder || S_ISDIR(b.st.st_mode)) return hostfs::Fail(ERROR_ACCESS_DENIED);
      if (!(b.st.st_mode & S_IWUSR)) return hostfs::Fail(ERROR_ACCESS_DENIED);  // read-only
      if (HeldOpen(b.host)) return hostfs::Fail(ERROR_SHARING_VIOLATION);
    } else if (sourceIsFolder) {
      return hostfs::Fail(ERROR_ACCESS_DENIED);
    }
  }
  if (a.exists && !S_ISDIR(a.st.st_mode) && HeldOpen(a.host)) return hostfs::Fail(ERROR_SHARING_VIOLATION);
  // A replaced name keeps its spelling on disk; a new one takes the caller's.
  std::string targetName = replacing ? hostfs::dircache::LastName(b.host) : Cp1252ToUtf8(b.win.names.back());
  if (!hostfs::RenameOver(a, b, targetName)) return false;
  if (replacing && b.exists && !b.isLink && b.st.st_nlink == 1)
    hostfs::AdjustUsage(b.drive.letter, -b.st.st_size);
  return true;
}

bool CreateDirectory(const std::string& path) {
  if (DWORD f = hostfs::Fault(FileOp::CreateDirectory, path)) return hostfs::Fail(f);
  hostfs::Resolved r;
  // mkdir itself says whether the name is free; on any failure the full route decides.
  bool made = hostfs::ResolveToCreate(path, r) && mkdirat(r.At(), r.AtName().c_str(), 0777) == 0;
  if (!made) {
    DWORD error;
    if (!hostfs::Resolve(path, r, error)) return hostfs::Fail(error);
    if (r.exists || r.isLink) return hostfs::Fail(ERROR_ALREADY_EXISTS);
    if (mkdirat(r.At(), r.AtName().c_str(), 0777) != 0) {
      return hostfs::Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : WindowsErrorFromErrno(errno));
    }
  }
  const std::string name = hostfs::dircache::LastName(r.host);
  hostfs::dircache::Created(r.parent, r.parentSt.st_mtim, name, r.lookIn ? r.lookIn->fd : -1);
  hostfs::job::Claim(r.parent, name);
  // The new folder's index: empty, as of the status taken now.
  struct stat st {};
  if (fstatat(r.At(), r.AtName().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    hostfs::dircache::MadeEmpty(r.host, st);
    hostfs::job::FolderMade(r, st);
  }
  return true;
}

bool RemoveDirectory(const std::string& path) {
  if (DWORD f = hostfs::Fault(FileOp::RemoveDirectory, path)) return hostfs::Fail(f);
  hostfs::Resolved r;
  DWORD error;
  if (!hostfs::Resolve(path, r, error)) return hostfs::Fail(error);
  if (!r.exists) return hostfs::Fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISDIR(r.st.st_mode) || r.isLink) return hostfs::Fail(ERROR_DIRECTORY);
  if (r.win.names.empty()) return hostfs::Fail(ERROR_ACCESS_DENIED);
  if (rmdir(r.host.c_str()) != 0) {
    int err = errno;
    return hostfs::Fail(err == EEXIST ? ERROR_DIR_NOT_EMPTY : WindowsErrorFromErrno(err));
  }
  hostfs::dircache::Removed(r.parent, r.parentSt.st_mtim, hostfs::dircache::LastName(r.host));
  return true;
}

namespace {

constexpr DWORD kNotAFolder = 0xFFFFFFFEu;  // no Windows error: the probe found no folder, set none

// DirectoryExists without the attributes it does not need: 0 for a folder, else the error
// GetFileAttributes leaves (0 when it leaves none: something other than a folder is there).
// inFolder: the lookup reached the folder that holds the last name (so that one is a folder).
DWORD FolderProbe(const std::string& path, bool& inFolder) {
  inFolder = false;
  if (DWORD f = hostfs::Fault(FileOp::GetAttributes, path)) return f;
  hostfs::Resolved r;
  DWORD error;
  if (!hostfs::Resolve(path, r, error)) return error;
  inFolder = true;
  if (!r.exists) return ERROR_FILE_NOT_FOUND;
  return S_ISDIR(r.st.st_mode) ? 0 : kNotAFolder;
}

}  // namespace

// The folders are made from the root down, each level that is not a folder yet created. The
// deepest level that is a folder already is found from the bottom up (every level above a folder
// is one too), so a path that exists, or lacks only its last levels, costs a look per missing
// level, not one per level from the root.
bool ForceDirectories(const std::string& path) {
  if (path.empty()) throw EInOutError("Unable to create directory", static_cast<int>(ERROR_PATH_NOT_FOUND));
  hostfs::WinPath p;
  DWORD error;
  if (!hostfs::ParsePath(path, p, error)) return hostfs::Fail(error);
  hostfs::WinPath level;
  level.drive = p.drive;
  const size_t n = p.names.size();
  // The level of `have` names and those above it are folders; the level below it was just found
  // not to be one (missing: the error that look left).
  size_t have = 0;
  DWORD missing = 0;
  bool found = false, inferred = false;
  for (size_t k = n; !found && k > 0; --k) {
    level.names.assign(p.names.begin(), p.names.begin() + static_cast<std::ptrdiff_t>(k));
    bool inFolder = false;
    DWORD probe = FolderProbe(level.Text(), inFolder);
    if (probe == 0) {
      have = k;
      found = true;
    } else if (inFolder) {  // the level above holds this one's name: it is a folder
      have = k - 1;
      missing = probe;
      found = inferred = true;
    } else {
      missing = probe;
    }
  }
  // A fault hook asked for the levels above as the walk from the root would have.
  for (size_t k = 0; found && k < have + (inferred ? 1 : 0); ++k) {
    level.names.assign(p.names.begin(), p.names.begin() + static_cast<std::ptrdiff_t>(k));
    if (hostfs::Fault(FileOp::GetAttributes, level.Text())) found = false;
  }
  if (found && have == n) return true;
  if (!found) {  // none below the root is a folder (or a hook says so): from the root
    have = 0;
    level.names.clear();
    if (!DirectoryExists(level.Text())) return false;
  }
  level.names.assign(p.names.begin(), p.names.begin() + static_cast<std::ptrdiff_t>(have));
  for (size_t i = have; i < n; ++i) {
    level.names.push_back(p.names[i]);
    std::string text = level.Text();
    if (i == have && found) {
      // Looked at a moment ago: not a folder. Leave the error that look left.
      if (missing != kNotAFolder) SetLastError(missing);
    } else if (DirectoryExists(text)) {
      continue;
    }
    if (!CreateDirectory(text)) return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD a = GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void SetWindowsDirectory(const std::string& path) { windowsFolder = path; }

std::string GetWindowsDirectory() {
  if (!windowsFolder.empty()) {
    ForceDirectories(windowsFolder);
    return ExpandFileName(windowsFolder);
  }
  std::string base;
  const char* data = getenv("XDG_DATA_HOME");
  if (data && *data == '/') {
    base = data;
  } else {
    const char* home = getenv("HOME");
    base = std::string(home && *home == '/' ? home : "/tmp") + "/.local/share";
  }
  std::string host = base + "/VintrelBackup/Windows";
  MakeHostFolders(host);
  return WindowsPathOf(host);
}

// Values are host text (UTF-8). TMP and TEMP name host folders; they are given as the drive
// paths that reach them, or as unset when no drive does.
std::string GetEnvironmentVariable(const std::string& name) {
  const char* v = getenv(name.c_str());
  if (!v) return "";
  std::string value = v;
  if ((SameText(name, "TMP") || SameText(name, "TEMP")) && !value.empty() && value[0] == '/')
    return WindowsPathOf(value);
  return Utf8ToCp1252(value);
}

bool EnvironmentVariableIsSet(const std::string& name) { return getenv(name.c_str()) != nullptr; }

std::string GetTempPath(const std::string& fallback) {
  hostfs::SetOwnDrive("");
  // A drive path: made with every level, and a folder then.
  auto driveFolder = [](const std::string& path) -> std::string {
    if (hostfs::Fault(FileOp::GetAttributes, path)) return "";
    try {
      ForceDirectories(path);
    } catch (const Exception&) {
      return "";
    }
    return DirectoryExists(path) ? path : "";
  };
  // A host path: through the drive that holds it, else through the program's own drive.
  auto hostFolder = [&](const std::string& host) -> std::string {
    std::string mapped = WindowsPathOf(host);
    if (!mapped.empty()) return driveFolder(host.back() == '/' ? IncludeTrailingBackslash(mapped) : mapped);
    if (hostfs::Fault(FileOp::GetAttributes, host)) return "";
    struct stat st {};
    if (!MakeHostFolders(host) || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        access(host.c_str(), W_OK | X_OK) != 0)
      return "";
    std::string root = host;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    hostfs::SetOwnDrive(root);
    return std::string(1, hostfs::kOwnDrive) + ":\\";
  };
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
    const char* v = getenv(name);
    if (!v || !*v) continue;
    std::string value = v;
    if (value[0] != '/' && std::string(name) == "TMPDIR") continue;  // a host variable: host paths only
    std::string folder = value[0] == '/' ? hostFolder(value) : driveFolder(Utf8ToCp1252(value));
    if (!folder.empty()) return folder;
  }
  if (!fallback.empty()) {
    std::string folder = driveFolder(fallback);
    if (!folder.empty()) return folder;
  }
  return hostFolder(P_tmpdir);
}

void ReleaseTempPath() { hostfs::SetOwnDrive(""); }
