// A new file written without a name and given its name only when complete, and a file put
// under a name only while that name is free: neither ever replaces what stands there.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDrive.h"
#include "platform/HostFiles.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Write(HANDLE h, const std::string& s) {
  DWORD n;
  return WriteFile(h, s.data(), static_cast<DWORD>(s.size()), n) && n == s.size();
}

using UnnamedFileTest = TempDrive;

// Written and dated without a name; named, it is found under the name it was created for.
TEST_F(UnnamedFileTest, TakesItsNameOnlyWhenLinked) {
  fs::create_directories(root + "/d");
  HANDLE h = CreateFile("T:\\d\\New.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_UNNAMED);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_SUPPORTED)
    GTEST_SKIP() << "this file system holds no files without a name";
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(h, "complete"));
  FILETIME t;
  t.Value = 133000000000000000ull;
  ASSERT_TRUE(SetFileTime(h, &t, &t, &t));
  EXPECT_TRUE(NamesIn(root + "/d").empty());
  ASSERT_TRUE(LinkUnnamedFile(h));
  EXPECT_EQ(NamesIn(root + "/d"), std::vector<std::string>{"New.txt"});
  EXPECT_FALSE(LinkUnnamedFile(h)) << "named once";
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(Open("T:\\d\\new.txt"), "complete");
  struct stat st {};
  ASSERT_EQ(stat((root + "/d/New.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(0666 & ~[] {
              mode_t m = umask(0);
              umask(m);
              return m;
            }()));
}

TEST_F(UnnamedFileTest, ClosedUnnamedLeavesNothing) {
  fs::create_directories(root + "/d");
  HANDLE h = CreateFile("T:\\d\\gone.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_UNNAMED);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_SUPPORTED)
    GTEST_SKIP() << "this file system holds no files without a name";
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(h, "cut"));
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_TRUE(NamesIn(root + "/d").empty());
}

