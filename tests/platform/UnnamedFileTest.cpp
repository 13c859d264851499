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

// A file system that cannot rename without replacing, and perhaps cannot link either (many
// FUSE mounts): the file is put under the free name all the same, and one that takes the name
// between the look at it and the file's arrival keeps it.
using hostfs::NamingCall;

enum class Outcome { Named, Taken, Refused };

struct RefusedRenameCase {
  const char* what;
  int renameRefusal;      // the kernel's answer to renaming without replacing
  int linkRefusal;        // and to linking the file under the name (0: made)
  NamingCall takenAt;     // another program's file takes the name just before this call
  bool taken;             // whether it does at all
  int claimRefusal;       // the answer to claiming the name (0: made)
  int overClaimRefusal;   // the answer to renaming over the claim (0: made)
  const char* confine;    // a job's confining folder, through whose handle the names are reached
  Outcome outcome;
  DWORD error;            // the error when the file was not put under the name
  std::vector<NamingCall> asked;  // the calls made, in order
};

void PrintTo(const RefusedRenameCase& c, std::ostream* os) { *os << c.what; }

class RefusedRenameTest : public TempDrive, public ::testing::WithParamInterface<RefusedRenameCase> {
 protected:
  void TearDown() override {
    hostfs::SetNamingRefusal(nullptr);
    EndFileJob();
    TempDrive::TearDown();
  }
};

TEST_P(RefusedRenameTest, TakesOnlyAFreeName) {
  const RefusedRenameCase& c = GetParam();
  fs::create_directories(root + "/d");
  WriteHost("d/partial.tmp", "mine");
  ASSERT_EQ(chmod(Host("d/partial.tmp").c_str(), 0600), 0);
  std::vector<NamingCall> asked;
  hostfs::SetNamingRefusal([&](NamingCall call, const std::string& hostTarget) {
    if (call == NamingCall::Renamed || call == NamingCall::RenamesDamage) return 0;
    asked.push_back(call);
    EXPECT_EQ(hostTarget, Host("d/f.txt"));
    if (c.taken && call == c.takenAt) {
      // Over a claim too: another program removes it and puts its own file there.
      fs::remove(Host("d/f.txt"));
      WriteHost("d/f.txt", "someone else's");
    }
    switch (call) {
      case NamingCall::RenameNoReplace: return c.renameRefusal;
      case NamingCall::Link: return c.linkRefusal;
      case NamingCall::Claim: return c.claimRefusal;
      case NamingCall::RenameOverClaim: return c.overClaimRefusal;
      case NamingCall::ChangeMode:
      case NamingCall::Renamed:
      case NamingCall::RenamesDamage: return 0;
    }
    return 0;
  });
  if (*c.confine) BeginFileJob(c.confine);
  const bool put = ReplaceFile("T:\\d\\f.txt", "T:\\d\\partial.tmp", REPLACEFILE_FREE_NAME_ONLY);
  const DWORD error = GetLastError();
  EndFileJob();
  hostfs::SetNamingRefusal(nullptr);
  std::vector<NamingCall> expected{NamingCall::ChangeMode};
  expected.insert(expected.end(), c.asked.begin(), c.asked.end());
  EXPECT_EQ(asked, expected);
  switch (c.outcome) {
    case Outcome::Named:
      EXPECT_TRUE(put);
      EXPECT_EQ(error, ERROR_SUCCESS);
      EXPECT_EQ(NamesIn(root + "/d"), std::vector<std::string>{"f.txt"});
      EXPECT_EQ(Open("T:\\d\\F.TXT"), "mine");
      break;
    case Outcome::Taken:
      EXPECT_FALSE(put);
      EXPECT_EQ(error, ERROR_FILE_EXISTS);
      EXPECT_EQ(ReadHost("d/f.txt"), "someone else's");
      EXPECT_EQ(ReadHost("d/partial.tmp"), "mine");
      EXPECT_EQ(NamesIn(root + "/d"), (std::vector<std::string>{"f.txt", "partial.tmp"}));
      break;
    case Outcome::Refused:
      // No empty claim stays under the name: the complete file is still beside it.
      EXPECT_FALSE(put);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(ReadHost("d/partial.tmp"), "mine");
      EXPECT_EQ(NamesIn(root + "/d"), std::vector<std::string>{"partial.tmp"});
      break;
  }
}

