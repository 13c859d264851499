// The backup job end to end: events in order, result codes, log lines, archive attributes,
// open and read errors, cancelling.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>

#include "backup_support.h"
#include "engine/FileUtils.h"

using namespace backup_test;

namespace {

// Flattens a statistic into one line, so events and their numbers compare as plain strings in
// order.
std::string StatText(const char* what, const TBackupStatistic& s) {
  return std::string(what) + "(" + s.CurrentFile + " size " + std::to_string(s.CurrentFileSize) + " pct " +
         std::to_string(s.Percent) + " total " + std::to_string(s.TotalBytes) + " read " +
         std::to_string(s.BytesRead) + " written " + std::to_string(s.BytesWritten) + " verified " +
         std::to_string(s.BytesVerified) + " files " + std::to_string(s.FilesDone) + ")";
}

class BackupRunTest : public BackupFixture {
 protected:
  // Replaces the include list with the given patterns.
  void Include(std::initializer_list<const char*> names) {
    engine_->IncludeNames.Clear();
    for (const char* n : names) engine_->IncludeNames.Add(n);
  }
  // Reads the archive attribute of a file through the engine's file layer.
  bool Archive(const std::string& win) const { return (FileGetAttr(win) & faArchive) != 0; }
};

TEST_F(BackupRunTest, EveryEventFiresInOrderWithWhatItReports) {
  Put("t/a.txt", Bytes(6000, 1, false));
  Put("t/sub/b.txt", Bytes(2000, 2, false));
  Include({"D:\\t\\*.* /S"});
  // These options open every event path: spanning with the first-disk prompt gives NextDisk(1),
  // background running gives the PM yields, and verifying fills BytesVerified.
  engine_->SpanDisks = true;
  engine_->AskForFirstDisk = true;
  engine_->RunInBackground = true;
  engine_->VerifyDuringBackup = true;
  std::vector<std::string> seen;
  app_.onProcessMessages = [&] { seen.push_back("PM"); };
  engine_->OnStartFileScan = [&](const std::string& d, TReaction& r) {
    // Each scan handler records whether its reaction arrived preset to AW_IGNORE; any other value
    // adds "not preset" and breaks the match.
    seen.push_back("StartFileScan(" + d + ")" + (r == AW_IGNORE ? "" : " not preset"));
  };
  engine_->OnScanNextDir = [&](const std::string& d, TReaction& r) {
    seen.push_back("ScanNextDir(" + d + ")" + (r == AW_IGNORE ? "" : " not preset"));
  };
  engine_->OnScanNextFile = [&](const std::string& f, TReaction& r) {
    seen.push_back("ScanNextFile(" + f + ")" + (r == AW_IGNORE ? "" : " not preset"));
  };
  engine_->OnEndFileScan = [&](const std::string& d, TReaction& r) {
    seen.push_back("EndFileScan(" + d + ")" + (r == AW_IGNORE ? "" : " not preset"));
  };
  engine_->OnNextDisk = [&](int disk, TReaction& r) {
    seen.push_back("NextDisk(" + std::to_string(disk) + ")" + (r == AW_IGNORE ? "" : " not preset"));
  };
  engine_->OnNextBlock = [&](const std::string& n, int done, int total) {
    seen.push_back("NextBlock(" + n + " " + std::to_string(done) + "/" + std::to_string(total) + ")");
  };
  // The cancel flag must arrive false.
  engine_->OnStatistic = [&](const TBackupStatistic& s, bool& cancel) {
    seen.push_back(StatText("Statistic", s) + (cancel ? " not preset" : ""));
  };
  engine_->OnResetAttributes = [&](const TBackupStatistic& s, bool& cancel) {
    seen.push_back(StatText("ResetAttributes", s) + (cancel ? " not preset" : ""));
  };
  // These error handlers must stay silent in a clean run; any call would add a line that is not
  // expected.
  engine_->OnCantOpenFile = [&](const std::string& f, TReaction&) { seen.push_back("CantOpen " + f); };
  engine_->OnCantReadFromFile = [&](const std::string& f, TReaction&) { seen.push_back("CantRead " + f); };
  engine_->OnWarning = [&](TWarningType, const std::string& f, TReaction&) { seen.push_back("Warning " + f); };

  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  // Header 263 + count 4 + two entries 300 = 567; a: 10+4096+10+1904+10; b: 10+2000+10.
  const std::vector<std::string> expected = {
      "StartFileScan()",
      "PM",
      "ScanNextDir(D:\\t\\)",
      "ScanNextFile(a.txt)",
      "PM",
      "PM",
      "ScanNextDir(D:\\t\\sub\\)",
      "ScanNextFile(b.txt)",
      "PM",
      "EndFileScan()",
      "NextDisk(1)",
      "PM",
      "NextBlock(D:\\t\\a.txt 4096/6000)",
      "PM",
      "NextBlock(D:\\t\\a.txt 6000/6000)",
      "PM",
      "Statistic(D:\\t\\a.txt size 6000 pct 75 total 8000 read 6000 written 6597 verified 6597 files 1)",
      "PM",
      "NextBlock(D:\\t\\sub\\b.txt 2000/2000)",
      "PM",
      "Statistic(D:\\t\\sub\\b.txt size 2000 pct 100 total 8000 read 8000 written 8617 verified 8617 files 2)",
      // After the set closed: its last block, padding and all, is written.
      "ResetAttributes(D:\\t\\a.txt size 2000 pct 50 total 8000 read 8000 written 12288 verified 8617 files 0)",
      "PM",
  };
  // In the expected list, percent is 6000/8000 = 75 after the first file. The reset report carries
  // the first entry's name while size is still that of the last file saved, and written is already
  // 3 × 4096 = 12288.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(engine_->Statistic.BytesWritten, 3 * 4096);  // the last block's padding counts
  // A full backup clears the archive attribute of every saved file.
  EXPECT_FALSE(Archive("D:\\t\\a.txt"));
  EXPECT_FALSE(Archive("D:\\t\\sub\\b.txt"));
}

TEST_F(BackupRunTest, SummaryStandsAtTheTopOfTheLogAheadOfTheFileLines) {
  Put("a.txt", std::string(10000, 'a'));
  // The second pattern finds nothing, which gives the one warning.
  Include({"D:\\a.txt", "D:\\missing\\*.txt /S"});
  UseLog();
  engine_->CompressData = CDM_QuickCompression;
  // Each file advances both fake clocks by one minute, so the speed line has a known duration of
  // one minute.
  engine_->OnStatistic = [&](const TBackupStatistic&, bool&) {
    tick_ += 60000;  // one minute per file
    now_ += 1.0 / 24 / 60;
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  // In the expected lines, 10000 bytes read shows as 9.8k, one 4096-byte block written as 4.0k,
  // and 10000/4096 ≈ 2.4 as the ratio; one minute gives 9.8k per minute.
  const std::vector<std::string> expected = {
      "Start backup to A:\\SET at 3/14/2026 3:09:26 PM",
      "Full backup performed",
      "Backup ended at 3/14/2026 3:10:26 PM",
      "No Errors during backup",
      "Warnings during backup: 1",
      "Backed up 1 files",
      "   9.8k read",
      "   4.0k written",
      "Compression : 1: 2.4",
      "Backed up at    9.8k per Minute",
      // The blank before "/S" stays part of the name: two blanks before " was not found".
      "WARNING :D:\\missing\\*.txt  was not found",
      "File D:\\a.txt backed up successfully",
  };
  EXPECT_EQ(LogLines(), expected);
}

struct SummaryCase {
  const char* title;
  std::function<void(TKestrum&)> setup;
  std::vector<std::string> expectedTail;  // the summary from its second line on, up to the speed line
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.title; }

class SummaryTable : public BackupRunTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryTable, WritesTheLinesOfTheMode) {
  Put("s/new.bin", Bytes(5000, 9, false));
  Put("s/old.bin", Bytes(100, 8, false));
  // One file is dated on each side of the special-mode date, so that mode takes only new.bin.
  FileSetDate("D:\\s\\old.bin", DateTimeToFileDate(EncodeDate(2024, 5, 5)));
  FileSetDate("D:\\s\\new.bin", DateTimeToFileDate(EncodeDate(2024, 5, 7)));
  ASSERT_EQ(FileSetAttr("D:\\s\\old.bin", 0), 0);  // after the dates: a change sets it again
  Include({"D:\\s\\*.*"});
  UseLog();
  // Each case sets its mode and options before the run.
  GetParam().setup(*engine_);
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), GetParam().expectedTail.size() + 1);
  // The first line carries the start time, so the tail is taken from the second line on.
  std::vector<std::string> tail(lines.begin() + 1, lines.begin() + 1 + GetParam().expectedTail.size());
  EXPECT_EQ(tail, GetParam().expectedTail);
}

