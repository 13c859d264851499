// A new file written without a name and given its name only when complete, and a file put
// under a name only while that name is free: neither ever replaces what stands there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDrive.h"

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

}  // namespace
