// Windows paths as text: full paths against the process and per-drive current folders.
#include <unistd.h>

#include <cctype>
#include <map>

#include "platform/HostFiles.h"

namespace {

bool haveCurrent = false;
hostfs::WinPath current;
std::map<char, hostfs::WinPath> driveCurrent;

void EnsureCurrent() {
  if (haveCurrent) return;
  const auto& drives = hostfs::Drives();  // loading the map forgets current folders: load first
  haveCurrent = true;
  char buf[4096];
  hostfs::WinPath p;
  DWORD error;
  std::string win;
  if (getcwd(buf, sizeof buf)) win = WindowsPathOf(buf);
  if (win.empty() || !hostfs::ParsePath(win, p, error)) {
    p = hostfs::WinPath{};
    p.drive = hostfs::FindDrive('C') || drives.empty() ? 'C' : drives.front().letter;
  }
  current = p;
  driveCurrent[p.drive] = p;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Windows drops blanks and dots at the end of a name. A name to be opened that ends in one
// could only name another file than the one it was read as ("x." is not "x" on this host), so
// it is refused; masks and texts that are not opened are trimmed as Windows trims them.
bool TrimName(std::string& n, bool trim) {
  if (n == "." || n == "..") return true;
  size_t e = n.size();
  while (e > 0 && (n[e - 1] == ' ' || n[e - 1] == '.')) --e;
  if (e == n.size()) return true;
  if (!trim) return false;
  n.resize(e);
  return true;
}

}  // namespace

namespace hostfs {

std::string WinPath::Text() const {
  std::string r(1, drive);
  r += ":\\";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) r += '\\';
    r += names[i];
  }
  return r;
}

void ForgetCurrentFolders() {
  haveCurrent = false;
  driveCurrent.clear();
}

WinPath CurrentFolder() {
  EnsureCurrent();
  return current;
}

WinPath DriveCurrentFolder(char drive) {
  EnsureCurrent();
  drive = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  auto it = driveCurrent.find(drive);
  if (it != driveCurrent.end()) return it->second;
  WinPath root;
  root.drive = drive;
  return root;
}

bool ParsePath(const std::string& path, WinPath& out, DWORD& error, bool allowWildcards) {
  if (path.empty()) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  for (size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    bool bad = c < 32 || c == '<' || c == '>' || c == '|' || c == '"' ||
               (c == ':' && i != 1) || (!allowWildcards && (c == '*' || c == '?'));
    if (bad) {
      error = ERROR_INVALID_NAME;
      return false;
    }
  }
  if (IsSeparator(path[0]) && path.size() > 1 && IsSeparator(path[1])) {
    error = ERROR_INVALID_NAME;  // network names have no place on this host
    return false;
  }
  WinPath result;
  size_t pos = 0;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    if ((letter < 'A' || letter > 'Z') && !(letter == kOwnDrive && FindDrive(kOwnDrive))) {
      error = ERROR_INVALID_NAME;
      return false;
    }
    pos = 2;
    if (pos < path.size() && IsSeparator(path[pos])) result.drive = letter;
    else result = DriveCurrentFolder(letter);
  } else if (IsSeparator(path[0])) {
    result.drive = CurrentFolder().drive;
  } else {
    result = CurrentFolder();
  }
  while (pos < path.size()) {
    while (pos < path.size() && IsSeparator(path[pos])) ++pos;
    size_t end = pos;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end == pos) break;
    std::string name = path.substr(pos, end - pos);
    pos = end;
    if (!TrimName(name, allowWildcards)) {
      error = ERROR_INVALID_NAME;
      return false;
    }
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!result.names.empty()) result.names.pop_back();  // never above the root
      continue;
    }
    result.names.push_back(name);
  }
  out = std::move(result);
  return true;
}

}  // namespace hostfs

std::string GetCurrentDirectory() { return hostfs::CurrentFolder().Text(); }

std::string GetDriveCurrentDirectory(char drive) { return hostfs::DriveCurrentFolder(drive).Text(); }

bool SetCurrentDirectory(const std::string& path) {
  hostfs::Resolved r;
  DWORD error;
  if (!hostfs::Resolve(path, r, error)) return hostfs::Fail(error);
  if (!r.exists) return hostfs::Fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISDIR(r.st.st_mode)) return hostfs::Fail(ERROR_DIRECTORY);
  EnsureCurrent();
  current = r.win;
  driveCurrent[r.win.drive] = r.win;
  return true;
}

std::string ExpandFileName(const std::string& path) {
  if (path.empty()) return "";
  hostfs::WinPath p;
  DWORD error;
  if (!hostfs::ParsePath(path, p, error, true)) return path;
  std::string r = p.Text();
  if (IsSeparator(path.back()) && !p.names.empty()) r += '\\';
  return r;
}
