// The restore run: selection, modes, targets, per-file failures, log lines and progress.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/Extraction.h"
#include "engine/FileUtils.h"
#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace {

// The fraction adds 10 hours, 20 minutes and 30 seconds to the day, so every log line that prints
// the time reads exactly NowText.
const TDateTime FixedNow = 46372.0 + 10.0 / 24 + 20.0 / 1440 + 30.0 / 86400;  // 12/16/2026 10:20:30
// Must match FixedNow as the fixture's pinned "M/d/yyyy" and "hh:mm:ss" formats print it; change
// the two together.
const char* NowText = "12/16/2026 10:20:30";
// The stored date of most entries. RestoreModeTest sets the target two seconds before it, equal to
// it, or a day after it.
const TDateTime EntryDate = 45000.5;  // 3/15/2023 12:00:00

// Pins the clock for each test so the start and end lines of the log are fixed text, and points
// every run at the set and a new T:\restore.log.
class RestoreTest : public ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    // Set after the base SetUp, before any run reads the clock for its start line.
    SetNowSourceForTests([] { return FixedNow; });
  }
  void TearDown() override {
    // Cleared before the base TearDown, the reverse of SetUp, so later tests see the real clock
    // again.
    SetNowSourceForTests(nullptr);
    ReadingTest::TearDown();
  }
  // Leaves selection, mode and target to each test. With no IncludeNames added, a run selects
  // nothing, as EmptyIncludeNamesPassOverEverything shows.
  void Configure(TKestrum& k) {
    PointAtSet(k);
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\restore.log";
  }
  std::vector<std::string> Log() const { return LogLines("restore.log"); }
  // Takes a drive path such as T:\data\f.txt. The assertion reads the date back, so a date the
  // file system cannot hold exactly fails here and not as a wrong mode decision later.
  void SetHostDate(const std::string& win, TDateTime date) {
    SetFileDate(win, DateTimeToFileDate(date));
    ASSERT_EQ(FileDateToDateTime(GetFileDate(win)), date);
  }
};

// ---- Modes

// Undatable: a file stands at the target, but the set's date for it is damaged, so the two
// cannot be compared.
enum class Disk { Missing, Older, Same, Newer, Folder, Undatable };

// The entry's lines in the log.
enum class Said { Nothing, Restored, Uncompared, Refused };

// One row per mode and target state. said picks how the log lines between the head and the end
// line are checked.
struct ModeCase {
  TRestoreMode mode;
  Disk disk;
  bool restored;  // the set's content is on disk afterwards
  Said said;
  int notRestored;  // the run's count of selected files not restored
};

// Both tables are indexed by c.mode and by the Disk value, so their order must follow those enums.
void PrintTo(const ModeCase& c, std::ostream* os) {
  static const char* const modes[] = {"all", "newer", "newer and new"};
  static const char* const disks[] = {"missing", "older", "same", "newer", "a folder", "undatable"};
  *os << modes[c.mode] << ", target " << disks[static_cast<int>(c.disk)]
      << (c.restored ? ": restored" : ": left");
}

// Gives names such as "newer_and_new_folder". Each mode and target pair appears once in the list
// below, so the names are unique, and they hold only letters, digits and underscores.
std::string ModeCaseName(const ::testing::TestParamInfo<ModeCase>& info) {
  static const char* const modes[] = {"all", "newer", "newer_and_new"};
  static const char* const disks[] = {"missing", "older", "same", "newer", "folder", "undatable"};
  return std::string(modes[info.param.mode]) + "_" + disks[static_cast<int>(info.param.disk)];
}

class RestoreModeTest : public RestoreTest, public ::testing::WithParamInterface<ModeCase> {};

