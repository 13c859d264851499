// Kernel file systems (/proc, /sys, /dev, ...) as the layer shows them, on this machine's own
// mounts: their folders read as system folders, so a search for folders to enter leaves them out,
// and a search in them lists no regular file. File systems that hold files (tmpfs, the disk) do not.
#include <gtest/gtest.h>

#include "TempDrive.h"
#include "mounted_at.h"

namespace {

struct KernelFsCase {
  const char* path;
  const char* mountPoint;  // the row needs a file system of this type mounted here (nullptr: none)
  const char* mountedType;
  const char* kernel;  // what KernelFileSystemOf says
};

void PrintTo(const KernelFsCase& c, std::ostream* os) { *os << c.path; }

class KernelFsTable : public TempDrive, public ::testing::WithParamInterface<KernelFsCase> {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    const KernelFsCase& c = GetParam();
    if (!c.mountPoint) MkdirHost("kfs");
    else if (MountedAt(c.mountPoint) != c.mountedType)
      GTEST_SKIP() << c.mountPoint << " is no " << c.mountedType << " here";
  }
  // The entry of the path's last name in a search of its parent, as Windows lists it.
  static bool ListedInParent(const std::string& path, int attr, TSearchRec& found) {
    const size_t cut = path.find_last_of('\\');
    const std::string name = path.substr(cut + 1);
    TSearchRec rec;
    bool listed = false;
    for (int r = FindFirst(path.substr(0, cut + 1) + "*.*", attr, rec); r == 0 && !listed; r = FindNext(rec))
      if (rec.Name == name) {
        found = rec;
        listed = true;
      }
    FindClose(rec);
    return listed;
  }
};

TEST_P(KernelFsTable, AKernelFolderReadsAsASystemFolderAndIsNotEntered) {
  const KernelFsCase& c = GetParam();
  const std::string path = c.path;
  const bool kernel = *c.kernel != 0;
  EXPECT_EQ(KernelFileSystemOf(path), c.kernel);
  const DWORD a = GetFileAttributes(path);
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(a & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ((a & FILE_ATTRIBUTE_SYSTEM) != 0, kernel);
  // Listed among everything, it carries the system attribute; the search for folders to enter
  // (which asks for no system ones) leaves it out.
  TSearchRec rec;
  ASSERT_TRUE(ListedInParent(path, faAnyFile, rec));
  EXPECT_EQ((rec.Attr & faSysFile) != 0, kernel);
  EXPECT_EQ(ListedInParent(path, faDirectory | faOnlyFolders, rec), !kernel);
  EXPECT_EQ(ListedInParent(path, faDirectory, rec), !kernel);
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, KernelFsTable,
    ::testing::Values(KernelFsCase{"C:\\proc", "/proc", "proc", "proc"},
                      KernelFsCase{"C:\\proc\\sys", "/proc", "proc", "proc"},  // below its mount point
                      KernelFsCase{"C:\\sys", "/sys", "sysfs", "sysfs"},
                      KernelFsCase{"C:\\sys\\kernel", "/sys", "sysfs", "sysfs"},
                      KernelFsCase{"C:\\dev", "/dev", "devtmpfs", "devtmpfs"},
                      KernelFsCase{"C:\\dev\\pts", "/dev/pts", "devpts", "devpts"},
                      // tmpfs holds files, also where it is mounted in a kernel folder.
                      KernelFsCase{"C:\\dev\\shm", "/dev/shm", "tmpfs", ""},
                      KernelFsCase{"T:\\kfs", nullptr, nullptr, ""}),
    [](const ::testing::TestParamInfo<KernelFsCase>& i) {
      std::string n = i.param.path;
      for (char& ch : n)
        if (ch == '\\' || ch == ':') ch = '_';
      return n;
    });

// A search in a kernel folder lists no file as regular, so nothing there is read as one.
class KernelFsSearch : public TempDrive {};

TEST_F(KernelFsSearch, ListsNoRegularFileInAKernelFolder) {
  if (MountedAt("/proc") != "proc" || MountedAt("/sys") != "sysfs") GTEST_SKIP() << "no /proc or /sys here";
  for (const char* folder : {"C:\\proc\\self\\", "C:\\proc\\sys\\kernel\\random\\", "C:\\sys\\kernel\\"}) {
    TSearchRec rec;
    int files = 0;
    for (int r = FindFirst(std::string(folder) + "*.*", faAnyFile, rec); r == 0; r = FindNext(rec)) {
      if (rec.Attr & faDirectory) continue;
      ++files;
      EXPECT_NE(rec.Kind, TFileKind::Regular) << folder << rec.Name;
    }
    FindClose(rec);
    EXPECT_GT(files, 0) << folder << ": the search shows the names, of a kind that is not saved";
  }
}

}  // namespace
