// Share modes between openings, in this process and others, with open-file-description
// locks: each opening holds shared locks on reserved bytes far beyond any real file's end,
// one byte each for "holds read access", "holds write access", "denies read", "denies write".
// Shared locks never block one another, so the marks only serve to be seen: an opening that
// finds a mark it conflicts with (F_OFD_GETLK for a write lock answers with another
// opening's shared lock) is refused. Marking first and checking afterwards means two racing
// openings can both be refused, never both admitted.
// An opening that shares nothing conflicts with every other opening that takes part, so when its
// descriptor may carry a write lock it marks and checks in one call: a write lock over all four
// bytes, which the kernel grants only while no other opening holds a mark, and which makes
// every later opening's marking fail (refused, as the write lock's holder denies it anyway).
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

// Whether a lock call failed because another opening holds a conflicting lock.
bool Refused(int error) { return error == EAGAIN || error == EACCES; }

// True when another opening holds any mark in [first, first + count).
bool Held(int fd, off_t first, off_t count) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kBase + first;
  fl.l_len = count;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// The marks of a set (bit k = mark k) as runs of neighbouring marks, so each run costs one
// call: the usual openings (read, or read and write, sharing both; write sharing nothing) are
// one run each.
template <typename F>
bool ForEachRun(unsigned set, F&& f) {
  for (off_t k = 0; k < 4;) {
    if (!(set & (1u << k))) {
      ++k;
      continue;
    }
    off_t first = k;
    while (k < 4 && (set & (1u << k))) ++k;
    if (!f(first, k - first)) return false;
  }
  return true;
}

}  // namespace

namespace hostfs::sharemodes {

bool Acquire(int lockFd, DWORD access, DWORD held, DWORD share, bool writableFd) {
  bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  if (!read && !write) return true;  // as on Windows, an opening without access takes no part
  bool denyRead = !(share & FILE_SHARE_READ), denyWrite = !(share & FILE_SHARE_WRITE);
  if (denyRead && denyWrite && writableFd) {
    if (Lock(lockFd, F_WRLCK, kBase, 4)) return true;
    return !Refused(errno);
  }
  auto bit = [](bool on, Mark m) { return on ? 1u << m : 0u; };
  const unsigned mine = bit(held & GENERIC_READ, kHoldsRead) | bit(held & GENERIC_WRITE, kHoldsWrite) |
                        bit(denyRead, kDeniesRead) | bit(denyWrite, kDeniesWrite);
  // The marks of others that this opening conflicts with. One that shares nothing conflicts
  // with every other opening that takes part (each holds read or write), so any mark will do
  // and one look covers all four.
  const unsigned against = denyRead && denyWrite ? 0xFu
                                                 : bit(read, kDeniesRead) | bit(write, kDeniesWrite) |
                                                       bit(denyRead, kHoldsRead) | bit(denyWrite, kHoldsWrite);
  if (!ForEachRun(mine, [&](off_t first, off_t count) { return Lock(lockFd, F_RDLCK, kBase + first, count); })) {
    // Refused by an opening that shares nothing; otherwise a file system without these
    // locks: share modes cannot be kept there, so do not refuse the opening for it.
    const bool refused = Refused(errno);
    Lock(lockFd, F_UNLCK, kBase, 4);
    return !refused;
  }
  bool conflict = !ForEachRun(against, [&](off_t first, off_t count) { return !Held(lockFd, first, count); });
  if (conflict) Lock(lockFd, F_UNLCK, kBase, 4);
  return !conflict;
}

bool InUse(int fd) { return Held(fd, kHoldsRead, 2); }

void Reduce(int lockFd, DWORD access, DWORD kept) {
  unsigned gone = 0;
  if ((access & GENERIC_READ) && !(kept & GENERIC_READ)) gone |= 1u << kHoldsRead;
  if ((access & GENERIC_WRITE) && !(kept & GENERIC_WRITE)) gone |= 1u << kHoldsWrite;
  ForEachRun(gone, [&](off_t first, off_t count) {
    Lock(lockFd, F_UNLCK, kBase + first, count);
    return true;
  });
}

}  // namespace hostfs::sharemodes
