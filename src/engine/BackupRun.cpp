// The backup job: checks, scan, exclusion, first disk, header and catalogue, every file,
// archive attributes, closing and the summary at the top of the log.
#include <algorithm>
#include <climits>
#include <exception>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/FileUtils.h"
#include "engine/LogFile.h"
#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"
#include "tape/wnaspi32.h"

namespace {

const char* const kScanAbort = "Terminated by user during file scan";

std::string TimeText(TDateTime t) { return FormatDateTime("c", t); }

bool EndsWithSubfolderMark(const std::string& name) {
  return name.size() >= 2 && name[name.size() - 2] == '/' &&
         (name.back() == 'S' || name.back() == 's');
}

}  // namespace

void TKestrum::CloseBackupStream() {
  if (!Stream) return;
  std::unique_ptr<TArchiveStream> stream = std::move(Stream);
  Stream.reset();
  if (BackupToTape && EjectTape && stream->TapeDrive()) stream->TapeDrive()->UnloadTape();
  stream->Close();
}

void TKestrum::ResetAttributes(const std::vector<bool>& saved) {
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
    // attribute stays, so the next incremental backup still picks it up.
    if (!saved[k]) continue;
    int attr = FileGetAttr(entry.FullName);
    if (attr != -1 && (attr & faArchive)) FileSetAttr(entry.FullName, attr & ~faArchive);
  }
}

