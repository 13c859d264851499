// Texts for Windows error numbers, and the input/output error exception built from them.
#include "platform/sysutils.h"

namespace {

struct ErrorText {
  int code;
  const char* text;
};

// The short forms the class library shows for file errors first, then the system's own
// wording for the rest of the numbers this program can meet.
constexpr ErrorText kTexts[] = {
    {0, "The operation completed successfully."},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "Access denied"},
    {6, "Invalid file handle"},
    {8, "Not enough memory"},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {21, "The device is not ready."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {39, "Disk full"},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {100, "Read beyond end of file"},
    {101, "Disk full"},
    {103, "File not open"},
    {112, "Disk full"},
    {123, "Invalid filename"},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
};

}  // namespace

std::string SysErrorMessage(int errorCode) {
  for (const auto& t : kTexts)
    if (t.code == errorCode) return t.text;
  return "System error " + std::to_string(errorCode);
}

void RaiseInOutError(int errorCode) {
  throw EInOutError(SysErrorMessage(errorCode), errorCode);
}
