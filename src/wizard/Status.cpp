#include "wizard/Status.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <chrono>
#include <cmath>
#include <string>

#include "platform/app.h"
#include "platform/files.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Pictures.h"
#include "wizard/ViewLog.h"

std::string ResultText(int Code) {
  switch (Code) {
    case 1: return "Error due to illegal values of parameters.";
    case 2: return "Error due to a full disk.";
    case 3: return "Internal error compressing the data.";
    case 4: return "Error due to a file which was held open by another process.";
    case 5: return "Error during read of a file.";
    case 6: return "Error during writing data to the backup archive.";
    case 7: return "Error creating the backup archive.";
    case 8: return "Error because backup archive contained no valid header and is probably no or a damaged archive.";
    case 9: return "Error during read of a backup archive.";
    case 10: return "Error using the tape device.";
    case 11: return "Error during creation of a temporary file.";
    case 12: return "Cancelled by user.";
    case 13: return "Failed to detect first medium.";
    case 14: return "Password used must be at least 8 characters long";
    case 98: return "Error during verification of files.";
    case 99: return "Other error with no specific reason.";
    default: return "Other error (Error code " + IntToStr(Code) + ").";
  }
}

namespace {

std::function<int64_t()>& PaceClock() {
  static std::function<int64_t()> clock;
  return clock;
}

// The engine's one prompt line that the window stores with its instance.
const char* const kDiskPrompt = kDiskPromptFormat;

// Where an encrypted set's bytes came out as nothing it saved, the likeliest cause.
const char* const kPasswordMayBeWrong = "the password may be wrong.";

QLabel* MakeLabel(QWidget* parent, const char* name, QRect bounds, const char* text, Qt::Alignment align) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(name);
  label->setGeometry(bounds);
  label->setAlignment(align | Qt::AlignTop);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* Heading(QWidget* parent, const char* name, QRect bounds, const char* text) {
  QLabel* label = MakeLabel(parent, name, bounds, text, Qt::AlignLeft);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

TBevel* MakeBevel(QWidget* parent, const char* name, QRect bounds, TBevel::TBevelShape shape) {
  auto* bevel = new TBevel(parent, shape);
  bevel->setObjectName(name);
  bevel->setGeometry(bounds);
  return bevel;
}

QProgressBar* MakeProgressBar(QWidget* parent, const char* name, QRect bounds) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setGeometry(bounds);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return bar;
}

// Every node's text, in list order.
void CopyNodes(QTreeWidget* tree, TStringList& names) {
  names.Clear();
  for (QTreeWidgetItemIterator it(tree); *it; ++it) names.Add(FromQ((*it)->text(0)));
}

// An item index as the enumeration it stands for; a group with nothing chosen counts as its
// first item.
template <typename Enum>
Enum ByPosition(int index, int count) {
  return static_cast<Enum>(index >= 0 && index < count ? index : 0);
}

// Program folder + kind + start time + ".LOG".
std::string LogName(const char* kind) {
  return ExtractFilePath(Application->ExeName) + kind + FormatDateTime("mm-dd-yyyy hh-mm-ss", Now()) + ".LOG";
}

}  // namespace

// The main window owns the window (StartRun frees it), but it is not a Qt child of the main
// window: the main window is hidden while the job runs, and a window standing for a hidden one
// could lose its own task bar entry, which a minimized job needs.
TStatusForm::TStatusForm(TMainForm* owner) : QDialog(nullptr), main_(owner) {
  setObjectName("StatusForm");
  StandsForTheProgram(this);
  SetCaption("Status");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(337, 327);
  BuildComponents();
  BindEngine();
  FormCreate();
}

TStatusForm::~TStatusForm() {
  // A window freed without closing (the program ending) must not leave the application's
  // notifications pointing at it.
  if (appEventsBound_) {
    Application->OnMinimize = nullptr;
    Application->OnRestore = nullptr;
  }
}

