// What an open file is now, to tell whether it changed since an earlier look.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/HostFiles.h"

namespace hostfs {

void StampOf(const struct stat& st, TFileStamp& stamp) {
  stamp.Size = st.st_size;
  stamp.WriteTime = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
  stamp.ChangeTime = st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
}

}  // namespace hostfs

namespace {

// The status of the whole path in one call, where that is the file the full lookup would find:
// every name there in the given case, none a link, a regular file at the end, no confining folder.
bool DirectStatus(const std::string& path, struct stat& st) {
  hostfs::WinPath win;
  DWORD error;
  if (!hostfs::ParsePath(path, win, error) || win.names.empty()) return false;
  const hostfs::Drive* d = hostfs::FindDrive(win.drive);
  if (!d) return false;
  if (const hostfs::WinPath* root = hostfs::job::Confinement(); root && root->drive == win.drive) return false;
  std::string host = d->root == "/" ? "" : d->root;
  for (const std::string& name : win.names) host += '/' + Cp1252ToUtf8(name);
  return fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool GetFileStamp(HANDLE h, TFileStamp& stamp) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  struct stat st {};
  if (fstat(f->fd, &st) != 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
  hostfs::StampOf(st, stamp);
  return true;
}

bool GetFileStampAsOpened(HANDLE h, TFileStamp& stamp) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (!f->haveSeen) return GetFileStamp(h, stamp);
  hostfs::StampOf(f->seen, stamp);
  return true;
}

bool GetFileStampByName(const std::string& path, TFileStamp& stamp) {
  if (DWORD e = hostfs::Fault(FileOp::GetAttributes, path)) return hostfs::Fail(e);
  struct stat st {};
  if (!DirectStatus(path, st)) {
    // The full lookup, with CreateFile's answers for what an existing file's opening refuses.
    hostfs::Resolved r;
    DWORD error;
    hostfs::ReadingLookup reading;
    if (!hostfs::Resolve(path, r, error)) return hostfs::Fail(error);
    if (r.win.names.empty()) return hostfs::Fail(ERROR_ACCESS_DENIED);
    if (r.isLink && (!r.exists || (r.dirFd && !r.linksFollowed))) return hostfs::Fail(ERROR_ACCESS_DENIED);
    if (!r.exists) return hostfs::Fail(ERROR_FILE_NOT_FOUND);
    if (!S_ISREG(r.st.st_mode)) return hostfs::Fail(ERROR_ACCESS_DENIED);
    st = r.st;
  }
  hostfs::StampOf(st, stamp);
  return true;
}
