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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ArchiveFormat.h"
#include "platform/files.h"

class TSmallFileReader {
 public:
  struct TReading {
    bool Read = false;  // false: the job's own opening must decide (refused, grown, failed)
    uint32_t CRC = 0;   // the file's checksum, as the scan's own reading computes it
    int32_t Length = 0;
    TFileStamp Stamp;  // the file a moment before it was opened
    const uint8_t* Data = nullptr;
  };

  // Readers: threads of its own, at least one.
  explicit TSmallFileReader(int Readers);
  // Waits for the files being read, then stops the readers.
  ~TSmallFileReader();
  TSmallFileReader(const TSmallFileReader&) = delete;
  TSmallFileReader& operator=(const TSmallFileReader&) = delete;

  // Full names in the order the job takes them (a folder's, or the data pass's); ends the last.
  void Begin(std::vector<std::string> Names);
  // The reading of name N, waited for (or made here when no reader has started
  // it). N rises from call to call; names passed over are dropped. The reading holds until the
  // next Take, Begin or End.
  const TReading& Take(size_t N);
  // Drops the names not yet taken, waiting for the files being read.
  void End();
  // Name N of the last Begin.
  const std::string& NameOf(size_t N) const { return names_[N]; }
  // Whether the reading of name N is there to take (tests wait on it to change a file after it).
  bool Ready(size_t N) const { return slots_[N % kWindow]->Ready.load(std::memory_order_acquire) == Ticket(N) + 1; }

 private:
  // Files read ahead of the job at most, and so the slots that hold their bytes.
  static constexpr size_t kWindow = 128;
  struct TSlot {
    TReading Reading;
    std::atomic<uint64_t> Ready{0};  // the ticket of the name it holds, plus one, once read
    bool Busy = false;               // a reader writes it (under the mutex)
    uint8_t Data[ArchiveBlockSize];
  };
  void Run();
  // Whether a reader may take the next name now; under the mutex.
  bool Claimable() const;
  static void ReadInto(const std::string& Name, TSlot& Slot);
  TSlot& SlotOf(size_t N) { return *slots_[N % kWindow]; }
  uint64_t Ticket(size_t N) const { return base_ + N; }

  std::mutex mutex_;
  std::condition_variable readersWake_;  // names to read, room in the window, or stop
  std::condition_variable ownerWake_;    // a reading the owner waits for is there, or none is busy
  std::vector<std::string> names_;
  uint64_t base_ = 0;    // tickets of the names given last start here
  size_t next_ = 0;      // the next name a reader takes
  size_t taken_ = 0;     // the name the owner takes last; readers stay within kWindow of it
  int busy_ = 0;         // readers reading
  int sleeping_ = 0;     // readers waiting for work
  bool ownerWaits_ = false;
  bool stop_ = false;
  std::vector<std::unique_ptr<TSlot>> slots_;
  std::vector<std::thread> readers_;
};
