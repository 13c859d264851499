// The backup job: checks, scan, exclusion, first disk, header and catalogue, every file,
// archive attributes, closing and the summary at the top of the log.
#include <algorithm>
#include <exception>
#include <optional>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/BlockPool.h"
#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"
#include "engine/LogFile.h"
#include "engine/SmallFileSource.h"
#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"

namespace {

std::string TimeText(TDateTime t) { return FormatDateTime("c", t); }

bool EndsWithSubfolderMark(const std::string& name) {
  return name.size() >= 2 && name[name.size() - 2] == '/' &&
         (name.back() == 'S' || name.back() == 's');
}

}  // namespace

void TKestrum::ResetAttributes(const std::vector<std::optional<TFileStamp>>& SavedAsRead) {
  bool cancel = false;
  const int count = static_cast<int>(Catalog.size());
  for (int k = 0; k < count; ++k) {
    const TCatalogEntry& entry = *Catalog[k];
    if (OnResetAttributes && k % 500 == 0) {
      Statistic.Percent = static_cast<int32_t>(Round((k + 1) * 100.0 / count));
      Statistic.FilesDone = k;
      Statistic.CurrentFile = entry.FullName;
      TBackupStatistic copy = Statistic;
      OnResetAttributes(copy, cancel);
      if (cancel) throw EKS_UserAbortion("User cancelled during resetting files attributes");
      if (RunInBackground) Application->ProcessMessages();
    }
    // A file that was skipped after an open or read error is not in the set: its archive
    // attribute stays, so the next incremental backup still picks it up. So does one changed
    // since the set took its bytes.
    if (!SavedAsRead[k]) continue;
    ClearArchiveAttributeAsRead(entry.FullName, *SavedAsRead[k]);
  }
}

void TKestrum::WriteBackupSummary(int InsertLine, TDateTime StartTime) {
  run_->LogFile->BeginInsert(InsertLine);
  if (BackupToTape)
    WriteLogLine("Start backup to tape at " + TimeText(StartTime));
  else
    WriteLogLine("Start backup to " + AddBackslash(BackupDestination) + ArchiveBaseName + " at " +
                 TimeText(StartTime));
  switch (BackupMode) {
    case BM_Full: WriteLogLine("Full backup performed"); break;
    case BM_Incremental: WriteLogLine("Incremental backup performed"); break;
    case BM_Differential: WriteLogLine("Differential backup performed"); break;
    case BM_Special:
      WriteLogLine("Special backup (files newer than " + TimeText(SpecialBackupDate) + ")");
      break;
  }
  if (VerifyDuringBackup) WriteLogLine("Verifying files during backup");
  WriteLogLine("Backup ended at " + TimeText(Now()));
  if (run_->ErrorCount > 0)
    WriteLogLine("Errors during backup: " + std::to_string(run_->ErrorCount));
  else
    WriteLogLine("No Errors during backup");
  if (run_->WarningCount > 0) WriteLogLine("Warnings during backup: " + std::to_string(run_->WarningCount));
  if (BackupMode != BM_Full)
    WriteLogLine("Found " + std::to_string(Statistic.FilesDone + run_->UnchangedCount) +
                 " files for backup. " + std::to_string(run_->UnchangedCount) +
                 " files were unchanged and remained unsaved");
  else
    WriteLogLine("Backed up " + std::to_string(Statistic.FilesDone) + " files");
  WriteLogLine(FormatSize(Statistic.BytesRead) + " read");
  WriteLogLine(FormatSize(Statistic.BytesWritten) + " written");
  if (CompressData == CDM_NoCompression || Statistic.BytesRead == 0 || Statistic.BytesWritten == 0)
    WriteLogLine("No compression");
  else if (Statistic.BytesWritten >= Statistic.BytesRead)
    WriteLogLine("Compression : 1:1 (no compression)");
  else
    WriteLogLine("Compression : 1:" +
                 Format("%4.1f", {static_cast<double>(Statistic.BytesRead) / Statistic.BytesWritten}));
  uint32_t elapsed = GetTickCount() - run_->RunStartTick;
  const int64_t speed = elapsed == 0 ? 0 : Round(static_cast<double>(Statistic.BytesRead) * 60000.0 / elapsed);
  WriteLogLine("Backed up at " + FormatSize(speed) + " per Minute");
}

