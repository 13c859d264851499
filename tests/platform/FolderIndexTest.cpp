// The per-folder index of names without case, within one job: filling a folder through the layer
// reads it once, and files another process creates, renames or removes meanwhile are seen at the
// next lookup, by their exact name and without case. Both routes to a folder are covered: a
// plain job and one confined below a folder (as a redirected restore is).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "TempDrive.h"

namespace {

struct JobKind {
  const char* label;
  const char* confineTo;  // "" for a job without confinement
  bool batch;             // within a batch, which keeps folders open
};

class FolderIndexTest : public TempDrive, public ::testing::WithParamInterface<JobKind> {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    MkdirHost("box");
    if (GetParam().batch) BeginFileBatch();
    BeginFileJob(GetParam().confineTo);
  }
  void TearDown() override {
    EndFileJob();
    if (GetParam().batch) EndFileBatch();
    TempDrive::TearDown();
  }
  static bool Write(HANDLE h, const char* content) {
    DWORD n = 0;
    return WriteFile(h, content, static_cast<DWORD>(strlen(content)), n) && n == strlen(content);
  }
  // Writes a file the way a restore does: a scratch file beside the target, renamed over it.
  static bool Restore(const std::string& target, const std::string& scratch, const char* content) {
    HANDLE h = CreateFile(scratch, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_PRIVATE);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    bool ok = WriteFile(h, content, static_cast<DWORD>(strlen(content)), n);
    ok = CloseHandle(h) && ok;
    return ok && ReplaceFile(target, scratch);
  }
};

