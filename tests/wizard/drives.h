// Temporary host folders mapped as the drives the wizard's tests see: C: and D: ready, A: a
// drive without a medium (its host folder missing). The Windows folder is C:\WINDOWS and the
// current folder C:\. The map the process started with comes back afterwards.
#pragma once

#include <QDir>
#include <QFile>
#include <string>

#include "platform/files.h"
#include "scratch_folder.h"

class TempDrives {
 public:
  TempDrives() {
    QDir(Root()).mkpath("c/WINDOWS");
    QDir(Root()).mkpath("d");
    Remap();
    SetWindowsDirectory("C:\\WINDOWS");
    SetCurrentDirectory("C:\\");
  }
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  // The host folder of a drive letter ("c", "d", "floppy" for A:).
  QString Host(const QString& relative) const { return Root() + "/" + relative; }
  void MakeFolder(const QString& relative) const { QDir(Root()).mkpath(relative); }
  void MakeFile(const QString& relative, const QByteArray& content = "x") const {
    QFile f(Host(relative));
    if (f.open(QIODevice::WriteOnly)) f.write(content);
  }
  // Puts a medium into drive A: (its host folder exists from now on).
  void InsertDisk() const { MakeFolder("floppy"); }
  void Remap() const {
    std::string base = Root().toStdString();
    SetDriveMap("A=" + base + "/floppy;C=" + base + "/c;D=" + base + "/d");
  }

 private:
  ScratchFolder scratch_{"wizard"};
  QString Root() const { return QString::fromStdString(scratch_.Root()); }
};
