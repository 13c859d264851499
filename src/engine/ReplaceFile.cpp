// Replacing a file by another in one step. Windows offers this as MoveFileEx with
// MOVEFILE_REPLACE_EXISTING; the file layer's MoveFile refuses an existing target, so that
// case is renamed here on the host paths the layer resolves (rename() replaces the name
// itself, a symbolic link included, and never writes through it).
#include <cerrno>
#include <cstdio>

#include "engine/Extraction.h"
#include "platform/files.h"

bool ReplaceFileWith(const std::string& From, const std::string& To) {
  if (MoveFile(From, To)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  std::string from = HostPathOf(From);
  std::string to = HostPathOf(To);
  if (from.empty() || to.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    SetLastError(WindowsErrorFromErrno(errno));
    return false;
  }
  return true;
}