// A file the mode leaves alone because it is up to date is no failure: no line, no count.
// Only dates that cannot be compared are reported, and the file on disk stays.
TEST_P(RestoreModeTest, DecidesByTheTargetsDate) {
  const ModeCase c = GetParam();
  SetBuilder b;
  // 1e300 is the damaged stored date for the Undatable case. The file on disk keeps whatever date
  // it gets when written.
  b.Add("T:\\data\\f.txt", "from the set", c.disk == Disk::Undatable ? 1e300 : EntryDate);
  WriteSet(b);
  // Missing writes nothing, and Folder makes a directory under the file's name. The remaining
  // cases write a file, and all but Undatable also get a set date.
  switch (c.disk) {
    case Disk::Missing: break;
    case Disk::Folder: std::filesystem::create_directories(Host("data/f.txt")); break;
    case Disk::Undatable: WriteHost("data/f.txt", "on disk"); break;
    default:
      WriteHost("data/f.txt", "on disk");
      // Older is EntryDate minus 2/86400 of a day, two seconds earlier. Same is equal, and Newer
      // is a whole day later.
      SetHostDate("T:\\data\\f.txt", c.disk == Disk::Older ? EntryDate - 1.0 / 86400 * 2
                                     : c.disk == Disk::Same ? EntryDate
                                                            : EntryDate + 1.0);
  }
  TKestrum k;
  Configure(k);
  k.RestoreMode = c.mode;
  k.IncludeNames.Add("T:\\data\\f.txt");
  int statistics = 0;
  // 12 is the length of "from the set". It is counted as written and reaches 100 percent even when
  // the mode leaves the file alone.
  k.OnStatistic = [&](const TBackupStatistic& s, bool&) {
    ++statistics;
    EXPECT_EQ(s.FilesDone, 1);
    EXPECT_EQ(s.BytesWritten, 12);
    EXPECT_EQ(s.Percent, 100);
  };
  // The run still returns 0 when a file is refused or uncompared. Such files show only in
  // RestoreErrorCount and in the log.
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(statistics, 1) << "every selected entry reports, restored or not";
  EXPECT_EQ(k.RestoreErrorCount(), c.notRestored);

  // A directory standing at the target is never replaced by the file.
  if (c.disk == Disk::Folder) {
    EXPECT_TRUE(std::filesystem::is_directory(Host("data/f.txt")));
  } else if (c.restored) {
    EXPECT_EQ(ReadHost("data/f.txt"), "from the set");
  } else if (c.disk == Disk::Missing) {
    EXPECT_FALSE(HostExists("data/f.txt"));
  } else {
    EXPECT_EQ(ReadHost("data/f.txt"), "on disk");
  }

  // The head lines and an empty one, the entry's lines, an empty line and the end line.
  const std::vector<std::string> log = Log();
  // Five lines is the least a run can write: start, target, empty, empty, end. This keeps the
  // slice below valid when no entry line is written.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[2], "");
  EXPECT_EQ(log[log.size() - 2], "");
  // Index 3 up to, but not including, the second last line holds only the entry's own lines.
  const std::vector<std::string> lines(log.begin() + 3, log.end() - 2);
  switch (c.said) {
    case Said::Nothing: EXPECT_EQ(lines, std::vector<std::string>{}); break;
    case Said::Restored:
      EXPECT_EQ(lines, std::vector<std::string>{"T:\\data\\f.txt successfully restored to T:\\data\\f.txt"});
      break;
    case Said::Uncompared:
      EXPECT_EQ(lines, std::vector<std::string>{"Error (File dates could not be compared; the file on disk was left "
                                                "as it is) occured during restore of T:\\data\\f.txt"});
      break;
    // Only the "Error (" prefix is checked; the reason text is left open.
    case Said::Refused:
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("Error (", 0), 0u) << lines[0];
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RestoreModeTest,
    ::testing::Values(ModeCase{RM_All, Disk::Missing, true, Said::Restored, 0},
                      ModeCase{RM_All, Disk::Newer, true, Said::Restored, 0},
                      ModeCase{RM_All, Disk::Same, true, Said::Restored, 0},
                      ModeCase{RM_All, Disk::Undatable, true, Said::Restored, 0},
                      ModeCase{RM_Newer, Disk::Missing, false, Said::Nothing, 0},
                      ModeCase{RM_Newer, Disk::Older, true, Said::Restored, 0},
                      ModeCase{RM_Newer, Disk::Same, false, Said::Nothing, 0},
                      ModeCase{RM_Newer, Disk::Newer, false, Said::Nothing, 0},
                      ModeCase{RM_Newer, Disk::Undatable, false, Said::Uncompared, 1},
                      ModeCase{RM_NewerAndNew, Disk::Missing, true, Said::Restored, 0},
                      ModeCase{RM_NewerAndNew, Disk::Older, true, Said::Restored, 0},
                      ModeCase{RM_NewerAndNew, Disk::Same, false, Said::Nothing, 0},
                      ModeCase{RM_NewerAndNew, Disk::Newer, false, Said::Nothing, 0},
                      ModeCase{RM_NewerAndNew, Disk::Undatable, false, Said::Uncompared, 1},
                      ModeCase{RM_NewerAndNew, Disk::Folder, false, Said::Refused, 1}),
    ModeCaseName);

