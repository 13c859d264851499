// Kernel file systems: /proc, /sys, /dev and their kind show the kernel's state as files. Their
// sizes say nothing (0 for files that read without end, terabytes for /proc/kcore), reading
// some of them changes the system, and none holds a user's data, so nothing on them is saved.
// The type is told by statfs, once per folder listed or looked at, never per file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>

#include "platform/HostFiles.h"

namespace {

struct KernelType {
  uint32_t magic;
  const char* name;
};

// File systems that keep no files of their own: each file is made by the kernel as it is read.
// Not here, since they hold real files: tmpfs and ramfs (/tmp, /run, /dev/shm; devtmpfs shares
// their types and is told apart below), overlay, FUSE mounts (fusectl, their control folder, is
// here), network file systems, and autofs, whose folders are the mount points of file systems
// that hold files (home folders mounted on demand).
constexpr KernelType kKernelTypes[] = {
    {0x00009fa0, "proc"},        {0x62656572, "sysfs"},     {0x00001cd1, "devpts"},
    {0x0027e0eb, "cgroup"},      {0x63677270, "cgroup2"},   {0x64626720, "debugfs"},
    {0x74726163, "tracefs"},     {0x73636673, "securityfs"}, {0x6165676c, "pstore"},
    {0xcafe4a11, "bpf"},         {0x62656570, "configfs"},  {0x19800202, "mqueue"},
    {0x958458f6, "hugetlbfs"},   {0x42494e4d, "binfmt_misc"}, {0xde5e81e4, "efivarfs"},
    {0x65735543, "fusectl"},     {0x6e736673, "nsfs"},      {0xf97cff8c, "selinuxfs"},
    {0x43415d53, "smackfs"},     {0x67596969, "rpc_pipefs"}, {0x6e667364, "nfsd"},
    {0x07655821, "resctrl"},     {0x6c6f6f70, "binder"},    {0xabba1974, "xenfs"},
    {0x00009fa2, "usbdevfs"},    {0x00009fa1, "openpromfs"},
};
constexpr uint32_t kTmpfsMagic = 0x01021994;
constexpr uint32_t kRamfsMagic = 0x858458f6;

// devtmpfs is tmpfs (or ramfs) to statfs; the mount table tells it by name.
bool IsDevtmpfs(dev_t dev) { return hostfs::MountTypeOf(dev) == "devtmpfs"; }

const char* KernelTypeName(const struct statfs& fs, int fd) {
  const auto magic = static_cast<uint32_t>(fs.f_type);
  for (const KernelType& t : kKernelTypes)
    if (t.magic == magic) return t.name;
  if (magic == kTmpfsMagic || magic == kRamfsMagic) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && IsDevtmpfs(st.st_dev)) return "devtmpfs";
  }
  return nullptr;
}

}  // namespace

namespace hostfs {

const char* KernelFileSystem(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return nullptr;
  return KernelTypeName(fs, fd);
}

const char* KernelFileSystemAt(int dirFd, const char* name, bool follow) {
  const int fd = openat(dirFd, name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return nullptr;
  const char* type = KernelFileSystem(fd);
  close(fd);
  return type;
}

}  // namespace hostfs

std::string KernelFileSystemOf(const std::string& path) {
  hostfs::Resolved r;
  DWORD error;
  hostfs::ReadingLookup reading;
  if (!hostfs::Resolve(path, r, error) || !r.exists) return std::string();
  const char* type = hostfs::KernelFileSystemAt(r.At(), r.AtName().c_str(), true);
  return type ? type : std::string();
}
