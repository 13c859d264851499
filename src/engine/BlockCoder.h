// The backup's per-block machinery.
//
// TBlockCompressor: one deflate stream kept for the engine's life and reset for
// every block, so a block costs no allocation and no stream set-up. deflateReset keeps level,
// window and strategy, so each block comes out byte for byte as from a fresh initialisation.
#pragma once

#include <cstdint>
#include <memory>

#include <zlib.h>

#include "engine/ArchiveFormat.h"
#include "platform/files.h"

class TBlockCompressor {
 public:
  TBlockCompressor() = default;
  ~TBlockCompressor();
  TBlockCompressor(const TBlockCompressor&) = delete;
  TBlockCompressor& operator=(const TBlockCompressor&) = delete;

  // Compresses n bytes (at most 4096) at level into Output. Returns the zlib stream's length
  // when it is strictly shorter than n, else 0 (the block is then stored as read). Stops deflate
  // as soon as the output reaches n bytes, since such a form is never kept. Raises EZlibError.
  int32_t Compress(const uint8_t* in, int32_t n, int level);

  uint8_t Output[ArchiveBlockSize];

 private:
  z_stream z_{};
  int level_ = -1;
};

// TBlockReader hands out a file's 4096-byte blocks as 4096-byte reads would, from large reads:
// a regular file gives the same blocks, with a system call per chunk instead of per block.
// When a large read fails it goes back to where that read began and goes on block by block, so
// the blocks before the failing one are handed out as before.
class TBlockReader {
 public:
  static constexpr DWORD ChunkSize = 256 * 1024;

  void Start(HANDLE file);
  // True with the next block (n bytes at data; n is 0 at the end of the file); false when the
  // file could not be read.
  bool Next(const uint8_t*& data, int32_t& n);

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  DWORD length_ = 0;     // bytes in the buffer
  DWORD position_ = 0;   // next byte to hand out
  int64_t offset_ = 0;   // file position of the buffer's first byte
  bool blockwise_ = false;
};