// In the differential case old.bin has no archive mark and counts as unchanged. The 5000 bytes
// read show as 4.9k, and the written figure is two blocks. The speed is 0 because no clock
// advances. In the verified case, compression was asked for but noise never shrinks, hence the 1:1
// line.
INSTANTIATE_TEST_SUITE_P(
    Modes, SummaryTable,
    ::testing::Values(
        SummaryCase{"Differential",
                    [](TKestrum& e) { e.BackupMode = BM_Differential; },
                    {"Differential backup performed", "Backup ended at 3/14/2026 3:09:26 PM",
                     "No Errors during backup", "Found 2 files for backup. 1 files were unchanged and remained unsaved",
                     "   4.9k read", "   8.0k written", "No compression", "Backed up at      0 per Minute"}},
        SummaryCase{"SpecialVerified",
                    [](TKestrum& e) {
                      e.BackupMode = BM_Special;
                      e.SpecialBackupDate = EncodeDate(2024, 5, 6);
                      e.VerifyDuringBackup = true;
                      e.CompressData = CDM_MaxCompression;
                    },
                    {"Special backup (files newer than 5/6/2024)", "Verifying files during backup",
                     "Backup ended at 3/14/2026 3:09:26 PM", "No Errors during backup",
                     "Found 2 files for backup. 1 files were unchanged and remained unsaved", "   4.9k read",
                     "   8.0k written", "Compression : 1:1 (no compression)", "Backed up at      0 per Minute",
                     "File D:\\s\\new.bin backed up and verified successfully"}},
        SummaryCase{"Incremental",
                    [](TKestrum& e) { e.BackupMode = BM_Incremental; },
                    {"Incremental backup performed"}}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(BackupRunTest, AnAppendedLogGetsTheSummaryAfterTheOlderRunsAheadOfThisRunsLines) {
  Put("a.txt", "a");
  Include({"D:\\a.txt"});
  // The log lives on drive L and already holds two older lines.
  WriteHost(root_ + "/l/run.log", "older run 1\r\nolder run 2\r\n");
  engine_->LogFileMode = LFM_Append;
  engine_->LogFileName = "L:\\run.log";
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u + 9u + 1u);  // older lines, summary, this run's file line
  EXPECT_EQ(lines[0], "older run 1");
  EXPECT_EQ(lines[1], "older run 2");
  EXPECT_EQ(lines[2], "Start backup to A:\\SET at 3/14/2026 3:09:26 PM");
  EXPECT_EQ(lines.back(), "File D:\\a.txt backed up successfully");
}

TEST_F(BackupRunTest, NothingFoundWritesNoSetButTheSummary) {
  // Two empty include names find nothing: no set is written, and no disk prompt appears even with
  // the first-disk prompt on.
  Include({"", ""});
  UseLog();
  engine_->SpanDisks = true;
  engine_->AskForFirstDisk = true;
  int prompts = 0;
  engine_->OnNextDisk = [&](int, TReaction&) { ++prompts; };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(prompts, 0);
  EXPECT_FALSE(fs::exists(Dst("SET.001")));
  const std::vector<std::string> expected = {
      "Start backup to A:\\SET at 3/14/2026 3:09:26 PM", "Full backup performed",
      "Backup ended at 3/14/2026 3:09:26 PM",           "No Errors during backup",
      "Backed up 0 files",                               "     0 read",
      "     0 written",                                  "No compression",
      "Backed up at      0 per Minute"};
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(BackupRunTest, ExcludeWithSubfolderMarkAndDuplicateIncludes) {
  Put("x/keep.txt", "k");
  Put("x/drop.tmp", "d");
  Put("x/sub/drop2.TMP", "d");
  Put("x/sub/keep2.txt", "k");
  // keep.txt is matched by both patterns and is catalogued twice; duplicates are not merged.
  Include({"D:\\x\\*.* /S", "D:\\x\\keep.txt"});
  // The lower-case /s still reaches subfolders, text after it is ignored, and drop2.TMP shows the
  // match ignores case.
  engine_->ExcludeNames.Add("D:\\x\\*.tmp /s and whatever follows");
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  std::vector<std::string> names;
  for (const auto& e : engine_->Catalog) names.push_back(e->FullName);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"D:\\x\\keep.txt", "D:\\x\\keep.txt", "D:\\x\\sub\\keep2.txt"}));
  // The duplicate counts as its own saved file, so three are done.
  EXPECT_EQ(engine_->Statistic.FilesDone, 3);
  const ParsedSet set = ParseSet(Set(), false);
  ASSERT_EQ(set.entries.size(), 3u);
  for (const auto& e : set.entries) EXPECT_EQ(Content(e), "k") << e.name;
  // The bytes the scan kept went with their entries past the dropped ones: every turn took them.
  EXPECT_EQ(RunStateOf(*engine_).Scope.SmallFiles().Counts().KeptTurns, 3u);
}