// GetFileDate cannot express either time, and returns -1 for the 1975 file. Under RM_Newer the
// 1975 file is still replaced and the 2150 file kept, so the mode compares the directory entry's
// date and does not treat -1 as uncomparable.
TEST_F(RestoreTest, TargetOutsideTheDosRangeIsJudgedByItsDirectoryEntry) {
  SetBuilder b;
  b.Add("T:\\old.txt", "restored");
  b.Add("T:\\future.txt", "restored");
  WriteSet(b);
  WriteHost("old.txt", "1975");
  WriteHost("future.txt", "2150");
  struct timespec t[2] = {{157766400, 0}, {157766400, 0}};  // 1975
  ASSERT_EQ(utimensat(AT_FDCWD, Host("old.txt").c_str(), t, 0), 0);
  t[0].tv_sec = t[1].tv_sec = 5680281600;  // 2150
  ASSERT_EQ(utimensat(AT_FDCWD, Host("future.txt").c_str(), t, 0), 0);
  // Proves that old.txt really reaches the path where the file date is unavailable.
  ASSERT_EQ(GetFileDate("T:\\old.txt"), -1);
  TKestrum k;
  Configure(k);
  k.RestoreMode = RM_Newer;
  k.IncludeNames.Add("*.txt");
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost("old.txt"), "restored");
  EXPECT_EQ(ReadHost("future.txt"), "2150");
}

// NaN, infinity and ±1e300 are dates no file can take. Files not on disk are still written.
// big.txt already exists, so the mode must compare against its bad date and leaves it alone.
TEST_F(RestoreTest, DamagedStoredDatesRestoreTheFileWithoutADate) {
  SetBuilder b;
  b.Add("T:\\nan.txt", "n", std::nan(""));
  b.Add("T:\\inf.txt", "i", HUGE_VAL);
  b.Add("T:\\big.txt", "b", 1e300);
  b.Add("T:\\neg.txt", "g", -1e300);
  WriteSet(b);
  WriteHost("big.txt", "on disk");
  TKestrum k;
  Configure(k);
  k.RestoreMode = RM_NewerAndNew;  // the date test meets the damaged dates too
  k.IncludeNames.Add("*.txt");
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost("nan.txt"), "n");
  EXPECT_EQ(ReadHost("inf.txt"), "i");
  EXPECT_EQ(ReadHost("neg.txt"), "g");
  EXPECT_EQ(ReadHost("big.txt"), "on disk") << "a date that cannot be judged never overwrites";
}

// ---- Content, dates, attributes

TEST_F(RestoreTest, RestoresContentDateAndAttributes) {
  SetBuilder b;
  // Level 9 makes the set compressed, so this test reads inflated content.
  b.level = 9;
  b.Add("T:\\data\\ro.txt", std::string(10000, 'r'), EntryDate, 0x21);   // read-only, archive
  b.Add("T:\\data\\hid.txt", "hidden one", EntryDate + 3, 0x02);          // hidden
  WriteSet(b);
  // A read-only file already stands at the target. The restore must overwrite it and then set its
  // date, which the FileAge check below confirms.
  WriteHost("data/ro.txt", "old read-only");
  ASSERT_TRUE(SetFileAttributes("T:\\data\\ro.txt", FILE_ATTRIBUTE_READONLY));
  TKestrum k;
  Configure(k);
  k.RestoreAttributes = true;
  k.IncludeNames.Add("T:\\data\\*.*");
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost("data/ro.txt"), std::string(10000, 'r'));
  EXPECT_EQ(ReadHost("data/hid.txt"), "hidden one");
  // 0x27 keeps only the read-only, hidden, system and archive bits, so other bits the platform
  // adds do not count.
  EXPECT_EQ(GetFileAttributes("T:\\data\\ro.txt") & 0x27u, 0x21u);
  EXPECT_EQ(GetFileAttributes("T:\\data\\hid.txt") & 0x27u, 0x02u);
  EXPECT_EQ(FileDateToDateTime(FileAge("T:\\data\\ro.txt")), EntryDate) << "a read-only target gets its date";
  EXPECT_EQ(FileDateToDateTime(FileAge("T:\\data\\hid.txt")), EntryDate + 3);
  // The whole log: start line, target line, an empty line, one line per entry in set order, an
  // empty line and the end line.
  std::vector<std::string> expected = {
      std::string("Start restore from T:\\set at ") + NowText,
      "Restore to original locations",
      "",
      "T:\\data\\ro.txt successfully restored to T:\\data\\ro.txt",
      "T:\\data\\hid.txt successfully restored to T:\\data\\hid.txt",
      "",
      std::string("Restore ended at ") + NowText};
  EXPECT_EQ(Log(), expected);
}

