/*
 * Finds a program file's version block in an ELF section and serves it through the three
 * Windows-style calls. LocateBlock checks the ELF magic, picks 32- or 64-bit headers, finds the
 * section by name, then checks the block's magic and recorded length against the section. The size
 * call and the read call each open the file and locate the block again. VerQueryValueA walks the
 * entries of a block already in memory, bounded by the length in its head, which the read call
 * rewrites to the bytes it actually copied.
 */
#include "wizard/VersionInfo.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/files.h"

namespace {

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  // pread may return fewer bytes than asked, so it loops; end of file or an error returns false,
  // so a partly read range counts as a failure.
  bool Read(uint64_t offset, void* to, size_t size) const {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
      ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

struct Section {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Finds the version section in an ELF file of either class (host byte order only).
template <typename Ehdr, typename Shdr>
bool FindSection(const File& file, Section& out) {
  Ehdr eh;
  if (!file.Read(0, &eh, sizeof eh)) return false;
  // The entry size must match the header struct the vector is read into, and the name table's
  // index must fall inside the section table.
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
  std::vector<Shdr> sections(eh.e_shnum);
  if (!file.Read(eh.e_shoff, sections.data(), sections.size() * sizeof(Shdr))) return false;
  const Shdr& names = sections[eh.e_shstrndx];
  // Caps the name table at 16 MiB (1 << 24 bytes) before allocating for it.
  if (names.sh_size > (1u << 24)) return false;
  // One extra zero byte, so strcmp on the last name stops inside the buffer.
  std::vector<char> strtab(names.sh_size + 1, '\0');
  if (!file.Read(names.sh_offset, strtab.data(), names.sh_size)) return false;
  for (const Shdr& s : sections) {
    // Names starting past the table are skipped, as are sections with no bytes in the file.
    if (s.sh_name >= names.sh_size || s.sh_type == SHT_NOBITS) continue;
    if (std::strcmp(&strtab[s.sh_name], VERSION_SECTION) == 0) {
      out.offset = s.sh_offset;
      out.size = s.sh_size;
      return true;
    }
  }
  return false;
}

// The version block inside the section: its offset and its recorded length.
bool LocateBlock(const File& file, Section& block) {
  if (!file.ok()) return false;
  unsigned char ident[EI_NIDENT];
  if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  Section section;
  bool found = ident[EI_CLASS] == ELFCLASS64 ? FindSection<Elf64_Ehdr, Elf64_Shdr>(file, section)
               : ident[EI_CLASS] == ELFCLASS32 ? FindSection<Elf32_Ehdr, Elf32_Shdr>(file, section)
                                               : false;
  if (!found) return false;
  // Magic of 16 bytes plus 4 length bytes gives 20; the section must also hold at least the one
  // byte of the ending empty path, so 21.
  size_t head = versioninfo::kMagic.size() + 4;
  if (section.size < head + 1) return false;
  std::vector<unsigned char> start(head);
  if (!file.Read(section.offset, start.data(), head)) return false;
  if (std::memcmp(start.data(), versioninfo::kMagic.data(), versioninfo::kMagic.size()) != 0) return false;
  uint32_t length = 0;
  // Little-endian: the bytes 0x2C 0x01 0x00 0x00 after the magic give 300.
  for (int i = 3; i >= 0; --i) length = (length << 8) | start[versioninfo::kMagic.size() + i];
  if (length < head + 1 || length > section.size) return false;
  block.offset = section.offset;
  block.size = length;
  return true;
}

}  // namespace

DWORD VersionInfoSizeOfHostFile(const std::string& hostPath) {
  File file(hostPath);
  Section block;
  if (!LocateBlock(file, block)) return 0;
  return static_cast<DWORD>(block.size);
}

bool ReadVersionInfoOfHostFile(const std::string& hostPath, DWORD len, void* data) {
  File file(hostPath);
  Section block;
  size_t head = versioninfo::kMagic.size() + 4;
  if (!LocateBlock(file, block) || len < head + 1 || data == nullptr) return false;
  // Copies the smaller of buffer and block; with len 100 and a block of 300, 100 bytes are read
  // and 100 is written as the length.
  DWORD count = len < block.size ? len : static_cast<DWORD>(block.size);
  if (!file.Read(block.offset, data, count)) return false;
  // A shorter buffer holds a shorter block: record that, so lookups stay inside it.
  auto* bytes = static_cast<unsigned char*>(data);
  for (int i = 0; i < 4; ++i) bytes[versioninfo::kMagic.size() + i] = static_cast<unsigned char>(count >> (8 * i));
  return true;
}

namespace {
// A Windows path through the drive map; a host path (the program's own file when no drive
// holds its folder) as it is.
std::string HostFileOf(const std::string& fileName) {
  // A path beginning with '/' is already a host path and bypasses the drive map.
  if (!fileName.empty() && fileName[0] == '/') return fileName;
  return HostPathOf(fileName);
}
}  // namespace

DWORD GetFileVersionInfoSizeA(const std::string& fileName, DWORD* handle) {
  if (handle) *handle = 0;
  std::string host = HostFileOf(fileName);
  return host.empty() ? 0 : VersionInfoSizeOfHostFile(host);
}

bool GetFileVersionInfoA(const std::string& fileName, DWORD, DWORD len, void* data) {
  std::string host = HostFileOf(fileName);
  return !host.empty() && ReadVersionInfoOfHostFile(host, len, data);
}

bool VerQueryValueA(const void* block, const std::string& subBlock, void** buffer, UINT* len) {
  if (!block || !buffer || !len) return false;
  const auto* bytes = static_cast<const unsigned char*>(block);
  size_t head = versioninfo::kMagic.size() + 4;
  if (std::memcmp(bytes, versioninfo::kMagic.data(), versioninfo::kMagic.size()) != 0) return false;
  size_t size = 0;
  for (int i = 3; i >= 0; --i) size = (size << 8) | bytes[versioninfo::kMagic.size() + i];
  // Only ASCII a to z are folded to upper case; other bytes must match exactly.
  auto same = [](const char* a, size_t n, const std::string& b) {
    if (n != b.size()) return false;
    for (size_t i = 0; i < n; ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
      if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
      if (x != y) return false;
    }
    return true;
  };
  size_t at = head;
  // A zero byte where a path would start is the empty path that ends the block.
  while (at < size && bytes[at] != 0) {
    const char* path = reinterpret_cast<const char*>(bytes + at);
    // strnlen stops at the block's end when a path has no zero inside it.
    size_t pathLength = strnlen(path, size - at);
    at += pathLength + 1;
    // The two length bytes and then the value must both fit inside the recorded size, or the
    // lookup fails.
    if (at + 2 > size) return false;
    size_t valueLength = bytes[at] | (static_cast<size_t>(bytes[at + 1]) << 8);
    at += 2;
    if (at + valueLength > size) return false;
    if (same(path, pathLength, subBlock)) {
      *buffer = const_cast<unsigned char*>(bytes + at);
      *len = static_cast<UINT>(valueLength);
      return true;
    }
    at += valueLength;
  }
  return false;
}