TEST_F(BackupRunTest, AFileThatGrowsWhileSavedIsStoredAsItReadsNow) {
  const std::string start = Bytes(5000, 1, false), more = Bytes(3000, 2, false);
  Put("g.bin", start);
  Include({"D:\\g.bin"});
  std::vector<std::pair<int, int>> progress;
  // At the first block, 3000 bytes are appended to the file while it is being saved.
  engine_->OnNextBlock = [&](const std::string&, int done, int total) {
    if (progress.empty()) {
      std::ofstream out(Src("g.bin"), std::ios::app | std::ios::binary);
      out << more;
    }
    progress.push_back({done, total});
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(Content(ParseSet(Set(), false).entries[0]), start + more);
  ASSERT_FALSE(progress.empty());
  // done reaches 8000 bytes while total stays 5000.
  EXPECT_EQ(progress.back(), std::make_pair(8000, 5000));  // Total stays the catalogue size
  // BytesRead stays at the catalogued 5000 even though 8000 bytes were stored.
  EXPECT_EQ(engine_->Statistic.BytesRead, 5000);
}

// ------------------------------------------------------------------------------------------
// Result codes

struct CodeCase {
  const char* title;
  std::function<void(BackupRunTest&, TKestrum&)> setup;
  // The result code ExecuteBackup must return.
  int code;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.title; }

class ResultCodeTable : public BackupRunTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ResultCodeTable, EndsWithTheCodeAndLogsItsText) {
  Put("r/1.bin", Bytes(20000, 1, false));
  Put("r/2.bin", Bytes(30, 2, false));
  Include({"D:\\r\\*.*"});
  UseLog();
  GetParam().setup(*this, *engine_);
  ASSERT_EQ(engine_->ExecuteBackup(), GetParam().code);
  std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  // On success the log opens with the summary. On failure its last line is the abort text for the
  // code.
  if (GetParam().code == 0)
    EXPECT_EQ(lines[0], "Start backup to A:\\SET at 3/14/2026 3:09:26 PM");
  else
    EXPECT_EQ(lines.back(), "Backup aborted due to " + TKestrum::ErrorText(GetParam().code));
}

