// Replacing a file by a new one so that the new file is what the old one was to everybody but
// in content: permissions, owner, extended attributes. The old file is never opened for
// writing, so a failure before the rename leaves it untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/HostFiles.h"

namespace hostfs {

mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          mask = static_cast<mode_t>(value);
          break;
        }
      }
      std::fclose(f);
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

namespace {
NamingRefusal namingRefusal;
}  // namespace

void SetNamingRefusal(NamingRefusal refusal) { namingRefusal = std::move(refusal); }

int NamingRefused(NamingCall call, const std::string& hostTarget) {
  return namingRefusal ? namingRefusal(call, hostTarget) : 0;
}

}  // namespace hostfs

namespace {

// The layer's own attributes belong to the replacement, not to the file it replaces.
bool OwnAttribute(const char* name) {
  return std::strcmp(name, "user.DOSATTRIB") == 0 || std::strcmp(name, "user.vintrel.archive-cleared") == 0;
}

// Copies the extended attributes of the file open as `from` (any descriptor, O_PATH too) to
// `to`. Attributes the file system or the process cannot set are passed over.
void CopyExtendedAttributes(int from, int to) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", from);
  ssize_t n = listxattr(self, nullptr, 0);
  if (n <= 0) return;
  std::vector<char> names(static_cast<size_t>(n));
  n = listxattr(self, names.data(), names.size());
  if (n <= 0) return;
  std::vector<char> value;
  for (size_t pos = 0; pos < static_cast<size_t>(n); pos += std::strlen(names.data() + pos) + 1) {
    const char* name = names.data() + pos;
    if (OwnAttribute(name)) continue;
    ssize_t size = getxattr(self, name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<size_t>(size) + 1);
    size = getxattr(self, name, value.data(), value.size());
    if (size < 0) continue;
    fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0);
  }
}

// Whether a refused mode change only says that the file system keeps no modes (FAT, many FUSE
// mounts): such a file takes its name with the permissions the file system gives it. The
// kernel never refuses the owner of a file, so EPERM for the owner is the file system's answer.
bool ModesNotKept(int err, const struct stat& st) {
  return err == ENOSYS || err == EOPNOTSUPP || (err == EPERM && st.st_uid == geteuid());
}

