// The verify run, its comparison and its temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/FileUtils.h"
#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace {

// Log lines are compared word for word, so NowText must be exactly the text the run writes for
// FixedNow.
const TDateTime FixedNow = 46372.0 + 10.0 / 24 + 20.0 / 1440 + 30.0 / 86400;  // 12/16/2026 10:20:30
const std::string NowText = "12/16/2026 10:20:30";

class VerifyTest : public ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    // Pins the run's clock so every "at" time in the log equals NowText; TearDown clears it before
    // the base fixture's teardown, the reverse of SetUp's order.
    SetNowSourceForTests([] { return FixedNow; });
  }
  void TearDown() override {
    SetNowSourceForTests(nullptr);
    ReadingTest::TearDown();
  }
  // Three files on disk, and a set that holds them as they are.
  void ThreeFiles(SetBuilder& b) {
    const char* names[] = {"a.txt", "b.txt", "c.txt"};
    for (int i = 0; i < 3; ++i) {
      // Sizes grow as 3000, 6000 and 9000 bytes of one repeated letter, so the three files total
      // 18000 bytes.
      std::string data = std::string(3000 * (i + 1), static_cast<char>('a' + i));
      WriteHost(std::string("disk/") + names[i], data);
      // The stored path T:\disk\name names the same file that WriteHost wrote under disk/, so an
      // unchanged file verifies.
      b.Add(std::string("T:\\disk\\") + names[i], data);
    }
    // Written once, after all three Adds, so the set's catalogue holds every file.
    WriteSet(b);
  }
  void Configure(TKestrum& k) {
    PointAtSet(k);
    // A new log per run keeps the asserted lines free of earlier runs.
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\verify.log";
  }
  std::vector<std::string> Log() const { return LogLines("verify.log"); }
};

TEST_F(VerifyTest, MatchingSetGivesZeroAndSummaryOnTop) {
  SetBuilder b;
  b.level = 9;
  ThreeFiles(b);
  TKestrum k;
  Configure(k);
  std::vector<TBackupStatistic> seen;
  // Called once per entry, so three calls for three files.
  k.OnStatistic = [&](const TBackupStatistic& s, bool&) { seen.push_back(s); };
  ASSERT_EQ(k.ExecuteVerify(), 0);
  // The summary stands above the "Start verification" line, though it can only be known after the
  // last entry.
  std::vector<std::string> expected = {"Verify ended at " + NowText,
                                       "3 File(s) did verify successfully",
                                       "Start verification from T:\\set at " + NowText,
                                       "",
                                       "T:\\disk\\a.txt verified ok",
                                       "T:\\disk\\b.txt verified ok",
                                       "T:\\disk\\c.txt verified ok"};
  EXPECT_EQ(Log(), expected);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].TotalBytes, 18000);
  // After a.txt: 3000 of 18000 bytes is 16.67 percent, and 17 is expected, so the percent is
  // rounded rather than cut.
  EXPECT_EQ(seen[0].Percent, 17);
  EXPECT_EQ(seen[2].BytesWritten, 18000);
  EXPECT_EQ(seen[2].Percent, 100);
  EXPECT_EQ(seen[2].CurrentFile, "T:\\disk\\c.txt");
  EXPECT_TRUE(std::filesystem::is_empty(Host("tmp"))) << "the scratch file goes with the run";
}

TEST_F(VerifyTest, DeletedAndChangedFilesGiveNinetyEight) {
  SetBuilder b;
  b.key = "verify password";
  ThreeFiles(b);
  std::filesystem::remove(Host("disk/a.txt"));
  std::string changed = ReadHost("disk/c.txt");
  // Flips one bit inside c.txt's 9000 bytes, so only the content differs and the length stays the
  // same.
  changed[4321] ^= 1;
  WriteHost("disk/c.txt", changed);
  TKestrum k;
  Configure(k);
  k.EncryptData = true;
  k.EncryptKey = "verify password";
  // Each reason is counted apart, and one failing file is enough for 98.
  ASSERT_EQ(k.ExecuteVerify(), 98);
  std::vector<std::string> expected = {"Verify ended at " + NowText,
                                       "1 File(s) did verify successfully",
                                       "2 file(s) did *not* verify successfully due to following reason(s):",
                                       "   1 File(s) were missing on harddisk",
                                       "   1 File(s) differed from original files",
                                       "",
                                       "Start verification from T:\\set at " + NowText,
                                       "",
                                       "T:\\disk\\a.txt file missing or locked during verification",
                                       "T:\\disk\\b.txt verified ok",
                                       "T:\\disk\\c.txt differs from file on backup"};
  EXPECT_EQ(Log(), expected);
}

