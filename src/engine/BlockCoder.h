// The per-block machinery of backup and extraction. Each object codes one block at a time and
// shares nothing with another, so each coder can work on a thread of its own.
//
// TBlockCompressor: one deflate stream kept for the engine's life and reset for
// every block, so a block costs no allocation and no stream set-up. deflateReset keeps level,
// window and strategy, so each block comes out byte for byte as from a fresh initialisation.
#pragma once

#include <cstdint>
#include <memory>

#include <zlib.h>

#include "engine/ArchiveFormat.h"
#include "engine/KestrumTypes.h"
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
  // The one deflate step behind both: n bytes at level as one complete zlib stream into out.
  // Returns its length, or 0 when it does not fit into room bytes. Raises EZlibError.
  int32_t Deflate(const uint8_t* in, int32_t n, int level, uint8_t* out, int32_t room);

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

  // Offset: where the file stands, the bytes before it taken already.
  void Start(HANDLE file, int64_t offset = 0);
  // No file: the n bytes given (fewer than a block) are all there is, as when a read of a
  // file reached its end. Start goes on with a file.
  void StartWith(const uint8_t* data, int32_t n);
  // True with the next block (n bytes at data; n is 0 at the end of the file); false when the
  // file could not be read.
  bool Next(const uint8_t*& data, int32_t& n);
  // True when the next Next() reads from the file (the blocks read so far are all handed out).
  bool NeedsRead() const { return position_ == length_; }
  // True when every block of the file is handed out: a read came back short, which for a
  // regular file is its end, so no further read is needed to see it.
  bool AtEnd() const { return ended_ && position_ == length_; }
  // Blocks already read and not yet handed out.
  int32_t BlocksAhead() const {
    return static_cast<int32_t>((length_ - position_ + ArchiveBlockSize - 1) / ArchiveBlockSize);
  }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  DWORD length_ = 0;     // bytes in the buffer
  DWORD position_ = 0;   // next byte to hand out
  int64_t offset_ = 0;   // file position of the buffer's first byte
  bool blockwise_ = false;
  bool ended_ = false;
};

// ---------------------------------------------------------------------------------------------
// The inflate state, kept for the engine's life and reset per block, so a block costs no
// allocation.

struct TBlockInflater {
  TBlockInflater() = default;
  TBlockInflater(const TBlockInflater&) = delete;
  TBlockInflater& operator=(const TBlockInflater&) = delete;

  z_stream zs{};
  bool ready = false;
  uint8_t spill[ArchiveBlockSize];  // where output beyond a block's 4096 bytes is counted

  ~TBlockInflater() {
    if (ready) inflateEnd(&zs);
  }

  [[noreturn]] void Fail(int code) {
    std::string text = zs.msg ? zs.msg : zError(code);
    throw EZlibError(text, code);
  }

  // Inflates one complete zlib stream into out (room for 4096 bytes) and returns the length it
  // inflates to; a length above 4096 is counted to its end without being kept, so the caller's
  // length check sees it.
  int64_t Inflate(const uint8_t* in, int32_t inLength, uint8_t* out) {
    int code = ready ? inflateReset(&zs) : inflateInit(&zs);
    if (code != Z_OK) Fail(code);
    ready = true;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(inLength);
    uint8_t* chunk = out;
    zs.next_out = chunk;
    zs.avail_out = ArchiveBlockSize;
    int64_t before = 0;  // bytes inflated into earlier chunks
    for (;;) {
      code = inflate(&zs, Z_FINISH);
      if (code == Z_STREAM_END) return before + (zs.next_out - chunk);
      if (code == Z_BUF_ERROR && zs.avail_out == 0) {
        // Longer than a block: keep counting in the spill buffer. A deflate stream expands at
        // most about a thousandfold, so this ends soon for any 4096-byte input.
        before += zs.next_out - chunk;
        chunk = spill;
        zs.next_out = chunk;
        zs.avail_out = sizeof spill;
        continue;
      }
      Fail(code == Z_BUF_ERROR ? Z_DATA_ERROR : code);  // the input ended inside the stream
    }
  }
};
