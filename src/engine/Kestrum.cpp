// TKestrum's life, its texts, its disk prompts and the skeleton every job shares: the cipher and
// log set-up, the one table of which exception ends which job with which code, the stream's
// open/close, the statistics' reset and the per-file report.
#include "engine/kestrum.h"

#include <string.h>  // explicit_bzero

#include <typeinfo>

#include "cipher/Blowunit.h"
#include "engine/ArchiveStream.h"
#include "engine/BlockCoder.h"
#include "engine/BlockPool.h"
#include "engine/Extraction.h"
#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"
#include "engine/LogFile.h"
#include "platform/app.h"
#include "platform/files.h"
#include "tape/wnaspi32.h"

TKestrumRun::TKestrumRun() : Cipher(std::make_unique<TBlowFish>()) {}
TKestrumRun::~TKestrumRun() = default;

TKestrumRun& RunStateOf(TKestrum& Engine) { return *Engine.run_; }

TKestrum::TKestrum() : run_(std::make_unique<TKestrumRun>()) {
  Messages.Add(kDiskPromptFormat);
  PrepareCipher();
  run_->Cipher->Key.clear();
}

TKestrum::~TKestrum() = default;

std::string TKestrum::ErrorText(int Code) {
  switch (Code) {
    case 1: return "Error due to illegal values of parameters";
    case 2: return "Error due to a full disk";
    case 3: return "Internal error compressing the data";
    case 4: return "Error due to a file which was held open by another process";
    case 5: return "Error during read of a file";
    case 6: return "Error during writing data to the backup archive";
    case 7: return "Error creating the backup archive";
    case 8: return "Error because backup archive contained no valid header and is probably no or a damaged archive";
    case 9: return "Error during read of a backup archive";
    case 10: return "Error using the tape device";
    case 11: return "Error during creation of a temporary file";
    case 12: return "Cancelled by user";
    case 13: return "Failed to detect first medium";
    case 14: return "Password provided incorrect or too short";
    case 98: return "Error during verification of files";
    case 99: return "Other error with no specific reason";
    default: return "Other error (Error code " + std::to_string(Code) + ")";
  }
}

void TKestrum::WriteLogLine(const std::string& Text) {
  if (LogFileMode == LFM_NoLog || !run_->LogFile) return;
  // A name may hold control characters: masked, a line break in one cannot start a line.
  run_->LogFile->WriteLine(LogLineText(Text));
}

// ---------------------------------------------------------------------------------------------
// Disk prompts

const std::string& TKestrum::NextDiskReason() const { return run_->NextDiskReason; }

namespace {

// The reason belongs to one prompt: it goes when the prompt returns, on every way out.
class TReasonForOnePrompt {
 public:
  explicit TReasonForOnePrompt(std::string& reason) : reason_(reason) {}
  ~TReasonForOnePrompt() { reason_.clear(); }
  TReasonForOnePrompt(const TReasonForOnePrompt&) = delete;
  TReasonForOnePrompt& operator=(const TReasonForOnePrompt&) = delete;

 private:
  std::string& reason_;
};

}  // namespace

TReaction TKestrum::AskForNextDisk(int DiskNo) {
  TReasonForOnePrompt once(run_->NextDiskReason);
  TReaction reply = AW_IGNORE;
  if (OnNextDisk) {
    OnNextDisk(DiskNo, reply);
    return reply;
  }
  if (Messages.Count() == 0) throw Exception("List index out of bounds (0)");
  // Without a user interface nobody can change the medium, and asking again would go on for
  // ever: the prompt ends the job as an Abort would.
  if (!Application->CanAsk()) return AW_ABORT;
  std::string text = Format(Messages[0], {static_cast<int64_t>(DiskNo), BackupDestination});
  if (!run_->NextDiskReason.empty()) text += "\n" + run_->NextDiskReason;
  int answer = MessageDlg(text, mtInformation, Buttons({mbOK, mbAbort}), 0);
  if (answer == mrAbort) reply = AW_ABORT;
  return reply;
}

