// Shared pieces of the wizard's tests: registration of the test classes, a private
// configuration folder, and the paths of the built program and its help file.
#pragma once

#include <QApplication>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using TestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<TestFactory>& TestClasses();

template <typename T>
struct RegisterTest {
  RegisterTest() {
    TestClasses().push_back([] { return std::unique_ptr<QObject>(new T); });
  }
};

// The help setting that FormCreate would make for the real program's file.
std::string ProgramHelpSetting();

// Points XDG_CONFIG_HOME at a folder for as long as it lives, then puts the old value back.
class ConfigHome {
 public:
  explicit ConfigHome(const QString& folder);
  ~ConfigHome();

 private:
  QByteArray old_;
  bool had_;
};

// The top-level widget with the given objectName, or null.
QWidget* TopLevel(const QString& name);

// Whether the help window, opened on its contents, takes a click on its Close button from the
// window system now (a window that a modal window blocks takes none). Leaves it closed.
bool HelpWindowTakesAClick();

// Runs action once the event loop (of a modal window) runs.
inline void WhenModal(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

// Runs action with the modal window of type T once one is up. An event loop may turn before the
// window's own does (a busy machine, a dialog that loads its folder first): the action then waits
// for a later turn instead of finding nothing and leaving the window open for good. After many
// turns without one it runs with null, so a test that waits in vain fails instead of hanging.
template <typename T>
void WhenModalIs(std::function<void(T*)> action, int turnsLeft = 100000) {
  QTimer::singleShot(0, qApp, [action = std::move(action), turnsLeft]() mutable {
    T* modal = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!modal && turnsLeft > 0) {
      WhenModalIs<T>(std::move(action), turnsLeft - 1);
      return;
    }
    action(modal);
  });
}
