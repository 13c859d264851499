// What an open file is now, to tell whether it changed since an earlier look.
#include <sys/stat.h>

#include <cerrno>

#include "platform/HostFiles.h"

namespace {

void StampOf(const struct stat& st, TFileStamp& stamp) {
  stamp.Size = st.st_size;
  stamp.WriteTime = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
  stamp.ChangeTime = st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
}

}  // namespace

bool GetFileStamp(HANDLE h, TFileStamp& stamp) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  struct stat st {};
  if (fstat(f->fd, &st) != 0) return hostfs::Fail(WindowsErrorFromErrno(errno));
  StampOf(st, stamp);
  return true;
}

bool GetFileStampAsOpened(HANDLE h, TFileStamp& stamp) {
  hostfs::OpenFile* f = hostfs::LookupHandle(h);
  if (!f) return hostfs::Fail(ERROR_INVALID_HANDLE);
  if (!f->haveSeen) return GetFileStamp(h, stamp);
  StampOf(f->seen, stamp);
  return true;
}