void TKestrum::WaitForFirstDisk() {
  std::string name = AddBackslash(BackupDestination) + ExtractFileName(ArchiveBaseName) + ".001";
  for (;;) {
    if (FileExists(name)) return;
    // The acute accent in "Couldn´t" is the program's own text: keep it.
    if (AskForNextDisk(1) != AW_IGNORE) throw EKS_WrongMedium("Couldn\xB4t detect first medium");
  }
}

std::unique_ptr<TArchiveStream> OpenArchiveStream(TKestrum& Engine, const std::string& Path,
                                                  bool Writing) {
  TArchiveStreamOptions options;
  options.Tape = Engine.BackupToTape;
  options.SpanDisks = Engine.SpanDisks;
  options.EraseTargetDir = Engine.EraseTargetDir;
  options.HandleFileReadError = Engine.HandleFileReadError;
  auto stream = std::make_unique<TArchiveStream>(
      Path, Writing, options, [&Engine](int DiskNo) { return Engine.AskForNextDisk(DiskNo); },
      TStreamCounters{&Engine.Statistic.BytesWritten, &Engine.Statistic.BytesRead});
  // A disk asked for again says why, in the log and to the prompt that follows.
  stream->OnVolumeOfTheSetInDrive = [&Engine](const std::string& VolumeName) {
    std::string reason = "The disk in the drive holds " + VolumeName + " of this backup and is left as it is";
    Engine.WriteLogLine(reason);
    RunStateOf(Engine).NextDiskReason = std::move(reason);
  };
  return stream;
}

// ---------------------------------------------------------------------------------------------
// The skeleton of a job

void TKestrumRun::PrepareCipher(const std::string& Key) {
  Cipher->InputType = SourceByteArray;
  Cipher->InputBuffer = WorkBuffer;
  Cipher->OutputBuffer = CipherBuffer;
  Cipher->Key = Key;
  Cipher->CipherMode = ECBMode;
}

void TKestrum::PrepareCipher() { run_->PrepareCipher(EncryptKey); }

int TKestrum::OpenRunLog() {
  run_->LogFile.reset();
  if (LogFileMode == LFM_NoLog) return 0;
  auto log = std::make_unique<TLogFile>(LogFileName);
  int insertLine = 0;
  if (LogFileMode == LFM_CreateNew) {
    log->OpenNew();
  } else {
    // The summary goes after the lines of earlier runs and ahead of this run's own:
    // BeginInsert(n) keeps n - 1 lines.
    if (FileExists(LogFileName)) insertLine = CountLines(LogFileName) + 1;
    log->OpenAppend();
  }
  run_->LogFile = std::move(log);
  return insertLine;
}

void TKestrum::CloseRunLog() {
  if (!run_->LogFile) return;
  std::unique_ptr<TLogFile> log = std::move(run_->LogFile);
  log->Destroy();
}

namespace {

// Which engine classes each job turns into its result code; everything else it passes on.
// Rows follow the classes' codes; the columns are backup, restore, verify, catalogue read.
struct TMappedClass {
  const std::type_info& type;
  int code;
  bool byJob[4];
};

const TMappedClass kMappedClasses[] = {
    {typeid(EKS_ParameterError), RC_ParameterError, {true, true, true, true}},
    {typeid(EKS_DiskFullError), RC_DiskFullError, {true, true, true, true}},
    {typeid(EKS_ZipError), RC_ZipError, {true, true, true, true}},
    {typeid(EKS_FileOpenError), RC_FileOpenError, {true, true, true, true}},
    {typeid(EKS_FileReadError), RC_FileReadError, {true, true, true, true}},
    {typeid(EKS_BackupWriteError), RC_BackupWriteError, {true, true, true, true}},
    {typeid(EKS_CreateStreamError), RC_CreateStreamError, {true, true, true, true}},
    {typeid(EKS_NoProperBackup), RC_NoProperBackup, {true, true, true, true}},
    {typeid(EKS_BackupReadError), RC_BackupReadError, {true, true, true, true}},
    {typeid(EKS_TapeError), RC_TapeError, {true, true, true, true}},
    {typeid(EKS_FileWriteError), RC_FileWriteError, {false, true, true, false}},
    {typeid(EKS_UserAbortion), RC_UserAbortion, {true, true, true, false}},
    {typeid(EKS_WrongMedium), RC_WrongMedium, {true, true, true, false}},
    {typeid(EKS_WrongPassword), RC_WrongPassword, {true, true, true, false}},
    {typeid(EKS_VerificationFailed), RC_VerificationFailed, {true, false, false, false}},
};

}  // namespace

