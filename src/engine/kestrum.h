// TKestrum, the backup engine as one component: configured through its public properties and
// event members, driven by four operations that each return a result code (RC_... in
// KestrumTypes.h) or pass on an exception that is not the engine's.
//
// The component is GUI-free. Where a run lets the message loop run it calls
// Application->ProcessMessages(); its built-in disk prompt uses MessageDlg (platform/app.h).
// One run at a time: a handler must not start another operation on the same engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/KestrumTypes.h"
#include "platform/sysutils.h"

class TBlowFish;
class TBlockCompressor;
class TBlockReader;
class TArchiveStream;
class TLogFile;
struct TArchiveHeader;

// The catalogue: one heap record per file, owned by the engine.
using TCatalogList = std::vector<std::unique_ptr<TCatalogEntry>>;

// Size of the engine's two block buffers; a block needs at most 4096 bytes of them.
constexpr int KestrumBufferSize = 8193;

class TKestrum {
 public:
  TKestrum();
  ~TKestrum();
  TKestrum(const TKestrum&) = delete;
  TKestrum& operator=(const TKestrum&) = delete;

  // ----- Published properties, in their published order, with the values a new component has.
  TLogFileMode LogFileMode = LFM_NoLog;
  std::string LogFileName;
  bool EncryptData = false;
  std::string EncryptKey;
  TCompressData CompressData = CDM_NoCompression;
  int ExtendedErrorCode() const { return FExtendedErrorCode; }  // nothing assigns it
  std::string Comment;
  bool RunInBackground = false;
  TStringList Messages;  // line 0: the built-in disk prompt's format ("%d" disk, "%s" destination)
  void SetMessages(const TStringList& Value) { Messages.Assign(Value); }
  TStringList IncludeNames;
  void SetIncludeNames(const TStringList& Value) { IncludeNames.Assign(Value); }
  TStringList ExcludeNames;
  void SetExcludeNames(const TStringList& Value) { ExcludeNames.Assign(Value); }
  bool RecurseSubDir = false;
  bool BackupHiddenSysFiles = false;
  bool BackupOpenFiles = false;
  TBackupMode BackupMode = BM_Full;
  TDateTime SpecialBackupDate = 0.0;
  bool VerifyDuringBackup = false;
  TReaction HandleOpenError = AW_RETRY;
  TReaction HandleFileReadError = AW_RETRY;
  TWarningEvent OnWarning;
  std::string BackupDestination;
  std::string ArchiveBaseName;
  bool BackupToTape = false;
  bool EraseTargetDir = false;
  bool SpanDisks = false;
  bool KeepArchiveFlags = false;
  bool AskForFirstDisk = false;
  bool TapeFileMarks = false;  // no effect: on tape a filemark follows every file
  bool EjectTape = false;
  TStatisticEvent OnStatistic;
  TBLockStatEvent OnNextBlock;
  TNextDiskEvent OnNextDisk;
  TStatisticEvent OnResetAttributes;
  TAskFileReaction OnCantOpenFile;
  TAskFileReaction OnCantReadFromFile;
  TScanEvent OnStartFileScan;
  TScanEvent OnScanNextDir;
  TAskFileReaction OnScanNextFile;
  TScanEvent OnEndFileScan;
  bool RedirectRestore = false;
  std::string RestoreTo;
  bool FlatRestore = false;
  TRestoreMode RestoreMode = RM_All;
  bool RestoreAttributes = false;

  // ----- Operations and shared services (Kestrum.cpp, BackupRun.cpp and the files named).

  // The whole backup job (BackupRun.cpp).
  int ExecuteBackup();
  // The engine's text for a result code; never fails.
  static std::string ErrorText(int Code);
  // One line to the run's log; nothing when the run writes no log.
  void WriteLogLine(const std::string& Text);

  // Step 1 of every run: the cipher back on the two buffers, ECB, Key from EncryptKey.
  void PrepareCipher();
  // Step 2 of every run: creates and opens LogFile as LogFileMode asks and returns the line
  // number to hand to BeginInsert for the summary (0 for a new log; for an appended log the
  // line after the older runs' lines). Does nothing and returns 0 without a log. Raises what
  // the log raises; the caller runs this before its exception mapping.
  int OpenRunLog();
  // Frees LogFile (completing a pending insertion).
  void CloseRunLog();

  // Archive format (ArchiveFormat.cpp), through the current Stream.
  void WriteArchiveHeader();
  void WriteCatalog(TArchiveStream& Stream);
  int ReadCatalogEntries();
  // Reads the 263-byte header; raises EKS_NoProperBackup "Magic number not found" when the
  // magic number is wrong.
  void ReadArchiveHeader(TArchiveHeader& Header);

