// An opening of a file held by another process, for share modes between processes: a child
// opens the file and holds it until this goes.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"

class THeldElsewhere {
 public:
  THeldElsewhere(const std::string& path, DWORD access, DWORD share) {
    if (pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      HANDLE h = CreateFile(path, access, share, OPEN_EXISTING);
      char ok = h != INVALID_HANDLE_VALUE ? '1' : '0';
      ssize_t ignored = write(toParent_[1], &ok, 1);
      char ch;
      ignored = read(toChild_[0], &ch, 1);  // hold the file until the parent has tried
      (void)ignored;
      _exit(0);
    }
    char ok = 0;
    opened_ = pid_ > 0 && read(toParent_[0], &ok, 1) == 1 && ok == '1';
  }
  // Lets the child go, and waits until it has, so its opening is gone.
  ~THeldElsewhere() {
    if (pid_ > 0) {
      char go = 'g';
      ssize_t ignored = write(toChild_[1], &go, 1);
      (void)ignored;
      int status;
      waitpid(pid_, &status, 0);
    }
    for (int fd : {toChild_[0], toChild_[1], toParent_[0], toParent_[1]})
      if (fd >= 0) close(fd);
  }
  THeldElsewhere(const THeldElsewhere&) = delete;
  THeldElsewhere& operator=(const THeldElsewhere&) = delete;

  // Whether the child's opening was granted.
  bool Opened() const { return opened_; }

 private:
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool opened_ = false;
};
