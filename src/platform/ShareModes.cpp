// Share modes between openings, in this process and others, with open-file-description
// locks: each opening holds shared locks on reserved bytes far beyond any real file's end,
// one byte each for "holds read access", "holds write access", "denies read", "denies write".
// Shared locks never block one another, so the marks only serve to be seen: an opening that
// finds a mark it conflicts with (F_OFD_GETLK for a write lock answers with another
// opening's shared lock) is refused. Marking first and checking afterwards means two racing
// openings can both be refused, never both admitted.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "platform/HostFiles.h"

namespace {

constexpr off_t kBase = INT64_MAX - 15;
enum Mark : off_t { kHoldsRead = 0, kHoldsWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool Lock(int fd, short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another opening holds the mark.
bool Held(int fd, Mark mark) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kBase + mark;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace

namespace hostfs::sharemodes {

bool Acquire(int lockFd, DWORD access, DWORD share) {
  bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  if (!read && !write) return true;  // as on Windows, an opening without access takes no part
  bool denyRead = !(share & FILE_SHARE_READ), denyWrite = !(share & FILE_SHARE_WRITE);
  struct {
    bool wanted;
    Mark mark;
  } marks[] = {{read, kHoldsRead}, {write, kHoldsWrite}, {denyRead, kDeniesRead}, {denyWrite, kDeniesWrite}};
  for (const auto& m : marks) {
    if (m.wanted && !Lock(lockFd, F_RDLCK, kBase + m.mark, 1)) {
      // A file system without these locks: share modes cannot be kept there, so do not
      // refuse the opening for it.
      Lock(lockFd, F_UNLCK, kBase, 4);
      return true;
    }
  }
  bool conflict = (read && Held(lockFd, kDeniesRead)) || (write && Held(lockFd, kDeniesWrite)) ||
                  (denyRead && Held(lockFd, kHoldsRead)) || (denyWrite && Held(lockFd, kHoldsWrite));
  if (conflict) Lock(lockFd, F_UNLCK, kBase, 4);
  return !conflict;
}

bool InUse(int fd) { return Held(fd, kHoldsRead) || Held(fd, kHoldsWrite); }

}  // namespace hostfs::sharemodes
