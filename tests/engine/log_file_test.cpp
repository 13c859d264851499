/*
 * Tests TLogFile on a scratch drive: opening a log new or for appending, writing lines, and
 * BeginInsert. BeginInsert copies the log's later lines to COPYTMP.TMP in the current folder, so a
 * summary written now lands at the chosen line and the copy follows it when the log is closed.
 * Tests check LogState after each call and where the inserted lines land for a table of positions.
 * They also cover the copy's permissions and removal, links and folders at the copy's name, and
 * failures injected through the file fault hook.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "engine/LogFile.h"
#include "file_utils_support.h"

namespace {

// Adds CRLF after each line, the form the log writes. An empty list gives an empty string.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

// Fixture on a ScratchDrive whose helpers write and read run.log at the drive's root.
class LogFileTest : public ScratchDrive {
 protected:
  // A log opened new with the given lines, closed again.
  void MakeLog(std::initializer_list<const char*> lines) {
    // The log goes out of scope at the end of the method, and its lines are in the file for the
    // test to read.
    TLogFile log(Win("run.log"));
    log.OpenNew();
    for (const char* l : lines) log.WriteLine(l);
  }
  std::string Log() const { return Get("run.log"); }
};

// One row: the log's lines, the insert position n, and the whole log expected after S1 and S2 are
// inserted.
struct InsertCase {
  std::vector<std::string> before;
  int n;
  std::string after;
};

// Lets gtest name a failing row by its line count and n instead of printing raw bytes.
void PrintTo(const InsertCase& c, std::ostream* os) {
  *os << c.before.size() << " lines, n = " << c.n;
}

class BeginInsertTable : public LogFileTest, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(BeginInsertTable, PutsTheSummaryAheadOfTheRest) {
  std::string before;
  for (const auto& l : GetParam().before) before += l + "\r\n";
  Put("run.log", before);
  {
    TLogFile log(Win("run.log"));
    // Called on a log this object never opened, which BeginInsert opens itself.
    log.BeginInsert(GetParam().n);
    EXPECT_EQ(log.LogState(), LS_Inserting);
    log.WriteLine("S1");
    log.WriteLine("S2");
  }
  EXPECT_EQ(Log(), GetParam().after);
  // Closing the log puts the copied lines back and removes the copy.
  EXPECT_FALSE(HostExists("COPYTMP.TMP"));
}

// Positions are 1-based, so n = 3 puts the summary before the third line, C. An n of 0, -1 or 1
// puts it on top, and any n past the last line (4 or 99 with three lines) appends it. Empty lines
// count as lines.
INSTANTIATE_TEST_SUITE_P(
    Lines, BeginInsertTable,
    ::testing::Values(InsertCase{{"A", "B", "C"}, 0, Lines({"S1", "S2", "A", "B", "C"})},
                      InsertCase{{"A", "B", "C"}, -1, Lines({"S1", "S2", "A", "B", "C"})},
                      InsertCase{{"A", "B", "C"}, 1, Lines({"S1", "S2", "A", "B", "C"})},
                      InsertCase{{"A", "B", "C", "D"}, 3, Lines({"A", "B", "S1", "S2", "C", "D"})},
                      InsertCase{{"A", "B", "C"}, 4, Lines({"A", "B", "C", "S1", "S2"})},
                      InsertCase{{"A", "B", "C"}, 99, Lines({"A", "B", "C", "S1", "S2"})},
                      InsertCase{{}, 0, Lines({"S1", "S2"})},
                      InsertCase{{"", "B", ""}, 2, Lines({"", "S1", "S2", "B", ""})}));

TEST_F(LogFileTest, ANewLogGetsItsSummaryOnTop) {
  {
    TLogFile log(Win("run.log"));
    EXPECT_EQ(log.LogState(), LS_Closed);
    log.OpenNew();
    EXPECT_EQ(log.LogState(), LS_Created);
    log.WriteLine("A");
    log.WriteLine("B");
    // On a log this object just created, the lines written so far move below the summary.
    log.BeginInsert(0);
    log.WriteLine("S");
  }
  EXPECT_EQ(Log(), "S\r\nA\r\nB\r\n");
  EXPECT_FALSE(HostExists("COPYTMP.TMP"));
}

TEST_F(LogFileTest, OpenNewEmptiesAnExistingLog) {
  Put("run.log", "old\r\n");
  TLogFile log(Win("run.log"));
  log.OpenNew();
  log.WriteLine("new");
  // A second OpenNew on an open log empties it again.
  log.OpenNew();
  log.WriteLine("newer");
  log.Destroy();
  EXPECT_EQ(Log(), "newer\r\n");
  EXPECT_EQ(log.LogState(), LS_Closed);
}

TEST_F(LogFileTest, OpenAppendWritesAtTheEndOrCreatesTheLog) {
  {
    TLogFile log(Win("run.log"));
    log.OpenAppend();
    EXPECT_EQ(log.LogState(), LS_Appending);
    log.WriteLine("first");
  }
  EXPECT_EQ(Log(), "first\r\n");
  {
    TLogFile log(Win("run.log"));
    log.OpenAppend();
    log.WriteLine("second");
    log.OpenAppend();  // already open: nothing changes
    log.WriteLine("third");
  }
  EXPECT_EQ(Log(), Lines({"first", "second", "third"}));
}

TEST_F(LogFileTest, AnExistingLogThatCannotBeAppendedToIsNotEmptied) {
  Put("run.log", "A\r\nB\r\n");
  TLogFile log(Win("run.log"));
  // Seek fails with code 5, so OpenAppend throws and the old lines stay.
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Seek ? 5 : 0; });
  EXPECT_THROW(log.OpenAppend(), EInOutError);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(log.LogState(), LS_Closed);
  EXPECT_EQ(Log(), "A\r\nB\r\n");
  // The read-only attribute makes opening for writing fail as well, again without emptying the
  // log.
  ASSERT_TRUE(SetFileAttributes(Win("run.log"), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(log.OpenAppend(), EInOutError);
  EXPECT_EQ(Log(), "A\r\nB\r\n");
}

TEST_F(LogFileTest, OpenAppendWhileInsertingAppendsTheRestAtOnce) {
  MakeLog({"A", "B", "C"});
  TLogFile log(Win("run.log"));
  log.BeginInsert(2);
  log.WriteLine("S");
  // OpenAppend during an insert writes the copied lines B and C back at once and deletes the copy.
  // Later lines follow them.
  log.OpenAppend();
  EXPECT_EQ(log.LogState(), LS_Appending);
  EXPECT_FALSE(HostExists("COPYTMP.TMP"));
  log.WriteLine("after");
  log.Destroy();
  EXPECT_EQ(Log(), Lines({"A", "S", "B", "C", "after"}));
}

TEST_F(LogFileTest, OpenNewWhileInsertingDropsTheRest) {
  MakeLog({"A", "B", "C"});
  TLogFile log(Win("run.log"));
  log.BeginInsert(2);
  log.WriteLine("S");
  // OpenNew during an insert discards both the copied lines and the lines before the summary.
  log.OpenNew();
  EXPECT_EQ(log.LogState(), LS_Created);
  EXPECT_FALSE(HostExists("COPYTMP.TMP"));
  log.WriteLine("only");
  log.Destroy();
  EXPECT_EQ(Log(), "only\r\n");
}

TEST_F(LogFileTest, NothingHappensBeforeTheLogIsOpened) {
  {
    TLogFile log(Win("run.log"));
    log.WriteLine("lost");
    // LineCount is -1 while no log is open.
    EXPECT_EQ(log.LineCount(), -1);
  }
  EXPECT_FALSE(HostExists("run.log"));

  Put("run.log", "A\r\nB\r\n");
  struct stat before{};
  ASSERT_EQ(stat(Host("run.log").c_str(), &before), 0);
  {
    TLogFile log(Win("run.log"));
    EXPECT_EQ(log.LineCount(), -1);
    log.WriteLine("lost");
    log.Destroy();
  }
  struct stat after{};
  ASSERT_EQ(stat(Host("run.log").c_str(), &after), 0);
  EXPECT_EQ(Log(), "A\r\nB\r\n");
  // Unchanged modification times show that the log was not written at all.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtime, after.st_mtime);
}

TEST_F(LogFileTest, LineCountCountsTheLinesWrittenSoFar) {
  Put("run.log", "A\r\nB\r\n");
  TLogFile log(Win("run.log"));
  log.OpenAppend();
  // OpenAppend counts the lines already in the file.
  EXPECT_EQ(log.LineCount(), 2);
  log.WriteLine("C");
  EXPECT_EQ(log.LineCount(), 3);
  log.BeginInsert(2);
  log.WriteLine("S");
  EXPECT_EQ(log.LineCount(), 2);  // A and S; the rest waits in the copy
  log.Destroy();
  EXPECT_EQ(Log(), Lines({"A", "S", "B", "C"}));
}

TEST_F(LogFileTest, LongLinesAndOddBytesAreCopiedUnchanged) {
  std::string longLine(100000, 'x');
  // A non-ASCII byte and a lone CR inside a 100000-byte line must come back from the copy
  // unchanged.
  longLine[4095] = '\xB4';
  longLine[50000] = '\r';  // a lone CR is text, not a line end
  {
    TLogFile log(Win("run.log"));
    log.OpenNew();
    log.WriteLine(longLine);
    log.WriteLine("");
    log.WriteLine("tail\t\x01");
    log.BeginInsert(0);
    log.WriteLine("S");
  }
  EXPECT_EQ(Log(), "S\r\n" + longLine + "\r\n\r\ntail\t\x01\r\n");
}

TEST_F(LogFileTest, AStaleCopyIsOverwrittenAndDeleted) {
  // The leftover copy holds more lines than the log. Only A follows S, so the copy was
  // overwritten, not appended to.
  Put("COPYTMP.TMP", "stale 1\r\nstale 2\r\nstale 3\r\nstale 4\r\n");
  MakeLog({"A"});
  {
    TLogFile log(Win("run.log"));
    log.BeginInsert(0);
    log.WriteLine("S");
  }
  EXPECT_EQ(Log(), Lines({"S", "A"}));
  EXPECT_FALSE(HostExists("COPYTMP.TMP"));
}

TEST_F(LogFileTest, TheCopyGoesToTheCurrentFolderNotTheLogsFolder) {
  std::filesystem::create_directories(Host("logs"));
  std::filesystem::create_directories(Host("work"));
  ASSERT_TRUE(SetCurrentDirectory(Win("work")));
  TLogFile log(Win("logs\\run.log"));
  log.OpenNew();
  log.WriteLine("A");
  log.BeginInsert(0);
  // The copy exists only while the insert is open, in the current folder work.
  EXPECT_TRUE(HostExists("work/COPYTMP.TMP"));
  EXPECT_FALSE(HostExists("logs/COPYTMP.TMP"));
  log.WriteLine("S");
  log.Destroy();
  EXPECT_EQ(Get("logs/run.log"), Lines({"S", "A"}));
  EXPECT_FALSE(HostExists("work/COPYTMP.TMP"));
}

// The copy holds the log's lines (names of the files a job saw) in a folder others may read:
// it is its owner's alone, whatever the umask.
TEST_F(LogFileTest, OnlyItsOwnerCanReadTheCopy) {
  // With umask 0, a new file keeps the mode it was asked for, so the 0600 seen below is what the
  // copy itself requests.
  const mode_t oldMask = umask(0);
  MakeLog({"A"});
  TLogFile log(Win("run.log"));
  log.BeginInsert(0);
  struct stat st {};
  const bool there = stat(Host("COPYTMP.TMP").c_str(), &st) == 0;
  // Restored before the assertions, so a failure cannot leave the umask at 0.
  umask(oldMask);
  ASSERT_TRUE(there);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  log.WriteLine("S");
  log.Destroy();
  EXPECT_EQ(Log(), Lines({"S", "A"}));
}

TEST_F(LogFileTest, APlantedLinkAtTheCopysNameIsNotFollowed) {
  Put("victim.txt", "precious\r\n");
  ASSERT_EQ(symlink(Host("victim.txt").c_str(), Host("COPYTMP.TMP").c_str()), 0);
  MakeLog({"A", "B"});
  {
    TLogFile log(Win("run.log"));
    log.BeginInsert(0);
    log.WriteLine("S");
  }
  // The file the link points at keeps its bytes, and the log still gets its summary on top.
  EXPECT_EQ(Get("victim.txt"), "precious\r\n");
  EXPECT_EQ(Log(), Lines({"S", "A", "B"}));
}

TEST_F(LogFileTest, ADanglingLinkAtTheCopysNameCreatesNothingThroughIt) {
  ASSERT_EQ(symlink(Host("created-through-link.txt").c_str(), Host("COPYTMP.TMP").c_str()), 0);
  MakeLog({"A"});
  {
    TLogFile log(Win("run.log"));
    log.BeginInsert(0);
    log.WriteLine("S");
  }
  // Nothing is created at the dangling link's target.
  EXPECT_FALSE(HostExists("created-through-link.txt"));
  EXPECT_EQ(Log(), Lines({"S", "A"}));
}

TEST_F(LogFileTest, WithoutACopyTheLogKeepsItsLinesAndTheSummaryFollowsThem) {
  // A folder in the copy's place: the copy cannot be made.
  std::filesystem::create_directories(Host("COPYTMP.TMP/inside"));
  MakeLog({"A", "B", "C"});
  {
    TLogFile log(Win("run.log"));
    log.OpenAppend();
    log.WriteLine("D");
    log.BeginInsert(2);
    // Without a copy, BeginInsert stays in LS_Appending, so the summary goes at the end.
    EXPECT_EQ(log.LogState(), LS_Appending);
    log.WriteLine("S");
  }
  EXPECT_EQ(Log(), Lines({"A", "B", "C", "D", "S"}));
  EXPECT_TRUE(HostExists("COPYTMP.TMP/inside"));
}

TEST_F(LogFileTest, ALogNamedLikeTheCopyIsNeverDeleted) {
  {
    // The log's own name matches the copy's without regard to case. The summary then follows A,
    // and the log is kept.
    TLogFile log(Win("copytmp.tmp"));
    log.OpenNew();
    log.WriteLine("A");
    log.BeginInsert(0);
    log.WriteLine("S");
  }
  EXPECT_EQ(Get("copytmp.tmp"), Lines({"A", "S"}));
}

TEST_F(LogFileTest, AFailingCopyLeavesNoPartialCopyBehind) {
  MakeLog({"A", "B"});
  TLogFile log(Win("run.log"));
  log.OpenAppend();
  // Reading the log for the copy fails; the log itself can still be written.
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Read ? 5 : 0; });
  log.BeginInsert(0);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(log.LogState(), LS_Appending);
  EXPECT_FALSE(HostExists("COPYTMP.TMP"));
  log.WriteLine("S");
  log.Destroy();
  EXPECT_EQ(Log(), Lines({"A", "B", "S"}));
}

TEST_F(LogFileTest, ALogThatCannotBeCreatedRaisesAndStaysClosed) {
  TLogFile log(Win("nofolder\\run.log"));
  EXPECT_THROW(log.OpenNew(), EInOutError);
  EXPECT_EQ(log.LogState(), LS_Closed);
  EXPECT_THROW(log.OpenAppend(), EInOutError);
  EXPECT_EQ(log.LogState(), LS_Closed);
  // WriteLine on a closed log is ignored rather than raising.
  log.WriteLine("ignored");
}

TEST_F(LogFileTest, AWriteFailureRaisesFromDestroyButNotFromTheDestructor) {
  {
    TLogFile log(Win("run.log"));
    log.OpenNew();
    log.WriteLine("A");
    // Every write fails with code 112.
    SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Write ? 112 : 0; });
    EXPECT_THROW(log.Destroy(), EInOutError);
    // A failed Destroy leaves the state at LS_Created.
    EXPECT_EQ(log.LogState(), LS_Created);
  }  // the destructor swallows the second failure
  SetFileFaultHook(nullptr);
  // The handle was released: the log can be opened without sharing.
  HANDLE h = CreateFile(Win("run.log"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(LogFileTest, OthersMayReadTheLogWhileItIsWritten) {
  TLogFile log(Win("run.log"));
  log.OpenNew();
  log.WriteLine("A");
  // The log shares reading, so a reader can open it while it is written.
  HANDLE reader = CreateFile(Win("run.log"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  HANDLE writer = CreateFile(Win("run.log"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  // A second writer is refused, so the log does not share writing.
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

}  // namespace
