// The one source of a backup's small-file bytes before their turns.
#include "engine/SmallFileSource.h"

#include <cstring>

#include "engine/ArchiveFormat.h"
#include "engine/BlockPool.h"
#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"
#include "engine/SmallFileReader.h"

namespace {
// Files behind the one in hand whose blocks are coded ahead: enough that a worker has coded
// each by its turn. They are handed over in runs, topped up once no more than kRefill are
// left, so that a worker is woken for a run, not for every block.
constexpr size_t kQueueLength = 24;
constexpr size_t kRefill = 8;
}  // namespace

TSmallFileSource::TSmallFileSource() = default;
TSmallFileSource::~TSmallFileSource() = default;

void TSmallFileSource::Start(size_t Budget, int Readers, TOwnVolume OwnVolume) {
  End();
  counts_ = TCounts{};
  ownVolume_ = std::move(OwnVolume);
  kept_.Start(Budget);
  // The readers look at the drive map and the job's confinement as they stand now.
  if (Readers > 0) readers_ = std::make_unique<TSmallFileReader>(Readers, DirectReadRulesNow());
}

void TSmallFileSource::End() {
  readers_.reset();
  kept_.Release();
  ForgetAhead();
  turnReadingAt_.clear();
  turnReadingTaken_ = -1;
}

// ----- The scan

bool TSmallFileSource::ReadsAheadOfScan() const { return readers_ && kept_.Active(); }

void TSmallFileSource::BeginFolder(std::vector<std::string> Names) { readers_->Begin(std::move(Names)); }

// Read through the opening the turn tries first (its share marks while reading are the
// checksum's own), so that the bytes can stand for that turn's read. Where that opening is
// refused, the checksum's own opening reads the file, and nothing is kept.
std::optional<uint32_t> TSmallFileSource::ChecksumKeeping(const std::string& Name, size_t Index) {
  THandle file(OpenToBackUp(Name, false));
  if (!file.Valid()) {
    kept_.Appended(Index);
    return OpenedFileCRC32(Name);
  }
  uint8_t* buffer = kept_.ReadBuffer();
  int64_t whole = -1;
  const uint32_t crc = HandleCRC32(file.Get(), buffer, whole);
  TFileStamp stamp;
  // A stamp that does not tell this length was taken of another state of the file.
  if (whole >= 0 && whole < ArchiveBlockSize && GetFileStampAsOpened(file.Get(), stamp) && stamp.Size == whole &&
      kept_.Room(static_cast<int32_t>(whole))) {
    kept_.Appended(Index, buffer, static_cast<int32_t>(whole), &stamp);
  } else {
    kept_.Appended(Index);
  }
  return crc;
}

std::optional<uint32_t> TSmallFileSource::Checksum(const std::string& Name, size_t Index, int64_t Size,
                                                   int ReadAheadAt) {
  if (!kept_.Active() || Size >= ArchiveBlockSize) {
    kept_.Appended(Index);
    return OpenedFileCRC32(Name);
  }
  if (ReadAheadAt < 0 || !readers_) return ChecksumKeeping(Name, Index);
  // A reader's bytes stand for the scan's own read when the file is still what it read.
  const TSmallFileReader::TReading& reading = readers_->Take(static_cast<size_t>(ReadAheadAt));
  if (!reading.Read || !Unchanged(Name, reading.Stamp)) return ChecksumKeeping(Name, Index);
  ++counts_.ScanReadings;
  if (kept_.Room(reading.Length)) {
    kept_.Appended(Index, reading.Data, reading.Length, &reading.Stamp);
  } else {
    kept_.Appended(Index);
  }
  return reading.CRC;
}

void TSmallFileSource::ScanEnded(size_t CatalogCount) {
  if (kept_.Active() && kept_.Count() != CatalogCount) kept_.Release();
}

// ----- The data pass

// The small files whose bytes the scan did not keep are read ahead of their turns.
void TSmallFileSource::BeginTurns(const TCatalogList& Catalog) {
  ForgetAhead();
  turnReadingAt_.clear();
  turnReadingTaken_ = -1;
  if (!readers_) return;
  turnReadingAt_.assign(Catalog.size(), -1);
  std::vector<std::string> names;
  for (size_t i = 0; i < Catalog.size(); ++i) {
    const TCatalogEntry& entry = *Catalog[i];
    if (entry.Size < 0 || entry.Size >= ArchiveBlockSize || kept_.Of(static_cast<int>(i))) continue;
    turnReadingAt_[i] = static_cast<int>(names.size());
    names.push_back(entry.FullName);
  }
  readers_->Begin(std::move(names));
}

