#include "engine/FileBackup.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "cipher/Blowunit.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/BlockCoder.h"
#include "engine/BlockPool.h"
#include "engine/KestrumRun.h"
#include "engine/SmallFileSource.h"
#include "engine/kestrum.h"
#include "platform/app.h"

namespace {

// Without an OnCantOpenFile handler, HandleOpenError = AW_RETRY would retry a file that stays
// locked for ever: the engine retries this often, pausing in between, then skips the file.
constexpr int kUnattendedOpenRetries = 5;
constexpr auto kUnattendedRetryPause = std::chrono::milliseconds(100);

void WriteBlockHeader(TArchiveStream& stream, int32_t original, int32_t stored, uint8_t compressed) {
  TBlockHeader h;
  h.OriginalLength = original;
  h.StoredLength = stored;
  h.Compressed = compressed;
  uint8_t raw[BlockHeaderSize];
  EncodeBlockHeader(h, raw);
  stream.WriteData(raw, BlockHeaderSize);
}

int LevelOf(TCompressData mode) {
  return mode == CDM_QuickCompression ? 1 : mode == CDM_MaxCompression ? 9 : 0;
}

// The handler's answer, or the setting's where there is no handler. A handler that leaves the
// answer alone skips the file.
TReaction Answer(const TAskFileReaction& handler, const std::string& name, TReaction setting) {
  if (!handler) return setting;
  TReaction reply = AW_IGNORE;
  handler(name, reply);
  return reply;
}

TBlockReader& ReaderOf(TKestrumRun& run) {
  if (!run.Reader) run.Reader = std::make_unique<TBlockReader>();
  return *run.Reader;
}

}  // namespace

void TKestrum::BackupOneFile(int Index) { TFileBackup(*this, Index).Run(); }

TFileBackup::TFileBackup(TKestrum& Engine, int Index)
    : engine_(Engine),
      run_(RunStateOf(Engine)),
      index_(Index),
      entry_(*Engine.Catalog[static_cast<size_t>(Index)]),
      name_(entry_.FullName),
      stream_(*run_.Stream),
      // The key the run's cipher was prepared with when the run began.
      pool_(run_.CodingPool(Engine.CodingThreads, false, LevelOf(Engine.CompressData), Engine.EncryptData,
                            run_.Cipher->Key)),
      source_(run_.Scope.SmallFiles()),
      reader_(ReaderOf(run_)),
      storedCrc_(crc32(0L, Z_NULL, 0)) {}

void TFileBackup::Run() {
  run_.LastFileSaved = false;
  run_.LastFileReadAs.reset();
  if (!TakeBytesBeforeTurn() && !OpenAtTurn()) return;
  try {
    if (!CodeBlocks()) return;
  } catch (...) {
    source_.DropAhead(pool_);
    throw;
  }
  CountAndLog();
}

bool TFileBackup::TakeBytesBeforeTurn() {
  std::optional<TSmallFileSource::TBytes> bytes = source_.Take(index_, name_, pool_);
  if (!bytes) return false;
  bytesTaken_ = true;
  takenLength_ = bytes->Length;
  takenStamp_ = bytes->Stamp;
  run_.LastFileReadAs = bytes->Stamp;
  if (!bytes->Queued) {
    // Stand for a read that reached the file's end.
    reader_.StartWith(bytes->Data, bytes->Length);
    return true;
  }
  // Its block, if any, is in flight: the reader goes on from where those bytes end, and the
  // next files are queued while it is coded.
  reader_.Start(INVALID_HANDLE_VALUE, bytes->Length);
  try {
    source_.QueueAhead(source_.NextToQueue(index_), engine_.Catalog, pool_);
  } catch (...) {
    source_.DropAhead(pool_);
    throw;
  }
  return true;
}