// Without RestoreAttributes the stored read-only bit is not applied, but the stored date still is.
TEST_F(RestoreTest, WithoutRestoreAttributesFilesAreWritable) {
  SetBuilder b;
  b.Add("T:\\ro.txt", "x", EntryDate, 0x21);
  WriteSet(b);
  TKestrum k;
  Configure(k);
  k.IncludeNames.Add("T:\\ro.txt");
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(GetFileAttributes("T:\\ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(FileDateToDateTime(FileAge("T:\\ro.txt")), EntryDate);
}

// ---- Targets

struct TargetCase {
  const char* fullName;
  bool redirect;
  bool flat;
  // A target of "" means RestoreTargetOf refuses the name, and the run logs it as an unsafe path.
  const char* target;  // "" = refused
};

// No backslash in the text: test discovery reads it.
void PrintTo(const TargetCase& c, std::ostream* os) {
  std::string shown = c.fullName;
  std::replace(shown.begin(), shown.end(), '\\', '/');
  *os << shown << (c.redirect ? (c.flat ? " redirected flat" : " redirected") : "");
}

class RestoreTargetTest : public RestoreTest, public ::testing::WithParamInterface<TargetCase> {};

// The base is passed with a trailing backslash, the form ExecuteRestore leaves in RestoreTo (see
// RedirectedAndFlatRestore).
TEST_P(RestoreTargetTest, MapsStoredNames) {
  const TargetCase c = GetParam();
  EXPECT_EQ(RestoreTargetOf(c.fullName, c.redirect, "T:\\Old\\", c.flat), c.target);
}

// Redirected keeps the path after the drive, flat keeps only the file name, and not redirected
// keeps the name unchanged. A whole ".." component, with either separator, a second drive or an
// empty name gives "". "a..b" and "c.." pass because they are not whole ".." components.
INSTANTIATE_TEST_SUITE_P(
    Names, RestoreTargetTest,
    ::testing::Values(TargetCase{"C:\\Data\\a.txt", true, false, "T:\\Old\\Data\\a.txt"},
                      TargetCase{"C:\\Data\\a.txt", true, true, "T:\\Old\\a.txt"},
                      TargetCase{"C:\\Data\\a.txt", false, false, "C:\\Data\\a.txt"},
                      TargetCase{"\\Data\\a.txt", true, false, "T:\\Old\\Data\\a.txt"},
                      TargetCase{"C:a.txt", true, false, "T:\\Old\\a.txt"},
                      TargetCase{"C:\\Data\\..\\..\\etc\\passwd", true, false, ""},
                      TargetCase{"C:\\Data\\..\\x", false, false, ""},
                      TargetCase{"C:\\Data/../x", false, false, ""},
                      TargetCase{"C:\\..", true, true, ""},
                      TargetCase{"C:\\a\\D:\\b", true, false, ""},
                      // Sets scanned from "C:\\data" or "C:/data" hold runs of separators.
                      TargetCase{"C:\\\\server\\x", true, false, "T:\\Old\\server\\x"},
                      TargetCase{"C:/data/\\x.txt", true, false, "T:\\Old\\data\\x.txt"},
                      TargetCase{"C:\\\\data\\x.txt", true, true, "T:\\Old\\x.txt"},
                      TargetCase{"C:/data//x.txt", false, false, "C:/data//x.txt"},
                      TargetCase{"C:\\a..b\\c..", true, false, "T:\\Old\\a..b\\c.."},
                      TargetCase{"", false, false, ""}));

// The two x.txt come from different folders. A redirected restore keeps them apart, and the
// second, flat run writes both into one folder in set order.
TEST_F(RestoreTest, RedirectedAndFlatRestore) {
  SetBuilder b;
  b.Add("C:\\A\\x.txt", "from A");
  b.Add("C:\\B\\x.txt", "from B");
  b.Add("C:\\B\\y.txt", "y");
  WriteSet(b);
  TKestrum k;
  Configure(k);
  k.RedirectRestore = true;
  k.RestoreTo = "T:\\Old";
  k.IncludeNames.Add("C:\\A\\x.txt");
  k.IncludeNames.Add("C:\\B\\x.txt");
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost("Old/A/x.txt"), "from A");
  EXPECT_EQ(ReadHost("Old/B/x.txt"), "from B");
  EXPECT_FALSE(HostExists("Old/B/y.txt"));
  // The run appends the trailing backslash to RestoreTo. The log line on the next check prints the
  // name without it.
  EXPECT_EQ(k.RestoreTo, "T:\\Old\\");
  EXPECT_EQ(Log()[1], "Restore to T:\\Old instead of original locations");

  // A second engine over the same set. Its "*.txt" selects y.txt too.
  TKestrum flat;
  Configure(flat);
  flat.RedirectRestore = true;
  flat.FlatRestore = true;
  flat.RestoreTo = "T:\\Flat";
  flat.IncludeNames.Add("*.txt");
  ASSERT_EQ(flat.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost("Flat/x.txt"), "from B") << "both x.txt go to one place, the later wins";
  EXPECT_EQ(ReadHost("Flat/y.txt"), "y");
}

// The escaping entry is refused on its own, and the run still returns 0 and goes on to good.txt.
// Neither the scratch root nor the folder above RestoreTo gets the file.
TEST_F(RestoreTest, UnsafeNameIsRefusedPerFileAndNothingLeavesRestoreTo) {
  SetBuilder b;
  b.Add("C:\\in\\..\\..\\escape.txt", "evil");
  b.Add("C:\\in\\good.txt", "good");
  WriteSet(b);
  TKestrum k;
  Configure(k);
  k.RedirectRestore = true;
  k.RestoreTo = "T:\\target\\inner";
  k.IncludeNames.Add("*.txt");
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost("target/inner/in/good.txt"), "good");
  EXPECT_FALSE(HostExists("escape.txt"));
  EXPECT_FALSE(HostExists("target/escape.txt"));
  auto log = Log();
  ASSERT_GE(log.size(), 5u);
  // Index 3 is the first entry line, after the start, target and empty lines.
  EXPECT_EQ(log[3], "Error (Unsafe stored path refused) occured during restore of C:\\in\\..\\..\\escape.txt");
  EXPECT_EQ(log[4], "C:\\in\\good.txt successfully restored to T:\\target\\inner\\in\\good.txt");
}