// Code 1 covers settings rejected before the run: encryption without a key, no includes, a dot in
// the base name when spanning, and verifying on tape.
INSTANTIATE_TEST_SUITE_P(
    Codes, ResultCodeTable,
    ::testing::Values(
        CodeCase{"Success", [](BackupRunTest&, TKestrum&) {}, 0},
        CodeCase{"NoKey", [](BackupRunTest&, TKestrum& e) { e.EncryptData = true; }, 1},
        CodeCase{"NoIncludes", [](BackupRunTest&, TKestrum& e) { e.IncludeNames.Clear(); }, 1},
        CodeCase{"DotWhenSpanning",
                 [](BackupRunTest&, TKestrum& e) {
                   e.SpanDisks = true;
                   e.ArchiveBaseName = "SET.ZIP";
                 },
                 1},
        CodeCase{"VerifyOnTape",
                 [](BackupRunTest&, TKestrum& e) {
                   e.VerifyDuringBackup = true;
                   e.BackupToTape = true;
                 },
                 1},
        CodeCase{"ShortKey",
                 [](BackupRunTest&, TKestrum& e) {
                   // Seven characters are below the accepted key length and give 14.
                   e.EncryptData = true;
                   e.EncryptKey = "1234567";
                 },
                 14},
        CodeCase{"LongKey",
                 [](BackupRunTest&, TKestrum& e) {
                   // 66 characters are above the accepted key length and also give 14.
                   e.EncryptData = true;
                   e.EncryptKey = std::string(66, 'k');
                 },
                 14},
        CodeCase{"DiskFull", [](BackupRunTest& t, TKestrum&) { t.MapDrives("8192"); }, 2},
        CodeCase{"OpenAbort",
                 [](BackupRunTest&, TKestrum& e) {
                   // 2.bin is deleted after the scan, so its open fails and the handler's abort
                   // gives 4.
                   e.OnCantOpenFile = [](const std::string&, TReaction& r) { r = AW_ABORT; };
                   // Gone between scan and backup: it cannot be opened.
                   e.OnEndFileScan = [](const std::string&, TReaction&) { DeleteFile("D:\\r\\2.bin"); };
                 },
                 4},
        CodeCase{"ReadError",
                 [](BackupRunTest&, TKestrum& e) {
                   // The read fault starts only after the scan, so the scan's checksum reads
                   // succeed and the data pass's reads of 1.bin fail, giving 5.
                   e.OnEndFileScan = [](const std::string&, TReaction&) {
                     SetFileFaultHook([](FileOp op, const std::string& p) -> DWORD {
                       return op == FileOp::Read && p.find("1.bin") != std::string::npos ? 5 : 0;
                     });
                   };
                 },
                 5},
        CodeCase{"NoDestination", [](BackupRunTest&, TKestrum& e) { e.BackupDestination = "Q:\\"; }, 7},
        CodeCase{"StartScanAbort",
                 [](BackupRunTest&, TKestrum& e) {
                   // An abort from any event handler, or a cancel from the statistic or reset
                   // handlers, ends the run with 12.
                   e.OnStartFileScan = [](const std::string&, TReaction& r) { r = AW_ABORT; };
                 },
                 12},
        CodeCase{"ScanDirAbort",
                 [](BackupRunTest&, TKestrum& e) {
                   e.OnScanNextDir = [](const std::string&, TReaction& r) { r = AW_ABORT; };
                 },
                 12},
        CodeCase{"EndScanAbort",
                 [](BackupRunTest&, TKestrum& e) {
                   e.OnEndFileScan = [](const std::string&, TReaction& r) { r = AW_ABORT; };
                 },
                 12},
        CodeCase{"WarningAbort",
                 [](BackupRunTest&, TKestrum& e) {
                   // An extra pattern that finds nothing raises the warning that the handler
                   // aborts.
                   e.IncludeNames.Add("D:\\none\\*.*");
                   e.OnWarning = [](TWarningType, const std::string&, TReaction& r) { r = AW_ABORT; };
                 },
                 12},
        CodeCase{"FirstDiskAbort",
                 [](BackupRunTest&, TKestrum& e) {
                   e.SpanDisks = true;
                   e.AskForFirstDisk = true;
                   e.OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
                 },
                 12},
        CodeCase{"FurtherDiskAbort",
                 [](BackupRunTest& t, TKestrum& e) {
                   // Reuses the mapping of the disk-full case, so a second disk is needed, and its
                   // prompt aborts.
                   t.MapDrives("8192");
                   e.SpanDisks = true;
                   e.OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
                 },
                 12},
        CodeCase{"StatisticCancel",
                 [](BackupRunTest&, TKestrum& e) {
                   e.OnStatistic = [](const TBackupStatistic&, bool& c) { c = true; };
                 },
                 12},
        CodeCase{"ResetCancel",
                 [](BackupRunTest&, TKestrum& e) {
                   e.OnResetAttributes = [](const TBackupStatistic&, bool& c) { c = true; };
                 },
                 12}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(BackupRunTest, AnExceptionOfAnotherKindIsLoggedAs99AndPassedOn) {
  Put("a.txt", "a");
  Include({"D:\\a.txt"});
  UseLog();
  // An exception type the engine has no code for is logged with the text of code 99 and rethrown
  // unchanged.
  engine_->OnStatistic = [](const TBackupStatistic&, bool&) { throw EKS_FileWriteError("from a handler"); };
  try {
    engine_->ExecuteBackup();
    FAIL() << "not passed on";
  } catch (const EKS_FileWriteError& e) {
    EXPECT_STREQ(e.what(), "from a handler");
  }
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "File D:\\a.txt backed up successfully");
  EXPECT_EQ(lines[1], "Backup aborted due to Other error with no specific reason");
  // The set is still closed, so its one block is on disk.
  EXPECT_EQ(ReadHost(Dst("SET")).size(), 4096u);  // the set was still closed
}

TEST(ErrorTextTest, GivesTheEngineTextsAndTheFallback) {
  // Codes without a text of their own, such as 0, −1 and 15, fall back to a generic line with the
  // number.
  EXPECT_EQ(TKestrum::ErrorText(0), "Other error (Error code 0)");
  EXPECT_EQ(TKestrum::ErrorText(-1), "Other error (Error code -1)");
  EXPECT_EQ(TKestrum::ErrorText(15), "Other error (Error code 15)");
  EXPECT_EQ(TKestrum::ErrorText(4), "Error due to a file which was held open by another process");
  EXPECT_EQ(TKestrum::ErrorText(98), "Error during verification of files");
  EXPECT_EQ(TKestrum::ErrorText(99), "Other error with no specific reason");
}

TEST(KestrumDefaultsTest, NewComponentStartsEmptyWithThePromptLine) {
  TKestrum e;
  // The only message line at start is the disk-prompt format, with placeholders for the disk
  // number and the drive.
  EXPECT_EQ(e.Messages.Count(), 1);
  EXPECT_EQ(e.Messages[0], "Please insert the Disk No. %d into drive %s and press OK or ABORT to stop processing");
  EXPECT_EQ(e.HandleOpenError, AW_RETRY);
  EXPECT_EQ(e.BackupMode, BM_Full);
  EXPECT_FALSE(e.SpanDisks || e.RunInBackground || e.BackupOpenFiles || e.EraseTargetDir);
  EXPECT_EQ(e.IncludeNames.Count(), 0);
  EXPECT_EQ(e.ExtendedErrorCode(), 0);
}

// ------------------------------------------------------------------------------------------
// Archive attributes

TEST_F(BackupRunTest, IncrementalPicksUpWhatAnyProgramChangedSinceTheLastBackup) {
  Put("inc/a.txt", "a");
  Put("inc/b.txt", "b");
  Include({"D:\\inc\\*.*"});
  // The full backup clears both archive marks.
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_FALSE(Archive("D:\\inc\\a.txt"));
  engine_->BackupMode = BM_Incremental;
  // Nothing is marked, so the incremental run catalogues no file and counts both as unchanged.
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(engine_->Catalog.size(), 0u);
  EXPECT_EQ(RunStateOf(*engine_).UnchangedCount, 2);
  {
    std::ofstream out(Src("inc/b.txt"), std::ios::app);  // a plain write, not through the layer
    out << "more";
  }
  // The change made outside the engine's file layer is still noticed, and only b.txt is taken.
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  ASSERT_EQ(engine_->Catalog.size(), 1u);
  EXPECT_EQ(engine_->Catalog[0]->FullName, "D:\\inc\\b.txt");
  EXPECT_EQ(Content(ParseSet(Set(), false).entries[0]), "bmore");
  EXPECT_FALSE(Archive("D:\\inc\\b.txt"));
}

// A file changed after the set took its bytes, while later files are saved: the set holds the
// old bytes, so its mark must not record the new ones. Small files are taken from the scan's
// or the read-ahead bytes, a large one through its handle; a rewrite of the same size with
// its modification time put back is a change as well.
struct ChangedAfterReadCase {
  // Test name; small sizes take the path through bytes kept by the scan or read ahead, large ones
  // through the file handle.
  const char* name;
  size_t size;
  int threads;
  bool sameSizeOldTime;
};

void PrintTo(const ChangedAfterReadCase& c, std::ostream* os) { *os << c.name; }

class ChangedAfterReadTest : public BackupRunTest, public ::testing::WithParamInterface<ChangedAfterReadCase> {};

TEST_P(ChangedAfterReadTest, TheMarkRecordsTheFileAsItWasRead) {
  const ChangedAfterReadCase& c = GetParam();
  const std::string before = Bytes(c.size, 1, true);
  const std::string after = c.sameSizeOldTime ? Bytes(c.size, 2, true) : before + "appended later";
  Put("r/1.txt", before);
  Put("r/2.txt", Bytes(c.size, 3, true));
  Put("r/3.txt", "three");
  Include({"D:\\r\\*.*"});
  engine_->CodingThreads = c.threads;
  bool changed = false;
  // The change happens while 2.txt is being saved, after 1.txt's bytes are already in the set.
  engine_->OnNextBlock = [&](const std::string& name, int, int) {
    if (name != "D:\\r\\2.txt" || changed) return;
    changed = true;
    // The times are read before the rewrite so they can be put back afterwards.
    struct stat st {};
    ASSERT_EQ(stat(Src("r/1.txt").c_str(), &st), 0);
    WriteHost(Src("r/1.txt"), after);  // another program, not through the layer
    if (c.sameSizeOldTime) {
      // Restores the access and modification times, so only the content differs from what was
      // read.
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, Src("r/1.txt").c_str(), times, 0), 0);
    }
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  ASSERT_TRUE(changed);
  ParsedSet set = ParseSet(Set(), false);
  ASSERT_EQ(set.entries.size(), 3u);
  // The set holds the bytes as they were read, not the rewritten ones.
  EXPECT_EQ(Content(set.entries[0]), before);
  // 1.txt keeps its archive mark because it changed after it was read; the others are cleared.
  EXPECT_TRUE(Archive("D:\\r\\1.txt"));
  EXPECT_FALSE(Archive("D:\\r\\2.txt"));
  EXPECT_FALSE(Archive("D:\\r\\3.txt"));

  engine_->OnNextBlock = nullptr;
  engine_->BackupMode = BM_Incremental;
  // The incremental run takes only 1.txt, with its new content, and then clears its mark.
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  ASSERT_EQ(engine_->Catalog.size(), 1u);
  EXPECT_EQ(engine_->Catalog[0]->FullName, "D:\\r\\1.txt");
  EXPECT_EQ(Content(ParseSet(Set(), false).entries[0]), after);
  EXPECT_FALSE(Archive("D:\\r\\1.txt"));
}

