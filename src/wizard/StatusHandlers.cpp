// The status window's answers to its engine's events: the progress display, the prompts for
// disks and for files that cannot be opened or read, and the carrying of a Cancel into the
// engine's replies.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>
#include <cmath>

#include "engine/FileUtils.h"
#include "platform/app.h"
#include "platform/files.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Pictures.h"
#include "wizard/Status.h"
#include "wizard/Version.h"

void TStatusForm::KestrupStartFileScan(const std::string& DirName, TReaction& Reaction) {
  if (AbortRequested) {
    Reaction = AW_ABORT;
    return;
  }
  SetStatusText("Retrieving file listing...");
  ProgressBar->hide();
  Animate->SetFrames(FindFolderFrames());
  Animate->SetActive(true);
  CurrentDirectoryLabel->setText(ToQ(DirName));
  RepaintNow();
}

void TStatusForm::KestrupScanNextDir(const std::string& DirName, TReaction& Reaction) {
  CurrentDirectoryLabel->setText(ToQ(DirName));
  RepaintPaced();
  if (AbortRequested) Reaction = AW_ABORT;
}

void TStatusForm::KestrupScanNextFile(const std::string& FileName, TReaction& Reaction) {
  CurrentFileLabel->setText(ToQ(FileName));
  RepaintPaced();
  if (AbortRequested) Reaction = AW_ABORT;
}

void TStatusForm::KestrupEndFileScan(const std::string&, TReaction& Reaction) {
  if (AbortRequested) {
    Reaction = AW_ABORT;
    return;
  }
  CurrentDirectoryLabel->clear();
  CurrentFileLabel->clear();
  SetStatusText("Backup in progress...");
  ProgressBar->show();
  Animate->SetFrames(CopyFilesFrames());
  Animate->SetActive(true);
  // The destination's folder chain, where it is missing; one that cannot be made is left for
  // the engine to report when it creates the set.
  if (!Kestrup->BackupToTape && !Kestrup->BackupDestination.empty()) {
    try {
      ForceDirectories(Kestrup->BackupDestination);
    } catch (const Exception&) {
    }
  }
  RepaintNow();
  StartTime = Now();
}

void TStatusForm::KestrupStatistic(const TBackupStatistic& StatData, bool& CancelOperation) {
  if (AbortRequested) CancelOperation = true;
  // Written out at once when a frame has passed since the last figures; otherwise kept, with
  // the time it came at, for the next turn of the message loop or the end of the job.
  pendingStat_ = StatData;
  pendingNow_ = Now();
  statPending_ = true;
  if (PaceNowMs() - lastFigures_ >= FrameMs) ShowPendingStatistic();
}

void TStatusForm::ShowPendingStatistic() {
  if (!statPending_) return;
  statPending_ = false;
  lastFigures_ = PaceNowMs();
  ShowStatistic(pendingStat_, pendingNow_);
}

