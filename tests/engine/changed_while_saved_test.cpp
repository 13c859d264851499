// A file that changes between the scan, which takes its checksum, and its reading, which stores
// its bytes: the backup says so, counts it among the errors and leaves its archive mark, and a
// restore to where no file stands gives back the bytes stored.
#include <algorithm>
#include <string>
#include <vector>

#include "backup_support.h"

using namespace backup_test;

namespace {

struct ChangedCase {
  const char* what;
  size_t size;         // bytes at the scan
  const char* change;  // "append", "rewrite" (same length), or "" (left alone)
  int threads;
};

class ChangedWhileSavedTest : public BackupFixture, public ::testing::WithParamInterface<ChangedCase> {
 protected:
  bool Logged(const std::vector<std::string>& log, const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

TEST_P(ChangedWhileSavedTest, IsReportedAndItsStoredBytesComeBack) {
  const ChangedCase& c = GetParam();
  const std::string change = c.change;
  std::string data(c.size, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  Put("t/f.log", data);
  Put("t/other.txt", "left alone");
  engine_->IncludeNames.Add("D:\\t\\*.*");
  engine_->CodingThreads = c.threads;
  UseLog();
  std::string saved = data;
  engine_->OnEndFileScan = [&](const std::string&, TReaction&) {
    if (change == "append") saved = data + "a line appended meanwhile";
    if (change == "rewrite") std::replace(saved.begin(), saved.end(), 'b', 'B');
    WriteHost(Src("t/f.log"), saved);
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  const std::vector<std::string> log = LogLines();
  const bool changed = !change.empty();
  EXPECT_EQ(Logged(log, "ERROR #1: File D:\\t\\f.log changed while it was saved"), changed);
  EXPECT_EQ(Logged(log, "File D:\\t\\f.log backed up successfully"), !changed);
  EXPECT_EQ(Logged(log, "Errors during backup: 1"), changed);
  EXPECT_EQ(Logged(log, "No Errors during backup"), !changed);
  EXPECT_TRUE(Logged(log, "File D:\\t\\other.txt backed up successfully"));
  // Not held whole as catalogued: its archive mark stays for the next backup.
  EXPECT_EQ((GetFileAttributes("D:\\t\\f.log") & FILE_ATTRIBUTE_ARCHIVE) != 0, changed);
  EXPECT_EQ(GetFileAttributes("D:\\t\\other.txt") & FILE_ATTRIBUTE_ARCHIVE, 0u);

  // Restored where no file stands, it is what was stored.
  TKestrum k;
  k.BackupDestination = "A:\\";
  k.ArchiveBaseName = "SET";
  k.IncludeNames.Add("*");
  k.RedirectRestore = true;
  k.RestoreTo = "D:\\out";
  k.LogFileMode = LFM_CreateNew;
  k.LogFileName = "L:\\run.log";
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost(Src("out/t/f.log")), saved);
  EXPECT_EQ(ReadHost(Src("out/t/other.txt")), "left alone");
  const std::vector<std::string> restoreLog = LogLines();
  EXPECT_EQ(Logged(restoreLog,
                   "Error (CRC checksum is different from original file and data most likely damaged) occured "
                   "during restore of D:\\t\\f.log"),
            changed);
}

INSTANTIATE_TEST_SUITE_P(Files, ChangedWhileSavedTest,
                         ::testing::Values(ChangedCase{"large_appended", 20000, "append", 1},
                                           ChangedCase{"large_appended_threads", 20000, "append", 4},
                                           ChangedCase{"large_rewritten_threads", 20000, "rewrite", 4},
                                           ChangedCase{"small_rewritten", 300, "rewrite", 1},
                                           ChangedCase{"small_appended_threads", 300, "append", 4},
                                           ChangedCase{"large_unchanged_threads", 20000, "", 4}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
