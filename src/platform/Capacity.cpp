// Capacity-limited drives: the bytes the files below the root take, counted when a file is
// opened for writing and kept up to date by the layer's own writes and deletions.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "platform/HostFiles.h"

namespace {

std::map<char, int64_t> usage;

int64_t CountBelow(int dirFd) {
  int64_t total = 0;
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    close(dirFd);
    return 0;
  }
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += st.st_size;
    } else if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) total += CountBelow(sub);
    }
  }
  closedir(dir);
  return total;
}

}  // namespace

namespace hostfs {

int64_t Usage(char letter) {
  auto it = usage.find(letter);
  return it == usage.end() ? 0 : it->second;
}

void RecountUsage(const Drive& d) {
  int fd = open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  usage[d.letter] = fd >= 0 ? CountBelow(fd) : 0;
}

void AdjustUsage(char letter, int64_t delta) {
  auto it = usage.find(letter);
  if (it != usage.end()) it->second += delta;
}

}  // namespace hostfs