constexpr NamingCall RNR = NamingCall::RenameNoReplace;
constexpr NamingCall LNK = NamingCall::Link;
constexpr NamingCall CLM = NamingCall::Claim;
constexpr NamingCall OVR = NamingCall::RenameOverClaim;

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRenameTest,
    ::testing::Values(
        RefusedRenameCase{"unsupported_flag_free", EINVAL, 0, RNR, false, 0, 0, "", Outcome::Named, 0, {RNR, LNK}},
        RefusedRenameCase{"no_such_call_free", ENOSYS, 0, RNR, false, 0, 0, "", Outcome::Named, 0, {RNR, LNK}},
        RefusedRenameCase{"unsupported_flag_taken", EINVAL, 0, RNR, true, 0, 0, "", Outcome::Taken, 0, {RNR, LNK}},
        RefusedRenameCase{"no_such_call_taken", ENOSYS, 0, RNR, true, 0, 0, "", Outcome::Taken, 0, {RNR, LNK}},
        RefusedRenameCase{"confined_free", EINVAL, 0, RNR, false, 0, 0, "T:\\d", Outcome::Named, 0, {RNR, LNK}},
        RefusedRenameCase{"confined_taken", EINVAL, 0, RNR, true, 0, 0, "T:\\d", Outcome::Taken, 0, {RNR, LNK}},
        // Neither renaming without replacing nor links: the name is claimed.
        RefusedRenameCase{"no_links_free", EINVAL, EPERM, RNR, false, 0, 0, "", Outcome::Named, 0,
                          {RNR, LNK, CLM, OVR}},
        RefusedRenameCase{"no_link_call_free", ENOSYS, ENOSYS, RNR, false, 0, 0, "", Outcome::Named, 0,
                          {RNR, LNK, CLM, OVR}},
        RefusedRenameCase{"no_links_confined_free", EINVAL, EOPNOTSUPP, RNR, false, 0, 0, "T:\\d", Outcome::Named, 0,
                          {RNR, LNK, CLM, OVR}},
        RefusedRenameCase{"no_links_taken_before_the_claim", EINVAL, EPERM, LNK, true, 0, 0, "", Outcome::Taken, 0,
                          {RNR, LNK, CLM}},
        RefusedRenameCase{"no_links_claim_taken_over", EINVAL, EPERM, OVR, true, 0, 0, "", Outcome::Taken, 0,
                          {RNR, LNK, CLM, OVR}},
        RefusedRenameCase{"no_links_confined_taken", EINVAL, EPERM, LNK, true, 0, 0, "T:\\d", Outcome::Taken, 0,
                          {RNR, LNK, CLM}},
        RefusedRenameCase{"no_links_claim_refused", EINVAL, EPERM, RNR, false, EACCES, 0, "", Outcome::Refused,
                          ERROR_ACCESS_DENIED, {RNR, LNK, CLM}},
        RefusedRenameCase{"no_links_rename_over_claim_refused", EINVAL, EPERM, RNR, false, 0, EIO, "",
                          Outcome::Refused, ERROR_IO_DEVICE, {RNR, LNK, CLM, OVR}},
        RefusedRenameCase{"confined_rename_over_claim_refused", EINVAL, EPERM, RNR, false, 0, EIO, "T:\\d",
                          Outcome::Refused, ERROR_IO_DEVICE, {RNR, LNK, CLM, OVR}},
        // A link refused for another reason is that reason.
        RefusedRenameCase{"link_refused_otherwise", EINVAL, EIO, RNR, false, 0, 0, "", Outcome::Refused,
                          ERROR_IO_DEVICE, {RNR, LNK}}),
    [](const auto& info) { return std::string(info.param.what); });

