// The program's version resource. Built into the executable alone (not into the library the
// tests link), so every program file carries its own.
#include "wizard/VersionInfo.h"

namespace {

using versioninfo::Entry;
using namespace std::string_view_literals;

// The fixed part: signature, structure version, file version 1.0.0.0, product version 1.0.0.0,
// flags mask and flags, an NT Windows 32-bit application, no subtype, no date.
constexpr std::string_view kFixed =
    "\xBD\x04\xEF\xFE" "\x00\x00\x01\x00"
    "\x00\x00\x01\x00" "\x00\x00\x00\x00"
    "\x00\x00\x01\x00" "\x00\x00\x00\x00"
    "\x3F\x00\x00\x00" "\x00\x00\x00\x00"
    "\x04\x00\x04\x00" "\x01\x00\x00\x00"
    "\x00\x00\x00\x00" "\x00\x00\x00\x00"
    "\x00\x00\x00\x00"sv;

constexpr Entry kVersion[] = {
    {"\\", kFixed},
    {"\\VarFileInfo\\Translation", "\x09\x04\xE4\x04"sv},
    {"\\StringFileInfo\\040904E4\\CompanyName", "Vintrel Software\0"sv},
    {"\\StringFileInfo\\040904E4\\FileDescription", "Vintrel Backup Wizard\0"sv},
    {"\\StringFileInfo\\040904E4\\FileVersion", "1.0.0.0\0"sv},
    {"\\StringFileInfo\\040904E4\\InternalName", "VintrelBackup\0"sv},
    {"\\StringFileInfo\\040904E4\\LegalCopyright", "Copyright \xA9 2026 Vintrel Software\0"sv},
    {"\\StringFileInfo\\040904E4\\OriginalFilename", "\0"sv},
    {"\\StringFileInfo\\040904E4\\ProductName", "Vintrel Backup Wizard\0"sv},
    {"\\StringFileInfo\\040904E4\\ProductVersion", "1.0.0.0\0"sv},
};

}  // namespace

VINTREL_VERSION_RESOURCE(kVersion);