void TStatusForm::BuildComponents() {
  Animate = new TAnimate(this, CopyFilesFrames());
  Animate->setObjectName("Animate");
  Animate->setGeometry(33, 0, 272, 60);
  Animate->StopFrame = 34;
  Animate->SetActive(false);
  Bevel6 = MakeBevel(this, "Bevel6", {8, 61, 321, 20}, TBevel::bsTopLine);
  CurrentFileHdg = Heading(this, "CurrentFileHdg", {8, 69, 70, 13}, "Current File:");
  CurrentDirectoryLabel = MakeLabel(this, "CurrentDirectoryLabel", {8, 85, 321, 13}, "", Qt::AlignLeft);
  CurrentFileLabel = MakeLabel(this, "CurrentFileLabel", {8, 101, 321, 13}, "", Qt::AlignLeft);
  FileProgressBar = MakeProgressBar(this, "FileProgressBar", {8, 122, 321, 17});
  Bevel1 = MakeBevel(this, "Bevel1", {8, 144, 321, 17}, TBevel::bsTopLine);
  Bevel3 = MakeBevel(this, "Bevel3", {96, 144, 17, 129}, TBevel::bsLeftLine);
  Bevel4 = MakeBevel(this, "Bevel4", {216, 144, 17, 129}, TBevel::bsLeftLine);
  ProcessedHdg = Heading(this, "ProcessedHdg", {126, 152, 60, 13}, "Processed");
  RemainingHdg = Heading(this, "RemainingHdg", {246, 152, 60, 13}, "Remaining");
  TimeHdg = Heading(this, "TimeHdg", {8, 168, 32, 13}, "Time:");
  TimeProcessedLabel = MakeLabel(this, "TimeProcessedLabel", {112, 168, 89, 13}, "", Qt::AlignRight);
  TimeRemainingLabel = MakeLabel(this, "TimeRemainingLabel", {232, 168, 89, 13}, "", Qt::AlignRight);
  BytesHdg = Heading(this, "BytesHdg", {8, 184, 36, 13}, "Bytes:");
  BytesProcessedLabel = MakeLabel(this, "BytesProcessedLabel", {112, 184, 89, 13}, "", Qt::AlignRight);
  BytesRemainingLabel = MakeLabel(this, "BytesRemainingLabel", {232, 184, 89, 13}, "", Qt::AlignRight);
  Bevel2 = MakeBevel(this, "Bevel2", {8, 192, 321, 18}, TBevel::bsBottomLine);
  DisksHdg = Heading(this, "DisksHdg", {8, 216, 36, 13}, "Disks:");
  DisksLabel = MakeLabel(this, "DisksLabel", {112, 216, 89, 13}, "", Qt::AlignRight);
  PercentLabel = MakeLabel(this, "PercentLabel", {256, 224, 66, 29}, "", Qt::AlignHCenter);
  {
    QFont big = PercentLabel->font();
    big.setBold(true);
    big.setPixelSize(24);
    PercentLabel->setFont(big);
    QPalette maroon = PercentLabel->palette();
    maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
    PercentLabel->setPalette(maroon);
  }
  CompressionHdg = Heading(this, "CompressionHdg", {8, 232, 76, 13}, "Compression:");
  CompressionLabel = MakeLabel(this, "CompressionLabel", {112, 232, 89, 13}, "", Qt::AlignRight);
  SpeedHdg = Heading(this, "SpeedHdg", {8, 248, 41, 13}, "Speed:");
  SpeedLabel = MakeLabel(this, "SpeedLabel", {112, 248, 89, 13}, "", Qt::AlignRight);
  Bevel5 = MakeBevel(this, "Bevel5", {8, 256, 321, 18}, TBevel::bsBottomLine);
  ProgressBar = MakeProgressBar(this, "ProgressBar", {8, 286, 233, 17});

  ViewLogButton = new QPushButton("View Log", this);
  ViewLogButton->setObjectName("ViewLogButton");
  ViewLogButton->setGeometry(160, 282, 80, 25);
  ViewLogButton->setVisible(false);
  AbortButton = new QPushButton("Cancel", this);
  AbortButton->setObjectName("AbortButton");
  AbortButton->setGeometry(248, 282, 80, 25);
  setTabOrder(ViewLogButton, AbortButton);
  connect(ViewLogButton, &QPushButton::clicked, this, [this] { ViewLogButtonClick(); });
  connect(AbortButton, &QPushButton::clicked, this, [this] { AbortButtonClick(); });

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);
  // One simple panel: a sunken field across the whole bar.
  StatusBar->setStyleSheet(
      "QStatusBar { margin-top: 2px; border-style: solid; border-width: 1px;"
      " border-color: palette(dark) palette(light) palette(light) palette(dark); }");
  StatusBar->setGeometry(0, 308, 337, 19);
}

