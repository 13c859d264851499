// The verify's scratch file: one per run, and the run's own. It is made without a name in the
// temporary folder (where the file system has no such files, under a name no other run uses,
// made exclusively and taken away again at once), readable by its owner alone from the start,
// and read back only through its own handle. So nobody else can read what passes through it,
// and no other run, nor a file someone plants in the folder, can stand in for what this run
// wrote. It is gone when the run ends.
// It is made only when the first entry too large to compare from memory needs it: a verify of
// small files neither needs nor touches a temporary folder, full or missing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/files.h"

class TScratchFile {
 public:
  // To be made in Folder (a drive path; empty: no folder can hold it) when first needed.
  explicit TScratchFile(std::string Folder) : folder_(std::move(Folder)) {}
  ~TScratchFile();
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;

  // The file, made at the first call; false with the error while it cannot be made (each call
  // tries again, so room made in the folder meanwhile is used).
  bool Made(DWORD& Error);
  bool Valid() const { return file_.Valid(); }
  HANDLE Handle() const { return file_.Get(); }

  // To its start, for writing an entry over what it held or reading it back.
  bool Rewind();
  // Writing stopped somewhere: how long the file is now is not known.
  void Unknown() { length_ = -1; }
  // An entry of Length bytes was written from the start: the file ends there.
  bool EndAt(int64_t Length);

 private:
  bool Create(DWORD& Error);

  const std::string folder_;
  THandle file_;
  std::string name_;     // a name it still has, when taking it away failed
  int64_t length_ = 0;   // as far as is known; -1 when not
};
