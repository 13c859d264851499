// A user interface for tests: message boxes answer from a script and every question is
// recorded; ProcessMessages calls are counted and may run a test's action.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/app.h"

struct AskedQuestion {
  std::string text;
  std::string caption;   // MessageBox only
  unsigned flags = 0;    // MessageBox only
  TMsgDlgType type = mtCustom;  // MessageDlg only
  TMsgDlgButtons buttons = 0;   // MessageDlg only
  bool isDialog = false;        // true for MessageDlg
};

class ScriptedApp {
 public:
  // Installs itself into Application; the destructor puts back what was there.
  ScriptedApp() {
    AppUserInterface ui;
    ui.processMessages = [this] {
      ++processMessagesCalls;
      if (onProcessMessages) onProcessMessages();
    };
    ui.messageDlg = [this](const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int) {
      AskedQuestion q;
      q.text = text;
      q.type = type;
      q.buttons = buttons;
      q.isDialog = true;
      asked.push_back(q);
      return next(mrNone);
    };
    ui.messageBox = [this](const std::string& text, const std::string& caption, unsigned flags) {
      AskedQuestion q;
      q.text = text;
      q.caption = caption;
      q.flags = flags;
      asked.push_back(q);
      return next((flags & 0x0F) == MB_OK ? IDOK : IDCANCEL);
    };
    previous_ = Application->Install(ui);
  }
  ~ScriptedApp() { Application->Install(previous_); }
  ScriptedApp(const ScriptedApp&) = delete;
  ScriptedApp& operator=(const ScriptedApp&) = delete;

  // Answers for the next boxes, in order (mrOk, IDRETRY, ...). When the script is empty a box
  // answers as if closed without a choice.
  std::deque<int> answers;
  std::vector<AskedQuestion> asked;
  int processMessagesCalls = 0;
  std::function<void()> onProcessMessages;

 private:
  int next(int fallback) {
    if (answers.empty()) return fallback;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  AppUserInterface previous_;
};
