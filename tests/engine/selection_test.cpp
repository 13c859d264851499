// Name and path matching, and the scan of include names into the catalogue.
#include <sys/time.h>

#include "backup_support.h"

using namespace backup_test;

namespace {

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool match;
};

void PrintTo(const WildcardCase& c, std::ostream* os) { *os << "'" << c.pattern << "' '" << c.name << "'"; }

class WildcardTable : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTable, MatchesInOneGreedyPass) {
  const auto& c = GetParam();
  EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << "'" << c.pattern << "' vs '" << c.name << "'";
}

INSTANTIATE_TEST_SUITE_P(
    WorkedResults, WildcardTable,
    ::testing::Values(WildcardCase{"*.txt", "readme.TXT", true}, WildcardCase{"*.txt", "a.doc", false},
                      WildcardCase{"*.txt", "a.b.txt", false}, WildcardCase{"*.txt", "a.tx", false},
                      WildcardCase{"*.txt", "abc", true}, WildcardCase{"*.txt", "a.txtx", false},
                      WildcardCase{"a.txt", "a.txt", true}, WildcardCase{"a.txt", "a.txt.bak", false},
                      WildcardCase{"a*", "abc", true}, WildcardCase{"report*.doc", "report.doc", true},
                      WildcardCase{"a?c", "abc", true}, WildcardCase{"a?c", "ac", false},
                      WildcardCase{"data?.csv", "data12.csv", false}, WildcardCase{"ab*", "ab", false},
                      WildcardCase{"*ab", "aab", true}, WildcardCase{"*ab", "aaab", false},
                      WildcardCase{"*.*", "abc", true}, WildcardCase{"*.tmp ", "x.tmp", false},
                      WildcardCase{"*", "", false}, WildcardCase{"", "", true},
                      WildcardCase{"", "a", false},
                      // Only A..Z fold: Windows-1252 letters are compared as they are.
                      WildcardCase{"\xC4*", "\xE4x", false}));

struct PathCase {
  const char* pattern;
  const char* name;
  bool recurse;
  bool match;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.pattern << " " << c.name << (c.recurse ? " recurse" : "");
}

class MatchesPatternTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(MatchesPatternTable, MatchesFolderAndName) {
  const auto& c = GetParam();
  TKestrum engine;
  EXPECT_EQ(engine.MatchesPattern(c.pattern, c.name, c.recurse), c.match)
      << c.pattern << " vs " << c.name << " recurse " << c.recurse;
}

INSTANTIATE_TEST_SUITE_P(
    FolderResults, MatchesPatternTable,
    ::testing::Values(PathCase{"C:\\Data\\*.txt", "c:\\data\\a.txt", false, true},
                      PathCase{"C:\\Data\\*.txt", "C:\\Data\\Old\\a.txt", false, false},
                      PathCase{"C:\\Data\\*.txt", "C:\\Data\\Old\\a.txt", true, true},
                      PathCase{"\\Temp\\*.tmp", "C:\\Work\\Temp\\x.tmp", true, true},
                      PathCase{"\\Temp\\*.tmp", "C:\\Work\\Temp\\x.tmp", false, false},
                      PathCase{"*.bak", "D:\\Any\\Where\\x.bak", false, true},
                      PathCase{"*.bak", "D:\\Any\\Where\\x.bak", true, true},
                      PathCase{"C:\\Data\\*.txt", "C:\\Data\\a.doc", true, false}));

class ScanTest : public BackupFixture {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : engine_->Catalog) names.push_back(e->FullName);
    return names;
  }
};

TEST_F(ScanTest, FillsEntriesFromTheFilesFound) {
  Put("data/Readme.TXT", "abc");
  Put("data/skip.doc", "x");
  struct timeval times[2] = {{1700000000, 0}, {1700000001, 0}};  // odd second: DOS keeps 2-second steps
  ASSERT_EQ(utimes(Src("data/Readme.TXT").c_str(), times), 0);
  EXPECT_EQ(engine_->ScanFiles("d:\\data\\*.txt", false), 1);
  ASSERT_EQ(engine_->Catalog.size(), 1u);
  const TCatalogEntry& e = *engine_->Catalog[0];
  EXPECT_EQ(e.FullName, "d:\\data\\Readme.TXT");  // the folder as written, the name as found
  EXPECT_EQ(e.Size, 3);
  EXPECT_EQ(e.CRC, 0xCADBBE3Du);
  EXPECT_EQ(e.Skip, 0);
  EXPECT_EQ(e.Attr & faDirectory, 0);
  EXPECT_EQ(DateTimeToFileDate(e.Date), FileAge("D:\\data\\Readme.TXT"));
}

TEST_F(ScanTest, WalksOwnFilesFirstThenSubfoldersDepthFirstAndSkipsHiddenFolders) {
  Put("t/x.txt", "1");
  Put("t/s1/y.txt", "2");
  Put("t/s1/deep/z.txt", "3");
  Put("t/s2/w.txt", "4");
  Put("t/.hid/h.txt", "5");  // a leading dot reads as hidden: never entered
  std::vector<std::string> dirs;
  engine_->OnScanNextDir = [&](const std::string& d, TReaction&) { dirs.push_back(d); };
  EXPECT_EQ(engine_->ScanFiles("D:\\t\\*.txt", true), 4);
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "D:\\t\\x.txt");
  // s1 with its subfolder comes before s2, whichever order the search gives s1 and s2 in.
  auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_EQ(pos("D:\\t\\s1\\deep\\z.txt"), pos("D:\\t\\s1\\y.txt") + 1);
  EXPECT_EQ(dirs.front(), "D:\\t\\");
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "D:\\t\\.hid\\"), 0);
}