  // Disk prompts (ArchiveStream.cpp).
  TReaction AskForNextDisk(int DiskNo);
  void WaitForFirstDisk();

  // File selection (FileSelection.cpp). MatchesPattern reads no engine state.
  int ScanFiles(const std::string& Path, bool Recurse);
  bool MatchesPattern(const std::string& Pattern, const std::string& Name, bool Recurse) const;

  // One catalogue entry into the archive (BlockCoding.cpp).
  void BackupOneFile(int Index);

  // ===== Reading side: catalogue read, extraction, restore and verify. =====================
  // Implemented in CatalogRead.cpp, RestoreRun.cpp and VerifyRun.cpp; only this block of the
  // header belongs to those files.
  int ReadArchiveCatalog();
  int ExecuteRestore();
  int ExecuteVerify();
  // Reads one entry's block sequence from Stream and writes it to TargetName, or only passes
  // over it when TargetName is empty. Encrypted is the set header's flag. The file is written
  // beside the target and takes its place only when complete, so a failure leaves the
  // previous content of TargetName as it was.
  void ExtractFile(TCatalogEntry Entry, TArchiveStream& Stream, const std::string& TargetName,
                   bool Encrypted);
  // 0 equal, 1 first cannot be opened, 2 second cannot be opened, 3 differ, 4 read counts differ.
  // Both files are opened for reading (a read-only file that matches is a match).
  int CompareFiles(const std::string& FirstPath, const std::string& SecondPath);
  std::string GetTempDirectory();
  // The restore's steps from the header on, with Stream open (RestoreRun.cpp).
  void RestoreEntries();
  // The verify's steps from the header on; counts outcomes into Counts (VerifyRun.cpp).
  void VerifyEntries(int32_t Counts[4]);
  // Logs the text of code 99 and closes the log on the way out of a run that passes an
  // exception on; a failure of the log itself is dropped so the first exception goes on.
  void EndRunLogWithOtherError();
  // Runs a restore's or verify's body: the engine's classes of codes 1 to 14 become the result,
  // anything else logs code 99's text and passes on.
  int RunReadingJob(const std::function<void()>& Body);
  // The reading side's reusable inflate state, made on first use (CatalogRead.cpp).
  std::shared_ptr<struct TBlockInflater> Inflater;
  // Extracted bytes gathered for larger writes, made on first use.
  static constexpr size_t ExtractBufferSize = 256 * 1024;
  std::unique_ptr<uint8_t[]> ExtractBuffer;
  // The folder the last extraction created or found, so a run of files in one folder asks
  // the file system once.
  std::string LastFolderMade;
  // ===== End of the reading side. ==========================================================

  // ----- Working state, shared by the engine's files.
  TBackupStatistic Statistic;
  int32_t FExtendedErrorCode = 0;
  int32_t WarningCount = 0;  // include names without files in the current backup
  int32_t ErrorCount = 0;    // files skipped or stopped on in the current backup
  std::unique_ptr<TBlowFish> Cipher;
  int32_t UnchangedCount = 0;  // files the scan passed over because of BackupMode
  uint8_t WorkBuffer[KestrumBufferSize] = {};
  uint8_t CipherBuffer[KestrumBufferSize] = {};
  std::unique_ptr<TArchiveStream> Stream;
  std::unique_ptr<TLogFile> LogFile;
  uint32_t RunStartTick = 0;
  TCatalogList Catalog;
  TDateTime RunStartTime = 0.0;

 private:
  std::unique_ptr<TBlockCompressor> compressor_;  // the backup's reusable deflate state
  std::unique_ptr<TBlockReader> reader_;          // the backup's file reads
  bool lastFileSaved_ = false;                    // BackupOneFile stored the whole file
  void CloseBackupStream();
  void ResetAttributes(const std::vector<bool>& saved);
  void WriteBackupSummary(int insertLine, TDateTime startTime);
};

// A name against a pattern of literal characters, '?' and '*', without case for A..Z, in one
// greedy pass without backtracking (FileSelection.cpp).
bool WildcardMatch(const std::string& Pattern, const std::string& Name);

// One block as one complete zlib stream at Level, in a newly allocated buffer of exactly
// OutBytes bytes that the caller frees with delete[]. Raises EZlibError from the library's
// failures. The backup's own path produces the same bytes without allocating (BlockCoding.cpp).
void CompressBlock(const void* InBuf, int32_t InBytes, int Level, uint8_t*& OutBuf,
                   int32_t& OutBytes);

// The compression layer's exception; not one of the engine's classes, so a run ends on it with
// code 99 and passes it on.
class EZlibError : public Exception {
 public:
  EZlibError(std::string message, int code) : Exception(std::move(message)), Code(code) {}
  int Code;
};
