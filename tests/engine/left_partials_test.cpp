// A restore killed mid-way leaves its partial file (".~" and eight hexadecimal digits) beside
// the target. The next restore deletes such files in the folders it writes into, saying so, and
// leaves everything else: files held by a live job, files changed since shortly before it began,
// names that only look alike, links, other users' files, folders it does not write into.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/kestrum.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "reading_fixture.h"

namespace {

constexpr time_t Year2020 = 1577836800;

enum class Made { File, Link };
enum class Outcome { Deleted, Stays, StaysWithLine };

struct LeftCase {
  const char* what;
  const char* rel;  // below the scratch root; the restore writes T:\out\d\new.txt
  Made made = Made::File;
  bool writtenLate = false;   // last write after the run began
  bool clockAhead = true;     // the run begins a minute after the file was made (else: as it was made)
  bool held = false;          // held through the layer, sharing nothing, as a live job holds it
  bool undeletable = false;   // the deletion fails
  bool otherOwner = false;    // owned by another user
  Outcome outcome = Outcome::Stays;
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.what; }

class LeftPartialsTest : public ReadingTest, public ::testing::WithParamInterface<LeftCase> {
 protected:
  void TearDown() override {
    SetNowSourceForTests(nullptr);
    SetFileFaultHook(nullptr);
    ReadingTest::TearDown();
  }
  void SetTimes(const std::string& rel, time_t write) {
    const struct timespec times[2] = {{write, 0}, {write, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

TEST_P(LeftPartialsTest, OnlyWhatAKilledRunLeftInAFolderWrittenIntoIsDeleted) {
  const LeftCase& c = GetParam();
  if (c.otherOwner && geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to plant";
  SetBuilder b;
  b.Add("T:\\d\\new.txt", "the set's copy", 45000.5);
  WriteSet(b);
  WriteHost("out/d/new.txt", "old");
  SetTimes("out/d/new.txt", Year2020);
  std::string windowsPath = "T:\\" + std::string(c.rel);
  for (char& ch : windowsPath)
    if (ch == '/') ch = '\\';

  WriteHost("elsewhere/victim.txt", "not to be touched");
  SetTimes("elsewhere/victim.txt", Year2020);
  if (c.made == Made::File) {
    WriteHost(c.rel, "a partial's bytes");
    ASSERT_EQ(chmod(Host(c.rel).c_str(), 0600), 0);
  } else {
    std::filesystem::create_directories(std::filesystem::path(Host(c.rel)).parent_path());
    ASSERT_EQ(symlink(Host("elsewhere/victim.txt").c_str(), Host(c.rel).c_str()), 0);
  }
  if (c.otherOwner) {
    ASSERT_EQ(lchown(Host(c.rel).c_str(), 4242, 4242), 0);
  }
  const TDateTime made = Now();
  SetTimes(c.rel, c.writtenLate ? time(nullptr) + 3600 : Year2020);
  // The run's clock is pinned, so no stall of the machine moves the file's times across its start.
  const TDateTime start = c.clockAhead ? made + 60.0 / 86400.0 : made;
  SetNowSourceForTests([start] { return start; });
  if (c.undeletable)
    SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
      return op == FileOp::Delete && path == windowsPath ? ERROR_ACCESS_DENIED : 0;
    });
  THandle live;
  if (c.held) {
    live = THandle(CreateFile(windowsPath, GENERIC_WRITE, 0, OPEN_EXISTING));
    ASSERT_TRUE(live.Valid()) << GetLastError();
  }

  TKestrum k;
  PointRestoreAtOut(k);
  ASSERT_EQ(k.ExecuteRestore(), 0);
  live.Close();
  SetFileFaultHook(nullptr);
  EXPECT_EQ(k.RestoreErrorCount(), 0);
  EXPECT_EQ(ReadHost("out/d/new.txt"), "the set's copy");

  std::vector<std::string> partialLines;
  for (const std::string& line : LogLines("restore.log"))
    if (line.rfind("Partial file ", 0) == 0) partialLines.push_back(line);
  struct stat st {};
  const bool there = lstat(Host(c.rel).c_str(), &st) == 0;
  switch (c.outcome) {
    case Outcome::Deleted:
      EXPECT_FALSE(there) << "the partial a killed run left stayed";
      EXPECT_EQ(partialLines, std::vector<std::string>{"Partial file " + windowsPath +
                                                       " left by an interrupted restore was deleted"});
      break;
    case Outcome::StaysWithLine:
      EXPECT_TRUE(there);
      EXPECT_EQ(partialLines, std::vector<std::string>{"Partial file " + windowsPath +
                                                       " left by an interrupted restore could not be deleted "
                                                       "(File I/O error #5)"});
      break;
    case Outcome::Stays:
      EXPECT_TRUE(there) << "deleted";
      EXPECT_TRUE(partialLines.empty()) << partialLines.front();
      break;
  }
  if (c.made == Made::File && there) {
    EXPECT_EQ(ReadHost(c.rel), "a partial's bytes");
  }
  EXPECT_EQ(ReadHost("elsewhere/victim.txt"), "not to be touched");
}

LeftCase Left(const char* what, const char* rel, Outcome outcome) {
  LeftCase c;
  c.what = what;
  c.rel = rel;
  c.outcome = outcome;
  return c;
}

template <typename F>
LeftCase With(LeftCase c, F&& change) {
  change(c);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftPartialsTest,
    ::testing::Values(
        Left("left_beside_the_target", "out/d/.~1A2B3C4D", Outcome::Deleted),
        Left("all_digits", "out/d/.~00000000", Outcome::Deleted),
        With(Left("held_by_a_live_job", "out/d/.~1A2B3C4D", Outcome::Stays), [](LeftCase& c) { c.held = true; }),
        With(Left("written_after_the_run_began", "out/d/.~1A2B3C4D", Outcome::Stays),
             [](LeftCase& c) { c.writtenLate = true; }),
        // Dated back but changed a moment ago: a live job's complete file just before its rename.
        With(Left("changed_as_the_run_began", "out/d/.~1A2B3C4D", Outcome::Stays),
             [](LeftCase& c) { c.clockAhead = false; }),
        Left("lower_case_digits", "out/d/.~1a2b3c4d", Outcome::Stays),
        Left("seven_digits", "out/d/.~1A2B3C4", Outcome::Stays),
        Left("nine_digits", "out/d/.~1A2B3C4D5", Outcome::Stays),
        Left("name_before_it", "out/d/x.~1A2B3C4D", Outcome::Stays),
        Left("not_hexadecimal", "out/d/.~1A2B3C4G", Outcome::Stays),
        With(Left("symbolic_link", "out/d/.~1A2B3C4D", Outcome::Stays), [](LeftCase& c) { c.made = Made::Link; }),
        With(Left("another_users", "out/d/.~1A2B3C4D", Outcome::Stays), [](LeftCase& c) { c.otherOwner = true; }),
        Left("folder_not_written_into", "out/other/.~1A2B3C4D", Outcome::Stays),
        With(Left("cannot_be_deleted", "out/d/.~1A2B3C4D", Outcome::StaysWithLine),
             [](LeftCase& c) { c.undeletable = true; })),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
