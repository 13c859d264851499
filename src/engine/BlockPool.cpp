// Blocks coded on worker threads, handed back in order.
#include "engine/BlockPool.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "cipher/Blowunit.h"
#include "engine/BlockCoder.h"
#include "engine/kestrum.h"

// Each worker keeps its own deflate and inflate states and its own key schedule, so coding
// shares nothing between threads.
struct TBlockPool::Worker {
  explicit Worker(const TBlockCoding& coding) {
    if (coding.Encrypted) {
      Cipher = std::make_unique<TBlowFish>();
      Cipher->InputType = SourceByteArray;
      Cipher->CipherMode = ECBMode;
      Cipher->Key = coding.Key;
    }
  }
  TBlockCompressor Compressor;
  TBlockInflater Inflater;
  std::unique_ptr<TBlowFish> Cipher;
};

namespace {
constexpr uint64_t WakeBacklog = 4;
// Blocks waiting per worker woken for staged blocks.
constexpr uint64_t StagedPerWorker = 8;
constexpr auto WatchTime = std::chrono::microseconds(200);
// How long the owner watches for a block a worker is coding before it sleeps: coding a block
// takes less, and sleeping and being woken costs more on a busy machine.
constexpr auto FrontWatchTime = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

int TBlockPool::DefaultThreads() {
  // Asked once: the library reads it from the system on every call.
  static const int threads = [] {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
  }();
  return threads;
}

TBlockPool::TBlockPool(const TBlockCoding& Coding, int Threads, int Capacity)
    : coding_(Coding), threads_(Threads > 0 ? Threads : DefaultThreads()) {
  int capacity = Capacity > 0 ? Capacity : 4 * threads_;
  slots_.reserve(static_cast<size_t>(capacity));
  for (int i = 0; i < capacity; ++i) slots_.push_back(std::make_unique<TBlockSlot>());
  if (threads_ == 1) {
    own_ = std::make_unique<Worker>(coding_);
    return;
  }
  for (int i = 0; i < threads_; ++i) workers_.push_back(std::make_unique<Worker>(coding_));
  try {
    for (auto& w : workers_) running_.emplace_back([this, &w] { Run(*w); });
  } catch (...) {
    {
      TLock lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : running_) t.join();
    throw;
  }
}

TBlockPool::~TBlockPool() {
  {
    TLock lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : running_) t.join();
  // No stray copy of a password (the workers' ciphers wipe their own).
  if (!coding_.Key.empty()) explicit_bzero(coding_.Key.data(), coding_.Key.size());
}

TBlockSlot& TBlockPool::Next() {
  // A slot in flight is never handed out again: the blocks in flight stay within Capacity().
  if (Full()) throw std::logic_error("TBlockPool::Next on a full pool");
  TBlockSlot& slot = At(filled_);
  slot.Done.store(false, std::memory_order_relaxed);
  slot.Error = nullptr;
  slot.Data = nullptr;
  slot.Length = 0;
  return slot;
}

void TBlockPool::Give(bool Urgent) {
  if (own_) {
    TBlockSlot& slot = At(filled_++);
    Code(slot, *own_);
    slot.Done.store(true, std::memory_order_relaxed);
    return;
  }
  ++filled_;
  staged_ = 0;
  bool wake;
  {
    TLock lock(mutex_);
    given_ = filled_;
    givenSignal_.store(given_, std::memory_order_release);
    watch_ = Urgent;
    wake = idle_ > 0 && (Urgent ? watching_.load(std::memory_order_relaxed) == 0
                                : given_ - coding_next_ >= WakeBacklog);
    if (wake && waking_ < idle_) ++waking_;
  }
  // A busy worker takes the block when it is done with its own. An idle one is woken only
  // for a few blocks at once: waking a thread costs more than coding one block, and a block
  // nobody has taken is coded by the owner when it is wanted (Front).
  if (wake) work_.notify_one();
}

void TBlockPool::Stage() {
  if (own_) {
    Give();
    return;
  }
  ++filled_;
  ++staged_;
}

void TBlockPool::GiveStaged() {
  if (own_ || staged_ == 0) return;
  staged_ = 0;
  int wake = 0;
  {
    TLock lock(mutex_);
    given_ = filled_;
    givenSignal_.store(given_, std::memory_order_release);
    watch_ = false;
    // Workers running or on their way cover StagedPerWorker waiting blocks each.
    const int wanted = static_cast<int>((given_ - coding_next_) / StagedPerWorker);
    const int running = threads_ - idle_ + waking_;
    wake = std::min(wanted - running, idle_ - waking_);
    if (wake > 0) waking_ += wake;
  }
  for (int i = 0; i < wake; ++i) work_.notify_one();
}

TBlockSlot& TBlockPool::Front() {
  TBlockSlot& slot = At(head_);
  if (!own_ && !slot.Done.load(std::memory_order_acquire)) {
    TLock lock(mutex_);
    while (!slot.Done.load(std::memory_order_acquire)) {
      if (coding_next_ < given_) {
        // A block no worker has taken yet (the oldest, or one behind a block a worker is
        // coding): the owner codes it rather than wait, so the end of a file is coded on
        // every thread, the owner's too, without waiting for an idle worker to wake.
        TBlockSlot& next = At(coding_next_++);
        ++busy_;
        lock.Unlock();
        if (!here_) here_ = std::make_unique<Worker>(coding_);
        Code(next, *here_);
        lock.Lock();
        next.Done.store(true, std::memory_order_release);
        --busy_;
        continue;
      }
      // A worker is coding it: watch a moment before sleeping.
      lock.Unlock();
      const auto until = std::chrono::steady_clock::now() + FrontWatchTime;
      while (!slot.Done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        CpuRelax();
      lock.Lock();
      if (slot.Done.load(std::memory_order_acquire)) break;
      waiting_ = true;
      while (!slot.Done.load(std::memory_order_acquire)) lock.Wait(done_);
      waiting_ = false;
    }
  }
  if (slot.Error) std::rethrow_exception(slot.Error);
  return slot;
}

TBlockSlot& TBlockPool::CodeHere() {
  if (own_) {
    Give();
    return Front();
  }
  if (!here_) here_ = std::make_unique<Worker>(coding_);
  // Not given yet (the pool is empty), so no worker can take it.
  TBlockSlot& slot = At(filled_++);
  Code(slot, *here_);
  slot.Done.store(true, std::memory_order_relaxed);
  {
    // Counted as given and as taken, so no worker codes it again.
    TLock lock(mutex_);
    given_ = filled_;
    ++coding_next_;
  }
  if (slot.Error) std::rethrow_exception(slot.Error);
  return slot;
}

bool TBlockPool::FrontDone() { return own_ || At(head_).Done.load(std::memory_order_acquire); }

void TBlockPool::Drop() {
  if (own_) {
    ++head_;
    return;
  }
  TBlockSlot& slot = At(head_);
  if (!slot.Done.load(std::memory_order_acquire)) {
    TLock lock(mutex_);
    if (coding_next_ == head_) {
      ++coding_next_;  // nobody took it: it is never coded
    } else {
      waiting_ = true;
      while (!slot.Done.load(std::memory_order_acquire)) lock.Wait(done_);
      waiting_ = false;
    }
  }
  ++head_;
}

// Only the owner moves head_; the workers look at coding_next_ and given_.
void TBlockPool::Pop() { ++head_; }

void TBlockPool::Clear() {
  // Staged blocks were never given: their slots are the next to fill.
  filled_ -= staged_;
  staged_ = 0;
  if (!own_) {
    TLock lock(mutex_);
    coding_next_ = given_;  // blocks not yet taken are never coded
    if (busy_ != 0) {
      waiting_ = true;
      while (busy_ != 0) lock.Wait(done_);
      waiting_ = false;
    }
  }
  head_ = filled_;
}

int TBlockPool::IdleWorkers() {
  TLock lock(mutex_);
  return idle_ - waking_;
}

void TBlockPool::Run(Worker& w) {
  TLock lock(mutex_);
  for (;;) {
    // One worker watches; the others wait at once.
    if (!stop_ && watch_ && coding_next_ >= given_ &&
        watching_.load(std::memory_order_relaxed) == 0) {
      const uint64_t seen = given_;
      ++watching_;
      lock.Unlock();
      const auto until = std::chrono::steady_clock::now() + WatchTime;
      while (givenSignal_.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() < until)
        CpuRelax();
      lock.Lock();
      --watching_;
    }
    if (!stop_ && coding_next_ >= given_) {
      ++idle_;
      do {
        lock.Wait(work_);
        // Woken (or not): no longer on its way, whether or not the owner coded the blocks
        // meanwhile.
        if (waking_ > 0) --waking_;
      } while (!stop_ && coding_next_ >= given_);
      --idle_;
    }
    if (stop_) return;
    TBlockSlot& slot = At(coding_next_++);
    ++busy_;
    lock.Unlock();
    Code(slot, w);
    lock.Lock();
    slot.Done.store(true, std::memory_order_release);
    --busy_;
    if (waiting_) done_.notify_one();
  }
}

void TBlockPool::Code(TBlockSlot& slot, Worker& w) {
  try {
    if (coding_.Direction == TBlockDirection::Encode) {
      const int32_t n = slot.OriginalLength;
      const uint8_t* data = slot.Input;
      // The bytes as stored, for the backup to hold against the catalogue's checksum.
      slot.Crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(n)));
      int32_t stored = n;
      uint8_t compressed = 0;
      if (coding_.Level != 0) {
        int32_t packed = w.Compressor.Compress(slot.Input, n, coding_.Level);
        if (packed > 0) {
          std::memcpy(slot.Work, w.Compressor.Output, static_cast<size_t>(packed));
          data = slot.Work;
          stored = packed;
          compressed = 1;
        }
      }
      slot.StoredLength = stored;
      slot.Compressed = compressed;
      if (coding_.Encrypted) {
        if (data != slot.Work) std::memcpy(slot.Work, data, static_cast<size_t>(stored));
        int32_t rounded = StoredDataLength(stored, true);
        // The extension bytes mean nothing; zeros keep sets reproducible.
        std::memset(slot.Work + stored, 0, static_cast<size_t>(rounded - stored));
        w.Cipher->InputBuffer = slot.Work;
        w.Cipher->OutputBuffer = slot.Output;
        w.Cipher->InputLength = static_cast<uint16_t>(rounded);
        w.Cipher->Encrypt(0);
        slot.Data = slot.Output;
        slot.Length = rounded;
      } else {
        slot.Data = data;
        slot.Length = stored;
      }
      return;
    }

    const int32_t stored = StoredDataLength(slot.StoredLength, coding_.Encrypted);
    const uint8_t* data = slot.Input;
    if (coding_.Encrypted) {
      w.Cipher->InputBuffer = slot.Input;
      w.Cipher->OutputBuffer = slot.Output;
      w.Cipher->InputLength = static_cast<uint16_t>(stored);
      w.Cipher->Decrypt(0);
      data = slot.Output;
    }
    if (slot.Compressed != 0) {
      int64_t length = w.Inflater.Inflate(data, slot.StoredLength, slot.Work);
      if (length != slot.OriginalLength) throw EKS_ZipError("Decompressed block has not the right length");
      data = slot.Work;
    } else if (slot.OriginalLength > stored) {
      // A damaged header: more original than stored bytes. What lies beyond them is nothing
      // the set holds; hand out zeros rather than an earlier block's bytes.
      uint8_t* tail = const_cast<uint8_t*>(data);
      std::memset(tail + stored, 0, static_cast<size_t>(slot.OriginalLength - stored));
    }
    slot.Data = data;
    slot.Length = slot.OriginalLength;
    slot.Crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(slot.Length)));
  } catch (...) {
    slot.Error = std::current_exception();
  }
}
