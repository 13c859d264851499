// Where a backup takes the bytes of its small files (under one block) from before their turns.
// For a tree of small files, opening and reading each file at its turn on the job's thread is
// most of the job; here the bytes come from earlier reads instead:
//   - the scan reads each small file whole for its checksum and keeps its bytes (TKeptFiles);
//   - with more than one thread, reader threads read the scan's folder ahead of it, and the
//     data pass's small files whose bytes were not kept ahead of their turns (TSmallFileReader);
//   - the blocks of the next files are given to the coding pool before their turns (the queue
//     ahead), so a worker codes them while the file in hand is written.
// At a file's turn the source hands over its bytes only when one status of the name shows the
// stamp the read saw a moment before it opened the file: the file is then what an opening at
// the turn would read. Otherwise it hands over nothing, and the turn opens and reads the file.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/KeptFiles.h"
#include "engine/kestrum.h"
#include "platform/files.h"

class TBlockPool;
class TSmallFileReader;

class TSmallFileSource {
 public:
  // A small file's bytes as read before its turn, checked at the turn.
  struct TBytes {
    const uint8_t* Data = nullptr;  // until the next call on the source; none when Queued
    int32_t Length = 0;
    TFileStamp Stamp;  // the file a moment before it was read
    // It came through the queue ahead: its block, when it has bytes, is the oldest in the pool.
    bool Queued = false;
  };
  // Which earlier read carried how many files, in this or the last backup.
  struct TCounts {
    size_t KeptTurns = 0;     // turns that took the scan's bytes
    size_t ScanReadings = 0;  // catalogued files whose checksum came from a reader
    size_t TurnReadings = 0;  // turns that took a reader's bytes
  };
  // Names a caller may not use the bytes of: a volume this run writes (a set inside the tree
  // it saves).
  using TOwnVolume = std::function<bool(const TFileStamp&)>;

  TSmallFileSource();
  ~TSmallFileSource();
  TSmallFileSource(const TSmallFileSource&) = delete;
  TSmallFileSource& operator=(const TSmallFileSource&) = delete;

  // A backup begins: keep up to Budget bytes, read ahead on Readers threads (0: none).
  void Start(size_t Budget, int Readers, TOwnVolume OwnVolume);
  // Stops the readers and forgets every byte; the counts stay.
  void End();
  const TCounts& Counts() const { return counts_; }

  // ----- The scan
  // Whether the folder's small files are read ahead of the scan.
  bool ReadsAheadOfScan() const;
  // The names of the folder's small files the scan will catalogue, in its order.
  void BeginFolder(std::vector<std::string> Names);
  // The checksum of the file just catalogued as entry Index, Size bytes long (as listed), its
  // bytes kept where they may be; ReadAheadAt is its place among the folder's names, or -1.
  // None when the file could not be opened.
  std::optional<uint32_t> Checksum(const std::string& Name, size_t Index, int64_t Size, int ReadAheadAt);
  // The catalogue lost entries: the one at From is now at To (To <= From, in rising order).
  void Moved(size_t From, size_t To) { kept_.Moved(From, To); }
  // Then it holds Count entries.
  void Resize(size_t Count) { kept_.Resize(Count); }
  // The catalogue the data pass takes, which a handler may have changed after the scan: kept
  // bytes that no longer line up with it are forgotten.
  void ScanEnded(size_t CatalogCount);

  // ----- The data pass
  void BeginTurns(const TCatalogList& Catalog);
  // Entry Index's bytes at its turn, read earlier and unchanged since; else none, and nothing
  // stays ahead of the turn.
  std::optional<TBytes> Take(int Index, const std::string& Name, TBlockPool& Pool);
  // Whether entry Index is worth coding ahead of its turn: a small file, a worker beside the
  // caller, room in the pool.
  bool WorthQueueing(int Index, const TCatalogList& Catalog, const TBlockPool& Pool) const;
  // Gives the pool the blocks of the small files from Index on, before their turns, behind its
  // own blocks: no event, no log line, no count.
  void QueueAhead(int Index, const TCatalogList& Catalog, TBlockPool& Pool);
  // The entry to queue next once entry Index is in hand.
  int NextToQueue(int Index) const { return queue_.empty() ? Index + 1 : queue_.back().Index + 1; }
  // Blocks of files after the one in hand in the pool, behind its own.
  int BlocksAhead() const { return blocksAhead_; }
  // Everything ahead goes, the blocks in the pool with it: those files are taken at their turns.
  void DropAhead(TBlockPool& Pool);
  // The same, for a pool that goes as a whole.
  void ForgetAhead();
  // The readers, for tests that wait on a reading.
  TSmallFileReader* Readers() { return readers_.get(); }

 private:
  struct TAhead {
    int Index = -1;
    TFileStamp Stamp;
    int32_t Length = 0;
    bool Given = false;     // its block is in the pool
    bool FromReader = false;  // a reader's bytes, not the scan's
  };
  // The bytes read before entry Index's turn, unchecked: kept, or a reader's. A reader's are
  // taken once each, in rising order.
  bool BytesBeforeTurn(int Index, const std::string& Name, TBytes& Bytes, bool& FromReader);
  // One status of the name shows the stamp, and it is no volume of the run.
  bool Unchanged(const std::string& Name, const TFileStamp& Stamp) const;
  std::optional<uint32_t> ChecksumKeeping(const std::string& Name, size_t Index);

  TKeptFiles kept_;
  std::unique_ptr<TSmallFileReader> readers_;
  TOwnVolume ownVolume_;
  std::deque<TAhead> queue_;
  int blocksAhead_ = 0;
  // Per catalogue entry, its place among the names the readers read for the turns, or -1; the
  // place taken last.
  std::vector<int> turnReadingAt_;
  int turnReadingTaken_ = -1;
  TCounts counts_;
};
