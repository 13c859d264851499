// Name and path matching, and the scan of include names into the catalogue.
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "backup_support.h"
#include "mounted_at.h"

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

// ---- What a backup's scan leaves out, and says so

class ScanRunTest : public ScanTest {
 protected:
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t ErrorLines() const {
    const std::vector<std::string> lines = LogLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("ERROR #", 0) == 0;
    }));
  }
  std::string ContentOf(const std::string& name) const {
    for (const auto& e : ParseSet(Set(), false).entries)
      if (e.name == name) return Content(e);
    return "<absent>";
  }
};

// A name the host holds that is no regular file: made at a host path.
struct OddKindCase {
  const char* what;
  std::function<bool(const std::string& host)> make;
  const char* line;  // the log line it gets
};

void PrintTo(const OddKindCase& c, std::ostream* os) { *os << c.what; }

bool MakeSocket(const std::string& host) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || host.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, host.c_str(), host.size() + 1);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);  // the socket's name stays
  return bound;
}

class OddKindTable : public ScanRunTest, public ::testing::WithParamInterface<OddKindCase> {};

// Not catalogued (so never restored as an empty file), one line without an error number, no
// error counted; a hidden one passes in silence, as hidden files do.
TEST_P(OddKindTable, IsNotCataloguedAndCountsNoError) {
  const OddKindCase& c = GetParam();
  Put("s/plain.txt", "plain");
  ASSERT_TRUE(c.make(Src("s/odd")));
  ASSERT_TRUE(c.make(Src("s/.hidden-odd")));
  UseLog();
  engine_->IncludeNames.Add("D:\\s\\*.*");
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"D:\\s\\plain.txt"});
  EXPECT_EQ(ContentOf("D:\\s\\plain.txt"), "plain");
  EXPECT_TRUE(Logged(c.line));
  EXPECT_TRUE(Logged("No Errors during backup"));
  EXPECT_EQ(ErrorLines(), 0u);
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("hidden-odd"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddKindTable,
    ::testing::Values(
        OddKindCase{"pipe", [](const std::string& h) { return mkfifo(h.c_str(), 0644) == 0; },
                    "File D:\\s\\odd not backed up: it is a pipe, not a regular file"},
        OddKindCase{"socket", MakeSocket, "File D:\\s\\odd not backed up: it is a socket, not a regular file"},
        OddKindCase{"link to a device", [](const std::string& h) { return symlink("/dev/null", h.c_str()) == 0; },
                    "File D:\\s\\odd not backed up: it is a device, not a regular file"}),
    [](const ::testing::TestParamInfo<OddKindCase>& i) {
      std::string n = i.param.what;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

// A path longer than a set holds is never catalogued, cut or otherwise: its cut name could name
// another file (whose bytes would then stand for it) or none. Its error line names it whole.
TEST_F(ScanRunTest, APathLongerThan128CharactersIsNotCataloguedAndCountsAnError) {
  std::string dir = "p", winDir = "D:\\p";
  while (winDir.size() < 100) {
    dir += "/abcdefghij";
    winDir += "\\abcdefghij";
  }
  const std::string base = winDir + "\\";
  ASSERT_LE(base.size() + 21, 128u);
  const std::string fits = std::string(128 - base.size(), 'f');     // 128 in all
  const std::string oneOver = std::string(129 - base.size(), 'o');  // 129
  const std::string orig = "report_final.txt.orig";                 // fits
  // 133 in all; cut to 128, it names another file.
  const std::string origLong = std::string(133 - base.size() - 20, 'r') + "eport_final.txt.orig";
  const std::string cutTarget = origLong.substr(0, 128 - base.size());
  Put(dir + "/" + fits, "fits");
  Put(dir + "/" + oneOver, "one over");
  Put(dir + "/" + origLong, "the long one");
  Put(dir + "/" + cutTarget, "another file");
  Put(dir + "/" + orig, "fits too");
  UseLog();
  engine_->IncludeNames.Add(winDir + "\\*.*");
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  std::vector<std::string> names = Names();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {base + fits, base + cutTarget, base + orig};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(ContentOf(base + cutTarget), "another file");
  EXPECT_TRUE(Logged("Errors during backup: 2"));
  for (const std::string& name : {oneOver, origLong})
    EXPECT_TRUE(Logged("ERROR #" + std::string(name == oneOver ? "1" : "2") + ": File " + base + name +
                       " not backed up due to a path longer than 128 characters"))
        << name;
  EXPECT_EQ(engine_->Statistic.FilesDone, 3);
}

// ---- Folders that cannot be listed

struct ListingCase {
  const char* what;
  // The fault a search of the path gets, counting the searches of it.
  std::function<DWORD(const std::string& path, int& searches)> fault;
  std::vector<std::string> saved;  // below D:\s
  const char* line;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.what; }

class ListingTable : public ScanRunTest, public ::testing::WithParamInterface<ListingCase> {};

// The folder gets one error line and counts among the errors; the scan goes on with the rest;
// a hidden folder is still passed over without a line.
TEST_P(ListingTable, AFolderThatCannotBeListedGetsAnErrorLine) {
  const ListingCase& c = GetParam();
  Put("s/a.txt", "a");
  Put("s/locked/b1.txt", "b1");
  Put("s/locked/b2.txt", "b2");
  Put("s/locked/sub/c.txt", "c");
  Put("s/z/d.txt", "d");
  Put("s/.hid/h.txt", "h");
  UseLog();
  engine_->IncludeNames.Add("D:\\s\\*.* /S");
  engine_->BackupHiddenSysFiles = true;
  int searches = 0;
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    return op == FileOp::Find ? c.fault(path, searches) : 0;
  });
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  SetFileFaultHook(nullptr);
  std::vector<std::string> expected;
  for (const std::string& rel : c.saved) expected.push_back("D:\\s\\" + rel);
  EXPECT_EQ(Names(), expected);
  EXPECT_TRUE(Logged(c.line));
  EXPECT_EQ(ErrorLines(), 1u);
  EXPECT_TRUE(Logged("Errors during backup: 1"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ListingTable,
    ::testing::Values(
        ListingCase{"refused",
                    [](const std::string& path, int&) -> DWORD {
                      return path.find("\\locked\\") != std::string::npos && path.find("\\sub\\") == std::string::npos
                                 ? ERROR_ACCESS_DENIED
                                 : 0;
                    },
                    {"a.txt", "z\\d.txt"},
                    "ERROR #1: Folder D:\\s\\locked\\ not backed up due to list error (Access denied)"},
        // The include name's " /S" leaves a blank behind the mask of the files' search, which
        // the search of subfolders has not.
        ListingCase{"files cut short after the first",
                    [](const std::string& path, int& searches) -> DWORD {
                      // Its search gives "." and ".." first, then b1.txt; the next one fails.
                      return path == "D:\\s\\locked\\*.* " && ++searches == 4 ? ERROR_NOT_READY : 0;
                    },
                    {"a.txt", "locked\\b1.txt", "locked\\sub\\c.txt", "z\\d.txt"},
                    "ERROR #1: Folder D:\\s\\locked\\ not backed up due to list error (The device is not ready.)"},
        ListingCase{"subfolders cut short",
                    [](const std::string& path, int& searches) -> DWORD {
                      return path == "D:\\s\\locked\\*.*" && ++searches == 2 ? ERROR_NOT_READY : 0;
                    },
                    {"a.txt", "locked\\b1.txt", "locked\\b2.txt", "z\\d.txt"},
                    "ERROR #1: Folder D:\\s\\locked\\ not backed up due to list error (The device is not ready.)"}),
    [](const ::testing::TestParamInfo<ListingCase>& i) {
      std::string n = i.param.what;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

struct DeniedCase {
  const char* what;
  mode_t mode;  // of a folder of root's, as a user without rights to it sees it
};

void PrintTo(const DeniedCase& c, std::ostream* os) { *os << c.what; }

class DeniedFolderTable : public ScanRunTest, public ::testing::WithParamInterface<DeniedCase> {};

// Backed up by a user without access: the folder's files are not saved, and the log and the
// error count say so.
TEST_P(DeniedFolderTable, AFolderTheUserCannotListGetsAnErrorLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a folder of another user";
  const DeniedCase& c = GetParam();
  Put("s/a.txt", "a");
  Put("s/locked/b.txt", "b");
  Put("s/z/d.txt", "d");
  for (const char* folder : {"", "/d", "/d/s", "/d/s/z"}) ASSERT_EQ(chmod((root_ + folder).c_str(), 0755), 0);
  for (const char* folder : {"/a", "/l"}) ASSERT_EQ(chmod((root_ + folder).c_str(), 0777), 0);
  ASSERT_EQ(chmod(Src("s/locked").c_str(), c.mode), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(99);
    TKestrum k;
    k.BackupDestination = "A:\\";
    k.ArchiveBaseName = "SET";
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "L:\\run.log";
    k.IncludeNames.Add("D:\\s\\*.* /S");
    k.BackupOpenFiles = true;  // files the user may read but not write
    const int result = k.ExecuteBackup();
    _exit(result == 0 && k.Catalog.size() == 2 ? 0 : 100 + result);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run ends with 0 and saves a.txt and z\\d.txt";
  EXPECT_TRUE(Logged("ERROR #1: Folder D:\\s\\locked\\ not backed up due to list error (Access denied)"));
  EXPECT_TRUE(Logged("Errors during backup: 1"));
  EXPECT_EQ(ErrorLines(), 1u);
  EXPECT_TRUE(Logged("File D:\\s\\z\\d.txt backed up successfully"));
}

INSTANTIATE_TEST_SUITE_P(Modes, DeniedFolderTable,
                         ::testing::Values(DeniedCase{"unreadable", 0700}, DeniedCase{"names_only", 0744}),
                         [](const ::testing::TestParamInfo<DeniedCase>& i) { return std::string(i.param.what); });

// ---- Kernel file systems

struct KernelCase {
  const char* what;
  const char* include;
  const char* mountPoint;  // the row needs a file system of this type mounted here
  const char* mountedType;
  std::vector<std::string> saved;  // the catalogue
  const char* line;  // the log line that tells what was left, or nullptr for none
  // D:\tree\random is /proc/sys/kernel/random, bound there in a mount namespace of the run's own.
  bool boundBelow = false;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.what; }

class KernelFolderTable : public ScanRunTest, public ::testing::WithParamInterface<KernelCase> {};

// Files of the kernel's are never saved: they may read without end (/proc/self/pagemap), or
// terabytes (/proc/kcore). A folder of the kernel's that an include name gives is named in one
// line; one that a scan with subfolders meets is a system folder, never entered, without a line.
// Any such file offered to the scan ends the run at once, so an engine that would read one
// fails here instead of reading it.
TEST_P(KernelFolderTable, SavesNothingOfTheKernelsFiles) {
  const KernelCase& c = GetParam();
  if (MountedAt(c.mountPoint) != c.mountedType) GTEST_SKIP() << c.mountPoint << " is no " << c.mountedType << " here";
  Put("tree/real.txt", "real");
  fs::create_directories(Src("tree/random"));
  Put("s/plain.txt", "plain");
  ASSERT_EQ(symlink("/proc/self/mounts", Src("s/mtab").c_str()), 0);  // as /etc/mtab is
  SetDriveMap("C=/;D=" + root_ + "/d;L=" + root_ + "/l;A=" + root_ + "/a;P=/proc/sys/kernel/random");
  UseLog();
  engine_->IncludeNames.Add(c.include);
  const std::string outcome = root_ + "/outcome";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (c.boundBelow && (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                         mount("/proc/sys/kernel/random", Src("tree/random").c_str(), nullptr, MS_BIND, nullptr) != 0))
      _exit(77);
    std::vector<std::string> expected;
    for (const std::string& name : c.saved) expected.push_back(name.substr(name.rfind('\\') + 1));
    std::ofstream out(outcome);
    engine_->OnScanNextDir = [&](const std::string& dir, TReaction&) { out << "dir " << dir << "\n"; };
    engine_->OnScanNextFile = [&](const std::string& name, TReaction& reply) {
      out << "offered " << name << "\n";
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) reply = AW_ABORT;
    };
    const int result = engine_->ExecuteBackup();
    for (const auto& e : engine_->Catalog) out << "saved " << e->FullName << "\n";
    out << "result " << result << "\n";
    out.close();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of the test's own to bind a kernel folder in";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> saved, offered, dirs;
  std::string result;
  std::ifstream in(outcome);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    if (key == "saved") saved.push_back(value);
    if (key == "offered") offered.push_back(value);
    if (key == "dir") dirs.push_back(value);
    if (key == "result") result = value;
  }
  EXPECT_EQ(result, "0");
  EXPECT_EQ(saved, c.saved);
  EXPECT_EQ(offered.size(), c.saved.size()) << "a file of the kernel's was offered to the scan";
  if (c.line) {
    EXPECT_TRUE(Logged(c.line)) << c.line;
  }
  for (const std::string& line : LogLines()) {
    if (!c.line || line != c.line) {
      EXPECT_EQ(line.find("not backed up:"), std::string::npos) << line;
    }
  }
  if (c.boundBelow) {
    for (const std::string& dir : dirs) EXPECT_EQ(dir.find("random"), std::string::npos) << dir;
    for (const std::string& line : LogLines()) EXPECT_EQ(line.find("random"), std::string::npos) << line;
  }
  EXPECT_TRUE(Logged("No Errors during backup"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, KernelFolderTable,
    ::testing::Values(
        KernelCase{"proc folder named", "C:\\proc\\self\\*.*", "/proc", "proc", {},
                   "Folder C:\\proc\\self\\ not backed up: it is on a kernel file system (proc)"},
        KernelCase{"proc file named", "C:\\proc\\sys\\kernel\\random\\boot_id", "/proc", "proc", {},
                   "Folder C:\\proc\\sys\\kernel\\random\\ not backed up: it is on a kernel file system (proc)"},
        KernelCase{"sysfs folder with subfolders", "C:\\sys\\kernel\\*.* /S", "/sys", "sysfs", {},
                   "Folder C:\\sys\\kernel\\ not backed up: it is on a kernel file system (sysfs)"},
        KernelCase{"devtmpfs folder", "C:\\dev\\*.*", "/dev", "devtmpfs", {},
                   "Folder C:\\dev\\ not backed up: it is on a kernel file system (devtmpfs)"},
        KernelCase{"drive on proc", "P:\\*.* /S", "/proc", "proc", {},
                   "Folder P:\\ not backed up: it is on a kernel file system (proc)"},
        KernelCase{"mount point reached by subfolders", "D:\\tree\\*.* /S", "/proc", "proc", {"D:\\tree\\real.txt"},
                   nullptr, true},
        KernelCase{"link to a kernel file", "D:\\s\\*.*", "/proc", "proc", {"D:\\s\\plain.txt"},
                   "File D:\\s\\mtab not backed up: it is on a kernel file system"}),
    [](const ::testing::TestParamInfo<KernelCase>& i) {
      std::string n = i.param.what;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

}  // namespace
