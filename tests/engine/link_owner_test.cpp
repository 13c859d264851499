// Links that another user controls: a restore writes through none of them, a backup reads only
// through those the kernel's protected-links idea allows, the scan enters no folder that became
// a link after it was listed, and a name's control characters cannot forge a log line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace fs = std::filesystem;

namespace {

// The other user of these tests: links and folders planted for someone who is not root are given
// this id, which takes root to do.
constexpr uid_t kNobody = 65534;

// Shared by every suite below; Backup and Restore each run a fresh TKestrum, while cantOpen and
// stored keep growing across Backup calls until a test clears them.
class LinkOwnerTest : public ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    // Backup writes SET.BAK below T:\set, so the host folder behind that name must exist before
    // any backup runs.
    fs::create_directories(Host("set"));
  }

  // A full backup of the include names into T:\set\SET.BAK; a file that cannot be opened is
  // passed over.
  int Backup(const std::vector<std::string>& includes, const std::function<void(TKestrum&)>& setUp = {}) {
    TKestrum k;
    k.BackupDestination = "T:\\set";
    k.ArchiveBaseName = "SET.BAK";
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\backup.log";
    for (const auto& n : includes) k.IncludeNames.Add(n);
    // Ignoring the file lets the backup carry on and still return; the name is kept so a test can
    // check which files the engine would not open.
    k.OnCantOpenFile = [&](const std::string& name, TReaction& reply) {
      cantOpen.push_back(name);
      reply = AW_IGNORE;
    };
    // Runs after the settings above, so a test can override any of them, such as CodingThreads or
    // the scan callbacks.
    if (setUp) setUp(k);
    int result = k.ExecuteBackup();
    // Collected after the run from the catalogue, so a file that could not be opened still shows
    // here if it was listed.
    for (const auto& e : k.Catalog) stored.push_back(e->FullName);
    return result;
  }

  // Every entry of the set, below `to` when given, else to its stored place.
  int Restore(const std::string& to) {
    TKestrum k;
    PointAtSet(k);
    // An empty `to` restores each entry to its stored name; a redirect is asked for only when a
    // folder is given.
    k.RedirectRestore = !to.empty();
    k.RestoreTo = to;
    k.IncludeNames.Add("*");
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\restore.log";
    return k.ExecuteRestore();
  }

  // Compares whole lines, so a forged text inside a longer line does not count.
  bool Logged(const std::string& log, const std::string& line) const {
    auto lines = LogLines(log);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  bool Stored(const std::string& name) const { return std::find(stored.begin(), stored.end(), name) != stored.end(); }

  // A link at rel to `to`, owned by `owner`.
  void LinkAs(const std::string& to, const std::string& rel, uid_t owner) {
    fs::create_directories(fs::path(Host(rel)).parent_path());
    ASSERT_EQ(symlink(to.c_str(), Host(rel).c_str()), 0) << rel;
    // lchown changes the owner of the link itself, not of what it points to; the link's owner is
    // what these tests vary.
    ASSERT_EQ(lchown(Host(rel).c_str(), owner, owner), 0) << rel;
  }

  // A folder of the other user's, 0755, as a home folder is.
  void HomeOfOther(const std::string& rel) {
    fs::create_directories(Host(rel));
    // The links planted in it stand as links in another user's home folder would.
    ASSERT_EQ(chown(Host(rel).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(Host(rel).c_str(), 0755), 0);
  }

  std::vector<std::string> cantOpen;
  std::vector<std::string> stored;
};

// ---- Restoring to the stored places

struct WriteCase {
  const char* what;
  const char* link;    // below home/, a link to `to`
  const char* to;      // host folder or file below the scratch root
  uid_t owner;         // the link's owner
  const char* stored;  // the entry restored
  const char* victim;  // the file the link leads to, below the scratch root
  uid_t victimOwner;   // that file's owner
  // Whether the restore must not write through the link; when true the victim keeps its bytes and
  // an error line is logged.
  bool refused;
};

class RestoreThroughLinkTest : public LinkOwnerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(RestoreThroughLinkTest, FollowsOnlyOwnAndRootsLinks) {
  const WriteCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "links of another user need root to plant";
  HomeOfOther("home");
  WriteHost(c.victim, "root:x:0:0");
  ASSERT_EQ(chmod(Host(c.victim).c_str(), 0644), 0);
  ASSERT_EQ(chown(Host(c.victim).c_str(), c.victimOwner, c.victimOwner), 0);
  LinkAs(Host(c.to), std::string("home/") + c.link, c.owner);
  SetBuilder b;
  b.Add(c.stored, "planted by the user");
  WriteSet(b);
  // Zero even when the write is refused; the refusal shows only as an error line and an untouched
  // victim.
  ASSERT_EQ(Restore(""), 0);
  if (c.refused) {
    EXPECT_EQ(ReadHost(c.victim), "root:x:0:0");
    EXPECT_TRUE(fs::is_symlink(Host(std::string("home/") + c.link))) << "the link stays";
    const auto lines = LogLines("restore.log");
    // Only the start and end of the error line are fixed, so any error number may sit between
    // "Error (" and this tail.
    const std::string tail = std::string(") occured during restore of ") + c.stored;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("Error (", 0) == 0 && l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    })) << "an error line for " << c.stored;
  } else {
    EXPECT_EQ(ReadHost(c.victim), "planted by the user");
  }
}