int EngineExceptionCode(const std::exception& e) {
  for (const TMappedClass& row : kMappedClasses)
    if (typeid(e) == row.type) return row.code;
  return -1;
}

int TKestrum::RunJob(TJob Job, const std::function<void()>& Body) {
  auto mapped = [Job](const std::exception& e) {
    for (const TMappedClass& row : kMappedClasses)
      if (typeid(e) == row.type) return row.byJob[Job] ? row.code : -1;
    return -1;
  };
  // A job that passes an exception on records code 99 in its log first. Should the log fail
  // too, its failure is dropped: the caller sees the exception that ended the job.
  auto endLogWithOtherError = [this, Job] {
    if (Job == JobCatalog) return;
    try {
      WriteLogLine((Job == JobBackup ? "Backup aborted due to " : "") + ErrorText(RC_OtherError));
      CloseRunLog();
    } catch (...) {
      run_->LogFile.reset();
    }
  };
  try {
    TFileBatchScope batch;  // a run looks at many names in few folders
    TRunScope::TJob job(run_->Scope);
    Body();
  } catch (const std::exception& e) {
    const int code = mapped(e);
    if (code >= 0) return code;
    endLogWithOtherError();
    throw;
  } catch (...) {
    endLogWithOtherError();
    throw;
  }
  return RC_Success;
}

void TKestrum::WithArchiveStream(bool Writing, bool Eject, const std::function<void()>& Body) {
  run_->Stream = OpenArchiveStream(*this, AddBackslash(BackupDestination) + ArchiveBaseName, Writing);
  // The closing runs on every way out: the tape is unloaded first when asked, then the last
  // block is written and the volume closed. A failure of the closing replaces the first one.
  auto close = [this, Eject] {
    std::unique_ptr<TArchiveStream> stream = std::move(run_->Stream);
    if (Eject && BackupToTape && EjectTape && stream->TapeDrive()) stream->TapeDrive()->UnloadTape();
    stream->Close();
  };
  try {
    Body();
  } catch (...) {
    close();
    throw;
  }
  close();
}

void TKestrum::ResetStatistic(bool AlsoVerified) {
  Statistic.Percent = 0;
  Statistic.TotalBytes = 0;
  Statistic.BytesRead = 0;
  Statistic.BytesWritten = 0;
  if (AlsoVerified) Statistic.BytesVerified = 0;
  Statistic.FilesDone = 0;
}

// Handled: the entry's bytes as HandledSize gives them. A file of 4 GiB or more that the
// catalogue shows only by its low 32 bits is larger than the total counted it: the total grows
// by the difference, so the percentage stays within 0..100 and never falls.
void TKestrum::CountEntryDone(const TCatalogEntry& Entry, int64_t Handled, int32_t EntryCount) {
  const int64_t counted = WholeSize(Entry);
  if (Handled > counted) Statistic.TotalBytes += Handled - counted;
  Statistic.BytesWritten += Handled;
  Statistic.FilesDone += 1;
  if (Statistic.TotalBytes != 0)
    Statistic.Percent = static_cast<int32_t>(
        Round(static_cast<double>(Statistic.BytesWritten) * 100.0 / Statistic.TotalBytes));
  else  // only empty files: progress by count
    Statistic.Percent = static_cast<int32_t>(
        Round(static_cast<double>(Statistic.FilesDone) * 100.0 / static_cast<double>(EntryCount)));
}

void TKestrum::ReportStatistic(const TCatalogEntry& Entry, int64_t Size, const char* CancelText) {
  Statistic.CurrentFile = Entry.FullName;
  Statistic.CurrentFileSize = Size;
  if (RunInBackground) Application->ProcessMessages();
  if (OnStatistic) {
    bool cancel = false;
    TBackupStatistic copy = Statistic;
    OnStatistic(copy, cancel);
    if (cancel) throw EKS_UserAbortion(CancelText);
  }
}
