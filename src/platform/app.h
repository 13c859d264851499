// The application object's services that the engine, the tape layer and the wizard share:
// title, letting the message loop run, message boxes, the standard error box and the cursor.
// Programs without a window get defaults that do nothing and answer as a dialog closed without
// a choice; the wizard installs Qt implementations; tests install scripted ones (app_scripted.h).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

class Exception;

// The standard message dialog's kinds and buttons, in the class library's order.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll,
                  mbYesToAll, mbHelp };
using TMsgDlgButtons = unsigned;  // a set: bit (1 << TMsgDlgBtn)
constexpr TMsgDlgButtons Buttons(std::initializer_list<TMsgDlgBtn> list) {
  TMsgDlgButtons set = 0;
  for (auto b : list) set |= 1u << b;
  return set;
}

// Modal results of MessageDlg.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
              mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

// MessageBox flags and answers, as the Windows call takes and gives them.
constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
                   MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONERROR = 0x10, MB_ICONSTOP = 0x10, MB_ICONQUESTION = 0x20,
                   MB_ICONWARNING = 0x30, MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

enum TCursor { crDefault, crHourGlass, crAppStart, crArrow };

// What the user interface behind the application provides. Every member may be left empty.
struct AppUserInterface {
  std::function<void()> processMessages;
  // text, type, buttons, help context -> modal result
  std::function<int(const std::string&, TMsgDlgType, TMsgDlgButtons, int)> messageDlg;
  // text, caption, flags -> IDOK...
  std::function<int(const std::string&, const std::string&, unsigned)> messageBox;
  std::function<void(TCursor)> setCursor;
  std::function<void(const std::string&)> titleChanged;
};

class TApplication {
 public:
  std::string Title;
  std::string HelpFile;
  std::string ExeName;  // the program's own path, as a Windows path

  void SetTitle(const std::string& title);
  // Lets pending window messages be handled (a Cancel button, repaints).
  void ProcessMessages();
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
  int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);
  // False while nothing is installed that could put a question to a user: the message boxes
  // then only give the answer of a box closed without a choice.
  bool CanAsk() const { return static_cast<bool>(ui_.messageDlg); }
  // The application's standard error box: the message with a period added when its last
  // character's code is above that of the period, captioned with Title, the error icon.
  void ShowException(const Exception& e);
  void SetCursor(TCursor cursor);
  TCursor Cursor() const { return cursor_; }

  // Installs what the user interface provides; returns what was installed before.
  AppUserInterface Install(AppUserInterface ui);

  std::function<void()> OnMinimize;
  std::function<void()> OnRestore;

 private:
  AppUserInterface ui_;
  TCursor cursor_ = crDefault;
};

extern TApplication* Application;

// The standard message dialog, captioned with its kind's name ("Information", "Warning", "Error",
// "Confirm"), as the class library shows it; a custom one with the application title.
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);
