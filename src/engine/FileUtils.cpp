#include "engine/FileUtils.h"

#include <zlib.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "engine/TextFile.h"
#include "platform/sysutils.h"

std::string FormatSize(int64_t count) {
  if (count < 2048) return Format("%6.0f", {static_cast<double>(count)});
  if (count < 2097152) return Format("%6.1f", {count / 1024.0}) + "k";
  return Format("%6.1f", {count / 1048576.0}) + "M";
}

uint32_t FreshNameNumber() {
  static std::atomic<uint32_t> counter{[] {
    std::random_device rd;
    return static_cast<uint32_t>(rd());
  }()};
  return counter.fetch_add(0x9E3779B9u);
}

uint32_t FileCRC32(const std::string& path) { return OpenedFileCRC32(path).value_or(0xFFFFFFFFu); }

std::optional<uint32_t> OpenedFileCRC32(const std::string& path) {
  HANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[CRCPieceSize]);
  int64_t whole = 0;
  const uint32_t crc = HandleCRC32(h, buffer.get(), whole);
  CloseHandle(h);
  return crc;
}

uint32_t HandleCRC32(HANDLE h, uint8_t* buffer, int64_t& wholeLength) {
  // zlib's crc32 inverts on entry and exit; the register kept here is the uninverted one, so the
  // result is the complement of zlib's. Large pieces keep a big file fast.
  wholeLength = -1;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (bool first = true;; first = false) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, CRCPieceSize, got)) break;
    if (first && got < CRCPieceSize) wholeLength = got;
    if (got == 0) break;
    crc = crc32(crc, buffer, got);
    if (got < CRCPieceSize) break;  // a file reads short only at its end: no call to hear of it
  }
  return ~static_cast<uint32_t>(crc);
}

uint32_t BytesCRC32(const uint8_t* data, size_t n) {
  return ~static_cast<uint32_t>(crc32_z(crc32(0L, Z_NULL, 0), data, n));
}

namespace {

// Copies the rest of src into dst in pieces of 32768 bytes. False on a short write (a full disk
// counts as one); any other read or write error raises. Neither handle is closed here.
bool CopyBetween(HANDLE src, HANDLE dst) {
  constexpr DWORD kPiece = 32768;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(src, buffer.get(), kPiece, got)) RaiseInOutError(static_cast<int>(GetLastError()));
    if (got == 0) return true;
    DWORD written = 0;
    if (!WriteFile(dst, buffer.get(), got, written)) {
      DWORD error = GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return false;
      RaiseInOutError(static_cast<int>(error));
    }
    if (written < got) return false;
  }
}

HANDLE OpenCopySource(const std::string& source) {
  // Read and write access on purpose: a read-only source is not copied.
  return CreateFile(source, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    OPEN_EXISTING);
}

}  // namespace

bool CopyFileToHandle(const std::string& source, HANDLE target) {
  HANDLE src = OpenCopySource(source);
  if (src == INVALID_HANDLE_VALUE) return false;
  bool ok;
  try {
    ok = CopyBetween(src, target);
  } catch (...) {
    CloseHandle(src);
    throw;
  }
  return CloseHandle(src) && ok;
}

bool CopyFileContents(const std::string& source, const std::string& target) {
  HANDLE src = OpenCopySource(source);
  if (src == INVALID_HANDLE_VALUE) return false;
  HANDLE dst = CreateFile(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
  if (dst == INVALID_HANDLE_VALUE) {
    CloseHandle(src);
    return false;
  }
  bool ok;
  try {
    ok = CopyBetween(src, dst);
  } catch (...) {
    CloseHandle(src);
    CloseHandle(dst);
    throw;
  }
  bool closedSrc = CloseHandle(src);
  bool closedDst = CloseHandle(dst);
  return ok && closedSrc && closedDst;
}

int DeleteFiles(const std::string& mask) {
  if (mask.empty()) return 0;
  std::string folder = ExtractFilePath(mask);
  int tried = 0;
  TSearchRec rec;
  if (FindFirst(mask, faAnyFile, rec) != 0) return 0;
  do {
    if ((rec.Attr & faDirectory) != 0) continue;
    std::string path = folder + rec.Name;
    if (rec.Link) {
      // The name goes; what it leads to stays as it is, mode included.
      DeleteFileNoFollow(path);
    } else if (rec.Kind == TFileKind::Regular) {
      FileSetAttr(path, 0);
      DeleteFile(path);
    } else {
      continue;  // a device node, a FIFO, a socket or a kernel's file is nobody's old volume
    }
    ++tried;
  } while (FindNext(rec) == 0);
  FindClose(rec);
  return tried;
}

std::string KernelFileSystemOfFolder(const std::string& folder) {
  std::string path = ExpandFileName(folder);
  for (char& c : path)
    if (c == '/') c = '\\';
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  for (;;) {
    if (DirectoryExists(path) || FileExists(path)) return KernelFileSystemOf(path);
    const std::string parent = ExtractFileDir(path);
    if (parent.empty() || parent == path) return std::string();
    path = parent;
  }
}

std::string LeftPart(const std::string& text, int n) {
  if (n <= 0) return std::string();
  if (static_cast<size_t>(n) >= text.size()) return text;
  return text.substr(0, static_cast<size_t>(n));
}

std::string RightPart(const std::string& text, int n) {
  if (n <= 0) return std::string();
  if (static_cast<size_t>(n) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(n));
}

void SetFileDate(const std::string& path, int32_t dosDateTime) {
  HANDLE h = CreateFile(path, GENERIC_WRITE, 0, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return;
  FILETIME local, utc;
  uint32_t value = static_cast<uint32_t>(dosDateTime);
  if (DosDateTimeToFileTime(static_cast<WORD>(value >> 16), static_cast<WORD>(value & 0xFFFF), local) &&
      LocalFileTimeToFileTime(local, utc)) {
    SetFileTime(h, &utc, &utc, &utc);
  }
  CloseHandle(h);
}

int32_t GetFileDate(const std::string& path) {
  HANDLE h = CreateFile(path, GENERIC_READ, 0, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILETIME lastWrite, local;
  WORD dosDate = 0, dosTime = 0;
  int32_t result = -1;
  if (GetFileTime(h, nullptr, nullptr, &lastWrite) && FileTimeToLocalFileTime(lastWrite, local) &&
      FileTimeToDosDateTime(local, dosDate, dosTime)) {
    result = static_cast<int32_t>((static_cast<uint32_t>(dosDate) << 16) | dosTime);
  }
  CloseHandle(h);
  return result;
}

int CountLines(const std::string& path) {
  HANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int count;
  try {
    count = CountTextLines(h);
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  CloseHandle(h);
  return count;
}

std::string PadNumber(int number, int width, const std::string& pad) {
  std::string text = std::to_string(number);
  if (pad.empty()) return text;  // nothing to pad with; avoids looping for ever
  while (static_cast<int>(text.size()) < width) text = pad + text;
  return text;
}

std::string AddBackslash(const std::string& path) {
  if (path.empty() || path.back() == '\\') return path;
  return path + "\\";
}
