#include "wizard/Main.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWindow>

#include "platform/app.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "wizard/About.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/HelpWindow.h"
#include "wizard/Pictures.h"
#include "wizard/Version.h"

TMainForm* MainForm = nullptr;

namespace {

struct PageInfo {
  const char* name;
  const char* title;
};

// The pages of each tab's notebook, in order, with the titles the tab's title label shows.
const std::vector<PageInfo> kBackupPages = {{"BackupInclude", "What to back up:"},
                                            {"BackupExclude", "What not to back up:"},
                                            {"BackupWhere", "Where to back up:"},
                                            {"BackupHow", "How to back up:"}};
const std::vector<PageInfo> kRestorePages = {{"RestoreFrom", "Restore from:"},
                                             {"RestoreWhat", "What to restore:"},
                                             {"RestoreHow", "How to restore:"}};
const std::vector<PageInfo> kVerifyPages = {{"VerifyWhat", "What to verify:"}, {"VerifyHow", "How to verify:"}};

QStringList Names(const std::vector<PageInfo>& pages) {
  QStringList names;
  for (const auto& p : pages) names << p.name;
  return names;
}

QString TitleOf(const std::vector<PageInfo>& pages, const TNotebook* notebook) {
  int i = notebook->PageIndex();
  return i >= 0 && i < static_cast<int>(pages.size()) ? QString::fromLatin1(pages[static_cast<size_t>(i)].title)
                                                      : QString();
}

// Hands every key press in the program to the main window's hook before it is delivered.
class HelpKeyFilter : public QObject {
 public:
  explicit HelpKeyFilter(TMainForm* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    bool handled = false;
    form_->HelpKeyHook(receiver, static_cast<QKeyEvent*>(event), handled);
    return handled;
  }

 private:
  TMainForm* form_;
};

// Ctrl+Tab and Ctrl+PgDn go to the next tab, Ctrl+Shift+Tab and Ctrl+PgUp to the one before,
// wherever the focus is in the main window, as the platform's page control has them; the tab
// bar itself stays out of the Tab order. Seen before any widget of the window can take the key.
class TabKeyFilter : public QObject {
 public:
  explicit TabKeyFilter(TMainForm* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || widget->window() != form_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    int step = 0;
    if (mods == Qt::ControlModifier && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_PageDown)) step = 1;
    if (mods == Qt::ControlModifier && key->key() == Qt::Key_PageUp) step = -1;
    const bool tabKey = key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab;  // with Shift, either
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && tabKey) step = -1;
    if (step == 0) return false;
    form_->StepTab(step);
    return true;
  }

 private:
  TMainForm* form_;
};

}  // namespace

TMainForm::TMainForm(QWidget* owner) : QMainWindow(owner) {
  setObjectName("MainForm");
  StandsForTheProgram(this);
  setWindowTitle("Vintrel Backup");
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  BuildMenus();
  BuildFrame();
  MainForm = this;
  FormCreate();
}

