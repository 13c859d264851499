// The program's own version strings, read once at start-up from its version resource and only
// read afterwards (the title, the main window's caption, the registry key, file sets, the About
// window's caption).
#pragma once

#include <string>

constexpr int VersionEntries = 8;
constexpr int VersionTextLength = 50;

// Entry indexes, in table order.
enum TVersionIndex {
  viCompanyName,
  viFileDescription,
  viFileVersion,
  viInternalName,
  viLegalCopyright,
  viOriginalFilename,
  viProductName,
  viProductVersion
};

// The names of the eight strings in the block "040904E4", in table order.
extern const char* const VersionNames[VersionEntries];

// Each entry is a zero-terminated text of at most 50 characters; an entry whose string is
// missing holds the empty text.
extern char VersionTable[VersionEntries][VersionTextLength + 1];

// Fills VersionTable from the program's own file. Reports no failure: a file without version
// information, or without the block, leaves every entry empty.
void LoadVersionTable();

// The same from a given file (a Windows path); LoadVersionTable passes the program's own path.
void LoadVersionTableFrom(const std::string& fileName);

// The program's own file as the process was started, as a Windows path (its host path when no
// drive holds its folder).
std::string ProgramFileName();
