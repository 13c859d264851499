// The scan's kept bytes: chunks filled in catalogue order, one record per entry.
#include "engine/KeptFiles.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/FileUtils.h"

void TKeptFiles::TChunkFree::operator()(uint8_t* p) const { std::free(p); }

void TKeptFiles::Start(size_t Budget) {
  Release();
  budget_ = Budget;
  active_ = Budget > 0;
  // A budget of at least 32 MiB (16 large chunks), such as DefaultBudget's 64 MiB, takes 2 MiB
  // chunks; a smaller one takes 256 KiB chunks.
  chunkSize_ = Budget >= 16 * kLargeChunk ? kLargeChunk : kChunk;
  // Marking the last chunk as full makes the first non-empty file allocate a chunk.
  used_ = chunkSize_;
}

void TKeptFiles::Release() {
  active_ = false;
  slots_.clear();
  slots_.shrink_to_fit();
  files_.clear();
  files_.shrink_to_fit();
  chunks_.clear();
  chunks_.shrink_to_fit();
  used_ = chunkSize_;
  readBuffer_.reset();
}

bool TKeptFiles::Room(int32_t n) const {
  // Counts the records with the one about to be added, and every chunk as full.
  const size_t taken = chunks_.size() * chunkSize_ + (files_.size() + 1) * sizeof(TFile);
  // A file that does not fit in what is left of the last chunk costs a whole new chunk.
  const size_t more = used_ + static_cast<size_t>(n) > chunkSize_ ? chunkSize_ : 0;
  return active_ && taken + more <= budget_;
}

void TKeptFiles::Appended(size_t Index, const uint8_t* data, int32_t n, const TFileStamp* stamp) {
  if (!active_) return;
  if (slots_.size() != Index) {  // the catalogue changed behind the scan's back
    Release();
    return;
  }
  if (!stamp || !Room(n)) {
    // With -1, Of gives nothing, so the file is opened and read at its turn.
    slots_.push_back(-1);
    return;
  }
  uint8_t* at = nullptr;  // an empty file keeps no bytes
  if (n > 0) {
    if (used_ + static_cast<size_t>(n) > chunkSize_) {
      // No zeroing: it is written before it is read.
      auto* chunk = static_cast<uint8_t*>(std::aligned_alloc(chunkSize_, chunkSize_));
      if (!chunk) throw std::bad_alloc();
      if (chunkSize_ == kLargeChunk) madvise(chunk, chunkSize_, MADV_HUGEPAGE);
      chunks_.emplace_back(chunk);
      used_ = 0;
    }
    // What is left of the previous chunk stays unused.
    at = chunks_.back().get() + used_;
    std::memcpy(at, data, static_cast<size_t>(n));
    used_ += static_cast<size_t>(n);
  }
  slots_.push_back(static_cast<int32_t>(files_.size()));
  files_.push_back(TFile{at, n, *stamp});
}

void TKeptFiles::Resize(size_t Count) {
  if (active_) slots_.resize(Count);
}

const TKeptFiles::TFile* TKeptFiles::Of(int Index) const {
  if (!active_ || Index < 0 || static_cast<size_t>(Index) >= slots_.size() || slots_[Index] < 0) return nullptr;
  return &files_[static_cast<size_t>(slots_[Index])];
}

uint8_t* TKeptFiles::ReadBuffer() {
  // Allocated on first use; Release frees it.
  if (!readBuffer_) readBuffer_ = std::make_unique<uint8_t[]>(CRCPieceSize);
  return readBuffer_.get();
}