// Sizes 9 and 9000 pick the small and large routes, and 1 or 4 coding threads vary who reads.
INSTANTIATE_TEST_SUITE_P(
    Routes, ChangedAfterReadTest,
    ::testing::Values(ChangedAfterReadCase{"SmallAppendedOneThread", 9, 1, false},
                      ChangedAfterReadCase{"SmallAppendedThreads", 9, 4, false},
                      ChangedAfterReadCase{"LargeAppended", 9000, 1, false},
                      ChangedAfterReadCase{"SmallRewrittenTimePutBack", 9, 4, true},
                      ChangedAfterReadCase{"LargeRewrittenTimePutBack", 9000, 1, true}),
    [](const ::testing::TestParamInfo<ChangedAfterReadCase>& i) { return std::string(i.param.name); });

TEST_F(BackupRunTest, DifferentialAndKeepArchiveFlagsLeaveAttributesAlone) {
  Put("k/a.txt", "a");
  Include({"D:\\k\\*.*"});
  int resets = 0;
  engine_->OnResetAttributes = [&](const TBackupStatistic&, bool&) { ++resets; };
  engine_->BackupMode = BM_Differential;
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  // A differential run never clears the archive mark.
  EXPECT_TRUE(Archive("D:\\k\\a.txt"));
  engine_->BackupMode = BM_Full;
  // KeepArchiveFlags keeps the mark even in a full backup, and the reset event never fires.
  engine_->KeepArchiveFlags = true;
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_TRUE(Archive("D:\\k\\a.txt"));
  EXPECT_EQ(resets, 0);
}

