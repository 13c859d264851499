#include "wizard/AppQt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QWindowStateChangeEvent>
#include <map>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/files.h"
#include "wizard/Controls.h"

QString ToQ(const std::string& text) { return QString::fromUtf8(Cp1252ToUtf8(text)); }
std::string FromQ(const QString& text) { return Utf8ToCp1252(text.toStdString()); }

QWidget* ModalOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "MainForm" && top->isVisible()) return top;
  return nullptr;
}

int ExecModal(QDialog* dialog) {
  if (dialog->parentWidget()) dialog->setWindowModality(Qt::WindowModal);
  return dialog->exec();
}

namespace {

QWidget* BoxParent() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  // Right after a box or a file dialog closes no window is active for a moment: the box then
  // belongs to the program's window on top, not to the middle of the screen.
  for (const char* name : {"StatusForm", "MainForm"})
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == QLatin1String(name) && top->isVisible()) return top;
  return nullptr;
}

// A message box as the platform shows one: over the window it belongs to and wholly on the
// screen, as wide as its caption needs, with Close as its only title-bar button, and never out
// of sight: an owner that is minimized comes back with it, and the window system is asked to
// draw the user's eye to it.
class TMessageBox : public QMessageBox {
 public:
  explicit TMessageBox(QWidget* owner) : QMessageBox(owner), owner_(owner) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
  }

  int Run() {
    // The box's width follows its layout; a row as wide as the caption needs keeps the caption
    // whole.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
      captionRow_ = new QSpacerItem(CaptionWidth(windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
      grid->addItem(captionRow_, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
    }
    if (owner_ && owner_->isMinimized()) owner_->showNormal();
    // A minimizing that reaches the program only once the box is up, or that the user asks for
    // while it waits, is undone: the question stays in sight until it is answered.
    if (owner_) owner_->installEventFilter(this);
    int result = ExecModal(this);
    if (owner_) owner_->removeEventFilter(this);
    return result;
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == owner_ && event->type() == QEvent::WindowStateChange && owner_->isMinimized())
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (!owner_ || !owner_->isMinimized()) return;
            owner_->showNormal();
            // The box itself may have gone along with its window.
            if (isMinimized()) showNormal();
            raise();
            activateWindow();
            QApplication::alert(this);
          },
          Qt::QueuedConnection);
    return QMessageBox::eventFilter(object, event);
  }

 protected:
  void changeEvent(QEvent* event) override {
    QMessageBox::changeEvent(event);
    // A box given another caption is sized for the one it shows.
    if (event->type() == QEvent::WindowTitleChange && captionRow_) {
      captionRow_->changeSize(CaptionWidth(windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
      layout()->invalidate();
      // The box fixes its size from its layout whenever its text is set.
      setText(text());
    }
  }

  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    PlaceByFrame(this, [this] {
      if (owner_ && owner_->isVisible())
        CentreOverOwner(this, owner_);
      else
        CentreOnScreen(this);
      KeepOnScreen(this);
    });
    raise();
    activateWindow();
    QApplication::alert(this);
  }

 private:
  QPointer<QWidget> owner_;
  QSpacerItem* captionRow_ = nullptr;  // owned by the layout
};

}  // namespace

int CaptionWidth(const QString& caption) {
  // The window system draws the caption in a font of its own: taken as the plain bold sans
  // face at the size of the program's font (a condensed program font would measure short).
  // Beside the caption go the window's icon, up to three buttons (some window systems show
  // minimize and maximize on any window) and the bar's margins.
  QFont app = QApplication::font();
  QFont bold(QStringLiteral("Sans"));
  if (app.pixelSize() > 0)
    bold.setPixelSize(app.pixelSize());
  else
    bold.setPointSizeF(app.pointSizeF());
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(caption) + 112;
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  TMessageBox box(BoxParent());
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQ(text));
  box.setWindowTitle(ToQ(caption));
  switch (flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  // The buttons of each kind with the answer each gives; closing the box answers as Cancel
  // where there is one, as OK for a lone OK, and cannot be done otherwise.
  struct Choice { const char* caption; int answer; };
  std::vector<Choice> choices;
  int closeAnswer = 0;
  switch (flags & 0x0F) {
    case MB_OKCANCEL: choices = {{"OK", IDOK}, {"Cancel", IDCANCEL}}; closeAnswer = IDCANCEL; break;
    case MB_ABORTRETRYIGNORE: choices = {{"&Abort", IDABORT}, {"&Retry", IDRETRY}, {"&Ignore", IDIGNORE}}; break;
    case MB_YESNOCANCEL: choices = {{"&Yes", IDYES}, {"&No", IDNO}, {"Cancel", IDCANCEL}}; closeAnswer = IDCANCEL; break;
    case MB_YESNO: choices = {{"&Yes", IDYES}, {"&No", IDNO}}; break;
    case MB_RETRYCANCEL: choices = {{"&Retry", IDRETRY}, {"Cancel", IDCANCEL}}; closeAnswer = IDCANCEL; break;
    default: choices = {{"OK", IDOK}}; closeAnswer = IDOK; break;
  }
  int defaultIndex = (flags >> 8) & 0x0F;  // MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200
  std::map<QAbstractButton*, int> answers;
  for (size_t i = 0; i < choices.size(); ++i) {
    QPushButton* b = box.addButton(QString::fromLatin1(choices[i].caption), QMessageBox::ActionRole);
    answers[b] = choices[i].answer;
    if (static_cast<int>(i) == defaultIndex) box.setDefaultButton(b);
    if (choices[i].answer == closeAnswer) box.setEscapeButton(b);
  }
  box.Run();
  auto it = answers.find(box.clickedButton());
  return it != answers.end() ? it->second : (closeAnswer ? closeAnswer : IDCANCEL);
}

