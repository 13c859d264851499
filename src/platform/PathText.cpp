// Path text helpers; no file access.
#include "platform/files.h"

namespace {

// Index of the last of the given characters, or npos.
size_t LastOf(const std::string& s, const char* chars) { return s.find_last_of(chars); }

}  // namespace

// Keeps everything up to and including the last backslash or colon: "C:\dir\a.txt" gives
// "C:\dir\", and a name with neither gives "".
std::string ExtractFilePath(const std::string& path) {
  size_t i = LastOf(path, "\\:");
  return i == std::string::npos ? "" : path.substr(0, i + 1);
}

std::string ExtractFileDir(const std::string& path) {
  size_t i = LastOf(path, "\\:");
  if (i == std::string::npos) return "";
  // Keep the backslash of a root ("C:\") and of a doubled separator.
  if (i > 0 && path[i] == '\\' && path[i - 1] != '\\' && path[i - 1] != ':') return path.substr(0, i);
  // Reached for a separator at index 0, one after a colon or another backslash, and for a colon
  // itself: "C:\a.txt" gives "C:\", "C:a.txt" gives "C:", while "C:\dir\a.txt" took the branch
  // above and gave "C:\dir".
  return path.substr(0, i + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t i = LastOf(path, "\\:");
  return i == std::string::npos ? path : path.substr(i + 1);
}

std::string ExtractFileExt(const std::string& path) {
  // The dot is sought together with the separators, so a dot in a folder name is not taken:
  // "C:\v1.2\file" finds the backslash last and gives "".
  size_t i = LastOf(path, ".\\:");
  return i != std::string::npos && path[i] == '.' ? path.substr(i) : "";
}

std::string ExtractFileDrive(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  // For "\\server\share\x" the result is "\\server\share"; with no backslash after the share, or
  // none after the server, it is the whole path.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    // "\\server\share"
    size_t server = path.find('\\', 2);
    if (server == std::string::npos) return path;
    size_t share = path.find('\\', server + 1);
    return share == std::string::npos ? path : path.substr(0, share);
  }
  return "";
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t i = LastOf(path, ".\\:");
  // With no extension the new one is appended: "a" and ".txt" give "a.txt".
  if (i == std::string::npos || path[i] != '.') return path + ext;
  return path.substr(0, i) + ext;
}

std::string IncludeTrailingBackslash(const std::string& path) {
  return !path.empty() && path.back() == '\\' ? path : path + '\\';
}

std::string ExcludeTrailingBackslash(const std::string& path) {
  return !path.empty() && path.back() == '\\' ? path.substr(0, path.size() - 1) : path;
}