TEST_F(BackupRunTest, ResetAttributesReportsEvery500thEntry) {
  // 1001 empty files, so reports fall at entries 0, 500 and 1000.
  for (int i = 0; i < 1001; ++i) Put("m/" + std::to_string(i), "");
  Include({"D:\\m\\*.*"});
  std::vector<std::pair<int, int>> calls;
  engine_->OnResetAttributes = [&](const TBackupStatistic& s, bool&) { calls.push_back({s.Percent, s.FilesDone}); };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  // The three reports carry percent 0, 50 and 100 with FilesDone 0, 500 and 1000.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}, {50, 500}, {100, 1000}}));
  // The last entry is reset although no report falls after it.
  EXPECT_FALSE(Archive("D:\\m\\1000"));
}

// ------------------------------------------------------------------------------------------
// Files that cannot be opened or read

class OpenErrorTest : public BackupRunTest {
 protected:
  void SetUp() override {
    BackupRunTest::SetUp();
    Put("o/1.txt", "first");
    Put("o/2.txt", "second");
    Include({"D:\\o\\*.*"});
    UseLog();
    // Share mode 0: any other open of 1.txt fails until the handle is released.
    held_ = CreateFile("D:\\o\\1.txt", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(held_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    Release();
    BackupRunTest::TearDown();
  }
  // Can be called more than once: the handle is reset after it is closed.
  void Release() {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
  }
  std::string ContentOf(const std::string& name) {
    for (const auto& e : ParseSet(Set(), false).entries)
      if (e.name == name) return Content(e);
    // Returned when the name is not in the set.
    return "<absent>";
  }
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

TEST_F(OpenErrorTest, RetryOpensOnceTheFileIsFree) {
  std::vector<std::string> asked;
  engine_->OnCantOpenFile = [&](const std::string& f, TReaction& r) {
    asked.push_back(f);
    // Releasing on the second ask lets the retry after it succeed.
    if (asked.size() == 2) Release();
    r = AW_RETRY;
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  // The scan's failed open does not ask; both asks come from the data pass.
  EXPECT_EQ(asked, (std::vector<std::string>{"D:\\o\\1.txt", "D:\\o\\1.txt"}));
  EXPECT_EQ(ContentOf("D:\\o\\1.txt"), "first");
  // The scan could not read it for its checksum, so the catalogue's is not that of what is
  // stored: the line says so.
  EXPECT_EQ(RunStateOf(*engine_).ErrorCount, 1);
  std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR #1: File D:\\o\\1.txt saved without its checksum due to open error during the scan"),
            lines.end());
}

TEST_F(OpenErrorTest, SkipLeavesAnEmptySequenceAndTheArchiveAttribute) {
  engine_->OnCantOpenFile = [&](const std::string&, TReaction& r) { r = AW_IGNORE; };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  // A skipped file stays in the catalogue with an empty block sequence.
  EXPECT_EQ(ContentOf("D:\\o\\1.txt"), "");
  EXPECT_EQ(ContentOf("D:\\o\\2.txt"), "second");  // the next file follows the closing header
  // Only 2.txt counts as done.
  EXPECT_EQ(engine_->Statistic.FilesDone, 1);
  Release();
  // Not in the set, so the next incremental backup still has to take it.
  EXPECT_TRUE(Archive("D:\\o\\1.txt"));
  EXPECT_FALSE(Archive("D:\\o\\2.txt"));
  std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Errors during backup: 1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR #1: File D:\\o\\1.txt not backed up due to open error"),
            lines.end());
}

TEST_F(OpenErrorTest, AbortStopsTheRunWithItsErrorLine) {
  engine_->OnCantOpenFile = [&](const std::string&, TReaction& r) { r = AW_ABORT; };
  ASSERT_EQ(engine_->ExecuteBackup(), 4);
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  // The error line comes just before the closing abort line.
  EXPECT_EQ(lines[lines.size() - 2], "ERROR #1: Backup aborted due to open error of D:\\o\\1.txt");
  EXPECT_EQ(lines.back(), "Backup aborted due to Error due to a file which was held open by another process");
}

TEST_F(OpenErrorTest, RetryWithoutAHandlerIsBoundedAndThenSkips) {
  // With no handler, the configured reaction applies to every failed open.
  engine_->HandleOpenError = AW_RETRY;
  // Attempts are counted, not timed: the held file is tried again a few times, then skipped.
  int opens = 0;
  // The hook only counts opens; the held handle is what refuses them.
  SetFileFaultHook([&](FileOp op, const std::string& p) -> DWORD {
    if (op == FileOp::Open && p == "D:\\o\\1.txt") ++opens;
    return 0;
  });
  const int result = engine_->ExecuteBackup();
  SetFileFaultHook(nullptr);
  ASSERT_EQ(result, 0);
  // The retries are bounded: more than two attempts, at most ten, then the file is skipped as an
  // error.
  EXPECT_GT(opens, 2);
  EXPECT_LE(opens, 10);
  EXPECT_EQ(RunStateOf(*engine_).ErrorCount, 1);
  EXPECT_EQ(ContentOf("D:\\o\\1.txt"), "");
  EXPECT_EQ(ContentOf("D:\\o\\2.txt"), "second");
}

TEST_F(OpenErrorTest, ReadOnlyFileNeedsBackupOpenFiles) {
  Release();
  ASSERT_EQ(FileSetAttr("D:\\o\\1.txt", faReadOnly | faArchive), 0);
  // The first run skips the read-only file as an open error; the second, with BackupOpenFiles,
  // saves it.
  engine_->HandleOpenError = AW_IGNORE;
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(RunStateOf(*engine_).ErrorCount, 1);
  engine_->BackupOpenFiles = true;
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(RunStateOf(*engine_).ErrorCount, 0);
  EXPECT_EQ(ContentOf("D:\\o\\1.txt"), "first");
}

TEST_F(OpenErrorTest, ReadErrorSkippedKeepsTheBlocksBeforeIt) {
  Release();
  // 600000 bytes take several reads, so a failure can fall after some blocks are already stored.
  const std::string big = Bytes(600000, 3, false);
  Put("o/1.txt", big);
  int reads = 0;
  // Installed after the scan, so the checksum's reads do not count; every read after the
  // first fails.
  engine_->OnEndFileScan = [&](const std::string&, TReaction&) {
    SetFileFaultHook([&](FileOp op, const std::string& p) -> DWORD {
      // The first read succeeds, and every later one fails with code 23.
      if (op == FileOp::Read && p.find("1.txt") != std::string::npos && ++reads >= 2) return 23;
      return 0;
    });
  };
  std::vector<std::string> asked;
  engine_->OnCantReadFromFile = [&](const std::string& f, TReaction& r) {
    asked.push_back(f);
    r = AW_IGNORE;
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"D:\\o\\1.txt"});
  std::string kept = ContentOf("D:\\o\\1.txt");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), big.size());
  // What is kept is whole blocks from before the failure, in order.
  EXPECT_EQ(kept.size() % 4096, 0u);
  EXPECT_EQ(kept, big.substr(0, kept.size()));
  EXPECT_EQ(ContentOf("D:\\o\\2.txt"), "second");
  // The skip is logged as not backed up but is not counted as an error. Only 2.txt counts as done.
  EXPECT_EQ(RunStateOf(*engine_).ErrorCount, 0);
  EXPECT_EQ(engine_->Statistic.FilesDone, 1);
  std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "File D:\\o\\1.txt not backed up due to read errors"), lines.end());
}