const char* MessageDlgButtonCaption(int button) {
  static const char* const captions[] = {"&Yes",   "&No",  "OK",         "Cancel",      "&Abort", "&Retry",
                                         "&Ignore", "&All", "N&o to All", "Yes to &All", "&Help"};
  return button >= 0 && button <= mbHelp ? captions[button] : "";
}

namespace {

int ShowMessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
  static const char* const titles[] = {"Warning", "Error", "Information", "Confirm", ""};
  TMessageBox box(BoxParent());
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQ(text));
  box.setWindowTitle(type == mtCustom ? ToQ(Application->Title) : QString::fromLatin1(titles[type]));
  switch (type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  static const int results[] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNoToAll, mrYesToAll};
  // The class library's dialog: OK, else Yes, else Retry is the default button; Cancel, else
  // No, else OK answers Esc.
  auto has = [&](TMsgDlgBtn b) { return (buttons & (1u << b)) != 0; };
  TMsgDlgBtn defaultButton = has(mbOK) ? mbOK : has(mbYes) ? mbYes : mbRetry;
  TMsgDlgBtn cancelButton = has(mbCancel) ? mbCancel : has(mbNo) ? mbNo : mbOK;
  std::map<QAbstractButton*, int> answers;
  for (int b = mbYes; b <= mbYesToAll; ++b) {
    if (!has(static_cast<TMsgDlgBtn>(b))) continue;
    QPushButton* button = box.addButton(QString::fromLatin1(MessageDlgButtonCaption(b)), QMessageBox::ActionRole);
    answers[button] = results[b];
    if (b == defaultButton) box.setDefaultButton(button);
    if (b == cancelButton) box.setEscapeButton(button);
  }
  box.Run();
  auto it = answers.find(box.clickedButton());
  return it != answers.end() ? it->second : mrCancel;
}

const char* const kStandsForTheProgram = "vintrelStandsForTheProgram";

// Tells the application object when the windows that stand for the program are minimized and
// restored, and shows the application title on such a window while it is minimized, where the
// task bar shows it. Every other window keeps its own title.
class WindowWatcher : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::WindowStateChange) return false;
    auto* w = qobject_cast<QWidget*>(object);
    if (!w || !w->isWindow() || !w->property(kStandsForTheProgram).toBool()) return false;
    bool nowMinimized = w->isMinimized();
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    bool wasMinimized = (change->oldState() & Qt::WindowMinimized) != 0;
    if (nowMinimized && !wasMinimized) {
      captions_[w] = {QPointer<QWidget>(w), w->windowTitle()};
      w->setWindowTitle(ToQ(Application->Title));
      if (!minimized_) {
        minimized_ = true;
        if (Application->OnMinimize) Application->OnMinimize();
      }
    } else if (!nowMinimized && wasMinimized) {
      auto it = captions_.find(w);
      if (it != captions_.end()) {
        if (it->second.window) w->setWindowTitle(it->second.caption);
        captions_.erase(it);
      }
      if (minimized_) {
        minimized_ = false;
        if (Application->OnRestore) Application->OnRestore();
      }
    }
    return false;
  }
  void TitleChanged(const std::string& title) {
    for (auto& [key, saved] : captions_)
      if (saved.window && saved.window->isMinimized()) saved.window->setWindowTitle(ToQ(title));
  }

 private:
  bool minimized_ = false;
  struct Saved {
    QPointer<QWidget> window;
    QString caption;
  };
  std::map<QWidget*, Saved> captions_;
};

WindowWatcher* watcher = nullptr;

}  // namespace

void StandsForTheProgram(QWidget* window) { window->setProperty(kStandsForTheProgram, true); }

void InstallQtUserInterface() {
  if (!watcher) {
    watcher = new WindowWatcher;
    watcher->setParent(qApp);
    qApp->installEventFilter(watcher);
  }
  AppUserInterface ui;
  ui.processMessages = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
  ui.messageBox = [](const std::string& text, const std::string& caption, unsigned flags) {
    return ShowMessageBox(text, caption, flags);
  };
  ui.messageDlg = [](const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int) {
    return ShowMessageDlg(text, type, buttons);
  };
  ui.setCursor = [](TCursor cursor) {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    switch (cursor) {
      case crHourGlass: QApplication::setOverrideCursor(Qt::WaitCursor); break;
      case crAppStart: QApplication::setOverrideCursor(Qt::BusyCursor); break;
      case crArrow: QApplication::setOverrideCursor(Qt::ArrowCursor); break;
      default: break;
    }
  };
  ui.titleChanged = [](const std::string& title) {
    if (watcher) watcher->TitleChanged(title);
  };
  Application->Install(ui);
}
