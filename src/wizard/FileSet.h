// File sets: the Backup tab's selection and options saved in an INI file with the extension
// ".SET" and loaded back. Nothing else of the wizard outlives the program. The module lives
// for one load or save.
#pragma once

#include <QFileDialog>
#include <QObject>
#include <QStringList>
#include <optional>
#include <string>

class TMainForm;

// The file dialog of the module: Execute runs it modally and, when the user chose a file,
// leaves its Windows path in FileName.
class TFileSetDialog : public QFileDialog {
  Q_OBJECT
 public:
  TFileSetDialog(QWidget* parent, bool save);
  bool Execute();
  std::string FileName;

 protected:
  // The save dialog hands back no read-only file: it asks for another name instead. The open
  // dialog takes a set whatever the case of its name.
  void accept() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The existing file the chosen name stands for, without regard to case; "" when none.
  std::string FoundFile() const;
  bool save_;
  std::string found_;
};

class TFileSetModule : public QObject {
  Q_OBJECT
 public:
  explicit TFileSetModule(TMainForm* owner);
  ~TFileSetModule() override;

  TFileSetDialog* OpenDialog;
  TFileSetDialog* SaveDialog;

  // Fills the Backup tab from the file set at Path; an empty Path asks with OpenDialog. Raises
  // Exception when the file is missing or is not a file set, before anything has changed.
  void LoadFileSet(const std::string& Path);
  // Writes the Backup tab into the file set at Path (never the password); an empty Path asks
  // with SaveDialog. Raises EIniFileException when the file cannot be written.
  void SaveFileSet(const std::string& Path);

 private:
  TMainForm* form_;
};

// The program's parameters as the class library numbers them: 0 the program, then the command
// line's words; "" beyond the last. A host path given on the command line becomes the Windows
// path of the same file.
int ParamCount();
std::string ParamStr(int Index);
// Tests replace the command line's words (without the program); nullopt restores the real one.
void SetCommandLineForTests(std::optional<QStringList> words);
