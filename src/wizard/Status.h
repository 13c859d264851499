// The status window: the modal window in which every backup, restore and verify job runs. It
// holds the engine instance Kestrup, copies the active tab's settings into it, runs the job
// inside its first activation, shows progress through the engine's events, reports the end of
// the job and offers the job's log.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/kestrum.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class TAnimate;
class TBevel;
class TMainForm;

enum TRunKind : uint8_t { RK_Backup, RK_Restore, RK_Verify };

// The wizard's text for a result code.
std::string ResultText(int Code);

// The copy-files animation: 36 frames of 272 x 60, a sheet flying from one folder to another.
std::vector<QPixmap> CopyFilesFrames();

class TStatusForm : public QDialog {
  Q_OBJECT
 public:
  explicit TStatusForm(TMainForm* owner);
  ~TStatusForm() override;

  // Shows the window modally and returns once it has closed and been freed.
  static void ShowModal(TStatusForm* form);

  // Components, top to bottom.
  TAnimate* Animate;
  TBevel* Bevel6;
  QLabel* CurrentFileHdg;
  QLabel* CurrentDirectoryLabel;
  QLabel* CurrentFileLabel;
  QProgressBar* FileProgressBar;
  TBevel* Bevel1;
  TBevel* Bevel3;
  TBevel* Bevel4;
  QLabel* ProcessedHdg;
  QLabel* RemainingHdg;
  QLabel* TimeHdg;
  QLabel* TimeProcessedLabel;
  QLabel* TimeRemainingLabel;
  QLabel* BytesHdg;
  QLabel* BytesProcessedLabel;
  QLabel* BytesRemainingLabel;
  TBevel* Bevel2;
  QLabel* DisksHdg;
  QLabel* DisksLabel;
  QLabel* PercentLabel;
  QLabel* CompressionHdg;
  QLabel* CompressionLabel;
  QLabel* SpeedHdg;
  QLabel* SpeedLabel;
  TBevel* Bevel5;
  QProgressBar* ProgressBar;
  QPushButton* ViewLogButton;
  QPushButton* AbortButton;
  QStatusBar* StatusBar;
  // The engine instance, with the window's stored settings and its handlers bound.
  std::unique_ptr<TKestrum> Kestrup;

  // The window's state. RunKind is set by StartRun before the window is shown.
  int32_t RunResult = 0;
  TDateTime StartTime = 0;
  bool AppMinimized = false;
  bool RunFinished = false;
  bool AbortRequested = false;
  TRunKind RunKind = RK_Backup;

  // The status bar's one simple panel.
  std::string StatusText() const;
  void SetStatusText(const std::string& text);

  // The display keeps pace with the screen, not with every event: the scan's labels are
  // repainted, the figures of a finished file are written out, and the message loop runs
  // during a job, at most once per frame (about 20 ms); what was left out shows at the next
  // turn, and the end of the job shows the last figures. Milliseconds of a monotonic clock;
  // tests may put their own clock in (nullptr puts the real one back).
  static constexpr int64_t FrameMs = 20;
  static void SetPaceClockForTests(std::function<int64_t()> clock);
  static int64_t PaceNowMs();

  // Handlers.
  void FormCreate();
  void FormActivate();
  bool FormCloseQuery();
  void FormClose();
  void ViewLogButtonClick();
  void AbortButtonClick();
  void KestrupStartFileScan(const std::string& DirName, TReaction& Reaction);
  void KestrupScanNextDir(const std::string& DirName, TReaction& Reaction);
  void KestrupScanNextFile(const std::string& FileName, TReaction& Reaction);
  void KestrupEndFileScan(const std::string& DirName, TReaction& Reaction);
  void KestrupStatistic(const TBackupStatistic& StatData, bool& CancelOperation);
  void KestrupNextBlock(const std::string& Name, int Done, int Total);
  void KestrupNextDisk(int DiskNo, TReaction& Reaction);
  void KestrupCantOpenFile(const std::string& FileName, TReaction& Reaction);
  void KestrupCantReadFromFile(const std::string& FileName, TReaction& Reaction);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Esc closes nothing: the window closes through its button or its close box.
  void reject() override;

 private:
  void BuildComponents();
  void BindEngine();
  void WMSize();
  void AppMinimize();
  void AppRestore();
  void RunBackup();
  void RunRestore();
  void RunVerify();
  void FinishRun();
  // Calls the job operation; an exception it passes on is shown and counts as code 99.
  template <typename Operation>
  void Execute(Operation operation);
  // The asking part of the open and read error prompts.
  void AskFileReaction(const std::string& text, TReaction& Reaction);
  // The main window's caption, which captions the prompts.
  std::string MainCaption() const;
  // The caption kept apart from the window's title, which shows the application's title while
  // the window is minimized.
  void SetCaption(const std::string& caption);
  // Whether a frame has passed since the window was last brought up to date on the screen.
  bool FrameDue() const;
  // Repaints the window now, and notes it.
  void RepaintNow();
  // Repaints the window when a frame has passed; otherwise its changes wait for the next turn.
  void RepaintPaced();
  // The message loop during a job: it runs when a frame has passed since it last ran, which
  // paints what waits and lets a click on Cancel through within a frame.
  void LetMessagesRunPaced(const std::function<void()>& processMessages);
  // The progress display of one statistic, with the time it came at.
  void ShowStatistic(const TBackupStatistic& StatData, TDateTime now);
  // Writes out the statistic that has not been shown yet, if any.
  void ShowPendingStatistic();
  // Before a question to the user: the window, restored when minimized, shows the job's latest
  // figures at once, and the window system is asked to draw the user's eye to it.
  void BringUpForQuestion();

  TMainForm* main_;
  std::string caption_;
  int64_t lastShown_ = INT64_MIN / 2;  // when the window was last brought up to date
  int64_t lastTurn_ = INT64_MIN / 2;   // when the message loop last ran during the job
  int64_t lastFigures_ = INT64_MIN / 2;  // when a statistic was last written out
  TBackupStatistic pendingStat_;         // the latest statistic, while not written out
  TDateTime pendingNow_ = 0;             // and the time it came at
  bool statPending_ = false;
  bool appEventsBound_ = false;
  bool activationQueued_ = false;
};
