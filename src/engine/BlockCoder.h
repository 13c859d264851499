// The backup's block compressor: one deflate stream kept for the engine's life and reset for
// every block, so a block costs no allocation and no stream set-up. deflateReset keeps level,
// window and strategy, so each block comes out byte for byte as from a fresh initialisation.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "engine/ArchiveFormat.h"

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
