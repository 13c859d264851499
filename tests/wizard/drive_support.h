// A temporary host folder mapped as drive T: (C: stays "/") for as long as it lives, with
// helpers to make files below it; the drive map the process started with comes back after.
#pragma once

#include <QDir>
#include <QFile>
#include <string>

#include "platform/files.h"
#include "scratch_folder.h"

class TempDriveT {
 public:
  TempDriveT() { SetDriveMap("C=/;T=" + Root().toStdString()); }
  TempDriveT(const TempDriveT&) = delete;
  TempDriveT& operator=(const TempDriveT&) = delete;

  QString Host(const QString& relative) const { return Root() + "/" + relative; }
  void Write(const QString& relative, const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(Host(relative)).path());
    QFile f(Host(relative));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  QByteArray Read(const QString& relative) const {
    QFile f(Host(relative));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  void MakeFolder(const QString& relative) const { QDir().mkpath(Host(relative)); }

 private:
  ScratchFolder scratch_{"wizard-t"};
  QString Root() const { return QString::fromStdString(scratch_.Root()); }
};