void TStatusForm::BindEngine() {
  Kestrup = std::make_unique<TKestrum>();
  TKestrum& k = *Kestrup;
  k.LogFileMode = LFM_NoLog;
  k.EncryptData = false;
  k.CompressData = CDM_NoCompression;
  k.RunInBackground = true;
  k.Messages.Clear();
  k.Messages.Add(kDiskPrompt);
  k.RecurseSubDir = false;
  k.BackupHiddenSysFiles = false;
  k.BackupOpenFiles = true;
  k.BackupMode = BM_Full;
  k.VerifyDuringBackup = false;
  k.HandleOpenError = AW_RETRY;
  k.HandleFileReadError = AW_RETRY;
  k.BackupToTape = false;
  k.EraseTargetDir = true;
  k.SpanDisks = true;
  k.KeepArchiveFlags = false;
  k.AskForFirstDisk = true;
  k.TapeFileMarks = true;
  k.EjectTape = false;
  k.OnStatistic = [this](const TBackupStatistic& s, bool& cancel) { KestrupStatistic(s, cancel); };
  k.OnNextBlock = [this](const std::string& name, int done, int total) { KestrupNextBlock(name, done, total); };
  k.OnNextDisk = [this](int diskNo, TReaction& r) { KestrupNextDisk(diskNo, r); };
  k.OnCantOpenFile = [this](const std::string& name, TReaction& r) { KestrupCantOpenFile(name, r); };
  k.OnCantReadFromFile = [this](const std::string& name, TReaction& r) { KestrupCantReadFromFile(name, r); };
  k.OnStartFileScan = [this](const std::string& dir, TReaction& r) { KestrupStartFileScan(dir, r); };
  k.OnScanNextDir = [this](const std::string& dir, TReaction& r) { KestrupScanNextDir(dir, r); };
  k.OnScanNextFile = [this](const std::string& name, TReaction& r) { KestrupScanNextFile(name, r); };
  k.OnEndFileScan = [this](const std::string& dir, TReaction& r) { KestrupEndFileScan(dir, r); };
  k.RedirectRestore = false;
  k.FlatRestore = false;
  k.RestoreMode = RM_All;
  k.RestoreAttributes = true;
}

std::string TStatusForm::StatusText() const { return FromQ(StatusBar->currentMessage()); }

void TStatusForm::SetStatusText(const std::string& text) { StatusBar->showMessage(ToQ(text)); }

std::string TStatusForm::MainCaption() const { return FromQ(main_->windowTitle()); }

void TStatusForm::SetPaceClockForTests(std::function<int64_t()> clock) { PaceClock() = std::move(clock); }

int64_t TStatusForm::PaceNowMs() {
  if (PaceClock()) return PaceClock()();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool TStatusForm::FrameDue() const { return PaceNowMs() - lastShown_ >= FrameMs; }

void TStatusForm::RepaintNow() {
  repaint();
  lastShown_ = PaceNowMs();
}

void TStatusForm::RepaintPaced() {
  if (FrameDue()) RepaintNow();
}

void TStatusForm::LetMessagesRunPaced(const std::function<void()>& processMessages) {
  // Its own clock: repaints of the scan's labels must not use up the turns, or a click could
  // wait for as long as the scan runs.
  if (!processMessages || PaceNowMs() - lastTurn_ < FrameMs) return;
  lastTurn_ = lastShown_ = PaceNowMs();
  ShowPendingStatistic();
  processMessages();
}

void TStatusForm::FormCreate() {
  Application->OnMinimize = [this] { AppMinimize(); };
  Application->OnRestore = [this] { AppRestore(); };
  appEventsBound_ = true;
  PlaceByFrame(this, [this] {
    CentreOverOwner(this, main_);
    // A main window pushed partly off the screen does not take the job's window with it.
    KeepOnScreen(this);
  });
  main_->hide();
}

void TStatusForm::ShowModal(TStatusForm* form) {
  QPointer<TStatusForm> guard(form);
  // Modal to no other window (the main window is hidden meanwhile), so the help window can be
  // used beside it.
  form->setWindowModality(Qt::WindowModal);
  form->exec();
  // Closing has already scheduled the window's release; free it now so the caller finds the
  // main window as the job left it.
  delete guard.data();
}

void TStatusForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The first activation runs the job; it comes once the modal loop runs, so the window is
  // on the screen before the job starts.
  if (!activationQueued_) {
    activationQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
  }
}

void TStatusForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  setWindowTitle(ToQ(caption));
}

void TStatusForm::FormActivate() {
  if (caption_ != "Status") return;
  AbortRequested = false;
  RunFinished = false;
  StartTime = Now();
  switch (RunKind) {
    case RK_Backup:
      SetCaption("Backup Status");
      RunBackup();
      break;
    case RK_Restore:
      SetCaption("Restore Status");
      RunRestore();
      break;
    default:
      SetCaption("Verify Status");
      RunVerify();
      break;
  }
}

