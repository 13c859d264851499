// The bytes of small files that a backup's scan read whole for their checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/files.h"

// Files under one block that a backup's scan read whole for their checksums, kept with their
// stamps (as the opening looked at them, before the read) for the data pass, so that a file's
// turn can take its bytes after one status of its name shows the same stamp, without opening
// and reading it again. The scan reads them through the opening the turn tries first, so the
// bytes are what that opening would read. Memory stays within Budget; files beyond it, and
// any file whose turn finds another stamp, are opened and read at their turn.
class TKeptFiles {
 public:
  struct TFile {
    const uint8_t* Data = nullptr;
    int32_t Length = 0;
    TFileStamp Stamp;
  };
  static constexpr size_t DefaultBudget = 64u << 20;
  // A backup's scan starts keeping, with nothing kept, at most Budget bytes and their records
  // (0 keeps nothing); Release forgets everything and frees the memory.
  void Start(size_t Budget);
  void Release();
  bool Active() const { return active_; }
  // Room left for a file of n bytes.
  bool Room(int32_t n) const;
  // Catalogue entry Index was just appended; its file's bytes are kept when given. Entries
  // must come in order, one call each: anything else stops the keeping.
  void Appended(size_t Index, const uint8_t* data = nullptr, int32_t n = 0, const TFileStamp* stamp = nullptr);
  // The catalogue lost entries: the one at From is now at To (To <= From, in rising order),
  // then it holds Count entries.
  void Moved(size_t From, size_t To) {
    if (active_) slots_[To] = slots_[From];
  }
  void Resize(size_t Count);
  // Catalogue entries accounted for.
  size_t Count() const { return slots_.size(); }
  // What is kept for catalogue entry Index.
  const TFile* Of(int Index) const;
  // A buffer for the scan's checksum reads (CRCPieceSize bytes).
  uint8_t* ReadBuffer();

 private:
  // Bytes are kept in chunks of kChunk; once the budget allows, in large chunks the kernel may
  // back with huge pages, which saves a page fault every 4 KB while the scan fills them.
  static constexpr size_t kChunk = 256u << 10;
  static constexpr size_t kLargeChunk = 2u << 20;
  struct TChunkFree {
    void operator()(uint8_t* p) const;
  };
  size_t budget_ = 0;
  size_t chunkSize_ = kChunk;
  bool active_ = false;
  std::vector<int32_t> slots_;  // per catalogue entry: its record in files_, or -1
  std::deque<TFile> files_;
  std::vector<std::unique_ptr<uint8_t, TChunkFree>> chunks_;
  size_t used_ = kChunk;  // bytes taken of the last chunk (all of them: no chunk yet)
  std::unique_ptr<uint8_t[]> readBuffer_;
};
