/*
 * Fills the fixed table of eight version strings from the running program's own file.
 * ProgramFileName reads the /proc/self/exe link and turns it into a Windows path when the drive
 * map allows. LoadVersionTableFrom then queries one string per table name through the
 * Windows-style version calls.
 */
#include "wizard/Version.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/files.h"
#include "wizard/VersionInfo.h"

const char* const VersionNames[VersionEntries] = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",
    "LegalCopyright",  "OriginalFilename", "ProductName", "ProductVersion"};

char VersionTable[VersionEntries][VersionTextLength + 1];

std::string ProgramFileName() {
  std::vector<char> buffer(4096);
  // readlink writes no terminating zero, so the string is built from the returned count; a failed
  // or empty link gives the empty name.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "";
  std::string host(buffer.data(), static_cast<size_t>(n));
  // Through the drive map; when no drive holds the program's folder, its host path.
  std::string windows = WindowsPathOf(host);
  return windows.empty() ? host : windows;
}

void LoadVersionTableFrom(const std::string& fileName) {
  // Cleared before any lookup, so each early return below leaves every entry as the empty text.
  for (auto& entry : VersionTable) std::memset(entry, 0, sizeof entry);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(fileName, &handle);
  if (size == 0) return;
  std::vector<char> block(size, '\0');
  if (!GetFileVersionInfoA(fileName, handle, size, block.data())) return;
  for (int i = 0; i < VersionEntries; ++i) {
    void* value = nullptr;
    UINT length = 0;
    std::string path = std::string("\\StringFileInfo\\040904E4\\") + VersionNames[i];
    // A name that is absent keeps its entry empty and the loop goes on to the next name.
    if (!VerQueryValueA(block.data(), path, &value, &length) || value == nullptr) continue;
    // Copy up to the zero, the value's end or the 50th character, whichever comes first.
    const char* text = static_cast<const char*>(value);
    size_t count = 0;
    while (count < length && count < static_cast<size_t>(VersionTextLength) && text[count] != '\0') ++count;
    std::memcpy(VersionTable[i], text, count);
    VersionTable[i][count] = '\0';
  }
}

void LoadVersionTable() { LoadVersionTableFrom(ProgramFileName()); }