bool TFileBackup::OpenAtTurn() {
  // Asks what to do while the file cannot be opened.
  int unattendedRetries = 0;
  for (;;) {
    HANDLE h = OpenToBackUp(name_, engine_.BackupOpenFiles);
    if (h != INVALID_HANDLE_VALUE) {
      file_ = THandle(h);
      break;
    }
    // The volume being written is held from every other opening: no answer would open it.
    if (TFileStamp named; GetFileStampByName(name_, named) && run_.IsVolumeOfTheRun(named)) {
      PassOverOwnVolume();
      return false;
    }
    TReaction reply = Answer(engine_.OnCantOpenFile, name_, engine_.HandleOpenError);
    if (!engine_.OnCantOpenFile && reply == AW_RETRY) {
      if (unattendedRetries++ < kUnattendedOpenRetries) {
        std::this_thread::sleep_for(kUnattendedRetryPause);
      } else {
        reply = AW_IGNORE;
      }
    }
    if (reply == AW_RETRY) continue;
    ++run_.ErrorCount;
    if (reply == AW_IGNORE) {
      engine_.WriteLogLine("ERROR #" + std::to_string(run_.ErrorCount) + ": File " + name_ +
                           " not backed up due to open error");
      CloseSequence();
      return false;
    }
    // AW_ABORT, and any value outside the three.
    engine_.WriteLogLine("ERROR #" + std::to_string(run_.ErrorCount) + ": Backup aborted due to open error of " + name_);
    throw EKS_FileOpenError("Could not open file " + name_);
  }
  if (TFileStamp opened; GetFileStampAsOpened(file_.Get(), opened)) {
    if (run_.IsVolumeOfTheRun(opened)) {
      PassOverOwnVolume();
      return false;
    }
    run_.LastFileReadAs = opened;
  }
  reader_.Start(file_.Get(), 0);
  return true;
}

bool TFileBackup::CodeBlocks() {
  for (;;) {
    // Blocks of the next files may fill the pool: this file's own come first.
    if (pool_.Full() && pool_.InFlight() > source_.BlocksAhead()) WriteOldestBlock();
    if (reader_.NeedsRead()) WriteOwnBlocks();
    const uint8_t* data = nullptr;
    int32_t n = 0;
    if (!ReadNextBlock(data, n)) {
      PassOverOnReadError();  // or raises, as the answer says
      return false;
    }
    if (n == 0) {
      WriteBlockHeader(stream_, 0, 0, 0);
      return true;
    }
    // The file grew after its last block was read (an event's doing): its blocks go first, and
    // the next files are taken again at their turns.
    if (source_.BlocksAhead() > 0) source_.DropAhead(pool_);
    GiveBlock(data, n);
  }
}

bool TFileBackup::ReadNextBlock(const uint8_t*& Data, int32_t& N) {
  if (bytesTaken_ && reader_.NeedsRead()) {
    bytesTaken_ = false;
    if (!ReadOnAfterBytesTaken()) {
      N = 0;
      return true;
    }
    reader_.Start(file_.Get(), takenLength_);
  }
  return reader_.Next(Data, N);
}