template <typename Operation>
void TStatusForm::Execute(Operation operation) {
  // While the job runs, the engine's turns of the message loop, and the block handler's, are
  // paced by the frame; everything else of the user interface stays as it is.
  struct Paced {
    TStatusForm* form;
    AppUserInterface outer;
    explicit Paced(TStatusForm* f) : form(f), outer(Application->Install({})) {
      AppUserInterface ui = outer;
      ui.processMessages = [f, inner = outer.processMessages] { f->LetMessagesRunPaced(inner); };
      // The time a question waits for its answer is no time of the job's work: the elapsed
      // time, the estimate and the speed count without it.
      if (outer.messageBox)
        ui.messageBox = [f, inner = outer.messageBox](const std::string& text, const std::string& caption,
                                                      unsigned flags) {
          TDateTime asked = Now();
          int answer = inner(text, caption, flags);
          f->StartTime += Now() - asked;
          return answer;
        };
      if (outer.messageDlg)
        ui.messageDlg = [f, inner = outer.messageDlg](const std::string& text, TMsgDlgType type,
                                                      TMsgDlgButtons buttons, int help) {
          TDateTime asked = Now();
          int answer = inner(text, type, buttons, help);
          f->StartTime += Now() - asked;
          return answer;
        };
      Application->Install(ui);
    }
    ~Paced() { Application->Install(outer); }
  };
  {
    Paced paced(this);
    try {
      RunResult = operation();
    } catch (const Exception& e) {
      Application->ShowException(e);
      RunResult = RC_OtherError;
    } catch (const std::exception& e) {
      Application->ShowException(Exception(e.what()));
      RunResult = RC_OtherError;
    }
  }
  FinishRun();
}

void TStatusForm::RunBackup() {
  Execute([this] {
    TMainForm& m = *main_;
    TKestrum& k = *Kestrup;
    k.ArchiveBaseName = FromQ(m.BackupBaseNameEdit->text());
    k.BackupDestination = FromQ(m.BackupLocationEdit->text());
    k.BackupHiddenSysFiles = m.BackupHiddenFilesCheck->isChecked();
    k.BackupMode = ByPosition<TBackupMode>(m.BackupModeGroup->ItemIndex(), 4);
    k.BackupOpenFiles = m.BackupOpenFilesCheck->isChecked();
    k.BackupToTape = m.BackupToTapeCheck->isChecked();
    k.Comment = FromQ(m.BackupCommentEdit->text());
    k.CompressData = ByPosition<TCompressData>(m.BackupCompressionGroup->ItemIndex(), 3);
    k.EncryptData = m.BackupUseEncryptionCheck->isChecked();
    k.EncryptKey = FromQ(m.BackupPasswordEdit->text());
    k.EraseTargetDir = m.BackupEraseTargetCheck->isChecked();
    CopyNodes(m.BackupExcludeTree, k.ExcludeNames);
    CopyNodes(m.BackupIncludeTree, k.IncludeNames);
    k.LogFileMode = m.BackupCreateLogCheck->isChecked() ? LFM_CreateNew : LFM_NoLog;
    k.LogFileName = LogName("Backup ");
    if (k.BackupMode == BM_Special) k.SpecialBackupDate = StrToDate(FromQ(m.BackupSpecialDateEdit->text()));
    k.VerifyDuringBackup = m.BackupVerifyCheck->isChecked();
    k.KeepArchiveFlags = m.BackupKeepArchiveFlagsCheck->isChecked();
    return k.ExecuteBackup();
  });
}

void TStatusForm::RunRestore() {
  SetStatusText("Restore in progress...");
  ProgressBar->show();
  Animate->SetFrames(CopyFilesFrames());
  Animate->SetActive(true);
  RepaintNow();
  Execute([this] {
    TMainForm& m = *main_;
    TKestrum& k = *Kestrup;
    std::string set = FromQ(m.RestoreSetEdit->text());
    k.ArchiveBaseName = ChangeFileExt(ExtractFileName(set), "");
    k.BackupDestination = ExtractFilePath(set);
    k.EncryptData = !m.RestorePasswordEdit->text().isEmpty();
    k.EncryptKey = FromQ(m.RestorePasswordEdit->text());
    k.IncludeNames.Clear();
    for (const std::string& path : m.RestoreSelection->Items) k.IncludeNames.Add(path);
    k.LogFileMode = m.RestoreCreateLogCheck->isChecked() ? LFM_CreateNew : LFM_NoLog;
    k.LogFileName = LogName("Restore ");
    k.RedirectRestore = !m.RestoreToOriginalCheck->isChecked();
    k.RestoreAttributes = m.RestoreAttributesCheck->isChecked();
    k.RestoreMode = ByPosition<TRestoreMode>(m.RestoreModeGroup->ItemIndex(), 3);
    k.RestoreTo = FromQ(m.RestoreLocationEdit->text());
    k.BackupToTape = m.RestoreFromTapeCheck->isChecked();
    return k.ExecuteRestore();
  });
}

