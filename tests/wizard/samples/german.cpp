// A program whose version strings are in another language's block only.
#include "wizard/VersionInfo.h"

namespace {
using versioninfo::Entry;
using namespace std::string_view_literals;
constexpr Entry kVersion[] = {
    {"\\VarFileInfo\\Translation", "\x07\x04\xB0\x04"sv},
    {"\\StringFileInfo\\040704B0\\CompanyName", "Vintrel GmbH\0"sv},
    {"\\StringFileInfo\\040704B0\\FileDescription", "Vintrel Datensicherung\0"sv},
    {"\\StringFileInfo\\040704B0\\InternalName", "VintrelBackup\0"sv},
};
}  // namespace

VINTREL_VERSION_RESOURCE(kVersion);

int main() { return 0; }