// Unchanged since the turn, the file ended with the bytes taken, as a read there would find.
// Changed, the same file is opened for reading, as that handle held it, and read on from where
// the bytes end. A file no longer under its name, one that cannot be opened now, or a volume of
// the run ends there too. An empty file had no block and no events since its turn: it ended.
bool TFileBackup::ReadOnAfterBytesTaken() {
  if (takenLength_ == 0 || run_.IsVolumeOfTheRun(takenStamp_)) return false;
  TFileStamp now;
  if (!GetFileStampByName(name_, now) || now == takenStamp_ || now.Device != takenStamp_.Device ||
      now.Inode != takenStamp_.Inode)
    return false;
  THandle h(CreateFile(name_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  if (!h.Valid() || !GetFileStampAsOpened(h.Get(), now) || now.Device != takenStamp_.Device ||
      now.Inode != takenStamp_.Inode || SetFilePointer(h.Get(), takenLength_, FILE_BEGIN) != takenLength_)
    return false;
  file_ = std::move(h);
  return true;
}

void TFileBackup::GiveBlock(const uint8_t* Data, int32_t N) {
  TBlockSlot& slot = pool_.Next();
  std::memcpy(slot.Input, Data, static_cast<size_t>(N));
  slot.OriginalLength = N;
  // A few blocks with nothing to overlap (the whole of a small file) are coded here, unless the
  // next file is small too: then this file's last block is coded on a worker while the next
  // files are queued.
  if (pool_.Empty() && reader_.BlocksAhead() + 1 < ShortestPooledRun) {
    if (reader_.AtEnd() && source_.WorthQueueing(index_ + 1, engine_.Catalog, pool_)) {
      pool_.Give(true);
      source_.QueueAhead(index_ + 1, engine_.Catalog, pool_);
      return;  // the block is written, and the file read to its end, as any other
    }
    pool_.CodeHere();
    WriteOldestBlock();
  } else {
    pool_.Give();
  }
}

void TFileBackup::WriteOldestBlock() {
  static const uLong fullBlockCrcOp = crc32_combine_gen(ArchiveBlockSize);
  const TBlockSlot& block = pool_.Front();  // raises what coding the block raised
  WriteBlockHeader(stream_, block.OriginalLength, block.StoredLength, block.Compressed);
  stream_.WriteData(block.Data, block.Length);
  const int32_t n = block.OriginalLength;
  // The first block's is the file's so far: most files have one block, and the job's thread is
  // the one that joins them.
  storedCrc_ = firstBlock_                ? block.Crc
               : n == ArchiveBlockSize ? crc32_combine_op(storedCrc_, block.Crc, fullBlockCrcOp)
                                       : crc32_combine(storedCrc_, block.Crc, n);
  firstBlock_ = false;
  pool_.Pop();
  if (engine_.RunInBackground) Application->ProcessMessages();
  // The block event's counts are 32-bit: files beyond 2 GiB wrap there like the catalogue size.
  done_ = static_cast<int32_t>(static_cast<uint32_t>(done_) + static_cast<uint32_t>(n));
  if (engine_.OnNextBlock) engine_.OnNextBlock(name_, done_, entry_.Size);
}

void TFileBackup::WriteOwnBlocks() {
  while (pool_.InFlight() > source_.BlocksAhead()) WriteOldestBlock();
}

void TFileBackup::PassOverOnReadError() {
  if (Answer(engine_.OnCantReadFromFile, name_, engine_.HandleFileReadError) == AW_IGNORE) {
    engine_.WriteLogLine("File " + name_ + " not backed up due to read errors");
    CloseSequence();
    return;
  }
  ++run_.ErrorCount;
  engine_.WriteLogLine("ERROR #" + std::to_string(run_.ErrorCount) + ": Backup aborted due to read errors at file " +
                       name_);
  throw EKS_FileReadError("Cannot read from file " + name_);
}

void TFileBackup::CloseSequence() {
  WriteBlockHeader(stream_, 0, 0, 0);
  if (engine_.BackupToTape) {
    stream_.AlignToBlock();
    stream_.PutFilemark();
  }
}

void TFileBackup::PassOverOwnVolume() {
  ++run_.ErrorCount;
  engine_.WriteLogLine("ERROR #" + std::to_string(run_.ErrorCount) + ": File " + name_ +
                       " not backed up due to this backup writing a volume over it");
  CloseSequence();
}

// The file is in the set: count it.
void TFileBackup::CountAndLog() {
  if (engine_.BackupToTape) {
    stream_.AlignToBlock();
    stream_.PutFilemark();
  }
  TBackupStatistic& statistic = engine_.Statistic;
  // Stored, but not as the catalogue says: a restore would refuse the bytes over an existing file.
  const bool changed = done_ != entry_.Size || ~static_cast<uint32_t>(storedCrc_) != entry_.CRC;
  statistic.BytesRead += WholeSize(entry_);
  statistic.BytesVerified = engine_.VerifyDuringBackup ? statistic.BytesWritten : 0;
  // Every file of the run empty: the run is as complete as its files.
  // Kept within 0..100 should a scan handler have changed the catalogue after the total.
  statistic.Percent = statistic.TotalBytes != 0
                          ? static_cast<int32_t>(std::clamp<int64_t>(
                                Round(static_cast<double>(statistic.BytesRead) * 100.0 /
                                      static_cast<double>(statistic.TotalBytes)),
                                0, 100))
                          : 100;
  if (changed) {
    ++run_.ErrorCount;
    // The scan could not open the file: the catalogue holds an empty file's checksum, which
    // these bytes miss whether or not the file changed.
    const bool notChecksummed = entry_.CRC == 0xFFFFFFFFu && run_.NotChecksummed.count(name_) != 0;
    engine_.WriteLogLine("ERROR #" + std::to_string(run_.ErrorCount) + ": File " + name_ +
                         (notChecksummed ? " saved without its checksum due to open error during the scan"
                                         : " changed while it was saved"));
  } else {
    engine_.WriteLogLine("File " + name_ +
                         (engine_.VerifyDuringBackup ? " backed up and verified successfully" : " backed up successfully"));
  }
  ++statistic.FilesDone;
  // Not whole as catalogued: its archive mark stays for the next backup.
  run_.LastFileSaved = !changed;
}