TMainForm::~TMainForm() {
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::BuildMenus() {
  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName("MainMenu");
  setMenuBar(MainMenu);
  auto item = [](QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(QString::fromLatin1(caption));
    a->setObjectName(name);
    return a;
  };
  FileMenu = MainMenu->addMenu("&File");
  FileMenu->setObjectName("FileMenu");
  FileOpen = item(FileMenu, "FileOpen", "&Open File Set");
  FileSave = item(FileMenu, "FileSave", "&Save File Set");
  FileSep1 = FileMenu->addSeparator();
  FileSep1->setObjectName("FileSep1");
  FileClose = item(FileMenu, "FileClose", "&Close");
  HelpMenu = MainMenu->addMenu("&Help");
  HelpMenu->setObjectName("HelpMenu");
  HelpContents = item(HelpMenu, "HelpContents", "&Contents");
  HelpKeywordSearch = item(HelpMenu, "HelpKeywordSearch", "&Keyword Search");
  HelpSep1 = HelpMenu->addSeparator();
  HelpSep1->setObjectName("HelpSep1");
  HelpAbout = item(HelpMenu, "HelpAbout", "&About");

  BindFileSetMenu();
  connect(FileClose, &QAction::triggered, this, [this] { FileCloseClick(); });
  connect(HelpContents, &QAction::triggered, this, [this] { HelpContentsClick(); });
  connect(HelpKeywordSearch, &QAction::triggered, this, [this] { HelpContentsClick(); });
  connect(HelpAbout, &QAction::triggered, this, [this] { HelpAboutClick(); });
}

void TMainForm::BuildFrame() {
  Client = new QWidget(this);
  Client->setObjectName("Client");
  Client->setFixedSize(543, 349);
  setCentralWidget(Client);

  TopBevel = new TBevel(Client, TBevel::bsTopLine);
  TopBevel->setObjectName("TopBevel");
  TopBevel->setGeometry(0, 0, 543, 10);

  StatusBar = new QStatusBar(Client);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);
  // One simple panel: a sunken field across the whole bar.
  StatusBar->setStyleSheet(
      "QStatusBar { margin-top: 2px; border-style: solid; border-width: 1px;"
      " border-color: palette(dark) palette(light) palette(light) palette(dark); }");
  StatusBar->setGeometry(0, 349 - 19, 543, 19);

  MainPage = new QTabWidget(Client);
  MainPage->setObjectName("MainPage");
  MainPage->setGeometry(6, 10, 530, 314);
  MainPage->setFocusPolicy(Qt::NoFocus);
  MainPage->tabBar()->setFocusPolicy(Qt::NoFocus);

  struct Sheet {
    const char* sheet;
    const char* caption;
    const char* label;
    const char* labelText;
    const char* bevel;
    const char* notebook;
    const std::vector<PageInfo>* pages;
    QWidget** sheetOut;
    QLabel** labelOut;
    TBevel** bevelOut;
    TNotebook** notebookOut;
  };
  Sheet sheets[] = {
      {"BackupSheet", "Backup", "BackupTitleLabel", "Backup Title", "BackupBevel", "BackupNotebook", &kBackupPages,
       &BackupSheet, &BackupTitleLabel, &BackupBevel, &BackupNotebook},
      {"RestoreSheet", "Restore", "RestoreTitleLabel", "Restore Title", "RestoreBevel", "RestoreNotebook",
       &kRestorePages, &RestoreSheet, &RestoreTitleLabel, &RestoreBevel, &RestoreNotebook},
      {"VerifySheet", "Verify", "VerifyTitleLabel", "Verify Title", "VerifyBevel", "VerifyNotebook", &kVerifyPages,
       &VerifySheet, &VerifyTitleLabel, &VerifyBevel, &VerifyNotebook},
  };
  for (Sheet& s : sheets) {
    auto* sheet = new QWidget;
    sheet->setObjectName(s.sheet);
    MainPage->addTab(sheet, QString::fromLatin1(s.caption));
    auto* label = new QLabel(QString::fromLatin1(s.labelText), sheet);
    label->setObjectName(s.label);
    label->move(8, 16);
    label->resize(300, label->sizeHint().height());
    auto* bevel = new TBevel(sheet, TBevel::bsTopLine);
    bevel->setObjectName(s.bevel);
    bevel->setGeometry(8, 40, 505, 2);
    auto* notebook = new TNotebook(sheet, Names(*s.pages));
    notebook->setObjectName(s.notebook);
    notebook->setGeometry(144, 55, 369, 221);
    *s.sheetOut = sheet;
    *s.labelOut = label;
    *s.bevelOut = bevel;
    *s.notebookOut = notebook;
  }
  connect(MainPage, &QTabWidget::currentChanged, this, [this](int) { MainPageChange(); });
  qApp->installEventFilter(new TabKeyFilter(this));

  // The panel and the step buttons belong to the window and lie over the tabs.
  Panel = new QFrame(Client);
  Panel->setObjectName("Panel");
  Panel->setGeometry(18, 88, 121, 223);
  Panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel->setLineWidth(1);
  Panel->setAutoFillBackground(true);
  Image = new QLabel(Panel);
  Image->setObjectName("Image");
  Image->setGeometry(Panel->contentsRect());
  Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image->setAttribute(Qt::WA_TranslucentBackground);
  Image->setPixmap(LoadBitmapResource("PANEL"));

  PreviousButton = new QPushButton(GlyphIcon(TGlyph::StepLeft), "&Previous Step", Client);
  PreviousButton->setObjectName("PreviousButton");
  PreviousButton->setGeometry(320, 40, 99, 25);
  NextButton = new QPushButton(GlyphIcon(TGlyph::StepRight), "&Next Step", Client);
  NextButton->setObjectName("NextButton");
  NextButton->setGeometry(424, 40, 99, 25);
  NextButton->setDefault(true);
  // The glyph stands right of the caption.
  NextButton->setLayoutDirection(Qt::RightToLeft);
  for (QPushButton* b : {PreviousButton, NextButton}) {
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, b] { PreviousNextClick(b); });
  }

  Animate = new TAnimate(Client, FindFolderFrames());
  Animate->setObjectName("Animate");
  Animate->resize(80, 50);
  Animate->StopFrame = 29;
  Animate->SetActive(false);
  Animate->hide();

  ImageList = new TImageList(this, 16, 17, ImageListPictures());
  ImageList->setObjectName("ImageList");

  BuildPages();

  Panel->raise();
  PreviousButton->raise();
  NextButton->raise();
  Animate->raise();
  QPalette panel = Panel->palette();
  panel.setColor(QPalette::Window, TabColour(0));
  Panel->setPalette(panel);

  setFixedSize(Client->width(), Client->height() + MainMenu->sizeHint().height());
  CentreOnScreen(this);
}

