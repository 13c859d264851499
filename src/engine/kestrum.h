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
#include <optional>
#include <string>
#include <vector>

#include "engine/KestrumTypes.h"
#include "platform/sysutils.h"

class TArchiveStream;
struct TKestrumRun;
class TBlockPool;
struct TFileStamp;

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
  int ExtendedErrorCode() const { return 0; }  // nothing assigns it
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

  // Threads that code blocks (compress and encipher, decipher and inflate): 0 for one per core
  // of the machine, 1 for the caller's thread alone. Not a published property: any count gives
  // the same set, the same files and the same events; the benchmark sets it.
  int CodingThreads = 0;

  // ----- Operations. Each returns a result code (RC_...) or passes an exception on.
  int ExecuteBackup();       // BackupRun.cpp
  int ExecuteRestore();      // RestoreRun.cpp
  int ExecuteVerify();       // VerifyRun.cpp
  int ReadArchiveCatalog();  // CatalogRead.cpp

  // The engine's text for a result code; never fails.
  static std::string ErrorText(int Code);
  // One line to the run's log; nothing when the run writes no log.
  void WriteLogLine(const std::string& Text);

  // ----- What the last run leaves behind.
  // The entries of the last scan or catalogue read, in stored order (the wizard's restore tree).
  TCatalogList Catalog;
  // The progress record handed to OnStatistic and OnResetAttributes, with its last values.
  TBackupStatistic Statistic;
  // The last backup's errors (files and folders it left out, stopped on, or saved changed or
  // without their checksums), the count its log's summary gives; kept until the next backup
  // starts (BackupRun.cpp).
  int32_t BackupErrorCount() const;
  // The last restore's selected files that it did not restore, each with its error line in the
  // log; of those, the files whose extracted bytes failed the length or checksum check; the
  // files it restored that hold bytes (an empty file's checksum passes under any password); and
  // whether its set is encrypted. Kept until the next restore starts (RestoreRun.cpp).
  int32_t RestoreErrorCount() const;
  int32_t RestoreChecksumErrorCount() const;
  int32_t RestoredWithContentCount() const;
  bool RestoreSetEncrypted() const;
  // Whether the last restore or verify ended (with result 1) right after the header because
  // its set is encrypted and no password was given (Extraction.cpp).
  bool PasswordMissing() const;
  // Whether the last restore or verify stopped because a block of its encrypted set would not
  // inflate (code 3, or the compression library's exception passed on): what a wrong password
  // gives on a compressed set, unless the set is damaged (Extraction.cpp).
  bool InflateFailedEncrypted() const;

  // ----- Services the runs share, callable on their own.
  // Asks for volume DiskNo through OnNextDisk or the built-in prompt. The built-in prompt shows
  // NextDiskReason() under its text when there is one.
  TReaction AskForNextDisk(int DiskNo);
  // While a disk is asked for again because the disk in the drive holds a volume of the backup
  // being written: one line that names that volume and says that the disk is left as it is (the
  // run's log has it too). Empty at every other prompt, and once the prompt has returned.
  const std::string& NextDiskReason() const;
  // Returns once the first volume of a spanned set on disk is there; raises EKS_WrongMedium.
  void WaitForFirstDisk();
  // Appends the files of one include name to Catalog; returns how many (FileSelection.cpp).
  int ScanFiles(const std::string& Path, bool Recurse);
  // Whether Name (a stored path) falls under Pattern; reads no engine state.
  bool MatchesPattern(const std::string& Pattern, const std::string& Name, bool Recurse) const;
  // Reads one entry's block sequence from Stream and writes it to TargetName, or only passes
  // over it when TargetName is empty. Encrypted is the set header's flag. The file is written
  // beside the target and put in its place once the sequence is read to its closing header,
  // whatever its length and checksum: neither is compared with Entry's here (the restore run
  // compares both before it commits a file). A failure while reading or writing leaves
  // TargetName as it was (Extraction.cpp).
  void ExtractFile(TCatalogEntry Entry, TArchiveStream& Stream, const std::string& TargetName,
                   bool Encrypted);
  // 0 equal, 1 first cannot be opened, 2 second cannot be opened, 3 differ, 4 read counts differ.
  // Both files are opened for reading (a read-only file that matches is a match).
  int CompareFiles(const std::string& FirstPath, const std::string& SecondPath);
  std::string GetTempDirectory();

 private:
  // Buffers, cipher, stream, log and counters of the run in hand (engine/KestrumRun.h).
  std::unique_ptr<TKestrumRun> run_;
  friend TKestrumRun& RunStateOf(TKestrum& Engine);

  // The skeleton every job shares (Kestrum.cpp).
  enum TJob { JobBackup, JobRestore, JobVerify, JobCatalog };
  void PrepareCipher();
  int OpenRunLog();
  void CloseRunLog();
  int RunJob(TJob Job, const std::function<void()>& Body);
  void WithArchiveStream(bool Writing, bool Eject, const std::function<void()>& Body);
  void ResetStatistic(bool AlsoVerified);
  void CountEntryDone(const TCatalogEntry& Entry, int64_t Handled, int32_t EntryCount);
  void ReportStatistic(const TCatalogEntry& Entry, int64_t Size, const char* CancelText);
  // The steps of the runs, in the files named.
  void WriteArchiveHeader();                         // BackupRun.cpp
  void BackupOneFile(int Index);                     // FileBackup.cpp
  // Per entry, the stamp its file had when the set took its bytes; none where the set does not
  // hold the file whole.
  void ResetAttributes(const std::vector<std::optional<TFileStamp>>& SavedAsRead);
  void WriteBackupSummary(int InsertLine, TDateTime StartTime);
  void RestoreEntries();                             // RestoreRun.cpp
  void VerifyEntries(int32_t Counts[4]);             // VerifyRun.cpp
};

// A name against a pattern of literal characters, '?' and '*', without case for A..Z, in one
// greedy pass without backtracking (FileSelection.cpp).
bool WildcardMatch(const std::string& Pattern, const std::string& Name);

// One block as one complete zlib stream at Level, in a newly allocated buffer of exactly
// OutBytes bytes that the caller frees with delete[]. Raises EZlibError from the library's
// failures. It runs the backup's own coder, TBlockCompressor, with room for any output
// (BlockCoding.cpp).
void CompressBlock(const void* InBuf, int32_t InBytes, int Level, uint8_t*& OutBuf,
                   int32_t& OutBytes);
