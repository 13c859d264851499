/*
 * Buffers text lines in one 4096-byte buffer over a Windows handle that is open either for writing
 * or for reading. Rewrite, Append, Reset and AttachForReading first abandon any handle already
 * held and reset the buffer positions. WriteLine and Flush need writing mode; ReadLine and Fill
 * need reading mode. Close flushes before releasing the handle and raises the first failure, while
 * Abandon and the destructor drop buffered output without raising.
 */
#include "engine/TextFile.h"

#include <algorithm>
#include <cstring>

#include "platform/sysutils.h"

namespace {
constexpr size_t kBufferSize = 4096;

// A failed call that left no error number still raises, as ERROR_INVALID_HANDLE, so no caller sees
// error 0.
[[noreturn]] void RaiseLastError() {
  DWORD error = GetLastError();
  RaiseInOutError(error != 0 ? static_cast<int>(error) : static_cast<int>(ERROR_INVALID_HANDLE));
}
}  // namespace

TTextFile::TTextFile() : buffer_(new char[kBufferSize]) {}

TTextFile::~TTextFile() { Abandon(); }

void TTextFile::Rewrite(const std::string& path) {
  Abandon();
  HANDLE h = CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) RaiseLastError();
  handle_ = h;
  writing_ = true;
  pos_ = end_ = 0;
  atEnd_ = false;
}

void TTextFile::Append(const std::string& path) {
  Abandon();
  HANDLE h = CreateFile(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) RaiseLastError();
  // The handle is closed here before raising because handle_ is not yet set, so Abandon would not
  // release it.
  if (SetFilePointer(h, 0, FILE_END) < 0) {
    DWORD error = GetLastError();
    CloseHandle(h);
    RaiseInOutError(static_cast<int>(error));
  }
  handle_ = h;
  writing_ = true;
  pos_ = end_ = 0;
  atEnd_ = false;
}

void TTextFile::Reset(const std::string& path) {
  Abandon();
  HANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) RaiseLastError();
  AttachForReading(h);
}

void TTextFile::AttachForReading(HANDLE handle) {
  Abandon();
  handle_ = handle;
  writing_ = false;
  pos_ = end_ = 0;
  atEnd_ = false;
}

void TTextFile::WriteLine(const std::string& text) {
  if (!IsOpen() || !writing_) RaiseInOutError(ERROR_INVALID_HANDLE);
  const char* data = text.data();
  size_t left = text.size();
  auto put = [&](const char* p, size_t n) {
    while (n > 0) {
      // A full buffer is written out before more is copied, so text longer than 4096 bytes goes
      // out in several writes, and the CR LF may straddle a flush.
      if (pos_ == kBufferSize) Flush();
      size_t chunk = std::min(n, kBufferSize - pos_);
      std::memcpy(buffer_.get() + pos_, p, chunk);
      pos_ += chunk;
      p += chunk;
      n -= chunk;
    }
  };
  put(data, left);
  put("\r\n", 2);
}

void TTextFile::Flush() {
  if (!writing_ || pos_ == 0) return;
  DWORD written = 0;
  bool ok = WriteFile(handle_, buffer_.get(), static_cast<DWORD>(pos_), written);
  if (!ok) RaiseLastError();
  // A write that reports success but writes fewer bytes is treated as a full disk.
  if (written != pos_) RaiseInOutError(ERROR_DISK_FULL);
  pos_ = 0;
}

void TTextFile::Fill() {
  DWORD got = 0;
  if (!ReadFile(handle_, buffer_.get(), static_cast<DWORD>(kBufferSize), got)) RaiseLastError();
  pos_ = 0;
  end_ = got;
  if (got == 0) atEnd_ = true;
}

bool TTextFile::ReadLine(std::string& line) {
  if (!IsOpen() || writing_) RaiseInOutError(ERROR_INVALID_HANDLE);
  line.clear();
  bool any = false;  // something of this line was seen (text or its ending)
  for (;;) {
    if (pos_ == end_) {
      // Text read without a final LF is still handed out as the last line: "ab" yields true with
      // "ab", then false.
      if (atEnd_) return any;
      Fill();
      if (atEnd_) return any;
    }
    const char* start = buffer_.get() + pos_;
    const void* lf = std::memchr(start, '\n', end_ - pos_);
    if (lf == nullptr) {
      line.append(start, end_ - pos_);
      pos_ = end_;
      any = true;
      continue;
    }
    size_t n = static_cast<const char*>(lf) - start;
    line.append(start, n);
    pos_ += n + 1;
    // A CR split from its LF by a refill is already in line, so it is still stripped here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
}

void TTextFile::Close() {
  if (!IsOpen()) return;
  DWORD error = 0;
  if (writing_) {
    try {
      Flush();
    } catch (const EInOutError& e) {
      error = static_cast<DWORD>(e.ErrorCode);
    }
  }
  HANDLE h = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  pos_ = end_ = 0;
  // A flush error wins over a close error, and handle_ is cleared first, so a second Close does
  // nothing.
  if (!CloseHandle(h) && error == 0) error = GetLastError() != 0 ? GetLastError() : ERROR_INVALID_HANDLE;
  if (error != 0) RaiseInOutError(static_cast<int>(error));
}

HANDLE TTextFile::Detach() {
  HANDLE h = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  pos_ = end_ = 0;
  return h;
}

int CountTextLines(HANDLE handle) {
  TTextFile file;
  file.AttachForReading(handle);
  int count = 0;
  std::string line;
  try {
    while (file.ReadLine(line)) ++count;
  } catch (...) {
    // The handle is detached on both paths so the destructor's Abandon does not close the caller's
    // handle.
    file.Detach();
    throw;
  }
  file.Detach();
  return count;
}

void TTextFile::Abandon() {
  if (!IsOpen()) return;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  pos_ = end_ = 0;
}
