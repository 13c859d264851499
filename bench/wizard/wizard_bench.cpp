// The wizard at scale, driven through its own windows as a user would drive them, with every
// message box answered at once:
//   wizard_bench WORKDIR [NAME:FILES:FOLDERS ...]      (default 20k:20000:1 50k:50000:100)
// For each tree: a backup from the Backup tab, the same backup by the engine alone, the
// catalogue read that builds the restore tree, a tick of the drive node with every row expanded,
// a restore of the ticked tree from the Restore tab, and the same restore by the engine alone.
// For both wizard jobs it reports the time to the status window's first paint and the longest
// stretch in which the message loop did not run (what a click on Cancel may have to wait).
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Program.h"
#include "wizard/Status.h"
#include "wizard/Version.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  std::string name;
  int files;
  int folders;
};

void MakeTree(const fs::path& root, const Tree& t) {
  std::string body;
  for (int f = 0; f < t.files; ++f) {
    fs::path dir = t.folders == 1 ? root : root / ("Folder" + std::to_string(f % t.folders));
    if (f < t.folders) fs::create_directories(dir);
    std::ofstream out(dir / ("File" + std::to_string(f) + ".txt"), std::ios::binary);
    body.assign(64 + f % 448, static_cast<char>('a' + f % 26));
    out << body;
  }
}

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Watches one job in the status window: its first paint, the longest gap between two turns of
// the message loop, and the moment the job is over (then it presses Close).
class JobWatch : public QObject {
 public:
  explicit JobWatch(QElapsedTimer& clock) : clock_(clock) {
    qApp->installEventFilter(this);
    tick_.setInterval(0);
    connect(&tick_, &QTimer::timeout, this, [this] { Turn(); });
    tick_.start();
  }
  ~JobWatch() override { qApp->removeEventFilter(this); }

  double firstPaint = -1;
  double finished = -1;
  double longestGap = 0;
  std::string gapEnd;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && firstPaint < 0) {
      for (QObject* o = object; o; o = o->parent())
        if (o->objectName() == "StatusForm") {
          firstPaint = Ms(clock_);
          break;
        }
    }
    return false;
  }

 private:
  void Turn() {
    double now = Ms(clock_);
    if (finished >= 0) return;
    auto* form = qobject_cast<TStatusForm*>(TopLevelStatus());
    if (now - last_ > longestGap) {
      longestGap = now - last_;
      // Where the job stood when the loop ran again, to tell which stretch it was.
      gapEnd = form ? FromQ(form->StatusBar->currentMessage()) + " " + FromQ(form->PercentLabel->text()) : "before";
    }
    last_ = now;
    if (form) {
      if (form->RunFinished) {
        finished = now;
        form->AbortButton->click();
      }
    }
  }
  static QWidget* TopLevelStatus() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "StatusForm" && w->isVisible()) return w;
    return nullptr;
  }
  QElapsedTimer& clock_;
  QTimer tick_;
  double last_ = 0;  // the job starts with the clock
};

struct JobFigures {
  double seconds, firstPaint, longestGap;
  int code;
  std::string gapEnd;
};

JobFigures RunJob(TMainForm& main) {
  QElapsedTimer clock;
  clock.start();
  JobWatch watch(clock);
  int code = -1;
  // The result code, read as the window finishes.
  QTimer grab;
  grab.setInterval(1);
  QObject::connect(&grab, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TStatusForm*>(w); f && f->RunFinished) code = f->RunResult;
  });
  grab.start();
  main.StartRun();
  return {watch.finished / 1000.0, watch.firstPaint / 1000.0, watch.longestGap / 1000.0, code, watch.gapEnd};
}

std::string Win(const fs::path& host) { return WindowsPathOf(host.string()); }

double EngineBackup(const fs::path& tree, const fs::path& set) {
  fs::remove_all(set);
  fs::create_directories(set);
  TKestrum k;
  k.IncludeNames.Add(IncludeTrailingBackslash(Win(tree)) + "*.* /S");
  k.BackupDestination = Win(set);
  k.ArchiveBaseName = "Backup";
  k.SpanDisks = true;
  k.CompressData = CDM_QuickCompression;
  k.BackupOpenFiles = true;
  QElapsedTimer t;
  t.start();
  int code = k.ExecuteBackup();
  if (code != 0) std::fprintf(stderr, "engine backup: code %d\n", code);
  return Ms(t) / 1000.0;
}

double EngineRestore(const fs::path& set, const fs::path& out, const std::vector<std::string>& lines) {
  fs::remove_all(out);
  fs::create_directories(out);
  TKestrum k;
  k.BackupDestination = Win(set);
  k.ArchiveBaseName = "Backup";
  k.SpanDisks = true;
  k.RedirectRestore = true;
  k.RestoreTo = Win(out);
  k.RestoreAttributes = true;
  for (const std::string& l : lines) k.IncludeNames.Add(l);
  QElapsedTimer t;
  t.start();
  int code = k.ExecuteRestore();
  if (code != 0) std::fprintf(stderr, "engine restore: code %d\n", code);
  return Ms(t) / 1000.0;
}