// A process that may not link a descriptor itself (it cannot search everything) names the file
// all the same.
TEST_F(UnnamedFileTest, AnOrdinaryUserLinksItToo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  fs::create_directories(root + "/d");
  ASSERT_EQ(chmod((root + "/d").c_str(), 0777), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(10);
    HANDLE h = CreateFile("T:\\d\\theirs.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_UNNAMED);
    if (h == INVALID_HANDLE_VALUE) _exit(GetLastError() == ERROR_NOT_SUPPORTED ? 20 : 11);
    if (!Write(h, "theirs")) _exit(12);
    if (!LinkUnnamedFile(h)) _exit(13);
    if (!CloseHandle(h)) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 20) GTEST_SKIP() << "this file system holds no files without a name";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Open("T:\\d\\theirs.txt"), "theirs");
  struct stat st {};
  ASSERT_EQ(stat((root + "/d/theirs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

struct TakenCase {
  const char* what;
  bool before;   // taken before the creation, else only between creation and naming
  bool link;     // a symbolic link takes it, else a file
};

class UnnamedTakenNameTest : public TempDrive, public ::testing::WithParamInterface<TakenCase> {};

// A name taken is never replaced: the creation refuses it, or the naming does.
TEST_P(UnnamedTakenNameTest, IsNeverReplaced) {
  const TakenCase& c = GetParam();
  fs::create_directories(root + "/d");
  auto take = [&] {
    if (c.link) {
      WriteHost("elsewhere.txt", "elsewhere");
      fs::create_symlink(root + "/elsewhere.txt", root + "/d/f.txt");
    } else {
      WriteHost("d/f.txt", "someone else's");
    }
  };
  if (c.before) take();
  HANDLE h = CreateFile("T:\\d\\f.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_UNNAMED);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NOT_SUPPORTED)
    GTEST_SKIP() << "this file system holds no files without a name";
  if (c.before) {
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.link ? ERROR_ACCESS_DENIED : ERROR_FILE_EXISTS);
  } else {
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Write(h, "mine"));
    take();
    EXPECT_FALSE(LinkUnnamedFile(h));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(CloseHandle(h));
  }
  EXPECT_EQ(NamesIn(root + "/d"), std::vector<std::string>{"f.txt"});
  EXPECT_EQ(Open("T:\\d\\f.txt"), c.link ? "elsewhere" : "someone else's");
  if (c.link) {
    EXPECT_EQ(Open("T:\\elsewhere.txt"), "elsewhere");
  }

  // Beside, and put in place only while the name is free: refused all the same.
  WriteHost("d/partial.tmp", "mine");
  EXPECT_FALSE(ReplaceFile("T:\\d\\f.txt", "T:\\d\\partial.tmp", REPLACEFILE_FREE_NAME_ONLY));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Open("T:\\d\\f.txt"), c.link ? "elsewhere" : "someone else's");
  EXPECT_TRUE(ReplaceFile("T:\\d\\free.txt", "T:\\d\\partial.tmp", REPLACEFILE_FREE_NAME_ONLY));
  EXPECT_EQ(Open("T:\\d\\free.txt"), "mine");
}

INSTANTIATE_TEST_SUITE_P(Names, UnnamedTakenNameTest,
                         ::testing::Values(TakenCase{"file_before", true, false}, TakenCase{"link_before", true, true},
                                           TakenCase{"file_meanwhile", false, false},
                                           TakenCase{"link_meanwhile", false, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// A file system that cannot rename without replacing: the file is put under the free name all
// the same, and one that takes the name between the look at it and the rename keeps it.
struct RefusedRenameCase {
  const char* what;
  int refusal;          // the kernel's answer to renaming without replacing
  bool takenMeanwhile;  // another program's file takes the name just before the rename
  const char* confine;  // a job's confining folder, through whose handle the names are reached
};

class RefusedRenameTest : public TempDrive, public ::testing::WithParamInterface<RefusedRenameCase> {
 protected:
  void TearDown() override {
    hostfs::SetRenameNoReplaceRefusal(nullptr);
    EndFileJob();
    TempDrive::TearDown();
  }
};

TEST_P(RefusedRenameTest, TakesOnlyAFreeName) {
  const RefusedRenameCase& c = GetParam();
  fs::create_directories(root + "/d");
  WriteHost("d/partial.tmp", "mine");
  int asked = 0;
  hostfs::SetRenameNoReplaceRefusal([&](const std::string& hostTarget) {
    ++asked;
    EXPECT_EQ(hostTarget, Host("d/f.txt"));
    if (c.takenMeanwhile) WriteHost("d/f.txt", "someone else's");
    return c.refusal;
  });
  if (*c.confine) BeginFileJob(c.confine);
  const bool put = ReplaceFile("T:\\d\\f.txt", "T:\\d\\partial.tmp", REPLACEFILE_FREE_NAME_ONLY);
  const DWORD error = GetLastError();
  EndFileJob();
  EXPECT_EQ(asked, 1);
  if (c.takenMeanwhile) {
    EXPECT_FALSE(put);
    EXPECT_EQ(error, ERROR_FILE_EXISTS);
    EXPECT_EQ(ReadHost("d/f.txt"), "someone else's");
    EXPECT_EQ(ReadHost("d/partial.tmp"), "mine");
    EXPECT_EQ(NamesIn(root + "/d"), (std::vector<std::string>{"f.txt", "partial.tmp"}));
  } else {
    EXPECT_TRUE(put);
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(NamesIn(root + "/d"), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(Open("T:\\d\\F.TXT"), "mine");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRenameTest,
    ::testing::Values(RefusedRenameCase{"unsupported_flag_free", EINVAL, false, ""},
                      RefusedRenameCase{"no_such_call_free", ENOSYS, false, ""},
                      RefusedRenameCase{"unsupported_flag_taken", EINVAL, true, ""},
                      RefusedRenameCase{"no_such_call_taken", ENOSYS, true, ""},
                      RefusedRenameCase{"confined_free", EINVAL, false, "T:\\d"},
                      RefusedRenameCase{"confined_taken", EINVAL, true, "T:\\d"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