QColor TMainForm::TabColour(int tab) {
  switch (tab) {
    case 1: return QColor(128, 0, 0);    // maroon
    case 2: return QColor(128, 0, 128);  // purple
    default: return QColor(0, 0, 128);   // navy
  }
}

void TMainForm::FormCreate() {
  // 1. Title and caption from the version table.
  Application->SetTitle(VersionTable[viFileDescription]);
  setWindowTitle(ToQ(VersionTable[viFileDescription]));
  // 2. The program's path in the registry.
  WritePathToRegistry();
  // 3. Help beside the program, shown in its secondary window.
  Application->HelpFile = ChangeFileExt(Application->ExeName, ".HLP>Second");
  // 4. F1 anywhere in the program.
  helpKeyFilter_ = new HelpKeyFilter(this);
  qApp->installEventFilter(helpKeyFilter_);
  // 5.
  RestoreSelection = std::make_unique<TStringList>();
  RestoreSelection->SetSorted(true);
  RestoreSelection->Duplicates = dupIgnore;
  // 6. The Backup tab in front, every notebook on its first page.
  {
    QSignalBlocker quiet(MainPage);
    MainPage->setCurrentIndex(0);
  }
  BackupNotebook->SetPageIndex(0);
  RestoreNotebook->SetPageIndex(0);
  VerifyNotebook->SetPageIndex(0);
  // 7. A file set named on the command line.
  LoadCommandLineFileSet();
  // 8.
  RefreshWizard();
  // 9. The focus when the window is first shown.
  NextButton->setFocus();
  // 10.
  Animate->move(296, 248);
}

void TMainForm::WritePathToRegistry() {
  std::string key = std::string("Software\\Pellory\\") + VersionTable[viInternalName];
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  if (registry.OpenKey(key, true)) {
    try {
      registry.WriteString("Path", Application->ExeName);
    } catch (const ERegistryException& e) {
      // The key opened but the value could not be stored: say so, and go on as for the key.
      Application->ShowException(e);
    }
  } else {
    Application->MessageBox("Unable to open/create registry key:\nHKEY_CURRENT_USER\\" + key,
                            FromQ(windowTitle()), MB_OK | MB_ICONERROR);
  }
}

TNotebook* TMainForm::ActiveNotebook() const {
  switch (MainPage->currentIndex()) {
    case 1: return RestoreNotebook;
    case 2: return VerifyNotebook;
    default: return BackupNotebook;
  }
}

void TMainForm::MainPageChange() {
  QPalette panel = Panel->palette();
  panel.setColor(QPalette::Window, TabColour(MainPage->currentIndex()));
  Panel->setPalette(panel);
  ActiveNotebook()->SetPageIndex(0);
  RefreshWizard();
}

void TMainForm::StepTab(int step) {
  const int count = MainPage->count();
  if (count == 0) return;
  QWidget* focused = QApplication::focusWidget();
  // As a click on the tab: the page control's change handler does the rest. The last tab is
  // followed by the first.
  MainPage->setCurrentIndex(((MainPage->currentIndex() + step) % count + count) % count);
  // A control of the tab left behind no longer holds the focus; the step buttons do.
  if (focused && !focused->isVisible()) NextButton->setFocus();
}

void TMainForm::PreviousNextClick(QObject* sender) {
  TNotebook* notebook = ActiveNotebook();
  bool next = sender->objectName() == "NextButton";
  // What a check or the job raises ends the click, shown as the application's standard error
  // box; a silent abort has already told the user.
  try {
    if (next) ValidatePage(notebook->ActivePage());
    if (sender->objectName() == "PreviousButton" && notebook->PageIndex() > 0)
      notebook->SetPageIndex(notebook->PageIndex() - 1);
    if (next) {
      if (notebook->PageIndex() < notebook->PageCount() - 1) notebook->SetPageIndex(notebook->PageIndex() + 1);
      else StartRun();
    }
  } catch (const EAbort&) {
    return;
  } catch (const Exception& e) {
    Application->ShowException(e);
    return;
  }
  RefreshWizard();
  NextButton->setFocus();
}

