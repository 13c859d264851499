// The engine's working state, apart from its published surface: the block buffers and the
// reusable coders, the run's stream and log, and the run's counters. Only the engine's own
// files and its tests include this header.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/ArchiveStream.h"
#include "engine/RunScope.h"
#include "engine/kestrum.h"

class TBlowFish;
class TBlockPool;
class TBlockReader;
class TLogFile;
class TScratchFile;

// Size of the engine's two block buffers; a block needs at most 4096 bytes of them.
constexpr int KestrumBufferSize = 8193;

// Texts that more than one step raises.
inline constexpr const char* kScanAbort = "Terminated by user during file scan";
inline constexpr const char* kDiskChangeAbort = "Terminated by user during disk change";

// The opening of a file to back up, short of asking anyone: for reading and writing where both
// would be granted, then held for reading; else, when open files may be backed up, for reading.
HANDLE OpenToBackUp(const std::string& name, bool openFiles);
// The first of those openings and one read of up to room bytes, on any thread, by the rules
// given, where the name needs no lookup of the file layer's own (ReadExistingFileOnce); false
// where it did not read.
bool ReadToBackUpOnce(const TDirectReadRules& rules, const std::string& name, uint8_t* buffer, DWORD room, DWORD& got,
                      TFileStamp& stamp);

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
  // Why the next disk prompt asks again (TKestrum::NextDiskReason); cleared when it returns.
  std::string NextDiskReason;
  // The pool and the small-file source, for the job's length.
  TRunScope Scope;
  TBlockPool& CodingPool(int Threads, bool Decode, int Level, bool Encrypted, const std::string& Key) {
    return Scope.CodingPool(Threads, Decode, Level, Encrypted, Key);
  }
  // Bytes of small files a backup's scan keeps at most (0: none); kept from run to run.
  size_t KeptBudget = TKeptFiles::DefaultBudget;
  std::unique_ptr<TLogFile> LogFile;
  int32_t WarningCount = 0;    // include names without files in the current backup
  // The current backup's "ERROR #" lines: files left out (open error, a path too long, a volume
  // of the run over them) or stopped on, files saved changed or without their checksums, and
  // folders that could not be listed whole. A file passed over after a read error is not counted.
  int32_t ErrorCount = 0;
  int32_t UnchangedCount = 0;  // files the scan passed over because of BackupMode
  // The current restore's selected files that it did not restore (each has its error line),
  // those of them whose bytes failed the length or checksum check, the files it restored that
  // hold bytes, and whether its set is encrypted.
  int32_t RestoreErrorCount = 0;
  int32_t RestoreChecksumErrorCount = 0;
  int32_t RestoredWithContentCount = 0;
  bool RestoreSetEncrypted = false;
  bool PasswordMissing = false;  // the last restore or verify stopped at an encrypted set's header
  // The last restore or verify stopped on a block of an encrypted set that would not inflate.
  bool InflateFailedEncrypted = false;
  uint32_t RunStartTick = 0;   // when the backup's header was written
  TDateTime RunStartTime = 0.0;
  // Entries of the current backup whose files the scan could not open for their checksums: the
  // catalogue holds an empty file's.
  std::unordered_set<std::string> NotChecksummed;
  bool LastFileSaved = false;  // BackupOneFile stored the whole file
  std::optional<TFileStamp> LastFileReadAs;  // and its stamp just before its bytes were read
  // A backup's volumes are never files of its set: the file its first volume will be made over,
  // as the scan finds it, and those its stream made, by identity.
  std::optional<TFileStamp> FirstVolumeBefore;
  bool IsVolumeOfTheRun(const TFileStamp& s) const { return Stream && Stream->MadeVolume(s.Device, s.Inode); }
  // The folder the last extraction created or found, so a run of files in one folder asks the
  // file system once.
  std::string LastFolderMade;
  // The current restore's partial files left by a killed run: only files last written and
  // changed before this (UTC; the run's start less FAT's two seconds) are taken as such, so one
  // that another job has just made or finished is not; and the folders already looked in.
  FILETIME PartialsBefore;
  std::unordered_set<std::string> FoldersTidied;
  // The verify's scratch file, for its run's length; the verify owns it.
  TScratchFile* Scratch = nullptr;
};

TKestrumRun& RunStateOf(TKestrum& Engine);

// The stream over the engine's set for a job: its options from the engine's properties, its
// prompt AskForNextDisk, its counters the engine's Statistic.
std::unique_ptr<TArchiveStream> OpenArchiveStream(TKestrum& Engine, const std::string& Path,
                                                  bool Writing);