TEST_F(OpenErrorTest, AReadThatFailsOnceIsReadAgainFromWhereItBegan) {
  Release();
  const std::string big = Bytes(600000, 4, false);
  Put("o/1.txt", big);
  int reads = 0;
  engine_->OnEndFileScan = [&](const std::string&, TReaction&) {
    SetFileFaultHook([&](FileOp op, const std::string& p) -> DWORD {
      // Only the second read fails.
      if (op == FileOp::Read && p.find("1.txt") != std::string::npos && ++reads == 2) return 23;
      return 0;
    });
  };
  int asked = 0;
  engine_->OnCantReadFromFile = [&](const std::string&, TReaction& r) {
    ++asked;
    r = AW_ABORT;
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  SetFileFaultHook(nullptr);
  // A single failure is read again without asking, so the handler's abort never applies and the
  // whole file is stored.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ContentOf("D:\\o\\1.txt"), big);
}

// The scan cannot open a file for its checksum and the data pass can: the set holds its bytes
// under an empty file's checksum. Its line says what happened; it counts as an error and keeps
// its archive mark, as a file that changed while it was saved does.
struct ScanOpenCase {
  const char* what;
  size_t size;
  int threads;
  // Off means KeptBudget is set to 0 before the run.
  bool keep;      // the scan keeps small files' bytes
  bool heldOpen;  // refused by a handle that shares nothing, else by the fault hook
};

class ScanCannotOpenTest : public BackupRunTest, public ::testing::WithParamInterface<ScanOpenCase> {
 protected:
  // Also clears the hook and the handle in case the test ends before OnEndFileScan runs.
  void TearDown() override {
    SetFileFaultHook(nullptr);
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    BackupRunTest::TearDown();
  }
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

TEST_P(ScanCannotOpenTest, ItsLineSaysTheChecksumWasNotTaken) {
  const ScanOpenCase& c = GetParam();
  const std::string data = Bytes(c.size, 5, false);
  Put("o/1.txt", data);
  Put("o/2.txt", "second");
  Include({"D:\\o\\*.*"});
  engine_->CodingThreads = c.threads;
  // A budget of 0 stops the scan keeping any small file's bytes.
  if (!c.keep) RunStateOf(*engine_).KeptBudget = 0;
  UseLog();
  if (c.heldOpen) {
    held_ = CreateFile("D:\\o\\1.txt", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(held_, INVALID_HANDLE_VALUE);
  } else {
    SetFileFaultHook([](FileOp op, const std::string& p) -> DWORD {
      return op == FileOp::Open && p.find("1.txt") != std::string::npos ? ERROR_ACCESS_DENIED : 0;
    });
  }
  // The data pass finds the file free.
  engine_->OnEndFileScan = [&](const std::string&, TReaction&) {
    // From here on, opens of 1.txt succeed.
    SetFileFaultHook(nullptr);
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
  };
  std::vector<std::string> cantOpen;
  engine_->OnCantOpenFile = [&](const std::string& f, TReaction& r) {
    cantOpen.push_back(f);
    r = AW_IGNORE;
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  // The data pass opens the file without any open error.
  EXPECT_TRUE(cantOpen.empty());

  const ParsedSet set = ParseSet(Set(), false);
  ASSERT_EQ(set.entries.size(), 2u);
  EXPECT_EQ(set.entries[0].name, "D:\\o\\1.txt");
  EXPECT_EQ(set.entries[0].crc, 0xFFFFFFFFu);
  EXPECT_EQ(Content(set.entries[0]), data);
  const std::vector<std::string> lines = LogLines();
  auto logged = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(logged("ERROR #1: File D:\\o\\1.txt saved without its checksum due to open error during the scan"));
  // The file is reported only as saved without its checksum, not also as changed while saved.
  EXPECT_FALSE(logged("ERROR #1: File D:\\o\\1.txt changed while it was saved"));
  EXPECT_TRUE(logged("File D:\\o\\2.txt backed up successfully"));
  EXPECT_TRUE(logged("Errors during backup: 1"));
  EXPECT_EQ(engine_->BackupErrorCount(), 1);
  // Not held whole as catalogued: the next incremental takes it again.
  EXPECT_TRUE(Archive("D:\\o\\1.txt"));
  EXPECT_FALSE(Archive("D:\\o\\2.txt"));
}

// The cases vary size, threads, kept bytes and the cause of the refusal, so each read route is
// covered.
INSTANTIATE_TEST_SUITE_P(Routes, ScanCannotOpenTest,
                         ::testing::Values(ScanOpenCase{"small", 300, 1, true, true},
                                           ScanOpenCase{"small_readers", 300, 4, true, true},
                                           ScanOpenCase{"small_nothing_kept", 300, 1, false, true},
                                           ScanOpenCase{"large_readers", 20000, 4, true, true},
                                           ScanOpenCase{"small_readers_fault", 300, 4, true, false},
                                           ScanOpenCase{"large_fault", 20000, 1, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// ------------------------------------------------------------------------------------------

TEST_F(BackupRunTest, CancelClosesTheSetWithItsLastBlockAndClearsNoAttribute) {
  Put("c/1.txt", Bytes(100, 1, true));
  Put("c/2.txt", Bytes(100, 2, true));
  Put("c/3.txt", Bytes(100, 3, true));
  Include({"D:\\c\\1.txt", "D:\\c\\2.txt", "D:\\c\\3.txt"});
  UseLog();
  int files = 0;
  // Cancel is set at the second file's statistic.
  engine_->OnStatistic = [&](const TBackupStatistic&, bool& cancel) { cancel = ++files == 2; };
  ASSERT_EQ(engine_->ExecuteBackup(), 12);
  std::string set = Set();
  // The set is closed with its last partial block padded, so the finished files stay readable.
  ASSERT_EQ(set.size(), 4096u);
  // The two finished files are readable from the closed set.
  std::string logical = set;
  // 263 header + 4 count + three 150-byte entries = 717, where the first block header begins.
  size_t at = 263 + 4 + 3 * 150;
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(Le32(logical, at), 100);
    EXPECT_EQ(logical.substr(at + 10, 100), Bytes(100, i, true));
    // Each 100-byte file takes its 10-byte header, its data and a 10-byte closing header: 120
    // bytes.
    at += 10 + 100 + 10;
  }
  // A cancelled run clears no archive mark, not even for the files already saved.
  for (const char* f : {"D:\\c\\1.txt", "D:\\c\\2.txt", "D:\\c\\3.txt"}) EXPECT_TRUE(Archive(f)) << f;
  const std::vector<std::string> expected = {"File D:\\c\\1.txt backed up successfully",
                                             "File D:\\c\\2.txt backed up successfully",
                                             "Backup aborted due to Cancelled by user"};
  EXPECT_EQ(LogLines(), expected);
}

}  // namespace