// Each figure as soon as it is known.
template <typename... Args>
void Say(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

void Bench(const fs::path& work, const Tree& t) {
  const fs::path tree = work / "trees" / t.name, set = work / "sets" / t.name, out = work / "out" / t.name;
  MakeTree(tree, t);
  fs::create_directories(set);
  Say("== %s: %d files in %d folder(s)\n", t.name.c_str(), t.files, t.folders);

  TMainForm main;
  main.show();
  // Backup tab: the tree with its subfolders, quick compression, into the set folder.
  main.MainPage->setCurrentIndex(0);
  main.BackupIncludeTree->clear();
  main.BackupIncludeTree->addTopLevelItem(new QTreeWidgetItem(QStringList(ToQ(IncludeTrailingBackslash(Win(tree)) + "*.* /S"))));
  main.BackupExcludeTree->clear();
  main.BackupLocationEdit->setText(ToQ(Win(set)));
  main.BackupBaseNameEdit->setText("Backup");
  main.BackupCompressionGroup->SetItemIndex(1);
  main.BackupCreateLogCheck->setChecked(false);
  JobFigures backup = RunJob(main);
  Say("wizard backup            %8.3f s  (code %d, first paint %.3f s, longest loop gap %.3f s up to \"%s\")\n",
      backup.seconds, backup.code, backup.firstPaint, backup.longestGap, backup.gapEnd.c_str());
  Say("engine backup            %8.3f s\n", EngineBackup(tree, work / "sets" / (t.name + "-engine")));

  // Restore tab: read the catalogue, expand every row, tick the drive node.
  main.MainPage->setCurrentIndex(1);
  main.RestoreSetEdit->setText(ToQ(Win(set / "Backup.001")));
  QElapsedTimer clock;
  clock.start();
  main.ReadSetCatalog();
  Say("catalogue read and tree  %8.3f s\n", Ms(clock) / 1000.0);
  main.RestoreNotebook->SetPageIndex(1);
  main.RestoreTree->expandAll();
  QCoreApplication::processEvents();
  int rows = 0;
  for (QTreeWidgetItemIterator it(main.RestoreTree); *it; ++it) ++rows;
  QTreeWidgetItem* drive = main.RestoreTree->topLevelItem(0);
  main.RestoreTree->setCurrentItem(drive);
  QCoreApplication::processEvents();
  clock.restart();
  char key = ' ';
  main.RestoreTreeKeyPress(main.RestoreTree, key);
  double tick = Ms(clock) / 1000.0;
  QCoreApplication::processEvents();
  double shown = Ms(clock) / 1000.0;
  Say("tick of the drive node   %8.3f s  (%d expanded rows; %.3f s until painted; %d selected)\n", tick, rows,
              shown, main.RestoreSelection->Count());

  if (std::getenv("BENCH_NO_RESTORE")) return;
  main.RestoreToOriginalCheck->setChecked(false);
  main.RestoreLocationEdit->setText(ToQ(Win(out)));
  main.RestoreCreateLogCheck->setChecked(false);
  fs::remove_all(out);
  fs::create_directories(out);
  JobFigures restore = RunJob(main);
  Say("wizard restore           %8.3f s  (code %d, first paint %.3f s, longest loop gap %.3f s up to \"%s\")\n",
      restore.seconds, restore.code, restore.firstPaint, restore.longestGap, restore.gapEnd.c_str());
  Say("engine restore           %8.3f s\n",
              EngineRestore(set, work / "out" / (t.name + "-engine"), main.RestoreSelection->Items));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [NAME:FILES:FOLDERS ...]\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  LoadVersionTable();
  InitializeApplication();
  // Every box answers at once: OK, Yes, Retry as the first choice a user would make.
  AppUserInterface ui = Application->Install({});
  ui.messageBox = [](const std::string&, const std::string&, unsigned flags) {
    switch (flags & 0x0F) {
      case MB_YESNO:
      case MB_YESNOCANCEL: return IDYES;
      case MB_ABORTRETRYIGNORE: return IDIGNORE;
      default: return IDOK;
    }
  };
  ui.messageDlg = [](const std::string&, TMsgDlgType, TMsgDlgButtons, int) { return mrOk; };
  Application->Install(ui);
  LoadFormatSettingsFromLocale();

  const fs::path work = fs::absolute(argv[1]);
  fs::create_directories(work / "prog");
  Application->ExeName = Win(work / "prog" / "VintrelBackup");
  std::vector<Tree> trees;
  for (int i = 2; i < argc; ++i) {
    std::string treeArg = argv[i];
    size_t a = treeArg.find(':'), b = treeArg.rfind(':');
    if (a == std::string::npos || a == b) {
      std::fprintf(stderr, "tree as NAME:FILES:FOLDERS, not %s\n", argv[i]);
      return 2;
    }
    trees.push_back({treeArg.substr(0, a), std::stoi(treeArg.substr(a + 1, b - a - 1)), std::stoi(treeArg.substr(b + 1))});
  }
  if (trees.empty()) trees = {{"20k", 20000, 1}, {"50k", 50000, 100}};
  for (const Tree& t : trees) Bench(work, t);
  return 0;
}