// ---- Failures per file and per run

TEST_F(RestoreTest, ChecksumMismatchIsLoggedAndKeepsThePreviousFile) {
  SetBuilder b;
  // A given checksum that cannot match "stored bytes" forces the mismatch for this entry alone.
  SetFile& f = b.Add("T:\\c.txt", "stored bytes");
  f.crcGiven = true;
  f.crc = 0x12345678;
  b.Add("T:\\d.txt", "fine");
  WriteSet(b);
  WriteHost("c.txt", "previous");
  TKestrum k;
  Configure(k);
  k.IncludeNames.Add("T:\\*.txt");
  ASSERT_EQ(k.ExecuteRestore(), 0);
  // On a checksum mismatch the file already on disk is kept as it was, and the next entry is still
  // restored.
  EXPECT_EQ(ReadHost("c.txt"), "previous");
  EXPECT_EQ(ReadHost("d.txt"), "fine");
  EXPECT_EQ(Log()[3],
            "Error (CRC checksum is different from original file and data most likely damaged) occured "
            "during restore of T:\\c.txt");
}

// With nothing selected, no statistic fires and nothing is written. The log holds only its frame,
// and the single catalogue entry is marked with Skip 1.
TEST_F(RestoreTest, EmptyIncludeNamesPassOverEverything) {
  SetBuilder b;
  b.Add("T:\\a.txt", "a");
  WriteSet(b);
  TKestrum k;
  Configure(k);
  bool fired = false;
  k.OnStatistic = [&](const TBackupStatistic&, bool&) { fired = true; };
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_FALSE(fired);
  EXPECT_FALSE(HostExists("a.txt"));
  std::vector<std::string> expected = {std::string("Start restore from T:\\set at ") + NowText,
                                       "Restore to original locations", "", "",
                                       std::string("Restore ended at ") + NowText};
  EXPECT_EQ(Log(), expected);
  ASSERT_EQ(k.Catalog.size(), 1u);
  EXPECT_EQ(k.Catalog[0]->Skip, 1);
}

