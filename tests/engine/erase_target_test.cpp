// Erase Target Directory: only the folder's regular files go, and links as names. A device node,
// a FIFO or a socket stays as it is, mode included, and so does whatever a link leads to. A
// destination on a kernel file system is refused before anything is erased or created.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "backup_support.h"
#include "mounted_at.h"

namespace backup_test {
namespace {

// ---- What stands in the destination folder besides old files

enum class Special { Fifo, Socket, CharDevice, BlockDevice, LinkToDevice, LinkToReadOnlyFile };

struct SpecialCase {
  const char* what;
  Special kind;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.what; }

class EraseTargetTable : public BackupFixture, public ::testing::WithParamInterface<SpecialCase> {
 protected:
  // Makes a node of the kind at path, read-only for everyone (so that clearing its read-only
  // attribute would show in its mode); errno of a refusal, else 0.
  static int MakeNode(const std::string& path, mode_t type, dev_t device) {
    return mknod(path.c_str(), type | 0444, device) == 0 ? 0 : errno;
  }
  static struct stat LinkStatus(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
  }
};

TEST_P(EraseTargetTable, OnlyRegularFilesAndLinksGo) {
  const SpecialCase& c = GetParam();
  const std::string outside = root_ + "/outside";
  fs::create_directories(outside);
  // The special entry in A:, and where a link of the table leads.
  const std::string entry = Dst("special");
  std::string target;
  int refused = 0;
  switch (c.kind) {
    case Special::Fifo: refused = MakeNode(entry, S_IFIFO, 0); break;
    case Special::Socket: refused = MakeNode(entry, S_IFSOCK, 0); break;
    case Special::CharDevice: refused = MakeNode(entry, S_IFCHR, makedev(1, 3)); break;
    case Special::BlockDevice: refused = MakeNode(entry, S_IFBLK, makedev(7, 0)); break;
    case Special::LinkToDevice:
      target = outside + "/null";
      refused = MakeNode(target, S_IFCHR, makedev(1, 3));
      break;
    case Special::LinkToReadOnlyFile:
      target = outside + "/kept.txt";
      WriteHost(target, "not the set's");
      fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      break;
  }
  if (refused == EPERM || refused == EACCES) GTEST_SKIP() << "mknod of a device is refused here: " << std::strerror(refused);
  ASSERT_EQ(refused, 0) << std::strerror(refused);
  if (!target.empty()) fs::create_symlink(target, entry);
  const struct stat entryBefore = LinkStatus(entry);
  const struct stat targetBefore = LinkStatus(target);
  // An old file, read-only and hidden, and a folder's file: the first goes, the second stays.
  WriteHost(Dst("OLD.001"), "an earlier set");
  ASSERT_EQ(FileSetAttr("A:\\OLD.001", faReadOnly | faHidden), 0);
  WriteHost(Dst("sub/inner.txt"), "in a folder");

  Put("x.txt", "saved");
  engine_->IncludeNames.Add("D:\\x.txt");
  engine_->EraseTargetDir = true;
  ASSERT_EQ(engine_->ExecuteBackup(), 0);

  EXPECT_TRUE(fs::exists(Dst("SET")));
  EXPECT_FALSE(fs::exists(Dst("OLD.001")));
  EXPECT_EQ(ReadHost(Dst("sub/inner.txt")), "in a folder");
  if (target.empty()) {
    const struct stat entryAfter = LinkStatus(entry);
    EXPECT_EQ(entryAfter.st_mode, entryBefore.st_mode) << "kept, its mode unchanged";
    EXPECT_EQ(entryAfter.st_rdev, entryBefore.st_rdev);
    EXPECT_EQ(entryAfter.st_ino, entryBefore.st_ino);
  } else {
    EXPECT_FALSE(fs::is_symlink(entry)) << "the link goes as a name";
    const struct stat targetAfter = LinkStatus(target);
    EXPECT_EQ(targetAfter.st_mode, targetBefore.st_mode) << "what it leads to keeps its mode";
    EXPECT_EQ(targetAfter.st_ino, targetBefore.st_ino);
    if (c.kind == Special::LinkToReadOnlyFile) {
      EXPECT_EQ(ReadHost(target), "not the set's");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EraseTargetTable,
    ::testing::Values(SpecialCase{"fifo", Special::Fifo}, SpecialCase{"socket", Special::Socket},
                      SpecialCase{"character_device", Special::CharDevice},
                      SpecialCase{"block_device", Special::BlockDevice},
                      SpecialCase{"link_to_a_device", Special::LinkToDevice},
                      SpecialCase{"link_to_a_read_only_file", Special::LinkToReadOnlyFile}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- A destination on a kernel file system

struct KernelCase {
  const char* what;
  const char* mountPoint;   // what must be mounted there, of type kernel, for the row to run
  const char* kernel;
  const char* extraDrive;   // a further map entry, or ""
  const char* destination;  // as the user gives it
  const char* folderLogged;
  const char* untouched;    // no file operation that changes anything below this prefix
  bool span;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.what; }

class KernelDestinationTable : public BackupFixture, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(KernelDestinationTable, IsRefusedBeforeAnythingIsErasedOrCreated) {
  const KernelCase& c = GetParam();
  if (MountedAt(c.mountPoint) != c.kernel)
    GTEST_SKIP() << c.mountPoint << " is no " << c.kernel << " here (" << MountedAt(c.mountPoint) << ")";
  SetDriveMap("C=/;D=" + root_ + "/d;L=" + root_ + "/l" + (*c.extraDrive ? std::string(";") + c.extraDrive : ""));
  UseLog();
  Put("x.txt", "saved");
  engine_->IncludeNames.Add("D:\\x.txt");
  engine_->BackupDestination = c.destination;
  engine_->EraseTargetDir = true;
  engine_->SpanDisks = c.span;
  // Every call that would change something there is noted and refused, so that nothing of the
  // system's is touched whatever the engine tries.
  std::mutex m;
  std::vector<std::string> tried;
  const std::string guarded = AnsiUpperCase(c.untouched);
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    if (AnsiUpperCase(path).rfind(guarded, 0) != 0) return 0;
    switch (op) {
      case FileOp::Open:
      case FileOp::Write:
      case FileOp::SetAttributes:
      case FileOp::Delete:
      case FileOp::CreateDirectory:
      case FileOp::RemoveDirectory:
      case FileOp::SetTime: {
        std::lock_guard<std::mutex> lock(m);
        tried.push_back(std::to_string(static_cast<int>(op)) + " " + path);
        return ERROR_ACCESS_DENIED;
      }
      default: return 0;
    }
  });
  const int code = engine_->ExecuteBackup();
  SetFileFaultHook(nullptr);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(tried, std::vector<std::string>{});
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::string("Destination ") + c.folderLogged + " lies on the kernel file system " +
                                         c.kernel + ": no backup is written there");
  EXPECT_EQ(lines.back(), "Backup aborted due to Error creating the backup archive");
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, KernelDestinationTable,
    ::testing::Values(KernelCase{"proc", "/proc", "proc", "", "C:\\proc", "C:\\proc\\", "C:\\PROC", false},
                      KernelCase{"devtmpfs_spanned", "/dev", "devtmpfs", "", "C:\\dev\\", "C:\\dev\\", "C:\\DEV", true},
                      KernelCase{"folder_to_be_made_on_sysfs", "/sys", "sysfs", "",
                                 "C:\\sys\\vintrel-none\\deeper", "C:\\sys\\vintrel-none\\deeper\\", "C:\\SYS", false},
                      KernelCase{"drive_whose_root_is_proc", "/proc", "proc", "K=/proc", "K:\\", "K:\\", "K:", true},
                      KernelCase{"through_dot_dot", "/proc", "proc", "", "C:\\tmp\\..\\proc\\self\\..", "C:\\proc\\",
                                 "C:\\", false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace backup_test
