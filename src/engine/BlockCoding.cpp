// The per-block coders and the file reads of a backup: a file opened to back up, read in
// 4096-byte blocks, each compressed when that makes it shorter.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/ArchiveFormat.h"
#include "engine/BlockCoder.h"
#include "engine/KestrumRun.h"
#include "engine/kestrum.h"
#include "platform/files.h"

namespace {

[[noreturn]] void RaiseZlib(int code) {
  const char* text = code == Z_MEM_ERROR    ? "Insufficient memory"
                     : code == Z_STREAM_ERROR ? "Invalid compression level"
                     : code == Z_DATA_ERROR   ? "Invalid or incomplete deflate data"
                     : code == Z_BUF_ERROR    ? "Buffer error"
                                              : "Compression error";
  throw EZlibError(std::string("zlib: ") + text, code);
}

// The first opening of a file to back up: read and write where both would be granted, then held
// for reading, sharing both.
constexpr DWORD kBackUpAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kBackUpShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kBackUpFlags = FILE_FLAG_READ_AFTER_WRITE_PROBE;

}  // namespace

HANDLE OpenToBackUp(const std::string& name, bool openFiles) {
  HANDLE h = CreateFile(name, kBackUpAccess, kBackUpShare, OPEN_EXISTING, kBackUpFlags);
  if (h == INVALID_HANDLE_VALUE && openFiles) {
    h = CreateFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  }
  return h;
}

bool ReadToBackUpOnce(const TDirectReadRules& rules, const std::string& name, uint8_t* buffer, DWORD room, DWORD& got,
                      TFileStamp& stamp) {
  return ReadExistingFileOnce(rules, name, kBackUpAccess, kBackUpShare, kBackUpFlags, buffer, room, got, stamp);
}

// ---------------------------------------------------------------------------------------------

TBlockCompressor::~TBlockCompressor() {
  if (level_ >= 0) deflateEnd(&z_);
}

int32_t TBlockCompressor::Deflate(const uint8_t* in, int32_t n, int level, uint8_t* out,
                                  int32_t room) {
  if (level != level_) {
    if (level_ >= 0) deflateEnd(&z_);
    level_ = -1;
    z_ = z_stream{};
    int rc = deflateInit2(&z_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) RaiseZlib(rc);
    level_ = level;
  } else {
    int rc = deflateReset(&z_);
    if (rc != Z_OK) RaiseZlib(rc);
  }
  z_.next_in = const_cast<Bytef*>(in);
  z_.avail_in = static_cast<uInt>(n);
  z_.next_out = out;
  z_.avail_out = static_cast<uInt>(room);
  int rc = deflate(&z_, Z_FINISH);
  if (rc == Z_STREAM_END) return static_cast<int32_t>(z_.total_out);
  if (rc == Z_OK || rc == Z_BUF_ERROR) return 0;  // did not fit into room
  RaiseZlib(rc);
}

int32_t TBlockCompressor::Compress(const uint8_t* in, int32_t n, int level) {
  if (n <= 1) return 0;  // nothing is shorter than one byte
  return Deflate(in, n, level, Output, n - 1);
}

void TBlockReader::StartWith(const uint8_t* data, int32_t n) {
  Start(INVALID_HANDLE_VALUE);
  if (n > 0) std::memcpy(buffer_.get(), data, static_cast<size_t>(n));
  length_ = static_cast<DWORD>(n);
  ended_ = true;
}

void TBlockReader::Start(HANDLE file, int64_t offset) {
  if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(ChunkSize);
  file_ = file;
  length_ = position_ = 0;
  offset_ = offset;
  blockwise_ = false;
  ended_ = false;
}

bool TBlockReader::Next(const uint8_t*& data, int32_t& n) {
  if (position_ == length_) {
    offset_ += length_;
    length_ = position_ = 0;
    DWORD got = 0;
    if (!blockwise_) {
      if (ReadFile(file_, buffer_.get(), ChunkSize, got)) {
        length_ = got;
        ended_ = got < ChunkSize;
      } else {
        // The failed read may have moved the file pointer: back to where it began.
        if (SetFilePointer(file_, offset_, FILE_BEGIN) != offset_) return false;
        blockwise_ = true;
      }
    }
    if (blockwise_) {
      if (!ReadFile(file_, buffer_.get(), ArchiveBlockSize, got)) return false;
      length_ = got;
      ended_ = got < ArchiveBlockSize;
    }
  }
  n = static_cast<int32_t>(std::min<DWORD>(ArchiveBlockSize, length_ - position_));
  data = buffer_.get() + position_;
  position_ += static_cast<DWORD>(n);
  return true;
}

void CompressBlock(const void* InBuf, int32_t InBytes, int Level, uint8_t*& OutBuf,
                   int32_t& OutBytes) {
  // The backup's own coder, with room for the longest form deflate can give.
  TBlockCompressor compressor;
  const int32_t room = static_cast<int32_t>(compressBound(static_cast<uLong>(InBytes)));
  auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(room));
  OutBytes = compressor.Deflate(static_cast<const uint8_t*>(InBuf), InBytes, Level, out.get(), room);
  OutBuf = new uint8_t[OutBytes > 0 ? OutBytes : 1];
  std::memcpy(OutBuf, out.get(), static_cast<size_t>(OutBytes));
}

// ---------------------------------------------------------------------------------------------
