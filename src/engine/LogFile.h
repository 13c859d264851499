// The plain-text log of one engine run: CR LF lines in the order written, with the one twist that
// a run can put its summary ahead of lines already written (BeginInsert), through a copy of the
// log named "COPYTMP.TMP" in the current folder. File failures raise EInOutError.
#pragma once

#include <cstdint>
#include <string>

#include "engine/TextFile.h"

// A text as a log line shows it: each control character (below 0x20, and DEL) as '?', so a
// line break in a name cannot start a line of its own. Anything that reads a log for a name
// masks the name with this.
std::string LogLineText(const std::string& text);

enum TLogState : uint8_t { LS_Closed, LS_Created, LS_Appending, LS_Inserting };

class TLogFile {
 public:
  // Remembers the path; opens nothing.
  explicit TLogFile(const std::string& path);
  // Finishes like Destroy, but never raises: failures are swallowed and the files released.
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Closes whatever is open (dropping the held rest of an insertion) and creates the log empty.
  void OpenNew();
  // From closed: opens the log for appending, creating it when that fails. While inserting:
  // appends the held rest first. Otherwise nothing.
  void OpenAppend();
  // Keeps the first n-1 lines, so that lines written next stand ahead of the rest, which is
  // appended again by OpenAppend or Destroy. Never call it while inserting.
  // When the copy of the log cannot be made, the log keeps every line and is reopened for
  // appending (state LS_Appending): the lines written next then follow its last line.
  void BeginInsert(int n);
  // Writes the text and CR LF; nothing when closed.
  void WriteLine(const std::string& text);
  // -1 when closed, else CountLines of the log's path (buffered lines are written out first,
  // so they count).
  int LineCount();

  // The end of a run's log: appends the held rest of an insertion, closes the files and deletes
  // the copy. Raises EInOutError on failure; afterwards the object is closed. The destructor
  // does the same without raising, so call this where a failure should be seen.
  void Destroy();

  TLogState LogState() const { return logState_; }
  const std::string& LogPath() const { return logPath_; }

  // The name of the copy, relative to the current folder.
  static constexpr const char* CopyName = "COPYTMP.TMP";

 private:
  void AppendRestOfCopy();
  void DeleteCopy();

  TTextFile InsertCopy;
  TTextFile LogText;
  TLogState logState_ = LS_Closed;
  std::string logPath_;
};
