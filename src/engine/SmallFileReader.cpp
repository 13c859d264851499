#include "engine/SmallFileReader.h"

#include <algorithm>

#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"

TSmallFileReader::TSmallFileReader(int Readers, std::shared_ptr<const TDirectReadRules> Rules)
    : rules_(std::move(Rules)) {
  slots_.reserve(kWindow);
  for (size_t i = 0; i < kWindow; ++i) slots_.push_back(std::make_unique<TSlot>());
  {
    TLock lock(mutex_);
    slotBusy_.assign(kWindow, false);
  }
  for (int i = 0; i < std::max(Readers, 1); ++i) readers_.emplace_back([this] { Run(); });
}

TSmallFileReader::~TSmallFileReader() {
  End();
  {
    TLock lock(mutex_);
    stop_ = true;
  }
  readersWake_.notify_all();
  for (std::thread& t : readers_) t.join();
}

void TSmallFileReader::Begin(std::vector<std::string> Names) {
  End();
  TLock lock(mutex_);
  names_ = std::move(Names);
  next_ = 0;
  taken_ = 0;
  // A reader for each name at most: a folder of a few files wakes a few readers.
  for (size_t woken = 0; woken < names_.size() && woken < static_cast<size_t>(sleeping_); ++woken)
    readersWake_.notify_one();
}

void TSmallFileReader::End() {
  TLock lock(mutex_);
  next_ = names_.size();
  ownerWaits_ = true;
  while (busy_ != 0) lock.Wait(ownerWake_);
  ownerWaits_ = false;
  base_ += names_.size();
  names_.clear();
  next_ = taken_ = 0;
}

bool TSmallFileReader::Claimable() const {
  return next_ < names_.size() && next_ < taken_ + kWindow && !slotBusy_[next_ % kWindow];
}

bool TSmallFileReader::Ready(size_t N) {
  uint64_t ready;
  {
    TLock lock(mutex_);
    ready = Ticket(N) + 1;
  }
  return SlotOf(N).Ready.load(std::memory_order_acquire) == ready;
}

const TSmallFileReader::TReading& TSmallFileReader::Take(size_t N) {
  TSlot& slot = SlotOf(N);
  const std::string* name = nullptr;
  uint64_t ready = 0;
  {
    TLock lock(mutex_);
    ready = Ticket(N) + 1;
    taken_ = N;
    if (next_ <= N) {
      // No reader has started it (the window was full, or the readers are slow to wake): it is
      // read here rather than waited for. Names before it are passed over.
      next_ = N + 1;
      name = &names_[N];
      ownerWaits_ = true;
      // A reader still reads a name passed over into its slot.
      while (slotBusy_[N % kWindow]) lock.Wait(ownerWake_);
      ownerWaits_ = false;
    }
    // Readers are woken when half the window is free, not for every name taken.
    if (sleeping_ > 0 && Claimable() && (name || next_ + kWindow / 2 <= taken_ + kWindow))
      readersWake_.notify_all();
  }
  if (name) {
    // The owner's own: no reader takes this slot before the owner's next Take.
    ReadInto(*name, slot);
    return slot.Reading;
  }
  if (slot.Ready.load(std::memory_order_acquire) != ready) {
    TLock lock(mutex_);
    ownerWaits_ = true;
    while (slot.Ready.load(std::memory_order_acquire) != ready) lock.Wait(ownerWake_);
    ownerWaits_ = false;
  }
  return slot.Reading;
}

void TSmallFileReader::Run() {
  TLock lock(mutex_);
  while (!stop_) {
    if (!Claimable()) {
      ++sleeping_;
      lock.Wait(readersWake_);
      --sleeping_;
      continue;
    }
    const size_t n = next_++;
    const uint64_t ready = Ticket(n) + 1;
    TSlot& slot = SlotOf(n);
    slotBusy_[n % kWindow] = true;
    ++busy_;
    // The name stays where it is: End waits for every busy reader before the names change.
    const std::string& name = names_[n];
    lock.Unlock();
    try {
      ReadInto(name, slot);
    } catch (...) {  // out of memory: the job's own opening reads it
      slot.Reading.Read = false;
    }
    lock.Lock();
    slot.Ready.store(ready, std::memory_order_release);
    slotBusy_[n % kWindow] = false;
    --busy_;
    if (ownerWaits_) ownerWake_.notify_one();
    // A reader that found this slot busy sleeps until it is free.
    if (sleeping_ > 0 && Claimable() && &SlotOf(next_) == &slot) readersWake_.notify_one();
  }
}

void TSmallFileReader::ReadInto(const std::string& Name, TSlot& Slot) const {
  TReading& r = Slot.Reading;
  DWORD got = 0;
  r.Read = ReadToBackUpOnce(*rules_, Name, Slot.Data, ArchiveBlockSize, got, r.Stamp) && got < ArchiveBlockSize &&
           r.Stamp.Size == static_cast<int64_t>(got);
  r.Length = r.Read ? static_cast<int32_t>(got) : 0;
  r.CRC = r.Read ? BytesCRC32(Slot.Data, got) : 0;
  r.Data = Slot.Data;
  r.Name = &Name;
}
