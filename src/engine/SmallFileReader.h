// A backup opens and reads its small files one after another on the job's thread; for a tree of
// small files those system calls are most of the job. Here small files (under one block) are
// opened and read on threads of their own, in the order the job takes them, a bounded window
// ahead of it: the files of the folder the scan lists, then, in the data pass, the files whose
// bytes the scan did not keep. The job takes each reading at the file's turn and uses it only
// when one status of the name shows the stamp the reading saw before it opened the file; then
// the file is what the job's own opening would read at that moment.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ArchiveFormat.h"
#include "engine/ThreadSafety.h"
#include "platform/files.h"

class TSmallFileReader {
 public:
  struct TReading {
    bool Read = false;  // false: the job's own opening must decide (refused, grown, failed)
    uint32_t CRC = 0;   // the file's checksum, as the scan's own reading computes it
    int32_t Length = 0;
    TFileStamp Stamp;  // the file a moment before it was opened
    const uint8_t* Data = nullptr;
    const std::string* Name = nullptr;  // the name it read
  };

  // Readers: threads of its own, at least one. Rules: the drive map and the confinement they
  // read by, as the job's thread saw them when the run began.
  TSmallFileReader(int Readers, std::shared_ptr<const TDirectReadRules> Rules);
  // Waits for the files being read, then stops the readers.
  ~TSmallFileReader();
  TSmallFileReader(const TSmallFileReader&) = delete;
  TSmallFileReader& operator=(const TSmallFileReader&) = delete;

  // Full names in the order the job takes them (a folder's, or the data pass's); ends the last.
  void Begin(std::vector<std::string> Names);
  // The reading of name N, waited for (or made here when no reader has started
  // it). N rises from call to call; names passed over are dropped. The reading holds until the
  // next Take, Begin or End.
  const TReading& Take(size_t N) EXCLUDES(mutex_);
  // Drops the names not yet taken, waiting for the files being read.
  void End() EXCLUDES(mutex_);
  // Whether the reading of name N is there to take (tests wait on it to change a file after it).
  bool Ready(size_t N) EXCLUDES(mutex_);

 private:
  // Files read ahead of the job at most, and so the slots that hold their bytes.
  static constexpr size_t kWindow = 128;
  // A slot's reading and bytes are written by the one thread that marked it busy, and read by
  // the owner once Ready shows them (release and acquire order the two).
  struct TSlot {
    TReading Reading;
    std::atomic<uint64_t> Ready{0};  // the ticket of the name it holds, plus one, once read
    uint8_t Data[ArchiveBlockSize];
  };
  void Run() EXCLUDES(mutex_);
  // Whether a reader may take the next name now.
  bool Claimable() const REQUIRES(mutex_);
  void ReadInto(const std::string& Name, TSlot& Slot) const;
  TSlot& SlotOf(size_t N) { return *slots_[N % kWindow]; }
  uint64_t Ticket(size_t N) const REQUIRES(mutex_) { return base_ + N; }

  const std::shared_ptr<const TDirectReadRules> rules_;
  TMutex mutex_;
  std::condition_variable readersWake_;  // names to read, room in the window, or stop
  std::condition_variable ownerWake_;    // a reading the owner waits for is there, or none is busy
  // Changed only while no reader is busy (Begin, End), so a busy reader reads its name unlocked.
  std::vector<std::string> names_ GUARDED_BY(mutex_);
  uint64_t base_ GUARDED_BY(mutex_) = 0;  // tickets of the names given last start here
  size_t next_ GUARDED_BY(mutex_) = 0;    // the next name a reader takes
  size_t taken_ GUARDED_BY(mutex_) = 0;   // the name the owner takes last; readers stay within kWindow of it
  int busy_ GUARDED_BY(mutex_) = 0;       // readers reading
  int sleeping_ GUARDED_BY(mutex_) = 0;   // readers waiting for work
  bool ownerWaits_ GUARDED_BY(mutex_) = false;
  bool stop_ GUARDED_BY(mutex_) = false;
  std::vector<bool> slotBusy_ GUARDED_BY(mutex_);  // per slot: a reader writes it
  // Made once; the slots themselves are shared as described at TSlot.
  std::vector<std::unique_ptr<TSlot>> slots_;
  std::vector<std::thread> readers_;
};
