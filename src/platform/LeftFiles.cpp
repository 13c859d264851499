// Files a killed job of this program left in a folder: found by name among the folder's entries,
// judged by their status and by the kernel's lock table, and deleted by name without opening
// them. On a FUSE mount a file unlinked soon after an opening may be hidden by a rename instead
// of removed, which some drivers (fusefat) mishandle; the layer's share modes are open-file-
// description locks, which the kernel lists in /proc/locks with the file's inode, so whether a
// live opening holds the file can be told without one of our own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/HostFiles.h"
#include "platform/sysutils.h"

namespace {

// The inodes of every file that some process holds a lock on, or false when the table cannot
// be read. The device is not compared: the kernel names it by the file system's own number,
// which a status of the file need not give (btrfs subvolumes, overlay mounts), so a lock on an
// inode of that number anywhere counts, which at worst keeps a file.
bool LockedInodes(std::unordered_set<uint64_t>& inodes) {
  FILE* table = std::fopen("/proc/locks", "re");
  if (!table) return false;
  char line[512];
  while (std::fgets(line, sizeof line, table)) {
    // "1: OFDLCK  ADVISORY  READ  -1 08:02:1234 9223372036854775792 9223372036854775795", a
    // waiter's line with "->" after the number: the inode follows the second colon of the
    // first word that holds two.
    char* save = nullptr;
    for (char* word = strtok_r(line, " \t\n", &save); word; word = strtok_r(nullptr, " \t\n", &save)) {
      char* first = std::strchr(word, ':');
      char* second = first ? std::strchr(first + 1, ':') : nullptr;
      if (!second) continue;
      char* end = nullptr;
      const unsigned long long inode = std::strtoull(second + 1, &end, 10);
      if (end != second + 1 && *end == '\0') inodes.insert(inode);
      break;
    }
  }
  const bool complete = !std::ferror(table);
  std::fclose(table);
  return complete;
}

struct Candidate {
  std::string raw;  // the host name
  struct stat st;
};

}  // namespace

int DeleteLeftFiles(const std::string& folder, const std::function<bool(const std::string& name)>& named,
                    const FILETIME& before, const std::function<void(const std::string& name, DWORD error)>& told) {
  hostfs::Resolved r;
  DWORD error;
  if (!hostfs::Resolve(folder, r, error)) return static_cast<int>(error);
  if (!r.exists || !S_ISDIR(r.st.st_mode)) return static_cast<int>(ERROR_PATH_NOT_FOUND);
  // Entered as a listing enters it: below a confining folder, not through a link.
  const int dirFd = r.dirFd ? openat(r.At(), r.AtName().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return static_cast<int>(errno == ELOOP ? ERROR_ACCESS_DENIED : WindowsErrorFromErrno(errno));
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    const int err = errno;
    close(dirFd);
    return static_cast<int>(WindowsErrorFromErrno(err));
  }
  // Only names the caller accepts are looked at: the folder's other entries cost nothing
  // beyond the reading of the folder.
  const uid_t me = geteuid();
  std::vector<Candidate> candidates;
  while (dirent* d = readdir(dir)) {
    if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;
    const std::string raw = d->d_name;
    if (!named(Utf8ToCp1252(raw))) continue;
    Candidate c{raw, {}};
    if (fstatat(dirfd(dir), raw.c_str(), &c.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The last change as well as the last write: a job that has just dated its complete file
    // back and closed it, about to rename it, has changed it a moment ago.
    if (!S_ISREG(c.st.st_mode) || c.st.st_uid != me || hostfs::FileTimeOf(c.st.st_mtim).Value >= before.Value ||
        hostfs::FileTimeOf(c.st.st_ctim).Value >= before.Value)
      continue;
    candidates.push_back(std::move(c));
  }
  std::unordered_set<uint64_t> locked;
  if (!candidates.empty() && !LockedInodes(locked)) candidates.clear();  // held or not, nobody can tell
  const std::string windowsFolder = IncludeTrailingBackslash(folder);
  bool removed = false;
  for (const Candidate& c : candidates) {
    if (locked.count(c.st.st_ino)) continue;
    const std::string name = Utf8ToCp1252(c.raw);
    DWORD failed = hostfs::Fault(FileOp::Delete, windowsFolder + name);
    // Still the file judged: a name taken by another file since is that file's.
    struct stat now {};
    if (!failed && (fstatat(dirfd(dir), c.raw.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                    now.st_dev != c.st.st_dev || now.st_ino != c.st.st_ino || !S_ISREG(now.st_mode)))
      continue;
    if (!failed && unlinkat(dirfd(dir), c.raw.c_str(), 0) != 0) failed = WindowsErrorFromErrno(errno);
    if (!failed) {
      removed = true;
      if (now.st_nlink == 1) hostfs::AdjustUsage(r.drive.letter, -now.st_size);
    }
    told(name, failed);
  }
  closedir(dir);
  if (removed) hostfs::dircache::Forget(r.host);
  return 0;
}