void TStatusForm::RunVerify() {
  SetStatusText("Verify in progress...");
  ProgressBar->show();
  Animate->SetFrames(CopyFilesFrames());
  Animate->SetActive(true);
  RepaintNow();
  Execute([this] {
    TMainForm& m = *main_;
    TKestrum& k = *Kestrup;
    std::string set = FromQ(m.VerifySetEdit->text());
    k.ArchiveBaseName = ChangeFileExt(ExtractFileName(set), "");
    k.BackupDestination = ExtractFilePath(set);
    k.EncryptData = !m.VerifyPasswordEdit->text().isEmpty();
    k.EncryptKey = FromQ(m.VerifyPasswordEdit->text());
    k.LogFileMode = m.VerifyCreateLogCheck->isChecked() ? LFM_CreateNew : LFM_NoLog;
    k.LogFileName = LogName("Verify ");
    k.BackupToTape = m.VerifyTapeCheck->isChecked();
    return k.ExecuteVerify();
  });
}

void TStatusForm::FinishRun() {
  ShowPendingStatistic();
  // The job is over, however it ended: no time remains (an estimate of an hour, shown while no
  // percentage had been reached, would outlive an early abort).
  if (!TimeRemainingLabel->text().isEmpty()) TimeRemainingLabel->setText(ToQ(FormatDateTime("hh:mm:ss", 0)));
  TKestrum& k = *Kestrup;
  ViewLogButton->setVisible(k.LogFileMode != LFM_NoLog && FileExists(k.LogFileName));
  Animate->SetActive(false);
  ProgressBar->hide();
  AbortButton->setText("Close");
  AbortButton->setEnabled(true);
  Application->SetTitle(MainCaption());
  static const char* const kinds[] = {"Backup has ", "Restore has ", "Verify has "};
  std::string text = std::string(kinds[RunKind <= RK_Verify ? RunKind : RK_Verify]) +
                     (RunResult != 0 || AbortRequested ? "been aborted." : "completed.");
  SetStatusText(text);
  // The window's own caption: a minimized window's title shows the application's title.
  const std::string& caption = caption_;
  if (RunResult == 0 && RunKind == RK_Backup && k.BackupErrorCount() > 0) {
    // Files left out do not fail the backup, but the user hears of them without opening the log.
    Application->MessageBox(text + "\n\nErrors during backup: " + std::to_string(k.BackupErrorCount()), caption,
                            MB_OK | MB_ICONWARNING);
  } else if (RunResult == 0 && RunKind == RK_Restore && k.RestoreErrorCount() > 0) {
    // Nor do files a restore could not put back; and when files of an encrypted set failed their
    // checksums and not one file with bytes came out as it was saved, the likeliest cause is the
    // password. Empty files pass under any password, and files the mode left alone prove nothing.
    std::string more = "\n\nFiles not restored: " + std::to_string(k.RestoreErrorCount());
    if (k.RestoreSetEncrypted() && k.RestoreChecksumErrorCount() > 0 && k.RestoredWithContentCount() == 0)
      more += std::string("\nNo file passed its checksum: ") + kPasswordMayBeWrong;
    Application->MessageBox(text + more, caption, MB_OK | MB_ICONWARNING);
  } else if (RunResult == 0) {
    Application->MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
  } else {
    std::string reason = ResultText(RunResult);
    // A backup refuses a password that is too long with the same code as a short one.
    if (RunKind == RK_Backup && RunResult == RC_WrongPassword && k.EncryptData && k.EncryptKey.size() > 65)
      reason = "Password used must be 8 to 65 characters long";
    // An encrypted set read without a password stops at its header with the code of any bad
    // parameter: say which.
    if (RunKind != RK_Backup && RunResult == RC_ParameterError && k.PasswordMissing())
      reason = "Provide password to decrypt data";
    // Deciphered with a wrong password, a compressed set stops on a block, with the compression
    // layer's words alone: name the likelier cause below the code's text.
    if (RunKind != RK_Backup && (RunResult == RC_ZipError || RunResult == RC_OtherError) &&
        k.InflateFailedEncrypted())
      reason += std::string("\nThe data could not be decompressed: ") + kPasswordMayBeWrong;
    Application->MessageBox(text + "\n\n" + reason, caption, MB_OK | MB_ICONERROR);
  }
  RunFinished = true;
}