bool TSmallFileSource::BytesBeforeTurn(int Index, const std::string& Name, TBytes& Bytes, bool& FromReader) {
  FromReader = false;
  if (const TKeptFiles::TFile* kept = kept_.Of(Index)) {
    Bytes = TBytes{kept->Data, kept->Length, kept->Stamp, false};
    return true;
  }
  if (Index < 0 || static_cast<size_t>(Index) >= turnReadingAt_.size() ||
      turnReadingAt_[static_cast<size_t>(Index)] <= turnReadingTaken_)
    return false;
  const size_t at = static_cast<size_t>(turnReadingAt_[static_cast<size_t>(Index)]);
  turnReadingTaken_ = static_cast<int>(at);
  const TSmallFileReader::TReading& reading = readers_->Take(at);
  // A handler may have changed the catalogue since the names were given.
  if (!reading.Read || *reading.Name != Name) return false;
  Bytes = TBytes{reading.Data, reading.Length, reading.Stamp, false};
  FromReader = true;
  return true;
}

bool TSmallFileSource::Unchanged(const std::string& Name, const TFileStamp& Stamp) const {
  TFileStamp now;
  return GetFileStampByName(Name, now) && now == Stamp && !(ownVolume_ && ownVolume_(now));
}

std::optional<TSmallFileSource::TBytes> TSmallFileSource::Take(int Index, const std::string& Name, TBlockPool& Pool) {
  // What is ahead is another file's: nothing of it can be used.
  if (!queue_.empty() && queue_.front().Index != Index) DropAhead(Pool);
  TBytes bytes;
  bool fromReader = false;
  if (!queue_.empty()) {
    TAhead ahead = queue_.front();
    queue_.pop_front();
    if (ahead.Given) --blocksAhead_;
    // Changed: its block, in flight before those of the files behind it, goes with them.
    if (!Unchanged(Name, ahead.Stamp)) {
      DropAhead(Pool);
      return std::nullopt;
    }
    bytes = TBytes{nullptr, ahead.Length, ahead.Stamp, true};
    fromReader = ahead.FromReader;
  } else if (!BytesBeforeTurn(Index, Name, bytes, fromReader) || !Unchanged(Name, bytes.Stamp)) {
    return std::nullopt;
  }
  ++(fromReader ? counts_.TurnReadings : counts_.KeptTurns);
  return bytes;
}

bool TSmallFileSource::WorthQueueing(int Index, const TCatalogList& Catalog, const TBlockPool& Pool) const {
  if (Pool.Threads() < 2 || Pool.Full() || Index >= static_cast<int>(Catalog.size())) return false;
  const int32_t size = Catalog[static_cast<size_t>(Index)]->Size;
  return size >= 0 && size < ArchiveBlockSize;
}

void TSmallFileSource::QueueAhead(int Index, const TCatalogList& Catalog, TBlockPool& Pool) {
  if (!queue_.empty() && (queue_.back().Index + 1 != Index || queue_.size() > kRefill)) return;
  bool staged = false;
  for (; queue_.size() < kQueueLength && WorthQueueing(Index, Catalog, Pool); ++Index) {
    TBytes bytes;
    bool fromReader = false;
    if (!BytesBeforeTurn(Index, Catalog[static_cast<size_t>(Index)]->FullName, bytes, fromReader)) break;
    TAhead ahead{Index, bytes.Stamp, bytes.Length, false, fromReader};
    if (bytes.Length > 0) {
      TBlockSlot& slot = Pool.Next();
      std::memcpy(slot.Input, bytes.Data, static_cast<size_t>(bytes.Length));
      slot.OriginalLength = bytes.Length;
      // The block wanted next wakes a worker at once; the others go over together.
      if (queue_.empty()) {
        Pool.Give(true);
      } else {
        Pool.Stage();
        staged = true;
      }
      ahead.Given = true;
      ++blocksAhead_;
    }
    queue_.push_back(ahead);
  }
  if (staged) Pool.GiveStaged();
}

void TSmallFileSource::DropAhead(TBlockPool& Pool) {
  ForgetAhead();
  Pool.Clear();
}

void TSmallFileSource::ForgetAhead() {
  queue_.clear();
  blocksAhead_ = 0;
}