void TMainForm::RefreshWizard() {
  TNotebook* notebook = ActiveNotebook();
  PreviousButton->setEnabled(notebook->PageIndex() > 0);
  static const char* const start[] = {"&Start Backup", "&Start Restore", "&Start Verify"};
  bool last = notebook->PageIndex() == notebook->PageCount() - 1;
  int tab = MainPage->currentIndex();
  NextButton->setText(last && tab >= 0 && tab <= 2 ? QString::fromLatin1(start[tab]) : QString("&Next Step"));
  BackupTitleLabel->setText(TitleOf(kBackupPages, BackupNotebook));
  RestoreTitleLabel->setText(TitleOf(kRestorePages, RestoreNotebook));
  VerifyTitleLabel->setText(TitleOf(kVerifyPages, VerifyNotebook));
  // The list buttons follow the lists' selection and content.
  BackupIncludeRemoveButton->setEnabled(!BackupIncludeTree->selectedItems().isEmpty());
  BackupIncludeClearButton->setEnabled(BackupIncludeTree->topLevelItemCount() > 0);
  BackupExcludeRemoveButton->setEnabled(!BackupExcludeTree->selectedItems().isEmpty());
  BackupExcludeClearButton->setEnabled(BackupExcludeTree->topLevelItemCount() > 0);
}

void TMainForm::FormClose() { RestoreSelection.reset(); }

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Centred on the screen when first shown, now that the frame is known.
  if (!shownOnce_) PlaceByFrame(this, [this] { CentreOnScreen(this); });
  shownOnce_ = true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  emit Closed();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // Enter presses the focused button, else the default button, as in a dialog.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    QPushButton* target = focused && focused->window() == this ? focused : NextButton;
    if (target->isEnabled() && target->isVisible()) target->click();
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TMainForm::FileCloseClick() { close(); }

void TMainForm::HelpContentsClick() { HelpFinder(Application->HelpFile); }

void TMainForm::HelpAboutClick() {
  // Modal to the main window alone, so the help window stays usable while it is open.
  auto about = std::make_unique<TAboutForm>(this);
  ExecModal(about.get());
}

void TMainForm::HelpKeyHook(QObject* receiver, QKeyEvent* key, bool& handled) {
  if (key->key() != Qt::Key_F1) return;
  handled = true;
  // The form the key went to: the window of the receiving widget, or of the receiving window.
  QWidget* form = nullptr;
  if (auto* widget = qobject_cast<QWidget*>(receiver)) {
    form = widget->window();
  } else if (auto* window = qobject_cast<QWindow*>(receiver)) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowHandle() == window) form = w;
  }
  if (!form) form = QApplication::activeWindow();
  // An open menu belongs to its window.
  while (form && form->windowType() == Qt::Popup && form->parentWidget()) form = form->parentWidget()->window();
  // Help's own window and the message boxes have no topics.
  if (form && (form->objectName() == "Second" || qobject_cast<QMessageBox*>(form))) return;
  QString text;
  QString topic;
  if (!form || form == this) {
    text = windowTitle();
    topic = ActiveNotebook()->ActivePage();
  } else if (form->inherits("TSelectionForm")) {
    text = form->windowTitle();
    topic = text;
  } else {
    text = form->windowTitle();
    topic = form->objectName();
  }
  int at = topic.indexOf("Form");
  if (at >= 0) topic.remove(at, 4);
  topic.replace(' ', '_');

  constexpr auto both = Qt::ControlModifier | Qt::ShiftModifier;
  if ((key->modifiers() & both) == both) {
    std::string message = "Window - " + FromQ(text) + "\n\n" + "Topic ID - " + FromQ(topic) + "\n\n" +
                          "Click OK to copy this Topic ID\n" + "to the clipboard or Cancel to abort.";
    if (MessageDlg(message, mtInformation, Buttons({mbOK, mbCancel}), 0) == mrOk)
      QGuiApplication::clipboard()->setText(topic);
    return;
  }
  if (HelpFinder(Application->HelpFile)) HelpJumpID(Application->HelpFile, FromQ(topic));
}