void TStatusForm::AbortButtonClick() {
  if (RunFinished) {
    close();
    return;
  }
  BringUpForQuestion();
  if (Application->MessageBox("Click on Yes to confirm abort.", "Abort", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  AbortButton->setEnabled(false);
  AbortButton->repaint();
  SetStatusText("Aborting...");
  StatusBar->repaint();
  AbortRequested = true;
}

bool TStatusForm::FormCloseQuery() { return RunFinished; }

void TStatusForm::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  // Hiding the window ends its modal loop; it is freed once control is back there.
  deleteLater();
}

void TStatusForm::reject() {}

void TStatusForm::FormClose() {
  main_->show();
  Application->OnMinimize = nullptr;
  Application->OnRestore = nullptr;
  appEventsBound_ = false;
}

void TStatusForm::ViewLogButtonClick() {
  const std::string& name = Kestrup->LogFileName;
  if (FileExists(name)) {
    auto* viewer = new TViewLogForm(this);
    QPointer<TViewLogForm> guard(viewer);
    try {
      viewer->LoadLog(name);
      ExecModal(viewer);
    } catch (const Exception& e) {
      Application->ShowException(e);
    }
    delete guard.data();
  }
  ViewLogButton->setEnabled(FileExists(name));
}

void TStatusForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) WMSize();
}

void TStatusForm::WMSize() {
  if (!isMinimized()) return;
  // The job's windows go to the task bar with it, not this window alone; the job goes on. This
  // window stays minimized as the application's task bar entry. A window the user opened beside
  // the job (help) is none of the job's business.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || !w->isVisible() || w->isMinimized() || w->windowType() == Qt::Popup ||
        w->windowType() == Qt::ToolTip)
      continue;
    bool ours = false;
    for (QWidget* owner = w->parentWidget(); owner && !ours; owner = owner->parentWidget()) ours = owner == this;
    if (ours) w->showMinimized();
  }
}

void TStatusForm::AppMinimize() { AppMinimized = true; }

void TStatusForm::AppRestore() { AppMinimized = false; }

std::vector<QPixmap> CopyFilesFrames() {
  constexpr int kFrames = 36;
  const QColor olive(128, 128, 0), paper(255, 255, 255), gray(128, 128, 128);
  auto folder = [&](QPainter& p, int x, int y, bool open) {
    p.setPen(olive);
    p.setBrush(QColor(255, 220, 90));
    p.drawPolygon(QPolygon({QPoint(x, y), QPoint(x + 12, y), QPoint(x + 15, y + 4), QPoint(x + 40, y + 4),
                            QPoint(x + 40, y + 30), QPoint(x, y + 30)}));
    p.setBrush(QColor(240, 200, 70));
    if (open)
      p.drawPolygon(QPolygon({QPoint(x, y + 12), QPoint(x + 44, y + 12), QPoint(x + 40, y + 30), QPoint(x, y + 30)}));
    else
      p.drawRect(QRect(x, y + 8, 40, 22));
  };
  const double pi = std::acos(-1.0);
  std::vector<QPixmap> frames;
  for (int i = 0; i < kFrames; ++i) {
    QImage image(272, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    folder(p, 40, 22, true);
    folder(p, 192, 22, true);
    // A sheet leaves the left folder, flies over in an arc and drops into the right one; the
    // last frames show the folders alone, as a pause before the next sheet.
    constexpr int kFlight = 30;
    if (i < kFlight) {
      double t = static_cast<double>(i) / (kFlight - 1);
      double x = 62 + t * 152;
      double y = 24 - 20 * std::sin(pi * t);
      p.save();
      p.translate(x, y);
      p.rotate(-25 + 50 * t);
      p.setPen(gray);
      p.setBrush(paper);
      p.drawRect(QRectF(-8, -10, 16, 20));
      p.setPen(QColor(160, 160, 160));
      for (int line = -6; line <= 6; line += 3) p.drawLine(QPointF(-5, line), QPointF(5, line));
      p.restore();
    }
    p.end();
    frames.push_back(QPixmap::fromImage(image));
  }
  return frames;
}
