// TBlockPool codes archive blocks on worker threads and hands them back in the order they were
// given. Every block of a set is an independent zlib stream enciphered on its own, so blocks
// can be coded on any thread in any order; only the hand-back is ordered, so what is written
// and every event around it come in the order of the one-thread run.
//
// Encode (backup): the bytes read from a file -> compressed when that makes them shorter ->
// enciphered when asked; the result is the block header's lengths and the bytes behind it.
// Decode (restore, verify): the stored bytes -> deciphered -> inflated; the result is the
// block's original bytes.
//
// Memory is bounded: Capacity() slots are allocated once, and at most that many blocks are in
// flight. One thread, the owner, gives and takes blocks; the workers only code. With one
// thread no worker is started and the owner codes each block itself as it is given, through
// the same code.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ArchiveFormat.h"
#include "engine/ThreadSafety.h"

enum class TBlockDirection { Encode, Decode };

// A run of blocks shorter than this is coded on the owner's thread: handing each block to a
// worker and waiting for it would cost more than the overlap gains.
constexpr int32_t ShortestPooledRun = 4;

struct TBlockCoding {
  TBlockDirection Direction = TBlockDirection::Encode;
  int Level = 0;           // encode: zlib level 1 or 9, 0 stores every block as read
  bool Encrypted = false;  // Blowfish ECB over each block rounded up to 8 bytes
  std::string Key;         // the cipher key when Encrypted
};

// One block in flight.
struct TBlockSlot {
  // Given by the owner. Encode: OriginalLength bytes read from the file in Input. Decode: the
  // block header's three fields, and the stored bytes in Input (StoredLength, rounded up to 8
  // when Encrypted).
  uint8_t Input[ArchiveBlockSize + 8];
  int32_t OriginalLength = 0;
  int32_t StoredLength = 0;
  uint8_t Compressed = 0;
  uint64_t Tag = 0;  // the owner's, handed back unchanged

  // Coded. Encode: StoredLength and Compressed for the header, and Length bytes at Data to
  // write behind it. Decode: OriginalLength bytes at Data. Both: the CRC-32 of the original
  // bytes in Crc (zlib's convention), for the owner to combine rather than compute. Data points
  // into this slot.
  const uint8_t* Data = nullptr;
  int32_t Length = 0;
  uint32_t Crc = 0;
  std::exception_ptr Error;  // what coding the block raised; Front() raises it

  uint8_t Work[ArchiveBlockSize + 8];
  uint8_t Output[ArchiveBlockSize + 8];
  // Set once the block is coded (with its results visible); the owner may look without the
  // pool's lock.
  std::atomic<bool> Done{false};
};

class TBlockPool {
 public:
  // Threads 0 means the machine's cores; Capacity 0 means four blocks per thread.
  explicit TBlockPool(const TBlockCoding& Coding, int Threads = 0, int Capacity = 0);
  // Waits for the blocks being coded, then stops the workers.
  ~TBlockPool();
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;

  int Threads() const { return threads_; }
  int Capacity() const { return static_cast<int>(slots_.size()); }
  // Staged blocks count as in flight.
  int InFlight() const { return static_cast<int>(filled_ - head_); }
  bool Full() const { return InFlight() == Capacity(); }
  bool Empty() const { return InFlight() == 0; }

  // The slot for the next block; raises std::logic_error when the pool is Full().
  TBlockSlot& Next();
  // Hands the slot from Next() to the workers (with one thread: codes it now), with any staged
  // before it. Urgent wakes an idle worker at once, for a block whose coding is to overlap
  // what the owner does next; otherwise one is woken only once a few blocks wait.
  void Give(bool Urgent = false) EXCLUDES(mutex_);
  // Keeps the slot from Next() ready for GiveStaged, so that a run of blocks is handed over at
  // once; the next Next() is the slot behind it. With one thread it is coded now.
  void Stage();
  // Hands every staged block to the workers. For blocks given well before they are wanted:
  // workers are woken by the backlog, a few blocks each, so a steady trickle of blocks does not
  // wake a worker for every block or two.
  void GiveStaged() EXCLUDES(mutex_);
  // Waits until the oldest block is coded and returns it; raises what coding it raised. The
  // pool must not be Empty().
  TBlockSlot& Front() EXCLUDES(mutex_);
  // Codes the slot from Next() at once on the calling thread and returns it as Front() would;
  // the pool must be Empty(). For a lone block, which a worker could only code after a
  // hand-over while the owner waits.
  TBlockSlot& CodeHere() EXCLUDES(mutex_);
  // Whether the oldest block is coded, so Front() returns at once. The pool must not be Empty().
  bool FrontDone();
  // Releases the oldest block.
  void Pop();
  // Releases the oldest block unused: one no worker has taken is never coded, one being coded
  // is waited for, and what its coding raised is dropped. The pool must not be Empty().
  void Drop() EXCLUDES(mutex_);
  // Drops every block in flight, coded or not.
  void Clear() EXCLUDES(mutex_);

  // The machine's cores, at least 1.
  static int DefaultThreads();
  // Workers waiting for a block and not woken for one, for tests that want every worker out of
  // the way.
  int IdleWorkers() EXCLUDES(mutex_);

 private:
  struct Worker;
  void Run(Worker& w) EXCLUDES(mutex_);
  void Code(TBlockSlot& slot, Worker& w);
  TBlockSlot& At(uint64_t n) { return *slots_[n % slots_.size()]; }

  TBlockCoding coding_;
  int threads_;
  std::vector<std::unique_ptr<TBlockSlot>> slots_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> running_;
  std::unique_ptr<Worker> own_;   // the owner's coder when there is one thread
  std::unique_ptr<Worker> here_;  // the owner's coder beside the workers (CodeHere, Front)

  // Block numbers count up for the pool's life. The owner's alone: [head_, filled_) are in
  // flight, of which the last staged_ are staged, not given yet.
  uint64_t head_ = 0;
  uint64_t filled_ = 0;
  uint64_t staged_ = 0;

  TMutex mutex_;
  std::condition_variable work_;  // a block was given, or the pool stops
  std::condition_variable done_;  // the oldest block is coded
  // [coding_next_, given_) wait for a worker; given_ is filled_ less staged_, as the owner last
  // handed them over.
  uint64_t given_ GUARDED_BY(mutex_) = 0;
  uint64_t coding_next_ GUARDED_BY(mutex_) = 0;
  int busy_ GUARDED_BY(mutex_) = 0;    // workers coding a block right now
  int idle_ GUARDED_BY(mutex_) = 0;    // workers waiting for a block: only they need waking
  int waking_ GUARDED_BY(mutex_) = 0;  // of those, woken and not yet running
  // After an urgent block, a worker out of work watches for the next one a moment before it
  // waits: a run of small files then reaches it without a wake-up, which costs more than coding
  // a block. Only then: a spinning worker slows the owner when blocks come steadily anyway
  // (a restore lost a fifth of its speed to it). Atomics: read by the watching worker unlocked.
  std::atomic<uint64_t> givenSignal_{0};  // given_, for the watching workers
  std::atomic<int> watching_{0};
  bool watch_ GUARDED_BY(mutex_) = false;    // the last block given was urgent
  bool waiting_ GUARDED_BY(mutex_) = false;  // the owner waits for a block or for the busy workers
  bool stop_ GUARDED_BY(mutex_) = false;
};