// The owner of the link decides: a link of another user is refused even when it leads to that
// user's own file, while root's link is followed.
INSTANTIATE_TEST_SUITE_P(
    Owners, RestoreThroughLinkTest,
    ::testing::Values(
        WriteCase{"otherUsersFolderLink", "sub", "rootdir", kNobody, "T:\\home\\sub\\passwd", "rootdir/passwd", 0, true},
        WriteCase{"otherUsersFileLink", "x", "rootdir/passwd", kNobody, "T:\\home\\x", "rootdir/passwd", 0, true},
        // Reading may follow it (nothing there its owner could not read); writing never does.
        WriteCase{"otherUsersLinkToOwnFile", "x", "home/own.txt", kNobody, "T:\\home\\x", "home/own.txt", kNobody, true},
        WriteCase{"rootsFolderLink", "sub", "rootdir", 0, "T:\\home\\sub\\passwd", "rootdir/passwd", 0, false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Reading for a backup

struct ReadCase {
  const char* what;
  uid_t linkOwner;
  uid_t targetOwner;
  // Whether the contents behind home/x reach the set; home/x is catalogued either way.
  bool saved;
};

class BackupThroughLinkTest : public LinkOwnerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BackupThroughLinkTest, FollowsALinkWhoseOwnerMayReadThroughIt) {
  const ReadCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "links of another user need root to plant";
  WriteHost("private/shadow", "root only");
  ASSERT_EQ(chmod(Host("private/shadow").c_str(), 0600), 0);
  ASSERT_EQ(chown(Host("private/shadow").c_str(), c.targetOwner, c.targetOwner), 0);
  HomeOfOther("home");
  LinkAs(Host("private/shadow"), "home/x", c.linkOwner);
  // Reaches the same private folder as a folder link; the backup must neither catalogue it nor
  // descend into it.
  LinkAs(Host("private"), "home/d", c.linkOwner);  // a linked folder, never entered nor catalogued
  // Both single-threaded and four-thread coding must give the same result, so the collectors are
  // cleared for each pass.
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    cantOpen.clear();
    stored.clear();
    ASSERT_EQ(Backup({"T:\\home\\*.*"}, [&](TKestrum& k) { k.CodingThreads = threads; }), 0);
    ASSERT_TRUE(Stored("T:\\home\\x"));
    EXPECT_FALSE(Stored("T:\\home\\d"));
    if (c.saved) {
      EXPECT_TRUE(cantOpen.empty());
      EXPECT_TRUE(Logged("backup.log", "File T:\\home\\x backed up successfully"));
    } else {
      EXPECT_EQ(cantOpen, std::vector<std::string>{"T:\\home\\x"});
      EXPECT_TRUE(Logged("backup.log", "ERROR #1: File T:\\home\\x not backed up due to open error"));
      // Besides the error, the secret's bytes must not appear anywhere in the set.
      EXPECT_EQ(ReadHost("set/SET.BAK").find("root only"), std::string::npos);
    }
  }
}

// Read through when the link belongs to root or to the owner of its target, not otherwise.
INSTANTIATE_TEST_SUITE_P(Owners, BackupThroughLinkTest,
                         ::testing::Values(ReadCase{"otherUsersLinkToRootsFile", kNobody, 0, false},
                                           ReadCase{"otherUsersLinkToTheirOwnFile", kNobody, kNobody, true},
                                           ReadCase{"rootsLinkToAnyFile", 0, kNobody, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- A folder swapped for a link while the backup runs

struct SwapCase {
  const char* what;
  uid_t linkOwner;
  size_t size;     // of the files in the folder swapped
  int threads;
  bool afterScan;  // swapped once the scan is over, else between listing and entering
};

class SwappedFolderTest : public LinkOwnerTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedFolderTest, IsNeitherEnteredNorReadThrough) {
  const SwapCase& c = GetParam();
  if (c.linkOwner != 0 && geteuid() != 0) GTEST_SKIP() << "links of another user need root to plant";
  // Distinct contents, so any run of 's' found in the set shows the backup read through the
  // swapped link.
  const std::string mine(c.size, 'm'), secret = std::string(c.size, 's');
  WriteHost("src/top.txt", "top");
  WriteHost("src/sub/a.txt", mine);
  WriteHost("private/a.txt", secret);
  WriteHost("private/only.txt", secret);
  // Only its owner may enter this folder, so reaching it must take the link.
  ASSERT_EQ(chmod(Host("private").c_str(), 0700), 0);
  // Moves the real folder aside and puts a link in its place, leading to the private folder and
  // owned by the case's owner.
  auto swap = [&] {
    fs::rename(Host("src/sub"), Host("moved"));
    LinkAs(Host("private"), "src/sub", c.linkOwner);
  };
  bool swapped = false;
  ASSERT_EQ(Backup({"T:\\src\\*.* /S"},
                   [&](TKestrum& k) {
                     k.CodingThreads = c.threads;
                     if (c.afterScan) {
                       // The catalogue is complete by now, so src\sub\a.txt is listed but its
                       // opening must fail; only.txt was never listed.
                       k.OnEndFileScan = [&](const std::string&, TReaction&) {
                         swap();
                         swapped = true;
                       };
                     } else {
                       // The scan has listed sub but not entered it; the name carries its trailing
                       // backslash, and the swapped folder must not be entered.
                       k.OnScanNextDir = [&](const std::string& dir, TReaction&) {
                         if (dir == "T:\\src\\sub\\") {
                           swap();
                           swapped = true;
                         }
                       };
                     }
                   }),
            0);
  // Without the swap the checks below would pass trivially.
  ASSERT_TRUE(swapped);
  EXPECT_FALSE(Stored("T:\\src\\sub\\only.txt"));
  // With size 10, substr(0, 64) is the whole 10-character secret; with 10000 it is the first 64
  // characters.
  EXPECT_EQ(ReadHost("set/SET.BAK").find(secret.substr(0, 64)), std::string::npos);
  if (c.afterScan) {
    // Only a.txt, the one name of the swapped folder the catalogue holds.
    EXPECT_EQ(cantOpen, std::vector<std::string>{"T:\\src\\sub\\a.txt"});
    EXPECT_TRUE(Logged("backup.log", "ERROR #1: File T:\\src\\sub\\a.txt not backed up due to open error"));
  }
  // Files outside the swapped folder are backed up as usual.
  EXPECT_TRUE(Logged("backup.log", "File T:\\src\\top.txt backed up successfully"));
}

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedFolderTest,
                         ::testing::Values(SwapCase{"rootsLinkWhileListing", 0, 10, 1, false},
                                           SwapCase{"othersLinkWhileListing", kNobody, 10, 4, false},
                                           SwapCase{"smallFilesAfterScan", 0, 10, 1, true},
                                           SwapCase{"smallFilesReadAheadAfterScan", 0, 10, 4, true},
                                           SwapCase{"largeFileAfterScan", 0, 10000, 4, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Names with control characters in log lines

TEST_F(LinkOwnerTest, ABackupLogShowsControlCharactersOfNamesAsQuestionMarks) {
  // A newline is a legal character in a host file name; after it comes text shaped like a success
  // line.
  WriteHost("src/evil\nFile T:?forged.xls backed up successfully", "x");
  WriteHost("src/tab\there.txt", "y");
  ASSERT_EQ(Backup({"T:\\src\\*.*"}), 0);
  const auto lines = LogLines("backup.log");
  // No line may consist of the forged text alone, which a newline written raw would produce.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "File T:?forged.xls backed up successfully"), 0);
  // No log line holds any byte below 0x20, tab included.
  for (const std::string& l : lines)
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }), 0) << l;
  // The newline shows as one question mark inside the genuine line for that file.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("T:\\src\\evil?File T:?forged.xls backed up successfully") != std::string::npos;
  }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("T:\\src\\tab?here.txt") != std::string::npos; }));
}

TEST_F(LinkOwnerTest, ARestoreLogShowsControlCharactersOfStoredNamesAsQuestionMarks) {
  SetBuilder b;
  // A stored name carrying a carriage return and a line feed, restored below T:\out.
  b.Add("C:\\a\r\nforged.txt", "x");
  WriteSet(b);
  ASSERT_EQ(Restore("T:\\out"), 0);
  const auto lines = LogLines("restore.log");
  // No line may start with the text after the line break.
  for (const std::string& l : lines) EXPECT_NE(l.rfind("forged.txt", 0), 0u) << l;
  // Each of the two control characters becomes its own question mark.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("C:\\a??forged.txt") != std::string::npos; }));
}

}  // namespace