void TKestrum::WriteBackupSummary(int insertLine, TDateTime startTime) {
  LogFile->BeginInsert(insertLine);
  if (BackupToTape)
    WriteLogLine("Start backup to tape at " + TimeText(startTime));
  else
    WriteLogLine("Start backup to " + AddBackslash(BackupDestination) + ArchiveBaseName + " at " +
                 TimeText(startTime));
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
  if (ErrorCount > 0)
    WriteLogLine("Errors during backup: " + std::to_string(ErrorCount));
  else
    WriteLogLine("No Errors during backup");
  if (WarningCount > 0) WriteLogLine("Warnings during backup: " + std::to_string(WarningCount));
  if (BackupMode != BM_Full)
    WriteLogLine("Found " + std::to_string(Statistic.FilesDone + UnchangedCount) +
                 " files for backup. " + std::to_string(UnchangedCount) +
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
  uint32_t elapsed = GetTickCount() - RunStartTick;
  int64_t speed = elapsed == 0 ? 0 : Round(static_cast<double>(Statistic.BytesRead) * 60000.0 / elapsed);
  speed = std::clamp<int64_t>(speed, INT32_MIN, INT32_MAX);
  WriteLogLine("Backed up at " + FormatSize(static_cast<int32_t>(speed)) + " per Minute");
}

int TKestrum::ExecuteBackup() {
  PrepareCipher();
  ErrorCount = 0;
  WarningCount = 0;
  const int insertLine = OpenRunLog();

  int result = RC_Success;
  std::exception_ptr passOn;
  try {
    if (EncryptData && EncryptKey.empty()) throw EKS_ParameterError("No encryption key given");
    if (IncludeNames.Count() == 0) throw EKS_ParameterError("No files to backup");
    if (SpanDisks && ArchiveBaseName.find('.') != std::string::npos)
      throw EKS_ParameterError("In multi disk spanning mode no extension must be given");
    if (VerifyDuringBackup && BackupToTape)
      throw EKS_ParameterError("Can\xB4t verify tape backups during tape writes");
    if (EncryptData && EncryptKey.size() < 8) throw EKS_WrongPassword("Password too short");
    if (EncryptData && EncryptKey.size() > 65)
      throw EKS_WrongPassword("Password provided incorrect or too short");

    // A run that writes no archive has no header time of its own; its summary shows when the
    // run began.
    const TDateTime runBegin = Now();
    Statistic.Percent = 0;
    Statistic.TotalBytes = 0;
    Statistic.BytesRead = 0;
    Statistic.BytesWritten = 0;
    Statistic.BytesVerified = 0;
    Statistic.FilesDone = 0;
    UnchangedCount = 0;

    if (OnStartFileScan) {
      TReaction reply = AW_IGNORE;
      OnStartFileScan("", reply);
      if (reply == AW_ABORT) throw EKS_UserAbortion(kScanAbort);
    }
    Catalog.clear();

    for (int i = 0; i < IncludeNames.Count(); ++i) {
      std::string name = IncludeNames[i];
      if (name.empty()) continue;
      bool subfolders = RecurseSubDir;
      if (EndsWithSubfolderMark(name)) {
        name.resize(name.size() - 2);
        subfolders = true;
      }
      int n = ScanFiles(name, subfolders);
      if (n == 0 && BackupMode == BM_Full && LogFileMode != LFM_NoLog) {
        ++WarningCount;
        if (OnWarning) {
          TReaction reply = AW_IGNORE;
          OnWarning(WT_NotFound, name, reply);
          if (reply == AW_ABORT) throw EKS_UserAbortion(kScanAbort);
        }
        WriteLogLine("WARNING :" + name + " was not found");
      }
    }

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
      Catalog.erase(std::remove_if(Catalog.begin(), Catalog.end(),
                                   [&](const std::unique_ptr<TCatalogEntry>& e) {
                                     return MatchesPattern(name, e->FullName, subfolders);
                                   }),
                    Catalog.end());
    }

    for (const auto& e : Catalog) AddWrapped(Statistic.TotalBytes, e->Size);

    if (OnEndFileScan) {
      TReaction reply = AW_IGNORE;
      OnEndFileScan("", reply);
      if (reply == AW_ABORT) throw EKS_UserAbortion("Terminated by user by end of file scan");
    }

    bool wroteHeader = false;
    if (!Catalog.empty()) {
      if (SpanDisks && AskForFirstDisk) {
        if (AskForNextDisk(1) == AW_ABORT) throw EKS_UserAbortion("Terminated by user during disk change");
      }
      Stream = std::make_unique<TArchiveStream>(this, AddBackslash(BackupDestination) + ArchiveBaseName, true);
      try {
        WriteArchiveHeader();
        wroteHeader = true;
        WriteCatalog(*Stream);
        std::vector<bool> saved(Catalog.size(), false);
        for (size_t j = 0; j < Catalog.size(); ++j) {
          BackupOneFile(static_cast<int>(j));
          saved[j] = lastFileSaved_;
          Statistic.CurrentFile = Catalog[j]->FullName;
          Statistic.CurrentFileSize = Catalog[j]->Size;
          bool cancel = false;
          if (RunInBackground) Application->ProcessMessages();
          if (OnStatistic) {
            TBackupStatistic copy = Statistic;
            OnStatistic(copy, cancel);
          }
          if (cancel) throw EKS_UserAbortion("User aborted backup operation");
        }
        if (!KeepArchiveFlags && (BackupMode == BM_Full || BackupMode == BM_Incremental))
          ResetAttributes(saved);
      } catch (...) {
        // The closing runs on every way out; a failure of its own replaces the first one.
        CloseBackupStream();
        throw;
      }
      CloseBackupStream();
    }

    if (LogFileMode != LFM_NoLog) WriteBackupSummary(insertLine, wroteHeader ? RunStartTime : runBegin);
  } catch (const std::exception& e) {
    int code = EngineExceptionCode(e);
    switch (code) {
      case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
      case 12: case 13: case 14: case 98:
        result = code;
        break;
      default:
        result = RC_OtherError;
        passOn = std::current_exception();
        break;
    }
  } catch (...) {
    result = RC_OtherError;
    passOn = std::current_exception();
  }
  if (result != RC_Success) WriteLogLine("Backup aborted due to " + ErrorText(result));
  CloseRunLog();
  if (passOn) std::rethrow_exception(passOn);
  return result;
}