// Counts the times the folder itself is opened for reading (inotify reports an open of the
// watched folder with no name); opening a file inside it carries the file's name.
class FolderReads {
 public:
  explicit FolderReads(const std::string& host) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, host.c_str(), IN_OPEN), 0);
  }
  ~FolderReads() { close(fd_); }
  int Count() {
    alignas(inotify_event) char buf[65536];
    for (ssize_t r; (r = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + r;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if ((e->mask & IN_OPEN) && (e->mask & IN_ISDIR) && e->len == 0) ++opens_;
        p += sizeof *e + e->len;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

TEST_P(FolderIndexTest, FillingAFolderReadsItOnce) {
  constexpr int kFiles = 300;
  WriteHost("box/Outside.TXT", "not the job's");
  FolderReads reads(Host("box"));
  for (int i = 0; i < kFiles; ++i) {
    char target[64], scratch[64];
    std::snprintf(target, sizeof target, "T:\\box\\File%04d.txt", i);
    std::snprintf(scratch, sizeof scratch, "T:\\box\\.~%08X", 0x5EED0000u + i);
    ASSERT_FALSE(FileExists(target)) << target;
    ASSERT_TRUE(Restore(target, scratch, "content")) << target;
  }
  char moved[64];
  for (int i = 0; i < 20; ++i) {  // renames through the layer keep the index too
    std::snprintf(moved, sizeof moved, "T:\\box\\Moved%02d.txt", i);
    ASSERT_TRUE(MoveFile(std::string("T:\\box\\File00") + std::to_string(i % 10) + (i < 10 ? "0.txt" : "1.txt"), moved));
  }
  EXPECT_LE(reads.Count(), 1) << "the folder was read again while the layer filled it";
  // And the index still answers right after all that (what the job wrote by its own name only).
  EXPECT_EQ(HostPathOf("T:\\box\\outside.txt"), Host("box/Outside.TXT"));
  EXPECT_TRUE(FileExists("T:\\box\\File0299.txt"));
  EXPECT_TRUE(FileExists("T:\\box\\Moved07.txt"));
  EXPECT_FALSE(FileExists("T:\\box\\File0070.txt"));
  EXPECT_FALSE(FileExists("T:\\box\\.~5EED0000"));
}

TEST_P(FolderIndexTest, FollowsWhatAnotherProcessDoesMeanwhile) {
  ASSERT_FALSE(FileExists("T:\\box\\abc.txt"));  // the index is built here
  WriteHost("box/ABC.TXT", "from outside");
  EXPECT_TRUE(FileExists("T:\\box\\abc.txt"));
  EXPECT_EQ(HostPathOf("T:\\box\\abc.txt"), Host("box/ABC.TXT"));

  // Each outside change comes right after one of the layer's own, which updated the index.
  ASSERT_TRUE(Restore("T:\\box\\Own.txt", "T:\\box\\.~1", "own"));
  ASSERT_EQ(rename(Host("box/ABC.TXT").c_str(), Host("box/Abc.txt").c_str()), 0);
  EXPECT_EQ(HostPathOf("T:\\box\\ABC.txt"), Host("box/Abc.txt"));

  ASSERT_TRUE(MoveFile("T:\\box\\Own.txt", "T:\\box\\Mine.txt"));
  ASSERT_EQ(unlink(Host("box/Abc.txt").c_str()), 0);
  EXPECT_FALSE(FileExists("T:\\box\\abc.txt")) << "a removed file is not returned stale";
  EXPECT_FALSE(FileExists("T:\\box\\Abc.txt"));

  HANDLE h = CreateFile("T:\\box\\New.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  WriteHost("box/late.TXT", "created right after");
  EXPECT_TRUE(FileExists("T:\\box\\late.TXT"));  // the exact name
  EXPECT_TRUE(FileExists("T:\\box\\LATE.txt"));  // and without case
  EXPECT_EQ(HostPathOf("T:\\box\\LATE.txt"), Host("box/late.TXT"));

  // A child process, as another program would, swaps a name for one in another case.
  ASSERT_TRUE(DeleteFile("T:\\box\\New.txt"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = rename(Host("box/late.TXT").c_str(), Host("box/LATE.txt").c_str());
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(HostPathOf("T:\\box\\late.txt"), Host("box/LATE.txt"));
  EXPECT_FALSE(FileExists("T:\\box\\new.txt"));
  EXPECT_TRUE(FileExists("T:\\box\\Mine.txt"));
  EXPECT_FALSE(FileExists("T:\\box\\Own.txt"));
}

// The second name of a replace or a move in the same folder is looked up in the folder the
// first was found in: a name in another case, and a link, still get the full lookup's answer.
TEST_P(FolderIndexTest, ASecondNameInTheSameFolderIsFoundAsAFirstWouldBe) {
  MkdirHost("elsewhere");
  WriteHost("elsewhere/f.txt", "precious");
  WriteHost("box/Target.TXT", "old");
  ASSERT_EQ(symlink(Host("elsewhere/f.txt").c_str(), Host("box/link.txt").c_str()), 0);
  ASSERT_TRUE(Restore("T:\\box\\target.txt", "T:\\box\\.~2", "new"));
  EXPECT_EQ(ReadHost("box/Target.TXT"), "new") << "a replaced name keeps its spelling";
  EXPECT_FALSE(std::filesystem::exists(Host("box/target.txt")));

  ASSERT_TRUE(Restore("T:\\box\\link.txt", "T:\\box\\.~3", "over the link"));
  EXPECT_FALSE(std::filesystem::is_symlink(Host("box/link.txt")));
  EXPECT_EQ(ReadHost("box/link.txt"), "over the link");
  EXPECT_EQ(ReadHost("elsewhere/f.txt"), "precious") << "never written through";

  WriteHost("box/Other.TXT", "other");
  HANDLE h = CreateFile("T:\\box\\m.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_FALSE(MoveFile("T:\\box\\m.txt", "T:\\box\\other.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileEx("T:\\box\\m.txt", "T:\\box\\OTHER.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadHost("box/Other.TXT"), "");
}

// A new file is created without a look at its name first: whatever another process put there
// after the index was built, the answer is the one the lookup would give.
TEST_P(FolderIndexTest, ANewFileIsRefusedWhereTheLookupWouldRefuseIt) {
  const bool confined = *GetParam().confineTo != 0;
  MkdirHost("elsewhere");
  WriteHost("elsewhere/t.txt", "precious");
  ASSERT_FALSE(FileExists("T:\\box\\first.txt"));  // the index is built here
  WriteHost("box/Variant.TXT", "outside");
  WriteHost("box/same.txt", "outside");
  MkdirHost("box/Folder");
  ASSERT_EQ(symlink(Host("elsewhere/t.txt").c_str(), Host("box/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Host("nowhere").c_str(), Host("box/dangling.txt").c_str()), 0);
  for (DWORD flags : {FILE_FLAG_NO_FOLLOW, 0u}) {
    const bool noFollow = flags != 0;
    struct {
      const char* name;
      DWORD error;  // 0: created
    } cases[] = {
        {"variant.txt", ERROR_FILE_EXISTS},
        {"same.txt", ERROR_FILE_EXISTS},
        {"SAME.TXT", ERROR_FILE_EXISTS},
        {"folder", ERROR_ACCESS_DENIED},
        // Below a confining folder a link reads as one to nothing; elsewhere it is followed
        // unless the caller says not to.
        {"link.txt", confined || noFollow ? ERROR_ACCESS_DENIED : ERROR_FILE_EXISTS},
        {"dangling.txt", ERROR_ACCESS_DENIED},
        {noFollow ? "fresh.txt" : "fresh2.txt", 0},
    };
    for (const auto& c : cases) {
      HANDLE h = CreateFile(std::string("T:\\box\\") + c.name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | flags);
      if (c.error == 0) {
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.name;
        EXPECT_TRUE(Write(h, "new"));
        CloseHandle(h);
      } else {
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name << " " << flags;
        EXPECT_EQ(GetLastError(), c.error) << c.name << " " << flags;
      }
    }
  }
  EXPECT_EQ(ReadHost("box/Variant.TXT"), "outside");
  EXPECT_EQ(ReadHost("box/same.txt"), "outside");
  EXPECT_EQ(ReadHost("elsewhere/t.txt"), "precious");
  EXPECT_EQ(ReadHost("box/fresh.txt"), "new");
  EXPECT_EQ(ReadHost("box/fresh2.txt"), "new");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(Host("box"))) entries += !e.path().empty();
  EXPECT_EQ(entries, 7u) << "no file was made beside the ones there";
  // Created by this job, so another case of it is a name of its own.
  HANDLE own = CreateFile("T:\\box\\FRESH.txt", GENERIC_WRITE, 0, CREATE_NEW);
  EXPECT_NE(own, INVALID_HANDLE_VALUE);
  CloseHandle(own);
}

// A folder the layer makes starts with an empty index; what another process puts in it right
// after is still seen, by the exact name and without case.
TEST_P(FolderIndexTest, AFolderJustMadeFollowsAnotherProcess) {
  ASSERT_TRUE(ForceDirectories("T:\\box\\made\\deeper"));
  HANDLE h = CreateFile("T:\\box\\made\\deeper\\a.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  WriteHost("box/made/deeper/Other.TXT", "outside");
  WriteHost("box/made/Top.TXT", "outside");
  EXPECT_EQ(CreateFile("T:\\box\\made\\deeper\\other.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(CreateFile("T:\\box\\made\\top.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(HostPathOf("T:\\box\\made\\deeper\\OTHER.txt"), Host("box/made/deeper/Other.TXT"));
  EXPECT_EQ(ReadHost("box/made/deeper/Other.TXT"), "outside");
  EXPECT_EQ(ReadHost("box/made/Top.TXT"), "outside");
}

INSTANTIATE_TEST_SUITE_P(Jobs, FolderIndexTest,
                         ::testing::Values(JobKind{"Plain", "", false}, JobKind{"Confined", "T:\\box", false},
                                           JobKind{"PlainBatch", "", true},
                                           JobKind{"ConfinedBatch", "T:\\box", true}),
                         [](const ::testing::TestParamInfo<JobKind>& info) { return std::string(info.param.label); });

// ---- Folders kept open by a batch

struct SwapCase {
  const char* label;
  const char* confineTo;
  const char* throughLink;  // what a read through a link put in the folder's place gives
};

class HeldFolderTest : public TempDrive, public ::testing::WithParamInterface<SwapCase> {
 protected:
  void TearDown() override {
    EndFileJob();
    EndFileBatch();
    TempDrive::TearDown();
  }
};

TEST_P(HeldFolderTest, AFolderSwappedMeanwhileIsLookedInAfresh) {
  MkdirHost("out");
  MkdirHost("out/d");
  MkdirHost("elsewhere");
  WriteHost("out/d/a.txt", "first");
  WriteHost("elsewhere/a.txt", "outside");
  BeginFileBatch();
  BeginFileJob(GetParam().confineTo);
  ASSERT_EQ(Open("T:\\out\\d\\a.txt"), "first");  // the folder is kept from here on

  ASSERT_EQ(rename(Host("out/d").c_str(), Host("out/old").c_str()), 0);
  MkdirHost("out/d");
  WriteHost("out/d/a.txt", "second");
  EXPECT_EQ(Open("T:\\out\\d\\a.txt"), "second");
  WriteHost("out/old/b.txt", "in the old folder");
  EXPECT_FALSE(FileExists("T:\\out\\d\\b.txt"));

  ASSERT_EQ(rename(Host("out/d").c_str(), Host("out/d2").c_str()), 0);
  ASSERT_EQ(symlink(Host("elsewhere").c_str(), Host("out/d").c_str()), 0);
  EXPECT_EQ(Open("T:\\out\\d\\a.txt"), GetParam().throughLink);
  EXPECT_EQ(ReadHost("elsewhere/a.txt"), "outside");
}

INSTANTIATE_TEST_SUITE_P(Jobs, HeldFolderTest,
                         ::testing::Values(SwapCase{"Plain", "", "outside"},
                                           SwapCase{"Confined", "T:\\out", "[5]"}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.label); });

}  // namespace
