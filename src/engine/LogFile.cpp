#include "engine/LogFile.h"

#include "engine/FileUtils.h"
#include "platform/sysutils.h"

namespace {
[[noreturn]] void RaiseLastError() {
  DWORD error = GetLastError();
  RaiseInOutError(error != 0 ? static_cast<int>(error) : static_cast<int>(ERROR_INVALID_HANDLE));
}
}  // namespace

std::string LogLineText(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return line;
}

TLogFile::TLogFile(const std::string& path) : logPath_(path) {}

TLogFile::~TLogFile() {
  try {
    Destroy();
  } catch (...) {
    // A destructor cannot report; Destroy is there for callers that want to see the failure.
    // A copy that could not be merged back stays on disk, so its lines are not lost.
  }
  LogText.Abandon();
  InsertCopy.Abandon();
}

void TLogFile::OpenNew() {
  switch (logState_) {
    case LS_Closed:
      break;
    case LS_Created:
    case LS_Appending:
      LogText.Close();
      break;
    case LS_Inserting:
      LogText.Close();
      InsertCopy.Close();
      DeleteCopy();
      break;
  }
  LogText.Rewrite(logPath_);
  logState_ = LS_Created;
}

void TLogFile::OpenAppend() {
  switch (logState_) {
    case LS_Closed:
      try {
        LogText.Append(logPath_);
      } catch (const EInOutError&) {
        // Creating it anew is for a log that is not there; one that is there but would not open
        // for appending keeps its lines and the failure is reported.
        if (FileExists(logPath_)) throw;
        LogText.Rewrite(logPath_);
      }
      break;
    case LS_Inserting:
      AppendRestOfCopy();
      LogText.Close();
      InsertCopy.Close();
      DeleteCopy();
      LogText.Append(logPath_);
      break;
    case LS_Created:
    case LS_Appending:
      return;
  }
  logState_ = LS_Appending;
}

void TLogFile::BeginInsert(int n) {
  if (logState_ == LS_Inserting) return;  // one insertion per run; a second would lose the rest
  if (logState_ != LS_Closed) LogText.Close();

  // The copy goes to a fixed name in a folder others may write to. Removing the name first and
  // then creating it exclusively means a link someone placed there is never followed: the link
  // itself goes, or, when it cannot be removed, the creation fails and the copy is not made.
  // A log that itself bears the copy's name in the current folder would be deleted by that.
  const bool logIsCopyName = SameText(ExpandFileName(logPath_), ExpandFileName(CopyName));
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!logIsCopyName) {
    DeleteFile(CopyName);
    // It holds the log's lines, which name the files a job saw: its owner's alone.
    copy = CreateFile(CopyName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_PRIVATE);
  }
  bool copied = false;
  if (copy != INVALID_HANDLE_VALUE) {
    try {
      copied = CopyFileToHandle(logPath_, copy) && SetFilePointer(copy, 0, FILE_BEGIN) == 0;
    } catch (const EInOutError&) {
      copied = false;
    }
    if (!copied) {
      CloseHandle(copy);
      DeleteFile(CopyName);
    }
  }
  if (!copied) {
    // Without a copy the log is left as it is and the lines written next follow its last line.
    try {
      LogText.Append(logPath_);
    } catch (const EInOutError&) {
      if (FileExists(logPath_)) throw;
      LogText.Rewrite(logPath_);  // nothing there to lose
    }
    logState_ = LS_Appending;
    return;
  }

  try {
    LogText.Rewrite(logPath_);
  } catch (...) {
    CloseHandle(copy);
    DeleteFile(CopyName);
    throw;
  }
  InsertCopy.AttachForReading(copy);
  // Past this point the log has been emptied: on a failure the copy stays on disk with every line.
  std::string line;
  for (int i = 1; i < n; ++i) {
    if (!InsertCopy.ReadLine(line)) break;
    LogText.WriteLine(line);
  }
  logState_ = LS_Inserting;
}

void TLogFile::WriteLine(const std::string& text) {
  if (logState_ == LS_Closed) return;
  LogText.WriteLine(text);
}

int TLogFile::LineCount() {
  if (logState_ == LS_Closed) return -1;
  LogText.Flush();
  // The log is open for writing here, so the count must share writing to get at the file.
  HANDLE h = CreateFile(logPath_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int count;
  try {
    count = CountTextLines(h);
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  CloseHandle(h);
  return count;
}

void TLogFile::Destroy() {
  switch (logState_) {
    case LS_Closed:
      return;
    case LS_Created:
    case LS_Appending:
      LogText.Close();
      break;
    case LS_Inserting:
      AppendRestOfCopy();
      LogText.Close();
      InsertCopy.Close();
      DeleteCopy();
      break;
  }
  logState_ = LS_Closed;
}

void TLogFile::AppendRestOfCopy() {
  std::string line;
  while (InsertCopy.ReadLine(line)) LogText.WriteLine(line);
}

void TLogFile::DeleteCopy() {
  if (!DeleteFile(CopyName)) RaiseLastError();
}
