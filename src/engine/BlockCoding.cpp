// One catalogue entry becomes its block sequence: read in 4096-byte blocks, each compressed
// when that makes it shorter, encrypted when asked, written behind its block header.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "cipher/Blowunit.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/BlockCoder.h"
#include "engine/BlockPool.h"
#include "engine/KestrumRun.h"
#include "engine/SmallFileReader.h"
#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"

namespace {

// Without an OnCantOpenFile handler, HandleOpenError = AW_RETRY would retry a file that stays
// locked for ever: the engine retries this often, pausing in between, then skips the file.
constexpr int kUnattendedOpenRetries = 5;
constexpr auto kUnattendedRetryPause = std::chrono::milliseconds(100);

[[noreturn]] void RaiseZlib(int code) {
  const char* text = code == Z_MEM_ERROR    ? "Insufficient memory"
                     : code == Z_STREAM_ERROR ? "Invalid compression level"
                     : code == Z_DATA_ERROR   ? "Invalid or incomplete deflate data"
                     : code == Z_BUF_ERROR    ? "Buffer error"
                                              : "Compression error";
  throw EZlibError(std::string("zlib: ") + text, code);
}

void WriteBlockHeader(TArchiveStream& stream, int32_t original, int32_t stored, uint8_t compressed) {
  TBlockHeader h;
  h.OriginalLength = original;
  h.StoredLength = stored;
  h.Compressed = compressed;
  uint8_t raw[BlockHeaderSize];
  EncodeBlockHeader(h, raw);
  stream.WriteData(raw, BlockHeaderSize);
}

// A file whose turn took the bytes the scan kept has no handle. Where one, opened at the turn,
// would read on after their block was written and its events ran, the file is looked at
// instead: unchanged since the turn, it ended there. Changed (an event's doing), the same file
// is opened for reading, as that handle held it, and read on from where the kept bytes end
// (true, with file). A file no longer under its name, or one that cannot be opened now, ends
// there too. An empty file had no block and no events since its turn: it ended.
bool FollowKeptFile(const std::string& name, const TFileStamp& stamp, int32_t length, THandle& file) {
  if (length == 0) return false;
  TFileStamp now;
  if (!GetFileStampByName(name, now) || now == stamp || now.Device != stamp.Device || now.Inode != stamp.Inode)
    return false;
  THandle h(CreateFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  if (!h.Valid() || !GetFileStampAsOpened(h.Get(), now) || now.Device != stamp.Device || now.Inode != stamp.Inode ||
      SetFilePointer(h.Get(), length, FILE_BEGIN) != length)
    return false;
  file = std::move(h);
  return true;
}

// The first opening of a file to back up: read and write where both would be granted, then held
// for reading, sharing both.
constexpr DWORD kBackUpAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kBackUpShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kBackUpFlags = FILE_FLAG_READ_AFTER_WRITE_PROBE;

}  // namespace

HANDLE OpenToBackUp(const std::string& name, bool openFiles) {
  HANDLE h = CreateFile(name, kBackUpAccess, kBackUpShare, OPEN_EXISTING, kBackUpFlags);
  if (h == INVALID_HANDLE_VALUE && openFiles) {
    h = CreateFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  }
  return h;
}

bool ReadToBackUpOnce(const std::string& name, uint8_t* buffer, DWORD room, DWORD& got, TFileStamp& stamp) {
  return ReadExistingFileOnce(name, kBackUpAccess, kBackUpShare, kBackUpFlags, buffer, room, got, stamp);
}

void ReadAheadOfTurns(TKestrumRun& Run, const TCatalogList& Catalog) {
  Run.TurnAheadAt.clear();
  Run.TurnAheadTaken = -1;
  Run.TurnsReadAhead = 0;
  if (!Run.SmallFileReader || FileFaultHookSet()) return;
  Run.TurnAheadAt.assign(Catalog.size(), -1);
  std::vector<std::string> names;
  for (size_t i = 0; i < Catalog.size(); ++i) {
    const TCatalogEntry& entry = *Catalog[i];
    if (entry.Size < 0 || entry.Size >= ArchiveBlockSize || Run.Kept.Of(static_cast<int>(i))) continue;
    Run.TurnAheadAt[i] = static_cast<int>(names.size());
    names.push_back(entry.FullName);
  }
  Run.SmallFileReader->Begin(std::move(names));
}

namespace {

// The bytes of a small file read before its turn: those the scan kept, or those read ahead of
// the turn into read. A file read ahead of its turn is taken once, in catalogue order: one passed
// over, or looked for again after its bytes were dropped, is read at its turn.
const TKeptFiles::TFile* BytesBeforeTurn(TKestrumRun& run, const std::string& name, int Index,
                                         TKeptFiles::TFile& read, bool& readBeforeTurn) {
  readBeforeTurn = false;
  if (const TKeptFiles::TFile* kept = run.Kept.Of(Index)) return kept;
  if (Index < 0 || static_cast<size_t>(Index) >= run.TurnAheadAt.size() ||
      run.TurnAheadAt[static_cast<size_t>(Index)] <= run.TurnAheadTaken || FileFaultHookSet())
    return nullptr;
  const size_t at = static_cast<size_t>(run.TurnAheadAt[static_cast<size_t>(Index)]);
  run.TurnAheadTaken = static_cast<int>(at);
  const TSmallFileReader::TReading& reading = run.SmallFileReader->Take(at);
  // A handler may have changed the catalogue since the names were given.
  if (!reading.Read || run.SmallFileReader->NameOf(at) != name) return nullptr;
  read = TKeptFiles::TFile{reading.Data, reading.Length, reading.Stamp};
  readBeforeTurn = true;
  return &read;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TBlockCompressor::~TBlockCompressor() {
  if (level_ >= 0) deflateEnd(&z_);
}

int32_t TBlockCompressor::Deflate(const uint8_t* in, int32_t n, int level, uint8_t* out,
                                  int32_t room) {
  if (level != level_) {
    if (level_ >= 0) deflateEnd(&z_);
    level_ = -1;
    z_ = z_stream{};
    int rc = deflateInit2(&z_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) RaiseZlib(rc);
    level_ = level;
  } else {
    int rc = deflateReset(&z_);
    if (rc != Z_OK) RaiseZlib(rc);
  }
  z_.next_in = const_cast<Bytef*>(in);
  z_.avail_in = static_cast<uInt>(n);
  z_.next_out = out;
  z_.avail_out = static_cast<uInt>(room);
  int rc = deflate(&z_, Z_FINISH);
  if (rc == Z_STREAM_END) return static_cast<int32_t>(z_.total_out);
  if (rc == Z_OK || rc == Z_BUF_ERROR) return 0;  // did not fit into room
  RaiseZlib(rc);
}

int32_t TBlockCompressor::Compress(const uint8_t* in, int32_t n, int level) {
  if (n <= 1) return 0;  // nothing is shorter than one byte
  return Deflate(in, n, level, Output, n - 1);
}

void TBlockReader::StartWith(const uint8_t* data, int32_t n) {
  Start(INVALID_HANDLE_VALUE);
  if (n > 0) std::memcpy(buffer_.get(), data, static_cast<size_t>(n));
  length_ = static_cast<DWORD>(n);
  ended_ = true;
}

void TBlockReader::Start(HANDLE file, int64_t offset) {
  if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(ChunkSize);
  file_ = file;
  length_ = position_ = 0;
  offset_ = offset;
  blockwise_ = false;
  ended_ = false;
}

bool TBlockReader::Next(const uint8_t*& data, int32_t& n) {
  if (position_ == length_) {
    offset_ += length_;
    length_ = position_ = 0;
    DWORD got = 0;
    if (!blockwise_) {
      if (ReadFile(file_, buffer_.get(), ChunkSize, got)) {
        length_ = got;
        ended_ = got < ChunkSize;
      } else {
        // The failed read may have moved the file pointer: back to where it began.
        if (SetFilePointer(file_, offset_, FILE_BEGIN) != offset_) return false;
        blockwise_ = true;
      }
    }
    if (blockwise_) {
      if (!ReadFile(file_, buffer_.get(), ArchiveBlockSize, got)) return false;
      length_ = got;
      ended_ = got < ArchiveBlockSize;
    }
  }
  n = static_cast<int32_t>(std::min<DWORD>(ArchiveBlockSize, length_ - position_));
  data = buffer_.get() + position_;
  position_ += static_cast<DWORD>(n);
  return true;
}

void CompressBlock(const void* InBuf, int32_t InBytes, int Level, uint8_t*& OutBuf,
                   int32_t& OutBytes) {
  // The backup's own coder, with room for the longest form deflate can give.
  TBlockCompressor compressor;
  const int32_t room = static_cast<int32_t>(compressBound(static_cast<uLong>(InBytes)));
  auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(room));
  OutBytes = compressor.Deflate(static_cast<const uint8_t*>(InBuf), InBytes, Level, out.get(), room);
  OutBuf = new uint8_t[OutBytes > 0 ? OutBytes : 1];
  std::memcpy(OutBuf, out.get(), static_cast<size_t>(OutBytes));
}

// ---------------------------------------------------------------------------------------------

// Only a file that one read can take whole, with a worker to code beside the caller.
bool TKestrum::WorthReadingAhead(int Index, const TBlockPool& Pool) const {
  if (Pool.Threads() < 2 || Pool.Full() || Index >= static_cast<int>(Catalog.size())) return false;
  const int32_t size = Catalog[Index]->Size;
  return size >= 0 && size < ArchiveBlockSize;
}

// Files behind the one in hand whose blocks are coded ahead from the bytes the scan kept:
// enough that a worker has coded each by its turn. They are handed over in runs, topped up once
// no more than kKeptRefill are left, so that a worker is woken for a run, not for every block.
constexpr size_t kKeptAhead = 24;
constexpr size_t kKeptRefill = 8;

// Goes on with the files after the one in hand, from Index (the first not yet ahead), before
// their turns: no event, no log line, no count. Files whose bytes the scan kept have their
// blocks coded, a few in a row; their turns use them if the stamp is the same. Else, with none
// ahead, the file of Index is opened and read as its turn would; whatever goes wrong then, or a
// file longer than the catalogue said, leaves it to its turn. A stamp taken before the read lets
// the turn see any change since.
void TKestrum::ReadAhead(int Index, TBlockPool& Pool) {
  std::deque<TFileReadAhead>& queue = run_->Ahead;
  if (!queue.empty() && (!queue.back().Kept || queue.back().Index + 1 != Index || queue.size() > kKeptRefill))
    return;
  bool staged = false;
  for (; queue.size() < kKeptAhead && WorthReadingAhead(Index, Pool); ++Index) {
    TKeptFiles::TFile read;
    bool readBeforeTurn = false;
    const TKeptFiles::TFile* kept = BytesBeforeTurn(*run_, Catalog[Index]->FullName, Index, read, readBeforeTurn);
    if (!kept) break;
    TFileReadAhead ahead;
    ahead.Index = Index;
    ahead.Stamp = kept->Stamp;
    ahead.Length = kept->Length;
    ahead.Kept = true;
    ahead.ReadBeforeTurn = readBeforeTurn;
    if (kept->Length > 0) {
      TBlockSlot& slot = Pool.Next();
      std::memcpy(slot.Input, kept->Data, static_cast<size_t>(kept->Length));
      slot.OriginalLength = kept->Length;
      // The block wanted next wakes a worker at once; the others go over together, waking
      // workers for their number (the caller codes a block nobody took).
      if (queue.empty()) {
        Pool.Give(true);
      } else {
        Pool.Stage();
        staged = true;
      }
      ahead.Given = true;
    }
    queue.push_back(std::move(ahead));
  }
  if (staged) Pool.GiveStaged();
  if (!queue.empty() || !WorthReadingAhead(Index, Pool)) return;
  THandle file(OpenToBackUp(Catalog[Index]->FullName, BackupOpenFiles));
  TFileReadAhead ahead;
  if (!file.Valid() || !GetFileStampAsOpened(file.Get(), ahead.Stamp) || run_->IsVolumeOfTheRun(ahead.Stamp)) return;
  TBlockSlot& slot = Pool.Next();
  DWORD got = 0;
  // A read of a regular file that comes back short has reached the end.
  if (!ReadFile(file.Get(), slot.Input, ArchiveBlockSize, got) || got >= ArchiveBlockSize) return;
  ahead.Index = Index;
  ahead.File = std::move(file);
  ahead.Length = static_cast<int32_t>(got);
  if (got > 0) {
    slot.OriginalLength = ahead.Length;
    Pool.Give(true);
    ahead.Given = true;
  }
  queue.push_back(std::move(ahead));
}

void TKestrum::BackupOneFile(int Index) {
  const TCatalogEntry& entry = *Catalog[Index];
  const std::string name = entry.FullName;
  const int32_t catalogSize = entry.Size;
  const uint32_t catalogCRC = entry.CRC;
  TArchiveStream& stream = *run_->Stream;
  run_->LastFileSaved = false;
  run_->LastFileReadAs.reset();

  auto closeSequence = [&] {
    WriteBlockHeader(stream, 0, 0, 0);
    if (BackupToTape) {
      stream.AlignToBlock();
      stream.PutFilemark();
    }
  };

  const int level = CompressData == CDM_QuickCompression ? 1 : CompressData == CDM_MaxCompression ? 9 : 0;
  // The key the run's cipher was prepared with when the run began.
  TBlockPool& pool = run_->CodingPool(CodingThreads, false, level, EncryptData, run_->Cipher->Key);

  // A file read ahead with the one before, or read whole by the scan, is taken as it was read,
  // unless it changed since; else it is opened and read now, as every other file.
  THandle file;
  bool readAhead = false;
  bool aheadGiven = false;
  int32_t aheadLength = 0;
  bool kept = false;                  // the file's bytes are the scan's: it has no handle
  TFileStamp keptStamp;               // and its stamp then
  const uint8_t* keptData = nullptr;  // those bytes, when not in flight already
  std::deque<TFileReadAhead>& queue = run_->Ahead;
  bool fromQueue = false;
  if (!queue.empty() && queue.front().Index != Index) {
    // Not this file's: nothing of it can be used.
    queue.clear();
    pool.Clear();
  }
  if (!queue.empty()) {
    TFileReadAhead ahead = std::move(queue.front());
    queue.pop_front();
    TFileStamp now;
    const bool same = (ahead.Kept ? GetFileStampByName(name, now) && now == ahead.Stamp
                                  : GetFileStamp(ahead.File.Get(), now) && now == ahead.Stamp) &&
                      !run_->IsVolumeOfTheRun(now);
    if (same) {
      file = std::move(ahead.File);
      readAhead = true;
      aheadGiven = ahead.Given;
      aheadLength = ahead.Length;
      kept = ahead.Kept;
      keptStamp = ahead.Stamp;
      run_->LastFileReadAs = ahead.Stamp;
      fromQueue = true;
      if (kept) ++(ahead.ReadBeforeTurn ? run_->TurnsReadAhead : run_->Kept.Taken);
    } else {
      // Its block, if any, is in flight first, before those of the files behind it: all go,
      // and those files are taken at their own turns.
      queue.clear();
      pool.Clear();
    }
  } else {
    TKeptFiles::TFile read;
    bool readBeforeTurn = false;
    const TKeptFiles::TFile* before = BytesBeforeTurn(*run_, name, Index, read, readBeforeTurn);
    TFileStamp now;
    if (before && GetFileStampByName(name, now) && now == before->Stamp && !run_->IsVolumeOfTheRun(now)) {
      readAhead = true;
      kept = true;
      aheadLength = before->Length;
      keptStamp = before->Stamp;
      run_->LastFileReadAs = before->Stamp;
      // Until the next file's bytes are taken, which is after these are read.
      keptData = before->Data;
      ++(readBeforeTurn ? run_->TurnsReadAhead : run_->Kept.Taken);
    }
  }

  // A volume this run made over an earlier file of the name (a set inside the tree it saves) is
  // the set itself, growing: never read as a file of it.
  auto ownVolume = [&] {
    ++run_->ErrorCount;
    WriteLogLine("ERROR #" + std::to_string(run_->ErrorCount) + ": File " + name +
                 " not backed up due to this backup writing a volume over it");
    closeSequence();
  };

  // Open the file, asking what to do while it cannot be opened.
  TReaction reply = AW_IGNORE;
  int unattendedRetries = 0;
  while (!readAhead) {
    HANDLE h = OpenToBackUp(name, BackupOpenFiles);
    if (h != INVALID_HANDLE_VALUE) {
      file = THandle(h);
      break;
    }
    // The volume being written is held from every other opening: no answer would open it.
    if (TFileStamp named; GetFileStampByName(name, named) && run_->IsVolumeOfTheRun(named)) {
      ownVolume();
      return;
    }
    if (OnCantOpenFile) {
      // A handler that leaves the answer alone skips the file.
      reply = AW_IGNORE;
      OnCantOpenFile(name, reply);
    } else {
      reply = HandleOpenError;
      if (reply == AW_RETRY) {
        if (unattendedRetries++ < kUnattendedOpenRetries) {
          std::this_thread::sleep_for(kUnattendedRetryPause);
        } else {
          reply = AW_IGNORE;
        }
      }
    }
    if (reply == AW_RETRY) continue;
    ++run_->ErrorCount;
    if (reply == AW_IGNORE) {
      WriteLogLine("ERROR #" + std::to_string(run_->ErrorCount) + ": File " + name +
                   " not backed up due to open error");
      closeSequence();
      return;
    }
    // AW_ABORT, and any value outside the three.
    WriteLogLine("ERROR #" + std::to_string(run_->ErrorCount) + ": Backup aborted due to open error of " + name);
    throw EKS_FileOpenError("Could not open file " + name);
  }
  if (TFileStamp opened; !readAhead && GetFileStampAsOpened(file.Get(), opened)) {
    if (run_->IsVolumeOfTheRun(opened)) {
      ownVolume();
      return;
    }
    run_->LastFileReadAs = opened;
  }

  // Every block: read, compressed when that is shorter, encrypted when asked, written. The
  // coding runs on the pool's threads; each block is written, with the message loop and
  // OnNextBlock after it, in file order, and every block handed out is written before the file
  // is read again, so each read, each read error and the end of the file meet the file and the
  // set as the events before them left them, as when every block is read, coded and written in
  // turn.
  if (!run_->Reader) run_->Reader = std::make_unique<TBlockReader>();
  TBlockReader& reader = *run_->Reader;
  // A file read ahead goes on from where that read stopped; its block, if any, is in flight.
  // Kept bytes not yet in flight stand for a read that reached the file's end.
  if (keptData) {
    reader.StartWith(keptData, aheadLength);
  } else {
    reader.Start(file.Get(), readAhead ? aheadLength : 0);
  }
  int32_t done = 0;
  // zlib's CRC-32 of the bytes stored, joined block by block from each block's own: the
  // catalogue's was taken at the scan, and a file may have changed since.
  static const uLong fullBlockCrcOp = crc32_combine_gen(ArchiveBlockSize);
  uLong stored = crc32(0L, Z_NULL, 0);
  bool firstBlock = true;  // not done == 0: that count wraps past 4 GiB
  // Blocks of the next files in flight behind this file's: never written as this file's.
  auto nextFilesBlocks = [&] {
    return static_cast<int>(std::count_if(queue.begin(), queue.end(), [](const TFileReadAhead& a) { return a.Given; }));
  };
  auto writeOldest = [&] {
    const TBlockSlot& block = pool.Front();  // raises what coding the block raised
    WriteBlockHeader(stream, block.OriginalLength, block.StoredLength, block.Compressed);
    stream.WriteData(block.Data, block.Length);
    const int32_t n = block.OriginalLength;
    // The first block's is the file's so far: most files have one block, and the job's thread
    // is the one that joins them.
    stored = firstBlock ? block.Crc
             : n == ArchiveBlockSize ? crc32_combine_op(stored, block.Crc, fullBlockCrcOp)
                                     : crc32_combine(stored, block.Crc, n);
    firstBlock = false;
    pool.Pop();
    if (RunInBackground) Application->ProcessMessages();
    AddWrapped(done, n);  // files beyond 2 GiB wrap like the catalogue size
    if (OnNextBlock) OnNextBlock(name, done, catalogSize);
  };
  try {
    // A block read ahead is coded while the next files are read ahead in turn.
    if (fromQueue && (aheadGiven || kept)) ReadAhead(queue.empty() ? Index + 1 : queue.back().Index + 1, pool);
    for (;;) {
      // Blocks of the next files may fill the pool: this file's own come first.
      if (pool.Full() && pool.InFlight() > nextFilesBlocks()) writeOldest();
      if (reader.NeedsRead()) {
        while (pool.InFlight() > nextFilesBlocks()) writeOldest();
      }
      const uint8_t* data = nullptr;
      int32_t n = 0;
      bool read = true;
      if (kept && reader.NeedsRead()) {
        // Where a handle would read again after the kept bytes, with their events done.
        kept = false;
        const bool goesOn = !run_->IsVolumeOfTheRun(keptStamp) && FollowKeptFile(name, keptStamp, aheadLength, file);
        if (goesOn) {
          reader.Start(file.Get(), aheadLength);
          read = reader.Next(data, n);
        }
      } else {
        read = reader.Next(data, n);
      }
      if (!read) {
        // The file cannot be read: skip it or stop, as the answer says.
        if (OnCantReadFromFile) {
          reply = AW_IGNORE;
          OnCantReadFromFile(name, reply);
        } else {
          reply = HandleFileReadError;
        }
        if (reply == AW_IGNORE) {
          WriteLogLine("File " + name + " not backed up due to read errors");
          closeSequence();
          return;
        }
        ++run_->ErrorCount;
        WriteLogLine("ERROR #" + std::to_string(run_->ErrorCount) + ": Backup aborted due to read errors at file " + name);
        throw EKS_FileReadError("Cannot read from file " + name);
      }
      if (n == 0) {
        WriteBlockHeader(stream, 0, 0, 0);
        break;
      }
      if (nextFilesBlocks() > 0) {
        // The file grew after its last block was read (an event's doing): its blocks go
        // first, and the next files are taken again at their turns.
        queue.clear();
        pool.Clear();
      }
      TBlockSlot& slot = pool.Next();
      std::memcpy(slot.Input, data, static_cast<size_t>(n));
      slot.OriginalLength = n;
      // A few blocks with nothing to overlap (the whole of a small file) are coded here, unless
      // the next file is small too: then this file's last block is coded on a worker while the
      // next file is opened and read.
      if (pool.Empty() && reader.BlocksAhead() + 1 < ShortestPooledRun) {
        if (reader.AtEnd() && WorthReadingAhead(Index + 1, pool)) {
          pool.Give(true);
          ReadAhead(Index + 1, pool);
          continue;  // the block is written, and the file read to its end, as any other
        }
        pool.CodeHere();
        writeOldest();
      } else {
        pool.Give();
      }
    }
  } catch (...) {
    queue.clear();
    pool.Clear();
    throw;
  }

  // The file is in the set: count it.
  if (BackupToTape) {
    stream.AlignToBlock();
    stream.PutFilemark();
  }
  // Stored, but not as the catalogue says: a restore would refuse the bytes over an existing file.
  const bool changed = done != catalogSize || ~static_cast<uint32_t>(stored) != catalogCRC;
  AddWrapped(Statistic.BytesRead, catalogSize);
  Statistic.BytesVerified = VerifyDuringBackup ? Statistic.BytesWritten : 0;
  // Every file of the run empty: the run is as complete as its files.
  // Counts that wrapped beyond 2 GiB cannot take the percentage out of 0..100.
  Statistic.Percent = Statistic.TotalBytes != 0
                          ? static_cast<int32_t>(std::clamp<int64_t>(
                                Round(static_cast<double>(Statistic.BytesRead) * 100.0 /
                                      static_cast<double>(Statistic.TotalBytes)),
                                0, 100))
                          : 100;
  if (changed) {
    ++run_->ErrorCount;
    WriteLogLine("ERROR #" + std::to_string(run_->ErrorCount) + ": File " + name + " changed while it was saved");
  } else {
    WriteLogLine("File " + name + (VerifyDuringBackup ? " backed up and verified successfully"
                                                       : " backed up successfully"));
  }
  ++Statistic.FilesDone;
  // Not whole as catalogued: its archive mark stays for the next backup.
  run_->LastFileSaved = !changed;
}
