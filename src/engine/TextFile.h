// Line-oriented text files over the platform's handles, as the log file and CountLines use them:
// buffered output that reaches the file at the latest when it is closed, lines ended by CR LF.
// Every failure raises EInOutError with the Windows error number.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"

// The number of lines from the handle's position to the end (a last line without line end
// counts); raises on a read error. The handle stays open.
int CountTextLines(HANDLE handle);

class TTextFile {
 public:
  TTextFile();
  ~TTextFile();  // closes quietly when still open
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  // Creates the file or empties an existing one, for writing; others may read it meanwhile.
  void Rewrite(const std::string& path);
  // Opens an existing file for writing at its end; others may read it meanwhile.
  void Append(const std::string& path);
  // Opens an existing file for reading; others may only read it meanwhile.
  void Reset(const std::string& path);
  // Takes over an open handle (reading from its current position); closed with the file.
  void AttachForReading(HANDLE handle);
  // Gives the handle back without closing it.
  HANDLE Detach();

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Writes the text and CR LF.
  void WriteLine(const std::string& text);
  // Reads the next line without its ending (LF or CR LF); false at the end of the file.
  // A last line without a line end is still a line.
  bool ReadLine(std::string& line);

  // Writes what is buffered to the file.
  void Flush();
  // Writes what is buffered and closes; raises when either fails (the handle is released anyway).
  void Close();
  // Releases the handle without writing what is buffered and without raising.
  void Abandon();

 private:
  void Fill();

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool writing_ = false;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;  // writing: bytes buffered; reading: next byte to hand out
  size_t end_ = 0;  // reading: bytes in the buffer
  bool atEnd_ = false;
};
