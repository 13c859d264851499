// The engine's working state, apart from its published surface: the block buffers and the
// reusable coders, the run's stream and log, and the run's counters. Only the engine's own
// files and its tests include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/ArchiveStream.h"
#include "engine/kestrum.h"

class TBlowFish;
class TBlockPool;
class TBlockReader;
class TLogFile;

// Size of the engine's two block buffers; a block needs at most 4096 bytes of them.
constexpr int KestrumBufferSize = 8193;

// Texts that more than one step raises.
inline constexpr const char* kScanAbort = "Terminated by user during file scan";
inline constexpr const char* kDiskChangeAbort = "Terminated by user during disk change";

// The next small file of a backup, opened and read while the block of the file before it is
// coded. Its turn takes it as it is, unless it changed since it was read.
struct TFileReadAhead {
  int Index = -1;      // its catalogue entry
  THandle File;
  TFileStamp Stamp;    // the file just before it was read
  int32_t Length = 0;  // the whole file: fewer bytes than a block
  bool Given = false;  // its block is in the coding pool, behind the blocks of the file before
};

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
  // Lives with the pool that holds its block: released with it.
  std::optional<TFileReadAhead> Ahead;
  std::unique_ptr<TLogFile> LogFile;
  int32_t WarningCount = 0;    // include names without files in the current backup
  int32_t ErrorCount = 0;      // files skipped or stopped on in the current backup
  int32_t UnchangedCount = 0;  // files the scan passed over because of BackupMode
  uint32_t RunStartTick = 0;   // when the backup's header was written
  TDateTime RunStartTime = 0.0;
  bool LastFileSaved = false;  // BackupOneFile stored the whole file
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