void TKestrum::WriteArchiveHeader() {
  TArchiveHeader h;
  h.Compressed = CompressData != CDM_NoCompression ? 1 : 0;
  h.Encrypted = EncryptData ? 1 : 0;
  h.Spanned = SpanDisks ? 1 : 0;
  h.Comment = Comment;
  ::WriteArchiveHeader(*run_->Stream, h);
  run_->RunStartTick = GetTickCount();
  run_->RunStartTime = Now();
  if (VerifyDuringBackup) Statistic.BytesVerified += HeaderSize;
}

int32_t TKestrum::BackupErrorCount() const { return run_->ErrorCount; }

int TKestrum::ExecuteBackup() {
  PrepareCipher();
  run_->ErrorCount = 0;
  run_->WarningCount = 0;
  const int insertLine = OpenRunLog();

  const int result = RunJob(JobBackup, [&] {
    if (EncryptData && EncryptKey.empty()) throw EKS_ParameterError("No encryption key given");
    if (IncludeNames.Count() == 0) throw EKS_ParameterError("No files to backup");
    if (SpanDisks && ArchiveBaseName.find('.') != std::string::npos)
      throw EKS_ParameterError("In multi disk spanning mode no extension must be given");
    if (VerifyDuringBackup && BackupToTape)
      // The acute accent in "Can´t" is the program's own text: keep it.
      throw EKS_ParameterError("Can\xB4t verify tape backups during tape writes");
    if (EncryptData && EncryptKey.size() < 8) throw EKS_WrongPassword("Password too short");
    if (EncryptData && EncryptKey.size() > 65)
      throw EKS_WrongPassword("Password provided incorrect or too short");
    // A kernel file system (/dev, /proc, /sys and their kind) shows the system's state and its
    // devices as files: a destination there is refused before anything is erased or created.
    if (!BackupToTape) {
      const std::string folder = ExtractFileDir(AddBackslash(BackupDestination) + ArchiveBaseName);
      const std::string kernel = folder.empty() ? std::string() : KernelFileSystemOfFolder(folder);
      if (!kernel.empty()) {
        std::string shown = ExpandFileName(folder);
        std::replace(shown.begin(), shown.end(), '/', '\\');
        WriteLogLine("Destination " + AddBackslash(shown) + " lies on the kernel file system " + kernel +
                     ": no backup is written there");
        throw EKS_CreateStreamError("Backup file could not be created/accessed");
      }
    }

    // A run that writes no archive has no header time of its own; its summary shows when the
    // run began.
    const TDateTime runBegin = Now();
    ResetStatistic(true);
    run_->UnchangedCount = 0;

    if (OnStartFileScan) {
      TReaction reply = AW_IGNORE;
      OnStartFileScan("", reply);
      if (reply == AW_ABORT) throw EKS_UserAbortion(kScanAbort);
    }
    Catalog.clear();
    run_->NotChecksummed.clear();
    // A destination inside the tree: the file the first volume will be made over (an earlier
    // set of that name) is passed over, so the run never reads its own set as it grows.
    run_->FirstVolumeBefore.reset();
    TFileStamp firstVolume;
    if (!BackupToTape &&
        GetFileStampByName(FirstVolumeName(AddBackslash(BackupDestination) + ArchiveBaseName, SpanDisks), firstVolume))
      run_->FirstVolumeBefore = firstVolume;
    // Small files' bytes, as the scan reads them, for this run alone; with more than one
    // thread, read ahead of the scan and of their turns on as many threads as code blocks.
    const int threads = CodingThreads > 0 ? CodingThreads : TBlockPool::DefaultThreads();
    TSmallFileSource& smallFiles = run_->Scope.SmallFiles();
    smallFiles.Start(run_->KeptBudget, threads - 1, [this](const TFileStamp& s) { return run_->IsVolumeOfTheRun(s); });

    // Below each include folder the scan and the data pass reach folders and files from the
    // folder's handle, through no link, for the whole run.
    TReadBelowScope readBelow;
    // Include names: a trailing "/S" asks for subfolders and goes; the blank before it stays.
    for (int i = 0; i < IncludeNames.Count(); ++i) {
      std::string name = IncludeNames[i];
      if (name.empty()) continue;
      bool subfolders = RecurseSubDir;
      if (EndsWithSubfolderMark(name)) {
        name.resize(name.size() - 2);
        subfolders = true;
      }
      if (const size_t cut = name.find_last_of("\\/:"); cut != std::string::npos) ReadBelow(name.substr(0, cut + 1));
      int n = ScanFiles(name, subfolders);
      if (n == 0 && BackupMode == BM_Full && LogFileMode != LFM_NoLog) {
        ++run_->WarningCount;
        if (OnWarning) {
          TReaction reply = AW_IGNORE;
          OnWarning(WT_NotFound, name, reply);
          if (reply == AW_ABORT) throw EKS_UserAbortion(kScanAbort);
        }
        WriteLogLine("WARNING :" + name + " was not found");
      }
    }

    // Exclude names: a "/S" anywhere cuts the name before it and asks for subfolders.
    for (int i = 0; i < ExcludeNames.Count(); ++i) {
      std::string name = ExcludeNames[i];
      if (name.empty()) continue;
      bool subfolders = RecurseSubDir;
      size_t mark = AnsiUpperCase(name).find("/S");
      if (mark != std::string::npos) {
        name = LeftPart(name, static_cast<int>(mark));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        subfolders = true;
      }
      // Stable, as remove_if; the scan's kept bytes follow their entries.
      size_t left = 0;
      for (size_t k = 0; k < Catalog.size(); ++k) {
        if (MatchesPattern(name, Catalog[k]->FullName, subfolders)) continue;
        if (left != k) {
          Catalog[left] = std::move(Catalog[k]);
          smallFiles.Moved(k, left);
        }
        ++left;
      }
      Catalog.resize(left);
      smallFiles.Resize(left);
    }

    for (const auto& e : Catalog) Statistic.TotalBytes += WholeSize(*e);

    if (OnEndFileScan) {
      TReaction reply = AW_IGNORE;
      OnEndFileScan("", reply);
      if (reply == AW_ABORT) throw EKS_UserAbortion("Terminated by user by end of file scan");
    }

    // A handler that changed the catalogue leaves nothing to match the kept bytes with.
    smallFiles.ScanEnded(Catalog.size());

    // Nothing found: no disk is asked for, no archive written, no attribute touched.
    bool wroteHeader = false;
    // Per entry, the stamp of its file as the set took it whole.
    std::vector<std::optional<TFileStamp>> savedAsRead;
    if (!Catalog.empty()) {
      if (SpanDisks && AskForFirstDisk) {
        if (AskForNextDisk(1) == AW_ABORT) throw EKS_UserAbortion(kDiskChangeAbort);
      }
      WithArchiveStream(true, true, [&] {
        WriteArchiveHeader();
        wroteHeader = true;
        WriteCatalog(*run_->Stream, Catalog);
        savedAsRead.assign(Catalog.size(), std::nullopt);
        smallFiles.BeginTurns(Catalog);
        for (size_t j = 0; j < Catalog.size(); ++j) {
          BackupOneFile(static_cast<int>(j));
          if (run_->LastFileSaved) savedAsRead[j] = run_->LastFileReadAs;
          ReportStatistic(*Catalog[j], WholeSize(*Catalog[j]), "User aborted backup operation");
        }
      });
      // Only a set whose last volume closed without error holds its files: marks follow it.
      if (!KeepArchiveFlags && (BackupMode == BM_Full || BackupMode == BM_Incremental))
        ResetAttributes(savedAsRead);
    }

    if (LogFileMode != LFM_NoLog)
      WriteBackupSummary(insertLine, wroteHeader ? run_->RunStartTime : runBegin);
  });

  run_->FirstVolumeBefore.reset();  // of this run alone
  if (result != RC_Success) WriteLogLine("Backup aborted due to " + ErrorText(result));
  CloseRunLog();
  return result;
}
