// The engine's working state, apart from its published surface: the block buffers and the
// reusable coders, the run's stream and log, and the run's counters. Only the engine's own
// files and its tests include this header.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ArchiveStream.h"
#include "engine/kestrum.h"

class TBlowFish;
class TBlockPool;
class TBlockReader;
class TLogFile;
class TSmallFileReader;

// Size of the engine's two block buffers; a block needs at most 4096 bytes of them.
constexpr int KestrumBufferSize = 8193;

// Texts that more than one step raises.
inline constexpr const char* kScanAbort = "Terminated by user during file scan";
inline constexpr const char* kDiskChangeAbort = "Terminated by user during disk change";

// The next small file of a backup, opened and read (or taken from the scan's bytes) while the
// block of the file before it is coded. Its turn takes it as it is, unless it changed since it
// was read.
struct TFileReadAhead {
  int Index = -1;      // its catalogue entry
  THandle File;        // none when Kept
  TFileStamp Stamp;    // the file just before it was read
  int32_t Length = 0;  // the whole file: fewer bytes than a block
  bool Given = false;  // its block is in the coding pool, behind the blocks of the file before
  bool Kept = false;   // the bytes the scan kept: the turn looks at the file by its name
  bool ReadBeforeTurn = false;  // such bytes, read ahead of the data pass's turns, not by the scan
};

// Files under one block that a backup's scan read whole for their checksums, kept with their
// stamps (as the opening looked at them, before the read) for the data pass, so that a file's
// turn can take its bytes after one status of its name shows the same stamp, without opening
// and reading it again. The scan reads them through the opening the turn tries first, so the
// bytes are what that opening would read. Memory stays within Budget; files beyond it, and
// any file whose turn finds another stamp, are opened and read at their turn.
class TKeptFiles {
 public:
  struct TFile {
    const uint8_t* Data = nullptr;
    int32_t Length = 0;
    TFileStamp Stamp;
  };
  static constexpr size_t DefaultBudget = 64u << 20;
  // Bytes, and their records, kept at most. 0 keeps nothing.
  size_t Budget = DefaultBudget;
  // Turns that took kept bytes, in this or the last run.
  size_t Taken = 0;
  // Files the scan took as read ahead, in this or the last run.
  size_t TakenAsReadAhead = 0;

  // A backup's scan starts keeping, with nothing kept; Release forgets everything and frees
  // the memory.
  void Start();
  void Release();
  bool Active() const { return active_; }
  // Room left for a file of n bytes.
  bool Room(int32_t n) const;
  // Catalogue entry Index was just appended; its file's bytes are kept when given. Entries
  // must come in order, one call each: anything else stops the keeping.
  void Appended(size_t Index, const uint8_t* data = nullptr, int32_t n = 0, const TFileStamp* stamp = nullptr);
  // The catalogue lost entries: the one at From is now at To (To <= From, in rising order),
  // then it holds Count entries.
  void Moved(size_t From, size_t To) {
    if (active_) slots_[To] = slots_[From];
  }
  void Resize(size_t Count);
  // Catalogue entries accounted for.
  size_t Count() const { return slots_.size(); }
  // What is kept for catalogue entry Index; none while a file fault hook is in place.
  const TFile* Of(int Index) const;
  // A buffer for the scan's checksum reads (CRCPieceSize bytes).
  uint8_t* ReadBuffer();

 private:
  // Bytes are kept in chunks of kChunk; once the budget allows, in large chunks the kernel may
  // back with huge pages, which saves a page fault every 4 KB while the scan fills them.
  static constexpr size_t kChunk = 256u << 10;
  static constexpr size_t kLargeChunk = 2u << 20;
  struct TChunkFree {
    void operator()(uint8_t* p) const;
  };
  size_t chunkSize_ = kChunk;
  bool active_ = false;
  std::vector<int32_t> slots_;  // per catalogue entry: its record in files_, or -1
  std::deque<TFile> files_;
  std::vector<std::unique_ptr<uint8_t, TChunkFree>> chunks_;
  size_t used_ = kChunk;  // bytes taken of the last chunk (all of them: no chunk yet)
  std::unique_ptr<uint8_t[]> readBuffer_;
};