TEST_F(VerifyTest, SizeChangeAloneCountsAsDiffering) {
  SetBuilder b;
  ThreeFiles(b);
  // The old content stays as a prefix; only the length grows by one byte.
  WriteHost("disk/b.txt", ReadHost("disk/b.txt") + "x");
  TKestrum k;
  Configure(k);
  ASSERT_EQ(k.ExecuteVerify(), 98);
  // Index 3 is the first reason line, after the ended line and the two count lines.
  EXPECT_EQ(Log()[3], "   1 File(s) differed from original files");
}

TEST_F(VerifyTest, EmptyCatalogueVerifiesWithZeroCount) {
  SetBuilder b;
  WriteSet(b);
  TKestrum k;
  Configure(k);
  ASSERT_EQ(k.ExecuteVerify(), 0);
  // With no entries the blank line after the start line is still written.
  std::vector<std::string> expected = {"Verify ended at " + NowText, "0 File(s) did verify successfully",
                                       "Start verification from T:\\set at " + NowText, ""};
  EXPECT_EQ(Log(), expected);
}

TEST_F(VerifyTest, DamagedLastEntryIsAnOtherError) {
  SetBuilder b;
  ThreeFiles(b);
  std::string bytes = b.Build();
  // The second length byte set to 0x7F puts the value at 32512 or more (0x7F00), far above 4096.
  bytes[b.firstBlockAt[2] + 1] = '\x7F';  // OriginalLength far above 4096
  WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  TKestrum k;
  Configure(k);
  ASSERT_EQ(k.ExecuteVerify(), 98);
  auto log = Log();
  // Ended, two count lines, one reason, blank, start, blank and three entry lines: ten in all.
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[2], "1 file(s) did *not* verify successfully due to following reason(s):");
  EXPECT_EQ(log[3], "   1 File(s) had other errors or were locked while being compared");
  EXPECT_EQ(log[9], "Error (Blockheader damaged) occured during verification of T:\\disk\\c.txt");
}

TEST_F(VerifyTest, CancelGivesTwelveWithoutSummary) {
  SetBuilder b;
  ThreeFiles(b);
  TKestrum k;
  Configure(k);
  // Cancels in the first callback, which comes after a.txt is logged, so b.txt and c.txt are never
  // reached.
  k.OnStatistic = [](const TBackupStatistic&, bool& cancel) { cancel = true; };
  ASSERT_EQ(k.ExecuteVerify(), 12);
  // A cancelled run writes no summary on top.
  std::vector<std::string> expected = {"Start verification from T:\\set at " + NowText, "",
                                       "T:\\disk\\a.txt verified ok", "Cancelled by user"};
  EXPECT_EQ(Log(), expected);
}

TEST_F(VerifyTest, EmptyDestinationGivesOneAndOnlyItsText) {
  TKestrum k;
  k.LogFileMode = LFM_CreateNew;
  k.LogFileName = "T:\\verify.log";
  // Nothing is pointed at a set, so the destination is empty; the log holds only the error text,
  // with no start line.
  ASSERT_EQ(k.ExecuteVerify(), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Error due to illegal values of parameters"}));
}

TEST_F(VerifyTest, ShortPasswordGivesFourteen) {
  TKestrum k;
  Configure(k);
  k.EncryptData = true;
  k.EncryptKey = "short";
  // No set is written in this test, yet the result is 14.
  ASSERT_EQ(k.ExecuteVerify(), 14);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Password provided incorrect or too short"}));
}

TEST_F(VerifyTest, WithoutLogTheResultIsTheSameAndNoFileIsWritten) {
  SetBuilder b;
  ThreeFiles(b);
  std::filesystem::remove(Host("disk/b.txt"));
  TKestrum k;
  PointAtSet(k);
  // LogFileMode keeps the value the engine was constructed with; a name alone creates no file, and
  // the result is unchanged.
  k.LogFileName = "T:\\verify.log";
  ASSERT_EQ(k.ExecuteVerify(), 98);
  EXPECT_FALSE(HostExists("verify.log"));
}

TEST_F(VerifyTest, AppendedLogKeepsEarlierRunsOnTopAndPutsTheSummaryAheadOfThisRun) {
  SetBuilder b;
  ThreeFiles(b);
  // Earlier lines end in CR LF; after the run they must come back as two separate lines, still on
  // top.
  WriteHost("verify.log", "earlier 1\r\nearlier 2\r\n");
  TKestrum k;
  Configure(k);
  k.LogFileMode = LFM_Append;
  ASSERT_EQ(k.ExecuteVerify(), 0);
  auto log = Log();
  // Two earlier lines plus this run's seven.
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0], "earlier 1");
  EXPECT_EQ(log[1], "earlier 2");
  EXPECT_EQ(log[2], "Verify ended at " + NowText);
  EXPECT_EQ(log[3], "3 File(s) did verify successfully");
  EXPECT_EQ(log[4], "Start verification from T:\\set at " + NowText);
  EXPECT_EQ(log[8], "T:\\disk\\c.txt verified ok");
}