void TStatusForm::ShowStatistic(const TBackupStatistic& StatData, TDateTime now) {
  const std::string& file = StatData.CurrentFile;
  std::string folder = ExtractFilePath(file);
  CurrentDirectoryLabel->setText(ToQ(folder));
  CurrentFileLabel->setText(ToQ(file.substr(folder.size())));

  // A backup and a verify count what they read, a restore what it has written.
  int64_t processed = RunKind == RK_Restore ? StatData.BytesWritten : StatData.BytesRead;
  BytesProcessedLabel->setText(ToQ(FormatSize(processed)));
  int64_t remaining = StatData.TotalBytes - processed;
  if (remaining < 0 || StatData.Percent == 100) remaining = 0;
  BytesRemainingLabel->setText(ToQ(FormatSize(remaining)));

  TDateTime elapsed = now - StartTime;
  TimeProcessedLabel->setText(ToQ(FormatDateTime("hh:mm:ss", elapsed)));
  TDateTime remainingTime =
      StatData.Percent == 0 ? 1.0 / 24 : (100 - StatData.Percent) * elapsed / StatData.Percent;
  TimeRemainingLabel->setText(ToQ(FormatDateTime("hh:mm:ss", remainingTime)));

  // Any time the clock can tell gives a speed, also a job done within a second, as its log
  // gives one; only when the clock has not moved (to the millisecond it keeps) is there none.
  if (std::llround(elapsed * 86400000.0) >= 1)
    SpeedLabel->setText(ToQ(FormatSize(Round(processed / (elapsed * 1440))) + "/min"));
  else
    SpeedLabel->setText("0/min");

  double ratio = StatData.BytesWritten == 0 ? 0.0 : static_cast<double>(StatData.BytesRead) / StatData.BytesWritten;
  CompressionLabel->setText(ToQ("1:" + Format("%3.1f", {ratio})));

  ProgressBar->setValue(std::clamp(StatData.Percent, 0, 100));
  PercentLabel->setText(ToQ(IntToStr(StatData.Percent) + "%"));

  if (AppMinimized) {
    Application->SetTitle(std::string(VersionTable[viInternalName]) + " - " + IntToStr(StatData.Percent) + "%");
  } else {
    std::string caption = MainCaption();
    if (Application->Title != caption) Application->SetTitle(caption);
  }
}

void TStatusForm::KestrupNextBlock(const std::string&, int Done, int Total) {
  // A file of 2 GiB or more has a negative 32-bit size: both counts go in unsigned and halved,
  // so the bar still runs from empty to full.
  int total = Total;
  int done = Done;
  if (Total < 0) {
    total = static_cast<int>(static_cast<uint32_t>(Total) >> 1);
    done = static_cast<int>(static_cast<uint32_t>(Done) >> 1);
  }
  // A progress bar repaints itself at once when its picture changes, for a run of small files
  // twice a file; the bar is drawn with the rest of the window at the next turn instead.
  FileProgressBar->setUpdatesEnabled(false);
  FileProgressBar->setMaximum(total);
  FileProgressBar->setMinimum(0);
  FileProgressBar->setValue(std::clamp(done, 0, total));
  FileProgressBar->setUpdatesEnabled(true);
  Application->ProcessMessages();
}

void TStatusForm::BringUpForQuestion() {
  ShowPendingStatistic();
  if (isMinimized()) showNormal();
  RepaintNow();
  raise();
  activateWindow();
  QApplication::alert(this);
}

void TStatusForm::KestrupNextDisk(int DiskNo, TReaction& Reaction) {
  DisksLabel->setText(QString::number(DiskNo));
  BringUpForQuestion();
  std::string text =
      std::string("Please insert ") + (Kestrup->BackupToTape ? "tape" : "disk") + " " + IntToStr(DiskNo) + ".";
  // The same disk asked for again: the engine says why, on a line of its own.
  if (!Kestrup->NextDiskReason().empty()) text += "\n" + Kestrup->NextDiskReason();
  if (Application->MessageBox(text, MainCaption(), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) {
    Reaction = AW_ABORT;
    AbortRequested = true;
  }
}

void TStatusForm::KestrupCantOpenFile(const std::string& FileName, TReaction& Reaction) {
  AskFileReaction("Unable to open file,\n" + FileName, Reaction);
}

void TStatusForm::KestrupCantReadFromFile(const std::string& FileName, TReaction& Reaction) {
  AskFileReaction("Unable to read from file,\n" + FileName, Reaction);
}

void TStatusForm::AskFileReaction(const std::string& text, TReaction& Reaction) {
  if (RunKind == RK_Backup && main_->BackupSkipLocksCheck->isChecked()) {
    Reaction = AW_IGNORE;
    return;
  }
  BringUpForQuestion();
  switch (Application->MessageBox(text, MainCaption(), MB_ABORTRETRYIGNORE | MB_ICONINFORMATION)) {
    case IDRETRY: Reaction = AW_RETRY; break;
    case IDIGNORE: Reaction = AW_IGNORE; break;
    default:
      // Abort, and a box that went away without an answer: stop rather than guess.
      Reaction = AW_ABORT;
      AbortRequested = true;
      break;
  }
}
