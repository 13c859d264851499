// A program whose version strings test the 50-character cut and missing names.
#include "wizard/VersionInfo.h"

namespace {
using versioninfo::Entry;
using namespace std::string_view_literals;
constexpr Entry kVersion[] = {
    // 50 characters
    {"\\StringFileInfo\\040904E4\\CompanyName", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx\0"sv},
    // 51 characters
    {"\\StringFileInfo\\040904E4\\FileDescription", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy\0"sv},
    // 51 characters and no terminating zero
    {"\\StringFileInfo\\040904E4\\InternalName", "0123456789012345678901234567890123456789012345678\xB4Z"sv},
    {"\\StringFileInfo\\040904E4\\ProductName", "Sample \xB4Product\xB4\0"sv},
    // another language's block is not read
    {"\\StringFileInfo\\040704B0\\FileVersion", "9.9\0"sv},
};
}  // namespace

VINTREL_VERSION_RESOURCE(kVersion);

int main() { return 0; }