// The parameter check runs after the target line is logged, so that line shows an empty name. The
// run ends at the error line with no end line.
TEST_F(RestoreTest, RedirectWithoutRestoreToIsAParameterError) {
  TKestrum k;
  Configure(k);
  k.RedirectRestore = true;
  EXPECT_EQ(k.ExecuteRestore(), 1);
  std::vector<std::string> expected = {std::string("Start restore from T:\\set at ") + NowText,
                                       "Restore to  instead of original locations", "",
                                       "Error due to illegal values of parameters"};
  EXPECT_EQ(Log(), expected);
}

struct PasswordCase {
  std::string key;
  int result;
};

// Prints the key's length, never the key, in the test's description.
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.key.size() << "-character key"; }

class RestorePasswordTest : public RestoreTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(RestorePasswordTest, ShortKeysAreRefusedLongOnesRead) {
  SetBuilder b;
  b.key = GetParam().key;
  b.level = 1;
  b.Add("T:\\e.txt", std::string(5000, 'e'));
  WriteSet(b);
  TKestrum k;
  Configure(k);
  k.EncryptData = true;
  k.EncryptKey = GetParam().key;
  k.IncludeNames.Add("T:\\e.txt");
  EXPECT_EQ(k.ExecuteRestore(), GetParam().result);
  if (GetParam().result == 0) {
    EXPECT_EQ(ReadHost("e.txt"), std::string(5000, 'e'));
  } else {
    EXPECT_EQ(Log().back(), "Password provided incorrect or too short");
  }
}

// Seven characters are refused with 14 and the "too short" line, while eight and seventy
// characters read the set. The boundary is between seven and eight.
INSTANTIATE_TEST_SUITE_P(Keys, RestorePasswordTest,
                         ::testing::Values(PasswordCase{"1234567", 14}, PasswordCase{"12345678", 0},
                                           PasswordCase{std::string(70, 'k'), 0}));

// Two parameter errors. EncryptData is set with no EncryptKey, and the second engine never gets
// Configure, so it has no location.
TEST_F(RestoreTest, EncryptDataWithoutKeyAndEmptyLocationAreParameterErrors) {
  TKestrum k;
  Configure(k);
  k.EncryptData = true;
  EXPECT_EQ(k.ExecuteRestore(), 1);
  TKestrum n;
  n.LogFileMode = LFM_CreateNew;
  n.LogFileName = "T:\\restore.log";
  EXPECT_EQ(n.ExecuteRestore(), 1);
}

// AppendHeader's header replaces the first 10 bytes of the second entry's block. 1.txt is
// restored, 2.txt fails on its header, and the run stops with 9 before it reaches 3.txt.
TEST_F(RestoreTest, DamagedBlockOnDiskEndsTheRunWithNine) {
  SetBuilder b;
  b.Add("T:\\1.txt", "one");
  b.Add("T:\\2.txt", "two");
  b.Add("T:\\3.txt", "three");
  std::string bytes = b.Build();
  std::string h;
  SetBuilder::AppendHeader(h, 3, 9000, 0);
  bytes.replace(b.firstBlockAt[1], 10, h);
  WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  WriteHost("3.txt", "untouched");
  TKestrum k;
  Configure(k);
  k.IncludeNames.Add("T:\\*.txt");
  EXPECT_EQ(k.ExecuteRestore(), 9);
  EXPECT_EQ(ReadHost("1.txt"), "one");
  EXPECT_FALSE(HostExists("2.txt"));
  EXPECT_EQ(ReadHost("3.txt"), "untouched");
  auto log = Log();
  // Six lines: the three head lines, 1.txt's line, 2.txt's error line and the run's error line.
  // There is no empty line and no end line after a fatal read error.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], "Error (Blockheader damaged) occured during restore of T:\\2.txt");
  EXPECT_EQ(log[5], "Error during read of a backup archive");
}