// A file system that keeps no modes refuses every mode change: a complete file takes its name
// all the same, with the permissions it has, which are never wider than the partial's. Any
// other refusal keeps the file from its name, and a file that stood there stays.
struct ModeRefusalCase {
  const char* what;
  int refusal;          // the kernel's answer to the mode change
  bool othersPartial;   // the partial belongs to another user (root only)
  bool replacing;       // a file stands at the name, else it is put there only while free
  DWORD error;          // 0: put under the name
};

void PrintTo(const ModeRefusalCase& c, std::ostream* os) { *os << c.what; }

class ModeRefusalTest : public TempDrive, public ::testing::WithParamInterface<ModeRefusalCase> {
 protected:
  void TearDown() override {
    hostfs::SetNamingRefusal(nullptr);
    TempDrive::TearDown();
  }
};

TEST_P(ModeRefusalTest, AFileWithoutModesStillTakesItsName) {
  const ModeRefusalCase& c = GetParam();
  if (c.othersPartial && geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  fs::create_directories(root + "/d");
  WriteHost("d/partial.tmp", "mine");
  ASSERT_EQ(chmod(Host("d/partial.tmp").c_str(), 0600), 0);
  if (c.othersPartial) {
    ASSERT_EQ(chown(Host("d/partial.tmp").c_str(), 65534, 65534), 0);
  }
  if (c.replacing) {
    WriteHost("d/f.txt", "before");
    ASSERT_EQ(chmod(Host("d/f.txt").c_str(), 0644), 0);
  }
  int changes = 0;
  hostfs::SetNamingRefusal([&](NamingCall call, const std::string&) {
    if (call != NamingCall::ChangeMode) return 0;
    ++changes;
    return c.refusal;
  });
  const bool put = c.replacing ? ReplaceFile("T:\\d\\f.txt", "T:\\d\\partial.tmp")
                               : ReplaceFile("T:\\d\\f.txt", "T:\\d\\partial.tmp", REPLACEFILE_FREE_NAME_ONLY);
  const DWORD error = GetLastError();
  hostfs::SetNamingRefusal(nullptr);
  EXPECT_EQ(changes, 1);
  struct stat st {};
  if (c.error == 0) {
    EXPECT_TRUE(put);
    EXPECT_EQ(NamesIn(root + "/d"), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(ReadHost("d/f.txt"), "mine");
    ASSERT_EQ(stat(Host("d/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "owner-only, as the partial was";
  } else {
    EXPECT_FALSE(put);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ReadHost("d/partial.tmp"), "mine");
    if (c.replacing) {
      EXPECT_EQ(ReadHost("d/f.txt"), "before");
      EXPECT_EQ(NamesIn(root + "/d"), (std::vector<std::string>{"f.txt", "partial.tmp"}));
    } else {
      EXPECT_EQ(NamesIn(root + "/d"), std::vector<std::string>{"partial.tmp"});
    }
    ASSERT_EQ(stat(Host("d/partial.tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeRefusalTest,
    ::testing::Values(ModeRefusalCase{"no_such_call_new", ENOSYS, false, false, 0},
                      ModeRefusalCase{"no_such_call_replacing", ENOSYS, false, true, 0},
                      ModeRefusalCase{"not_supported_new", EOPNOTSUPP, false, false, 0},
                      ModeRefusalCase{"not_supported_replacing", EOPNOTSUPP, false, true, 0},
                      ModeRefusalCase{"refused_to_the_owner_new", EPERM, false, false, 0},
                      ModeRefusalCase{"refused_to_the_owner_replacing", EPERM, false, true, 0},
                      // Not the owner: the kernel's own refusal, which says nothing of the file system.
                      ModeRefusalCase{"refused_to_another_user", EPERM, true, false, ERROR_ACCESS_DENIED},
                      ModeRefusalCase{"device_error_new", EIO, false, false, ERROR_IO_DEVICE},
                      ModeRefusalCase{"device_error_replacing", EIO, false, true, ERROR_IO_DEVICE}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
