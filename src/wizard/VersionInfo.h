// The version resource of a program file and the three Windows calls that read it.
//
// On Windows the version strings sit in the executable's resource section. Here they sit in an
// ELF section of the executable named VERSION_SECTION, placed there at build time by a
// definition made with VINTREL_VERSION_RESOURCE below, and read back from the file itself.
//
// The section holds one block: the magic "VINTRELVERSION1\0", the block's length in bytes (4
// bytes, little-endian, all of it counted), then entries of
//   path '\0' | value length (2 bytes, little-endian) | value bytes
// ending with an empty path. Paths are the Windows query paths ("\", "\VarFileInfo\Translation",
// "\StringFileInfo\040904E4\CompanyName"); a string value keeps its terminating zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#define VERSION_SECTION "vintrel_version"

namespace versioninfo {

inline constexpr std::string_view kMagic{"VINTRELVERSION1\0", 16};

struct Entry {
  std::string_view path;
  std::string_view value;  // for strings: including the terminating zero
};

template <size_t N>
constexpr size_t BlockSize(const Entry (&entries)[N]) {
  size_t size = kMagic.size() + 4 + 1;
  for (const Entry& e : entries) size += e.path.size() + 1 + 2 + e.value.size();
  return size;
}

template <size_t Size, size_t N>
constexpr std::array<char, Size> MakeBlock(const Entry (&entries)[N]) {
  std::array<char, Size> block{};
  size_t at = 0;
  for (char c : kMagic) block[at++] = c;
  for (int shift = 0; shift < 32; shift += 8) block[at++] = static_cast<char>((Size >> shift) & 0xFF);
  for (const Entry& e : entries) {
    for (char c : e.path) block[at++] = c;
    block[at++] = '\0';
    block[at++] = static_cast<char>(e.value.size() & 0xFF);
    block[at++] = static_cast<char>((e.value.size() >> 8) & 0xFF);
    for (char c : e.value) block[at++] = c;
  }
  block[at++] = '\0';
  return block;
}

}  // namespace versioninfo

// Places a version block built from a constexpr array of versioninfo::Entry into the program
// file. Use once per executable, at namespace scope.
#define VINTREL_VERSION_RESOURCE(entries)                                              \
  [[gnu::section(VERSION_SECTION), gnu::used]] extern const std::array<                \
      char, versioninfo::BlockSize(entries)>                                           \
      vintrelVersionResource = versioninfo::MakeBlock<versioninfo::BlockSize(entries)>(entries)

using DWORD = uint32_t;
using UINT = unsigned;

// The size of the version information of a file (a Windows path); 0 when it has none or the
// file cannot be read. handle is set to 0.
DWORD GetFileVersionInfoSizeA(const std::string& fileName, DWORD* handle);
// Reads the version information into data (len bytes); false when it cannot.
bool GetFileVersionInfoA(const std::string& fileName, DWORD handle, DWORD len, void* data);
// Looks a value up by its query path (compared without case); buffer points into block and len
// is the value's length (characters with the zero for a string). False when the path is absent.
bool VerQueryValueA(const void* block, const std::string& subBlock, void** buffer, UINT* len);

// The same reading from a host path (UTF-8); the Windows-path calls above resolve their path
// through the drive map and then use these.
DWORD VersionInfoSizeOfHostFile(const std::string& hostPath);
bool ReadVersionInfoOfHostFile(const std::string& hostPath, DWORD len, void* data);