TEST_F(RestoreTest, CancelAfterFirstEntryGivesTwelve) {
  SetBuilder b;
  b.Add("T:\\1.txt", "one");
  b.Add("T:\\2.txt", "two");
  WriteSet(b);
  TKestrum k;
  Configure(k);
  k.IncludeNames.Add("T:\\*.txt");
  // Setting cancel in the first statistic stops the run before the second entry is written, and it
  // returns 12.
  k.OnStatistic = [](const TBackupStatistic&, bool& cancel) { cancel = true; };
  EXPECT_EQ(k.ExecuteRestore(), 12);
  EXPECT_EQ(ReadHost("1.txt"), "one");
  EXPECT_FALSE(HostExists("2.txt"));
  EXPECT_EQ(Log().back(), "Cancelled by user");
}

TEST_F(RestoreTest, ProgressCountsSelectedEntriesOnly) {
  SetBuilder b;
  b.Add("T:\\a.txt", std::string(100, 'a'));
  b.Add("T:\\skip.dat", std::string(700, 's'));
  b.Add("T:\\b.txt", std::string(300, 'b'));
  WriteSet(b);
  TKestrum k;
  Configure(k);
  // An empty pattern beside "T:\*.txt" selects nothing more, so skip.dat stays unselected.
  k.IncludeNames.Add("");
  k.IncludeNames.Add("T:\\*.txt");
  std::vector<TBackupStatistic> seen;
  k.OnStatistic = [&](const TBackupStatistic& s, bool&) { seen.push_back(s); };
  ASSERT_EQ(k.ExecuteRestore(), 0);
  ASSERT_EQ(seen.size(), 2u);
  // TotalBytes counts only selected entries, 100 + 300 = 400. After a.txt, Percent is 100 / 400 =
  // 25.
  EXPECT_EQ(seen[0].TotalBytes, 400);
  EXPECT_EQ(seen[0].Percent, 25);
  EXPECT_EQ(seen[0].CurrentFile, "T:\\a.txt");
  EXPECT_EQ(seen[0].CurrentFileSize, 100);
  EXPECT_EQ(seen[1].BytesWritten, 400);
  EXPECT_EQ(seen[1].FilesDone, 2);
  EXPECT_EQ(seen[1].Percent, 100);
  // Every block after the catalogue is read on disk, the passed-over entry's too.
  EXPECT_EQ(seen[1].BytesRead, (100 + 20) + (700 + 20) + (300 + 20));
  EXPECT_FALSE(HostExists("skip.dat"));
}

// With no bytes in total, Percent follows the entries done: 1 of 2 gives 50 and 2 of 2 gives 100.
// An empty file is still created.
TEST_F(RestoreTest, OnlyEmptyFilesStillReachAHundredPercent) {
  SetBuilder b;
  b.Add("T:\\e1", "");
  b.Add("T:\\e2", "");
  WriteSet(b);
  TKestrum k;
  Configure(k);
  k.IncludeNames.Add("T:\\e*");
  std::vector<int> percents;
  k.OnStatistic = [&](const TBackupStatistic& s, bool&) { percents.push_back(s.Percent); };
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(percents, (std::vector<int>{50, 100}));
  EXPECT_TRUE(HostExists("e1"));
}

TEST_F(RestoreTest, WrongMagicGivesEight) {
  SetBuilder b;
  // Any magic other than the set's own is rejected before an entry is read: the run returns 8.
  b.magic = 1;
  b.Add("T:\\a", "a");
  WriteSet(b);
  TKestrum k;
  Configure(k);
  k.IncludeNames.Add("*");
  EXPECT_EQ(k.ExecuteRestore(), 8);
  EXPECT_EQ(Log().back(),
            "Error because backup archive contained no valid header and is probably no or a damaged archive");
}

// ---- What a restore leaves for its caller: the files it did not restore

enum class Fault { None, Checksum, FolderTakenByAFile, DiskFull, RightKey, WrongKey, WrongKeyAndAnEmptyFile };

