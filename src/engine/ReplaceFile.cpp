// Replacing a file by another in one step: the file layer renames over the old name, so a
// symbolic link in its place is replaced itself and never written through.
#include "engine/Extraction.h"
#include "platform/files.h"

bool ReplaceFileWith(const std::string& From, const std::string& To) {
  if (MoveFileEx(From, To, MOVEFILE_REPLACE_EXISTING)) return true;
  DWORD error = GetLastError();
  // A read-only file in the way is replaced all the same: the restored file carries its own
  // attributes. Only a real file reaches here (a link in the way is replaced without asking).
  DWORD attr = GetFileAttributes(To);
  if (error != ERROR_ACCESS_DENIED || attr == INVALID_FILE_ATTRIBUTES ||
      (attr & FILE_ATTRIBUTE_DIRECTORY) || !(attr & FILE_ATTRIBUTE_READONLY) ||
      !SetFileAttributes(To, attr & ~FILE_ATTRIBUTE_READONLY)) {
    SetLastError(error);
    return false;
  }
  if (MoveFileEx(From, To, MOVEFILE_REPLACE_EXISTING)) return true;
  error = GetLastError();
  SetFileAttributes(To, attr);  // left as it was found
  SetLastError(error);
  return false;
}