TEST_F(ScanTest, LinkedFoldersAreNotEnteredSoALoopCannotTrapTheScan) {
  Put("loop/a.txt", "a");
  Put("elsewhere/b.txt", "b");
  fs::create_directory_symlink(Src("loop"), Src("loop/back"));
  fs::create_directory_symlink(Src("elsewhere"), Src("loop/other"));
  EXPECT_EQ(engine_->ScanFiles("D:\\loop\\*.*", true), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"D:\\loop\\a.txt"});
}

TEST_F(ScanTest, MissingFolderOrNoFolderGivesNothingAndFiresNothing) {
  int events = 0;
  engine_->OnScanNextDir = [&](const std::string&, TReaction&) { ++events; };
  EXPECT_EQ(engine_->ScanFiles("*.txt", true), 0);
  EXPECT_EQ(engine_->ScanFiles("D:\\nothere\\*.txt", true), 0);
  EXPECT_EQ(events, 0);
}

TEST_F(ScanTest, IncrementalSelectsByArchiveAttributeAndCountsTheRest) {
  Put("i/new.txt", "n");
  Put("i/old.txt", "o");
  Put("i/.hidold", "h");
  Put("i/.hidnew", "h");
  ASSERT_EQ(FileSetAttr("D:\\i\\old.txt", 0), 0);  // clears archive
  ASSERT_EQ(FileSetAttr("D:\\i\\.hidold", faHidden), 0);
  engine_->BackupMode = BM_Incremental;
  EXPECT_EQ(engine_->ScanFiles("D:\\i\\*.*", false), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"D:\\i\\new.txt"});
  // old.txt and the hidden file without archive bit count as unchanged; the hidden file with it
  // is dropped by the hidden rule and counted nowhere.
  EXPECT_EQ(RunStateOf(*engine_).UnchangedCount, 2);
  engine_->Catalog.clear();
  RunStateOf(*engine_).UnchangedCount = 0;
  engine_->BackupHiddenSysFiles = true;
  EXPECT_EQ(engine_->ScanFiles("D:\\i\\*.*", false), 2);
  EXPECT_EQ(RunStateOf(*engine_).UnchangedCount, 2);
}

TEST_F(ScanTest, SpecialSelectsFromMidnightOfTheDayOn) {
  Put("s/at.txt", "1");
  Put("s/before.txt", "2");
  FileSetDate("D:\\s\\at.txt", DateTimeToFileDate(EncodeDate(2024, 5, 6)));
  FileSetDate("D:\\s\\before.txt", DateTimeToFileDate(EncodeDate(2024, 5, 5) + EncodeTime(23, 59, 58, 0)));
  engine_->BackupMode = BM_Special;
  engine_->SpecialBackupDate = EncodeDate(2024, 5, 6);
  EXPECT_EQ(engine_->ScanFiles("D:\\s\\*.*", false), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"D:\\s\\at.txt"});
  EXPECT_EQ(RunStateOf(*engine_).UnchangedCount, 1);
}

TEST_F(ScanTest, AFileOlderThanDosTimesKeepsItsOwnDate) {
  Put("s/old.txt", "1");
  struct tm t {};
  t.tm_year = 75;
  t.tm_mon = 5;
  t.tm_mday = 1;
  t.tm_hour = 12;
  t.tm_sec = 7;  // odd: cut to the 2-second step below
  t.tm_isdst = -1;
  time_t local = mktime(&t);
  struct timeval times[2] = {{local, 0}, {local, 0}};
  ASSERT_EQ(utimes(Src("s/old.txt").c_str(), times), 0);
  engine_->BackupMode = BM_Special;
  engine_->SpecialBackupDate = EncodeDate(1975, 6, 1);
  ASSERT_EQ(engine_->ScanFiles("D:\\s\\*.*", false), 1);
  EXPECT_NEAR(engine_->Catalog[0]->Date, EncodeDate(1975, 6, 1) + EncodeTime(12, 0, 6, 0), 1e-7);
  engine_->Catalog.clear();
  engine_->SpecialBackupDate = EncodeDate(1975, 6, 2);
  EXPECT_EQ(engine_->ScanFiles("D:\\s\\*.*", false), 0);
}

TEST_F(ScanTest, LongPathIsCutTo128AndItsChecksumIsOfTheCutName) {
  std::string dir = "p";
  std::string winDir = "D:\\p";
  while (winDir.size() < 120) {
    dir += "/abcdefghij";
    winDir += "\\abcdefghij";
  }
  Put(dir + "/long-file-name.txt", "content");
  ASSERT_EQ(engine_->ScanFiles(winDir + "\\*.txt", false), 1);
  const TCatalogEntry& e = *engine_->Catalog[0];
  EXPECT_EQ(e.FullName.size(), 128u);
  EXPECT_EQ(e.FullName, (winDir + "\\long-file-name.txt").substr(0, 128));
  EXPECT_EQ(e.CRC, 0xFFFFFFFFu);  // the cut name names no file
}

TEST_F(ScanTest, AbortFromScanNextFileKeepsWhatWasFound) {
  Put("ab/1.txt", "1");
  Put("ab/2.txt", "2");
  Put("ab/3.txt", "3");
  int seen = 0;
  engine_->OnScanNextFile = [&](const std::string&, TReaction& r) {
    if (++seen == 3) r = AW_ABORT;
    else r = AW_RETRY;  // anything but abort goes on
  };
  try {
    engine_->ScanFiles("D:\\ab\\*.txt", false);
    FAIL() << "no abort";
  } catch (const EKS_UserAbortion& e) {
    EXPECT_STREQ(e.what(), "Terminated by user during file scan");
  }
  EXPECT_EQ(engine_->Catalog.size(), 2u);
}

}  // namespace