// The opening of a file to back up, short of asking anyone: for reading and writing where both
// would be granted, then held for reading; else, when open files may be backed up, for reading.
HANDLE OpenToBackUp(const std::string& name, bool openFiles);
// The first of those openings and one read of up to room bytes, on any thread, where the name
// needs no lookup of the file layer's own (ReadExistingFileOnce); false where it did not read.
bool ReadToBackUpOnce(const std::string& name, uint8_t* buffer, DWORD room, DWORD& got, TFileStamp& stamp);

struct TKestrumRun;
// Has the small files of the catalogue whose bytes the scan did not keep read ahead of their
// turns, where the run reads ahead at all (BlockCoding.cpp).
void ReadAheadOfTurns(TKestrumRun& Run, const TCatalogList& Catalog);

struct TKestrumRun {
  TKestrumRun();
  ~TKestrumRun();
  // The cipher back on the two buffers, ECB, with Key; every run starts so.
  void PrepareCipher(const std::string& Key);

  // ----- For the engine's whole life: what one block is coded in.
  std::unique_ptr<TBlowFish> Cipher;  // ECB over WorkBuffer -> CipherBuffer
  uint8_t WorkBuffer[KestrumBufferSize] = {};
  uint8_t CipherBuffer[KestrumBufferSize] = {};
  std::unique_ptr<TBlockReader> Reader;  // the backup's file reads
  // Extracted bytes gathered for larger writes, made on first use.
  static constexpr size_t ExtractBufferSize = 256 * 1024;
  std::unique_ptr<uint8_t[]> ExtractBuffer;
  // The verify's reads of a file on disk against an extracted copy, made on first use.
  std::unique_ptr<uint8_t[]> CompareBuffer;

  // ----- For one run; each run starts them afresh.
  std::unique_ptr<TArchiveStream> Stream;
  // The run's block coders (compress and encipher, or decipher and inflate) on Threads
  // threads (0: one per core), made on first use and made again when the run asks for another
  // direction, level or key. ReleasePool stops them and forgets the key; the stream's closing
  // calls it, so no thread outlives the run.
  TBlockPool& CodingPool(int Threads, bool Decode, int Level, bool Encrypted, const std::string& Key);
  void ReleasePool();
  // The files after the one in hand taken ahead, in catalogue order, their blocks in flight
  // in that order behind its own. Live with the pool that holds their blocks: released with it.
  std::deque<TFileReadAhead> Ahead;
  // The scan's bytes of small files, for one backup; the budget is kept from run to run.
  TKeptFiles Kept;
  // With more than one thread, small files are opened and read on threads ahead of the scan
  // (while it keeps their bytes), then ahead of the turns of those whose bytes it did not keep.
  std::unique_ptr<TSmallFileReader> SmallFileReader;
  // For the turns: each catalogue entry's place among the files read ahead, or -1; the place
  // taken last (each is taken once, in rising order); and turns that took such bytes.
  std::vector<int> TurnAheadAt;
  int TurnAheadTaken = -1;
  size_t TurnsReadAhead = 0;
  std::unique_ptr<TLogFile> LogFile;
  int32_t WarningCount = 0;    // include names without files in the current backup
  int32_t ErrorCount = 0;      // files skipped or stopped on in the current backup
  int32_t UnchangedCount = 0;  // files the scan passed over because of BackupMode
  uint32_t RunStartTick = 0;   // when the backup's header was written
  TDateTime RunStartTime = 0.0;
  bool LastFileSaved = false;  // BackupOneFile stored the whole file
  std::optional<TFileStamp> LastFileReadAs;  // and its stamp just before its bytes were read
  // A backup's volumes are never files of its set: the file its first volume will be made over,
  // as the scan finds it, and those its stream made, by identity.
  std::optional<TFileStamp> FirstVolumeBefore;
  bool IsVolumeOfTheRun(const TFileStamp& s) const { return Stream && Stream->MadeVolume(s.Device, s.Inode); }
  // The folder the last extraction created or found, so a run of files in one folder asks the
  // file system once.
  std::string LastFolderMade;

 private:
  std::unique_ptr<TBlockPool> pool_;
  int poolThreads_ = 0;
  int poolLevel_ = -1;
  bool poolDecode_ = false;
  bool poolEncrypted_ = false;
  std::string poolKey_;
};

TKestrumRun& RunStateOf(TKestrum& Engine);

// The stream over the engine's set for a job: its options from the engine's properties, its
// prompt AskForNextDisk, its counters the engine's Statistic.
std::unique_ptr<TArchiveStream> OpenArchiveStream(TKestrum& Engine, const std::string& Path,
                                                  bool Writing);