// errors must equal the log's "Error (" lines. withContent counts only restored files that hold
// bytes, so an empty restored file never adds to it.
struct CountCase {
  const char* name;
  Fault fault;
  int errors;          // selected files not restored
  int checksumErrors;  // of those, failed the length or checksum check
  int withContent;     // restored files that hold bytes
  bool encrypted;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class RestoreCountTest : public RestoreTest, public ::testing::WithParamInterface<CountCase> {};

// Three 5000-byte files. DiskFull limits U: to 8000 bytes, so a.txt fits and the other two fail: 2
// errors, 1 with content. FolderTakenByAFile blocks only sub\c.txt. A wrong key fails all three as
// checksum errors, while the empty file passes and has no content.
TEST_P(RestoreCountTest, CountsTheFilesItDidNotRestore) {
  const CountCase c = GetParam();
  SetBuilder b;
  const bool wrongKey = c.fault == Fault::WrongKey || c.fault == Fault::WrongKeyAndAnEmptyFile;
  if (c.fault == Fault::RightKey || wrongKey) b.key = "correct horse";
  b.Add("T:\\src\\a.txt", std::string(5000, 'a'));
  SetFile& second = b.Add("T:\\src\\b.txt", std::string(5000, 'b'));
  if (c.fault == Fault::Checksum) {
    second.crcGiven = true;
    second.crc = 0x12345678;
  }
  b.Add("T:\\src\\sub\\c.txt", std::string(5000, 'c'));
  // Its checksum, that of no bytes, passes under any key.
  if (c.fault == Fault::WrongKeyAndAnEmptyFile) b.Add("T:\\src\\empty.txt", "");
  WriteSet(b);
  std::filesystem::create_directories(Host("u"));
  // U: holds the first file and not the second.
  SetDriveMap("C=/;T=" + root + ";U=" + root + "/u" + (c.fault == Fault::DiskFull ? ":8000" : ""));
  if (c.fault == Fault::FolderTakenByAFile) WriteHost("u/out/src/sub", "a file where a folder belongs");
  TKestrum k;
  Configure(k);
  k.RedirectRestore = true;
  k.RestoreTo = "U:\\out";
  // EncryptData follows whether the set has a key, so a plain set is read without one.
  k.EncryptData = !b.key.empty();
  k.EncryptKey = wrongKey ? "not the password" : b.key;
  // Selects every entry by its full stored name, the empty file included.
  for (const SetFile& f : b.files) k.IncludeNames.Add(f.name);
  // Files that were not restored do not fail the run.
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(k.RestoreErrorCount(), c.errors);
  EXPECT_EQ(k.RestoreChecksumErrorCount(), c.checksumErrors);
  EXPECT_EQ(k.RestoredWithContentCount(), c.withContent);
  EXPECT_EQ(k.RestoreSetEncrypted(), c.encrypted);
  // One count for each error line of the log.
  int errorLines = 0;
  for (const std::string& line : Log()) errorLines += line.rfind("Error (", 0) == 0 ? 1 : 0;
  EXPECT_EQ(errorLines, c.errors);

  // The next restore counts afresh.
  SetDriveMap("C=/;T=" + root + ";U=" + root + "/u");
  k.IncludeNames.Clear();
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(k.RestoreErrorCount(), 0);
  EXPECT_EQ(k.RestoreChecksumErrorCount(), 0);
  EXPECT_EQ(k.RestoredWithContentCount(), 0);
  EXPECT_EQ(k.RestoreSetEncrypted(), c.encrypted);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RestoreCountTest,
    ::testing::Values(CountCase{"every file restored", Fault::None, 0, 0, 3, false},
                      CountCase{"a checksum that differs", Fault::Checksum, 1, 1, 2, false},
                      CountCase{"a folder's name taken by a file", Fault::FolderTakenByAFile, 1, 0, 2, false},
                      CountCase{"a disk that fills up", Fault::DiskFull, 2, 0, 1, false},
                      CountCase{"an encrypted set with its password", Fault::RightKey, 0, 0, 3, true},
                      CountCase{"an encrypted set with a wrong password", Fault::WrongKey, 3, 3, 0, true},
                      CountCase{"a wrong password and an empty file", Fault::WrongKeyAndAnEmptyFile, 3, 3, 0, true}),
    [](const ::testing::TestParamInfo<CountCase>& info) {
      std::string name;
      // Any character other than a letter or a digit becomes an underscore, because test names
      // accept only letters, digits and underscores.
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
