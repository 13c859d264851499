/*
 * Forwards each application service to the callbacks last given to Install, and falls back to the
 * answer of a box closed without a choice where none is there. One static TApplication backs the
 * global Application pointer. SetTitle and SetCursor store their value before they notify, so
 * Title and Cursor() stay current with nothing installed.
 */
#include "platform/app.h"

#include "platform/sysutils.h"

namespace {
TApplication theApplication;
}

TApplication* Application = &theApplication;

void TApplication::SetTitle(const std::string& title) {
  Title = title;
  if (ui_.titleChanged) ui_.titleChanged(title);
}

void TApplication::ProcessMessages() {
  if (ui_.processMessages) ui_.processMessages();
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // The low four flag bits pick the buttons: MB_OK (0) gives IDOK, and any other set, such as
  // MB_YESNO (4), gives IDCANCEL.
  if (ui_.messageBox) return ui_.messageBox(text, caption, flags);
  // No window to ask in: the answer of a box closed without a choice.
  return (flags & 0x0F) == MB_OK ? IDOK : IDCANCEL;
}

void TApplication::ShowException(const Exception& e) {
  std::string text = e.Message;
  // Compares the last byte's code with '.' (46): "Failed" gains a period, while "Done." and
  // "Done!" (33) stay as they are.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  MessageBox(text, Title, MB_OK | MB_ICONERROR);
}

void TApplication::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (ui_.setCursor) ui_.setCursor(cursor);
}

AppUserInterface TApplication::Install(AppUserInterface ui) {
  // The swap hands back the interface that was installed before, so a caller can put it back
  // later.
  std::swap(ui_, ui);
  return ui;
}

int TApplication::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                             int helpContext) {
  if (ui_.messageDlg) return ui_.messageDlg(text, type, buttons, helpContext);
  return mrNone;
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
  return Application->MessageDlg(text, type, buttons, helpContext);
}
