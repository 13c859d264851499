// The Qt side of the application object: message boxes, the standard message dialog, letting
// the event loop run, busy cursors, the application title and the minimize and restore
// notifications, installed into Application by InstallQtUserInterface.
#pragma once

#include <QString>
#include <string>

class QDialog;
class QWidget;

// The program's texts are Windows-1252; Qt speaks UTF-16.
QString ToQ(const std::string& text);
std::string FromQ(const QString& text);

// Installs the Qt implementations into Application and watches the top-level windows for
// minimizing and restoring. Call once the QApplication exists.
void InstallQtUserInterface();

// Marks a window that stands for the program in the task bar (the main window, the status
// window): its minimizing and restoring are the application's, and while it is minimized it is
// titled with the application title. Any other window keeps its own title.
void StandsForTheProgram(QWidget* window);

// The answer of a box for the button the user pressed, or for a box closed without a choice;
// exposed for the window code that builds such boxes itself.
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags);

// How wide a window must be for the window system to show its caption whole.
int CaptionWidth(const QString& caption);

// The window a modal window of the program belongs to: the modal window on top, else the
// active window, else the main window; null while the program shows none.
QWidget* ModalOwner();

// Shows a dialog modally to the windows it belongs to (its parent and theirs) and returns its
// result. Other top-level windows, the help window above all, stay usable, as the help
// system's own window does beside a modal window on Windows. A dialog without a parent is
// modal to the whole program.
int ExecModal(QDialog* dialog);

// The captions of the standard message dialog's buttons, in the order of TMsgDlgBtn.
const char* MessageDlgButtonCaption(int button);
