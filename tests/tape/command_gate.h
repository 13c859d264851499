// The virtual drive's slow commands held pending for as long as a test wants.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

// Keeps the drive's slow commands (rewind, space, load, flush) pending until the test lets one
// end: each waits for a byte through a FIFO, and Release writes one.
class CommandGate {
 public:
  explicit CommandGate(const std::filesystem::path& fifo) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never blocks, and keeps what is written
    EXPECT_GE(fd_, 0);
    ::setenv("VINTREL_TAPE_HOLD", fifo.c_str(), 1);
  }
  ~CommandGate() {
    ::unsetenv("VINTREL_TAPE_HOLD");
    ::close(fd_);
  }
  CommandGate(const CommandGate&) = delete;
  CommandGate& operator=(const CommandGate&) = delete;
  void Release() { EXPECT_EQ(::write(fd_, "x", 1), 1); }

 private:
  int fd_ = -1;
};