TEST_F(VerifyTest, ReadOnlyFilesThatMatchVerify) {
  SetBuilder b;
  WriteHost("disk/ro.txt", "read-only content");
  b.Add("T:\\disk\\ro.txt", "read-only content", 45000.5, 0x21);
  WriteSet(b);
  // The file on disk is read-only during the compare, so verify must be able to read it in that
  // state.
  ASSERT_TRUE(SetFileAttributes("T:\\disk\\ro.txt", FILE_ATTRIBUTE_READONLY));
  TKestrum k;
  Configure(k);
  k.RestoreAttributes = true;  // the entry's read-only attribute plays no part in the comparison
  ASSERT_EQ(k.ExecuteVerify(), 0);
  // A single entry: two summary lines, the start line and a blank line come before it, so it is at
  // index 4.
  EXPECT_EQ(Log()[4], "T:\\disk\\ro.txt verified ok");
}

TEST_F(VerifyTest, DecompressedLengthMismatchEndsWithThree) {
  SetBuilder b;
  b.level = 9;
  ThreeFiles(b);
  std::string bytes = b.Build();
  // Low length byte 100 and high byte 0 give 100, against 3000 real bytes.
  bytes[b.firstBlockAt[0]] = 100;  // OriginalLength 100 instead of 3000
  bytes[b.firstBlockAt[0] + 1] = 0;
  WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  TKestrum k;
  Configure(k);
  // A length mismatch ends the whole run with 3 rather than counting as a per-file error.
  ASSERT_EQ(k.ExecuteVerify(), 3);
  EXPECT_EQ(Log().back(), "Internal error compressing the data");
}

TEST_F(VerifyTest, DamagedZlibStreamEndsWithNinetyNineAndPassesOn) {
  SetBuilder b;
  b.level = 9;
  ThreeFiles(b);
  std::string bytes = b.Build();
  bytes[b.firstBlockAt[0] + 10] = '\x00';  // the zlib header's first byte
  WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  TKestrum k;
  Configure(k);
  // The zlib error passes out of ExecuteVerify, yet the log line is written first and the log file
  // is closed afterwards.
  EXPECT_THROW(k.ExecuteVerify(), EZlibError);
  EXPECT_EQ(Log().back(), "Other error with no specific reason");
  EXPECT_FALSE(RunStateOf(k).LogFile);
}

// ---- CompareFiles and GetTempDirectory

struct CompareCase {
  const char* first;
  const char* second;
  // The value CompareFiles returns for the pair.
  int result;
};

// Shown in test names; without it they would carry the pointers' bytes, different each build.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.first << " vs " << c.second; }

class CompareFilesTest : public ReadingTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareFilesTest, Outcomes) {
  std::string big(200000, 'b');
  std::string bigChanged = big;
  // The difference sits deep in the 200000 bytes, so a compare that stopped early would call the
  // files equal.
  bigChanged[150000] = 'c';
  WriteHost("same1", big);
  WriteHost("same2", big);
  WriteHost("changed", bigChanged);
  // One byte shorter, with the same leading bytes.
  WriteHost("short", big.substr(1));
  WriteHost("empty1", "");
  WriteHost("empty2", "");
  TKestrum k;
  EXPECT_EQ(k.CompareFiles(std::string("T:\\") + GetParam().first, std::string("T:\\") + GetParam().second),
            GetParam().result);
}

// 0 means equal and 3 means different content or length; 1 means the first file is missing and 2
// the second; with both missing the result is 1, so the first file is checked first.
INSTANTIATE_TEST_SUITE_P(Files, CompareFilesTest,
                         ::testing::Values(CompareCase{"same1", "same2", 0}, CompareCase{"empty1", "empty2", 0},
                                           CompareCase{"same1", "changed", 3}, CompareCase{"same1", "short", 3},
                                           CompareCase{"missing", "same1", 1}, CompareCase{"same1", "missing", 2},
                                           CompareCase{"missing", "missing", 1}));

TEST_F(ReadingTest, TempDirectoryComesFromTmpThenTempThenTheWindowsFolder) {
  TKestrum k;
  setenv("TMP", (root + "/t1").c_str(), 1);
  setenv("TEMP", (root + "/t2").c_str(), 1);
  // TMP wins over TEMP, and the host folder exists afterwards.
  EXPECT_EQ(k.GetTempDirectory(), "T:\\t1");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/t1"));
  unsetenv("TMP");
  EXPECT_EQ(k.GetTempDirectory(), "T:\\t2");
  unsetenv("TEMP");
  SetWindowsDirectory("T:\\win");
  // With neither variable set, the result is the Windows folder's temp subfolder, created if
  // needed.
  EXPECT_EQ(k.GetTempDirectory(), "T:\\win\\temp");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/win/temp"));
  setenv("TMP", "T:\\t3\\", 1);
  // Returned as given, without its trailing separator removed.
  EXPECT_EQ(k.GetTempDirectory(), "T:\\t3\\") << "a trailing backslash is kept";
}

}  // namespace