// Where the file system can neither rename without replacing nor link, the free name is taken
// by an empty file of this process's own, created exclusively, and the complete file is renamed
// over that claim. The errno of the step that failed (EEXIST: the name is taken), or 0. A claim
// that the file could not replace is removed again, but only while it is still the claim.
// The claim is made without opening it where the file system allows: FUSE hides a file that is
// open, or whose closing it has not yet been told of, when a rename replaces it, and some drivers
// (fusefat) then damage the folder. It is dated as old as a file can be, so that one a killed
// run leaves never passes for an up-to-date file.
int RenameOverOwnClaim(const hostfs::Resolved& from, const hostfs::Resolved& to, const std::string& target,
                       const std::string& hostTarget) {
  using hostfs::NamingCall;
  int refused = hostfs::NamingRefused(NamingCall::Claim, hostTarget);
  if (!refused && mknodat(to.At(), target.c_str(), S_IFREG | S_IRUSR | S_IWUSR, 0) != 0) {
    refused = errno;
    if (refused == EPERM || refused == ENOSYS || refused == EOPNOTSUPP) {
      // No regular files by mknod here (the kernel's FAT): claimed by an opening, closed at once.
      int claim = openat(to.At(), target.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, S_IRUSR | S_IWUSR);
      refused = claim < 0 ? errno : 0;
      if (claim >= 0) close(claim);
    }
  }
  if (refused) return refused;
  // Held by a path only: no opening reaches the file system, yet the claim cannot be removed and
  // its number given to another file while it is looked at.
  int claim = openat(to.At(), target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat mine {};
  if (claim < 0 || fstat(claim, &mine) != 0 || !S_ISREG(mine.st_mode) || mine.st_size != 0 ||
      mine.st_uid != geteuid()) {
    // Without its identity the claim cannot be told from another file: whatever stands there stays.
    if (claim >= 0) close(claim);
    return EEXIST;
  }
  auto stillMine = [&] {
    struct stat there {};
    return fstatat(to.At(), target.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == mine.st_dev &&
           there.st_ino == mine.st_ino;
  };
  const struct timespec oldest[2] = {{0, UTIME_OMIT}, {0, 0}};
  if (stillMine()) utimensat(to.At(), target.c_str(), oldest, AT_SYMLINK_NOFOLLOW);
  refused = hostfs::NamingRefused(NamingCall::RenameOverClaim, hostTarget);
  // Someone may have put a file in the claim's place meanwhile: that one is not replaced.
  if (!refused && !stillMine()) refused = EEXIST;
  if (!refused && renameat(from.At(), from.AtName().c_str(), to.At(), target.c_str()) != 0) refused = errno;
  if (refused && stillMine()) unlinkat(to.At(), target.c_str(), 0);
  close(claim);
  return refused;
}

// Where renames damage the folder, the complete file is copied into a claim of the free name,
// created exclusively and dated as old as a file can be until the copy is whole, so that a copy
// a killed run cut short is taken up again by any later restore. The partial goes once the copy
// is whole; it is closed first, so its removal is not taken for that of an open file (which FUSE
// turns into a rename). The errno of the step that failed (EEXIST: the name is taken), or 0. A
// claim not filled is removed again, but only while it is still the claim.
int CopyIntoOwnClaim(const hostfs::Resolved& from, const hostfs::Resolved& to, const std::string& target, mode_t mode) {
  int in = openat(from.At(), from.AtName().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return errno;
  int out = openat(to.At(), target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                   S_IRUSR | S_IWUSR);
  if (out < 0) {
    int err = errno;
    close(in);
    return err;
  }
  const struct timespec oldest[2] = {{0, UTIME_OMIT}, {0, 0}};
  futimens(out, oldest);
  struct stat mine {};
  int err = fstat(out, &mine) == 0 ? 0 : errno;
  std::vector<char> buffer(256 * 1024);
  while (!err) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = errno;
      break;
    }
    for (ssize_t done = 0; !err && done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) done += w;
    }
  }
  close(in);
  if (!err && fchmod(out, mode) != 0 && !ModesNotKept(errno, mine)) err = errno;
  if (!err) {
    const struct timespec times[2] = {from.st.st_atim, from.st.st_mtim};
    if (futimens(out, times) != 0) err = errno;
  }
  if (close(out) != 0 && !err) err = errno;
  if (err) {
    struct stat there {};
    if (fstatat(to.At(), target.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == mine.st_dev &&
        there.st_ino == mine.st_ino)
      unlinkat(to.At(), target.c_str(), 0);
    return err;
  }
  unlinkat(from.At(), from.AtName().c_str(), 0);
  return 0;
}

// Some file systems (FAT through FUSE) give a renamed file the time of the rename: the file
// that took its name gets back the times it had, so it stays dated as it was written.
void KeepTimes(const hostfs::Resolved& from, const hostfs::Resolved& to, const std::string& target,
               const std::string& hostTarget) {
  hostfs::NamingRefused(hostfs::NamingCall::Renamed, hostTarget);
  struct stat now {};
  if (fstatat(to.At(), target.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode)) return;
  if (now.st_mtim.tv_sec == from.st.st_mtim.tv_sec && now.st_mtim.tv_nsec == from.st.st_mtim.tv_nsec) return;
  const struct timespec times[2] = {from.st.st_atim, from.st.st_mtim};
  utimensat(to.At(), target.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A claim, or a copy into one, that a killed run left: the process's own file, private, dated
// as old as the file system allows (FAT keeps nothing before 1980). What is restored over it
// takes a new file's permissions, not the claim's.
bool LeftoverClaim(const struct stat& st) {
  constexpr time_t FirstFatDaysEnd = 315619200;  // 1980-01-02 00:00 UTC
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
         st.st_mtim.tv_sec < FirstFatDaysEnd;
}

// Whether the caller could open the file for writing, once a read-only attribute of its own
// file were cleared.
bool MayReplace(const hostfs::Resolved& r) {
  const uid_t me = geteuid();
  if (me == 0 || r.st.st_uid == me) return true;
  return faccessat(r.At(), r.AtName().c_str(), W_OK, AT_EACCESS) == 0;
}

bool HeldOpen(const hostfs::Resolved& r) {
  int fd = openat(r.At(), r.AtName().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = hostfs::sharemodes::InUse(fd);
  close(fd);
  return held;
}

}  // namespace

bool ReplaceFile(const std::string& replaced, const std::string& replacement, DWORD flags) {
  if (DWORD f = hostfs::Fault(FileOp::Delete, replacement)) return hostfs::Fail(f);
  hostfs::Resolved a, b;
  DWORD error;
  if (!hostfs::Resolve(replacement, a, error)) return hostfs::Fail(error);
  if (!a.exists || a.isLink) return hostfs::Fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISREG(a.st.st_mode)) return hostfs::Fail(ERROR_ACCESS_DENIED);
  if (!hostfs::ResolveSibling(a, replaced, b, error)) return hostfs::Fail(error);
  if (b.win.names.empty()) return hostfs::Fail(ERROR_ACCESS_DENIED);
  if (a.drive.letter != b.drive.letter) return hostfs::Fail(ERROR_NOT_SAME_DEVICE);
  const bool freeNameOnly = flags & REPLACEFILE_FREE_NAME_ONLY;
  if (freeNameOnly && (b.exists || b.isLink)) return hostfs::Fail(ERROR_FILE_EXISTS);
  const bool old = b.exists && !b.isLink;
  if (old) {
    if (!S_ISREG(b.st.st_mode)) return hostfs::Fail(ERROR_ACCESS_DENIED);
    if (b.st.st_dev == a.st.st_dev && b.st.st_ino == a.st.st_ino) return hostfs::Fail(ERROR_ACCESS_DENIED);
    if (!MayReplace(b)) return hostfs::Fail(ERROR_ACCESS_DENIED);
    if (HeldOpen(b)) return hostfs::Fail(ERROR_SHARING_VIOLATION);
    // Only a rename replaces a file whole, and there a rename may damage the folder or hang: the
    // old file stays as it is.
    const std::string hostReplaced = (b.parent == "/" ? "/" : b.parent + "/") + hostfs::dircache::LastName(b.host);
    if (hostfs::NamingRefused(hostfs::NamingCall::RenamesDamage, hostReplaced) ||
        hostfs::RenamesDamageFolders(b.parentSt.st_dev))
      return hostfs::Fail(ERROR_NOT_SUPPORTED);
  }

  int fd = openat(a.At(), a.AtName().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
  if (hostfs::sharemodes::InUse(fd)) {
    close(fd);
    return hostfs::Fail(ERROR_SHARING_VIOLATION);
  }
  const struct stat& own = a.st;
  const bool readOnly = !(own.st_mode & S_IWUSR);
  mode_t mode;
  if (old) {
    const mode_t was = LeftoverClaim(b.st) ? hostfs::NewFileMode() : b.st.st_mode & 07777;
    const bool wasReadOnly = !(was & S_IWUSR);
    mode = readOnly == wasReadOnly ? was : readOnly ? was & ~(S_IWUSR | S_IWGRP | S_IWOTH) : was | S_IWUSR;
    // Setting user attributes wants write permission on the file; it stays the caller's alone.
    fchmod(fd, S_IRUSR | S_IWUSR);
    int from = openat(b.At(), b.AtName().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (from >= 0) {
      CopyExtendedAttributes(from, fd);
      close(from);
    }
    if ((own.st_uid != b.st.st_uid || own.st_gid != b.st.st_gid) &&
        fchown(fd, b.st.st_uid, b.st.st_gid) != 0 && own.st_gid != b.st.st_gid) {
      // Not the owner, but perhaps the group: a member may hand the file to it.
      if (fchown(fd, static_cast<uid_t>(-1), b.st.st_gid) != 0) errno = 0;
    }
  } else {
    mode = hostfs::NewFileMode();
    if (readOnly) mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
  }
  // A replaced name keeps its spelling on disk; a new one takes the caller's.
  std::string targetName = b.exists || b.isLink ? hostfs::dircache::LastName(b.host)
                                                : Cp1252ToUtf8(b.win.names.back());
  const std::string hostTarget = (b.parent == "/" ? "/" : b.parent + "/") + targetName;
  // The file is complete: it may now have the permissions it is to have. Where the file system
  // keeps no modes it takes its name all the same, with those the file system gives it; it had
  // them from its first byte, so nothing loosens here.
  int modeRefused = hostfs::NamingRefused(hostfs::NamingCall::ChangeMode, hostTarget);
  if (!modeRefused && fchmod(fd, mode) != 0) modeRefused = errno;
  if (modeRefused && !ModesNotKept(modeRefused, own)) {
    close(fd);
    return hostfs::Fail(WindowsErrorFromErrno(modeRefused));
  }
  close(fd);

  if (freeNameOnly) {
    // The name may have been taken since it was looked at: only calls that refuse an existing
    // name may put the file there. Where the file system cannot rename that way, a second link
    // to the file under the name refuses it as well; where it cannot link either, an empty file
    // created exclusively under the name claims it, and the file is renamed over the claim.
    const std::string target = b.dirFd ? targetName : hostTarget;
    using hostfs::NamingCall;
    int refused = hostfs::NamingRefused(NamingCall::RenameNoReplace, hostTarget);
    if (!refused && renameat2(a.At(), a.AtName().c_str(), b.At(), target.c_str(), RENAME_NOREPLACE) != 0)
      refused = errno;
    bool partialGone = true;
    if (refused == EINVAL || refused == ENOSYS) {
      int linkRefused = hostfs::NamingRefused(NamingCall::Link, hostTarget);
      if (!linkRefused && linkat(a.At(), a.AtName().c_str(), b.At(), target.c_str(), 0) != 0) linkRefused = errno;
      if (linkRefused == EPERM || linkRefused == ENOSYS || linkRefused == EOPNOTSUPP) {
        const bool renamesDamage =
            hostfs::NamingRefused(NamingCall::RenamesDamage, hostTarget) || hostfs::RenamesDamageFolders(b.parentSt.st_dev);
        if (int err = renamesDamage ? CopyIntoOwnClaim(a, b, target, mode) : RenameOverOwnClaim(a, b, target, hostTarget))
          return hostfs::Fail(WindowsErrorFromErrno(err));
      } else if (linkRefused) {
        return hostfs::Fail(WindowsErrorFromErrno(linkRefused));
      } else {
        // The file has its name; the partial's name going is tidying. Should it stay, it is a
        // second name of the same complete file, never a file in anybody's way.
        partialGone = unlinkat(a.At(), a.AtName().c_str(), 0) == 0;
      }
    } else if (refused) {
      return hostfs::Fail(WindowsErrorFromErrno(refused));
    }
    if (partialGone)
      hostfs::dircache::Renamed(a.parent, a.parentSt.st_mtim, hostfs::dircache::LastName(a.host), b.parent,
                                b.parentSt.st_mtim, targetName);
    else
      hostfs::dircache::Created(b.parent, b.parentSt.st_mtim, targetName);
    hostfs::job::Claim(b.parent, targetName);
    KeepTimes(a, b, target, hostTarget);
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  if (!hostfs::RenameOver(a, b, targetName)) return false;
  KeepTimes(a, b, b.dirFd ? targetName : hostTarget, hostTarget);
  if (old && b.st.st_nlink == 1) hostfs::AdjustUsage(b.drive.letter, -b.st.st_size);
  SetLastError(old ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return true;
}
