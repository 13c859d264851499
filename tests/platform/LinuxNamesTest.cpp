// Where Linux trees and Windows paths meet: names a Windows path cannot hold, names that differ
// only in case within a job, links below a job's confining folder, permission bits under
// attribute changes, and replacing a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "TempDrive.h"

namespace {

class LinuxNamesTest : public TempDrive {
 protected:
  void TearDown() override {
    EndFileJob();
    TempDrive::TearDown();
  }
  mode_t Mode(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(stat(Host(rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }
};

// ---- Names a Windows path cannot hold

struct NameCase {
  const char* host;     // the name on the host
  const char* windows;  // as the directory search shows it
};

class UnopenableNameTest : public LinuxNamesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UnopenableNameTest, ShowsButNeverOpensAnotherFile) {
  const NameCase& c = GetParam();
  // Beside each name, the file its Windows form would otherwise have reached.
  MkdirHost("a");
  WriteHost("a/b.txt", "b in a");
  WriteHost("x", "x");
  WriteHost("y", "y");
  WriteHost("\xE4\xBC\x9A\xE8\xAD\xB0.txt", "other");  // 会議.txt
  WriteHost(c.host, "the name itself");
  TSearchRec rec;
  bool shown = false;
  for (int r = FindFirst("T:\\*.*", faAnyFile, rec); r == 0; r = FindNext(rec)) shown = shown || rec.Name == c.windows;
  FindClose(rec);
  EXPECT_TRUE(shown) << c.windows;
  EXPECT_EQ(Open(std::string("T:\\") + c.windows), "[123]");
  EXPECT_EQ(GetFileAttributes(std::string("T:\\") + c.windows), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

INSTANTIATE_TEST_SUITE_P(Names, UnopenableNameTest,
                         ::testing::Values(NameCase{"\xE5\xA0\xB1\xE5\x91\x8A.txt", "??.txt"},  // 報告.txt
                                           NameCase{"a\\b.txt", "a?b.txt"}, NameCase{"x.", "x."},
                                           NameCase{"y ", "y "}, NameCase{"q?.txt", "q?.txt"}));

TEST_F(LinuxNamesTest, MasksStillTakeWildcardsAndTrailingBlanks) {
  WriteHost("x", "x");
  TSearchRec rec;
  EXPECT_EQ(FindFirst("T:\\?  ", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Name, "x");
  FindClose(rec);
  EXPECT_EQ(Open("T:\\x"), "x");
}

// ---- Names that differ only in case, within a job

TEST_F(LinuxNamesTest, WhatAJobWroteIsNeverAnotherNamesMatch) {
  auto create = [](const std::string& win, const char* content) {
    HANDLE h = CreateFile(win, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    WriteFile(h, content, static_cast<DWORD>(strlen(content)), n);
    return CloseHandle(h);
  };
  WriteHost("Old.txt", "there before");
  BeginFileJob();
  ASSERT_TRUE(CreateDirectory("T:\\Dir"));
  ASSERT_TRUE(CreateDirectory("T:\\dir"));
  ASSERT_TRUE(create("T:\\Dir\\A.txt", "upper"));
  ASSERT_TRUE(create("T:\\Dir\\a.txt", "lower"));
  ASSERT_TRUE(create("T:\\old.txt", "written over"));  // not written by the job: found without case
  EndFileJob();
  EXPECT_EQ(ReadHost("Dir/A.txt"), "upper");
  EXPECT_EQ(ReadHost("Dir/a.txt"), "lower");
  EXPECT_TRUE(std::filesystem::is_directory(Host("dir")));
  EXPECT_EQ(ReadHost("Old.txt"), "written over");
  EXPECT_FALSE(std::filesystem::exists(Host("old.txt")));
  // Outside a job the Windows rule alone holds again.
  ASSERT_TRUE(create("T:\\DIR\\A.TXT", "again"));
  EXPECT_FALSE(std::filesystem::exists(Host("DIR")));
}

// ---- Links below a job's confining folder

TEST_F(LinuxNamesTest, NoLinkBelowTheConfiningFolderIsFollowed) {
  MkdirHost("out");
  MkdirHost("elsewhere");
  WriteHost("elsewhere/f.txt", "precious");
  ASSERT_EQ(symlink(Host("elsewhere").c_str(), Host("out/l").c_str()), 0);
  ASSERT_EQ(symlink(Host("elsewhere/f.txt").c_str(), Host("out/f.txt").c_str()), 0);
  ASSERT_EQ(symlink(Host("elsewhere").c_str(), Host("dest").c_str()), 0);  // the destination itself

  // The destination itself may be a link the user chose: only what lies below it is confined.
  BeginFileJob("T:\\dest");
  HANDLE h = CreateFile("T:\\dest\\new.txt", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EndFileJob();
  EXPECT_TRUE(std::filesystem::exists(Host("elsewhere/new.txt")));

  BeginFileJob("T:\\out");
  EXPECT_EQ(CreateFile("T:\\out\\l\\new.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreateDirectory("T:\\out\\L\\sub"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open("T:\\out\\f.txt"), "[5]") << "a link as the last name is not followed either";
  EXPECT_EQ(GetFileAttributes("T:\\out\\l"), INVALID_FILE_ATTRIBUTES);
  EndFileJob();

  EXPECT_EQ(ReadHost("elsewhere/f.txt"), "precious");
  EXPECT_FALSE(std::filesystem::exists(Host("elsewhere/sub")));
  // Outside the job, links are followed as before.
  EXPECT_EQ(Open("T:\\out\\l\\f.txt"), "precious");
}

// ---- Permission bits under attribute changes

struct ModeCase {
  mode_t before;
  DWORD attributes;
  mode_t after;
};

class AttributeModeTest : public LinuxNamesTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(AttributeModeTest, ChangeOnlyWithTheReadOnlyState) {
  const ModeCase& c = GetParam();
  WriteHost("f", "f");
  ASSERT_EQ(chmod(Host("f").c_str(), c.before), 0);
  ASSERT_TRUE(SetFileAttributes("T:\\f", c.attributes));
  EXPECT_EQ(Mode("f"), c.after);
}

INSTANTIATE_TEST_SUITE_P(Modes, AttributeModeTest,
                         ::testing::Values(ModeCase{0464, FILE_ATTRIBUTE_READONLY, 0464},
                                           ModeCase{0464, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0464},
                                           ModeCase{0640, FILE_ATTRIBUTE_NORMAL, 0640},
                                           ModeCase{0664, FILE_ATTRIBUTE_HIDDEN, 0664},
                                           ModeCase{0664, FILE_ATTRIBUTE_READONLY, 0444},
                                           ModeCase{0440, FILE_ATTRIBUTE_ARCHIVE, 0640}));

// ---- Replacing a file

TEST_F(LinuxNamesTest, ReplaceFileGivesTheNewFileWhatTheOldOneHad) {
  WriteHost("old", "old");
  ASSERT_EQ(chmod(Host("old").c_str(), 0640), 0);
  ASSERT_EQ(setxattr(Host("old").c_str(), "user.note", "n", 1, 0), 0);
  ASSERT_TRUE(SetFileAttributes("T:\\old", FILE_ATTRIBUTE_HIDDEN));
  HANDLE h = CreateFile("T:\\new", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_PRIVATE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(Mode("new"), 0600u);
  ASSERT_TRUE(ReplaceFile("T:\\old", "T:\\new"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "a file was replaced";
  EXPECT_EQ(Mode("old"), 0640u);
  char buf[8];
  EXPECT_EQ(getxattr(Host("old").c_str(), "user.note", buf, sizeof buf), 1);
  EXPECT_EQ(GetFileAttributes("T:\\old") & FILE_ATTRIBUTE_HIDDEN, 0u) << "hidden is the old file's attribute";
  EXPECT_FALSE(std::filesystem::exists(Host("new")));

  // Without an old file the new one gets a new file's permissions.
  h = CreateFile("T:\\second", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_PRIVATE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  mode_t mask = umask(022);
  umask(mask);
  SetLastError(ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(ReplaceFile("T:\\fresh", "T:\\second"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the name was free";
  EXPECT_EQ(Mode("fresh"), 0666u & ~mask);

  MkdirHost("folder");
  WriteHost("third", "3");
  EXPECT_FALSE(ReplaceFile("T:\\folder", "T:\\third"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
