#include "engine/SmallFileReader.h"

#include <algorithm>

#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"

TSmallFileReader::TSmallFileReader(int Readers) {
  slots_.reserve(kWindow);
  for (size_t i = 0; i < kWindow; ++i) slots_.push_back(std::make_unique<TSlot>());
  for (int i = 0; i < std::max(Readers, 1); ++i) readers_.emplace_back([this] { Run(); });
}

TSmallFileReader::~TSmallFileReader() {
  End();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  readersWake_.notify_all();
  for (std::thread& t : readers_) t.join();
}

void TSmallFileReader::Begin(std::vector<std::string> Names) {
  End();
  std::lock_guard<std::mutex> lock(mutex_);
  names_ = std::move(Names);
  next_ = 0;
  taken_ = 0;
  if (sleeping_ > 0 && !names_.empty()) readersWake_.notify_all();
}

void TSmallFileReader::End() {
  std::unique_lock<std::mutex> lock(mutex_);
  next_ = names_.size();
  ownerWaits_ = true;
  ownerWake_.wait(lock, [this] { return busy_ == 0; });
  ownerWaits_ = false;
  base_ += names_.size();
  names_.clear();
  next_ = taken_ = 0;
}

bool TSmallFileReader::Claimable() const {
  return next_ < names_.size() && next_ < taken_ + kWindow && !slots_[next_ % kWindow]->Busy;
}

const TSmallFileReader::TReading& TSmallFileReader::Take(size_t N) {
  TSlot& slot = SlotOf(N);
  const uint64_t ready = Ticket(N) + 1;
  bool here = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    taken_ = N;
    if (next_ <= N) {
      // No reader has started it (the window was full, or the readers are slow to wake): it is
      // read here rather than waited for. Names before it are passed over.
      next_ = N + 1;
      here = true;
      if (slot.Busy) {  // a reader still reads a name passed over into its slot
        ownerWaits_ = true;
        ownerWake_.wait(lock, [&slot] { return !slot.Busy; });
        ownerWaits_ = false;
      }
    }
    // Readers are woken when half the window is free, not for every name taken.
    if (sleeping_ > 0 && Claimable() && (here || next_ + kWindow / 2 <= taken_ + kWindow))
      readersWake_.notify_all();
  }
  if (here) {
    ReadInto(names_[N], slot);
    return slot.Reading;
  }
  if (slot.Ready.load(std::memory_order_acquire) != ready) {
    std::unique_lock<std::mutex> lock(mutex_);
    ownerWaits_ = true;
    ownerWake_.wait(lock, [&] { return slot.Ready.load(std::memory_order_acquire) == ready; });
    ownerWaits_ = false;
  }
  return slot.Reading;
}

void TSmallFileReader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!Claimable()) {
      ++sleeping_;
      readersWake_.wait(lock);
      --sleeping_;
      continue;
    }
    const size_t n = next_++;
    const uint64_t ready = Ticket(n) + 1;
    TSlot& slot = SlotOf(n);
    slot.Busy = true;
    ++busy_;
    // The name stays where it is: End waits for every busy reader before the names change.
    const std::string& name = names_[n];
    lock.unlock();
    try {
      ReadInto(name, slot);
    } catch (...) {  // out of memory: the job's own opening reads it
      slot.Reading.Read = false;
    }
    lock.lock();
    slot.Ready.store(ready, std::memory_order_release);
    slot.Busy = false;
    --busy_;
    if (ownerWaits_) ownerWake_.notify_one();
    // A reader that found this slot busy sleeps until it is free.
    if (sleeping_ > 0 && Claimable() && &SlotOf(next_) == &slot) readersWake_.notify_one();
  }
}

void TSmallFileReader::ReadInto(const std::string& Name, TSlot& Slot) {
  TReading& r = Slot.Reading;
  DWORD got = 0;
  r.Read = ReadToBackUpOnce(Name, Slot.Data, ArchiveBlockSize, got, r.Stamp) && got < ArchiveBlockSize &&
           r.Stamp.Size == static_cast<int64_t>(got);
  r.Length = r.Read ? static_cast<int32_t>(got) : 0;
  r.CRC = r.Read ? BytesCRC32(Slot.Data, got) : 0;
  r.Data = Slot.Data;
}
