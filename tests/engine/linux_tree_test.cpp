// Backups and restores of trees as Linux holds them: names that differ only in case, names a
// Windows path cannot hold, links planted below the destination, permissions, owners and
// extended attributes of files restored over, long names, separators, and the verify's scratch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "engine/FileUtils.h"
#include "engine/kestrum.h"
#include "reading_fixture.h"
#include "unnamed_open_files.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// Fixture on top of ReadingTest with helpers for a full backup into T:\set and a restore of that
// set, plus readers of the host tree. Backup fills cantOpen and stored, and tests then inspect
// both.
class LinuxTreeTest : public ReadingTest {
 protected:
  // Makes the host folder behind T:\set before each test, so the destination that Backup names
  // exists.
  void SetUp() override {
    ReadingTest::SetUp();
    fs::create_directories(Host("set"));
  }

  // A full backup of the include names into T:\set\SET.BAK; names that cannot be opened are
  // collected.
  int Backup(const std::vector<std::string>& includes) {
    TKestrum k;
    k.BackupDestination = "T:\\set";
    k.ArchiveBaseName = "SET.BAK";
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\backup.log";
    k.BackupHiddenSysFiles = true;
    k.BackupOpenFiles = true;  // read-only files too
    for (const auto& n : includes) k.IncludeNames.Add(n);
    // Each name the engine reports as unopenable is appended to cantOpen. The handler leaves the
    // reaction untouched.
    k.OnCantOpenFile = [&](const std::string& name, TReaction&) { cantOpen.push_back(name); };
    // After the run, Catalog holds the stored entries. Their full names go to stored in catalog
    // order, which the separator test compares as a list.
    int result = k.ExecuteBackup();
    for (const auto& e : k.Catalog) stored.push_back(e->FullName);
    return result;
  }

  // Every entry of the set, below `to` when given, else to its stored place.
  int Restore(const std::string& to = "T:\\out", const std::string& include = "*") {
    TKestrum k;
    PointAtSet(k);
    // An empty `to` turns redirection off, so entries go back to their stored paths. The in-place
    // tests pass "".
    k.RedirectRestore = !to.empty();
    k.RestoreTo = to;
    k.RestoreAttributes = true;
    // A single include pattern. The default * takes every entry of the set.
    k.IncludeNames.Add(include);
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\restore.log";
    return k.ExecuteRestore();
  }

  // Only an exact whole-line match counts, so a line that merely contains `line` is not enough.
  bool Logged(const std::string& log, const std::string& line) const {
    auto lines = LogLines(log);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Every file below a host folder with its bytes, and every folder, links as links.
  std::map<std::string, std::string> Snapshot(const std::string& rel) const {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(Host(rel)); it != fs::recursive_directory_iterator(); ++it) {
      // Keys are relative to the snapshot folder, so snapshots of two different roots, such as
      // out/src and src, compare equal when their trees match.
      std::string name = fs::relative(it->path(), Host(rel)).string();
      // is_symlink looks at the entry itself, and the iterator does not follow directory links by
      // default. A link is therefore recorded by its target text, never by what lies behind it.
      if (it->is_symlink()) out[name] = "-> " + fs::read_symlink(it->path()).string();
      else if (it->is_directory()) out[name] = "<dir>";
      else out[name] = ReadHost(rel + "/" + name);
    }
    return out;
  }

  std::string Xattr(const std::string& rel, const char* name) const {
    char buf[256];
    ssize_t n = getxattr(Host(rel).c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
  }

  // Keeps the permission bits plus setuid, setgid and sticky (07777) and drops the file type. A
  // failing stat is reported as a test failure, and the zeroed struct then yields 0.
  mode_t Mode(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(stat(Host(rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }

  // Names passed to OnCantOpenFile during Backup, in the order they were reported.
  std::vector<std::string> cantOpen;
  // FullName of each catalog entry after Backup.
  std::vector<std::string> stored;
};

// ---- Names that differ only in case

struct CaseSet {
  // Test name suffix. The instantiation's name generator turns its spaces into underscores.
  const char* what;
  std::vector<std::pair<const char*, const char*>> entries;  // stored name below T:\d\, content
  std::vector<std::pair<const char*, const char*>> before;   // host files below out/d/
  std::vector<std::pair<const char*, const char*>> after;    // host files below out/d/
};

class CasePairTest : public LinuxTreeTest, public ::testing::WithParamInterface<CaseSet> {};

TEST_P(CasePairTest, EveryEntryEndsInItsOwnFile) {
  const CaseSet& c = GetParam();
  SetBuilder b;
  // Every entry is stored below T:\d\, so all names of a case share one folder and can collide
  // only by case.
  for (const auto& [name, content] : c.entries) b.Add(std::string("T:\\d\\") + name, content);
  WriteSet(b);
  // Files that already stand in the destination before the restore runs.
  for (const auto& [name, content] : c.before) WriteHost(std::string("out/d/") + name, content);
  ASSERT_EQ(Restore(), 0);
  std::map<std::string, std::string> expected;
  for (const auto& [name, content] : c.after) expected[name] = content;
  // The whole tree is compared, so an entry that merged into another file, or any extra file,
  // fails the case.
  EXPECT_EQ(Snapshot("out/d"), expected);
}

// In "existing" the lone lower-case entry lands in the upper-case file already there. In "pair
// over one" the existing README.TXT takes the entry of its own case, and readme.txt is made as a
// new file.
INSTANTIATE_TEST_SUITE_P(
    Names, CasePairTest,
    ::testing::Values(
        CaseSet{"pair",
                {{"xt_CONNMARK.h", "upper"}, {"xt_connmark.h", "lower"}},
                {},
                {{"xt_CONNMARK.h", "upper"}, {"xt_connmark.h", "lower"}}},
        CaseSet{"three",
                {{"Index.html", "I"}, {"index.html", "i"}, {"INDEX.HTML", "X"}},
                {},
                {{"Index.html", "I"}, {"index.html", "i"}, {"INDEX.HTML", "X"}}},
        // A file the run did not write is still found without case, as on Windows.
        CaseSet{"existing", {{"readme.txt", "new"}}, {{"README.TXT", "old"}}, {{"README.TXT", "new"}}},
        CaseSet{"pair over one",
                {{"README.TXT", "upper"}, {"readme.txt", "lower"}},
                {{"README.TXT", "old"}},
                {{"README.TXT", "upper"}, {"readme.txt", "lower"}}}),
    [](const auto& info) {
      std::string n = info.param.what;
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

// Four host files, two pairs that differ only in case, go through backup, redirected restore and
// verify. A stored count of 4 shows that no pair was merged during the backup.
TEST_F(LinuxTreeTest, CasePairsSurviveBackupRestoreAndVerify) {
  WriteHost("src/nf/xt_CONNMARK.h", "#define CONNMARK_UPPER\n");
  WriteHost("src/nf/xt_connmark.h", "#define connmark_lower 1\n");
  WriteHost("src/html/Index.html", "<index>");
  WriteHost("src/html/index.html", "<lower index page>");
  ASSERT_EQ(Backup({"T:\\src\\*.* /S"}), 0);
  ASSERT_EQ(stored.size(), 4u);
  ASSERT_EQ(Restore(), 0);
  // Comparing the restored tree with the source shows that each case variant kept its own bytes.
  EXPECT_EQ(Snapshot("out/src"), Snapshot("src"));
  ASSERT_EQ(Verify(), 0);
  // Verify must report each of the four names separately, so no variant was compared against its
  // twin.
  for (const char* name : {"T:\\src\\nf\\xt_CONNMARK.h", "T:\\src\\nf\\xt_connmark.h", "T:\\src\\html\\Index.html",
                           "T:\\src\\html\\index.html"})
    EXPECT_TRUE(Logged("verify.log", std::string(name) + " verified ok")) << name;
}

// ---- Names a Windows path cannot hold

TEST_F(LinuxTreeTest, NamesThatCannotBeOpenedAreReportedNeverReadAsAnotherFile) {
  WriteHost("src/\xE5\xA0\xB1\xE5\x91\x8A.txt", "report");   // 報告.txt
  WriteHost("src/\xE4\xBC\x9A\xE8\xAD\xB0.txt", "meeting");  // 会議.txt
  WriteHost("src/x", "plain x");
  WriteHost("src/x.", "x with a dot");
  WriteHost("src/y ", "y with a blank");
  WriteHost("src/a\\b.txt", "backslash in the name");
  WriteHost("src/a/b.txt", "b in folder a");
  ASSERT_EQ(Backup({"T:\\src\\*.* /S"}), 0);

  // Each character of the two non-ASCII names shows as ?, and the backslash inside a\b.txt shows
  // as ?, so neither report reads as a real path below src. The names with a trailing dot or blank
  // are reported as they stand.
  std::vector<std::string> expectedCantOpen = {"T:\\src\\??.txt", "T:\\src\\??.txt", "T:\\src\\a?b.txt",
                                               "T:\\src\\x.", "T:\\src\\y "};
  // Sorted because the report order follows the directory walk. The expected list is already in
  // sorted order, with ? sorting before letters.
  std::sort(cantOpen.begin(), cantOpen.end());
  EXPECT_EQ(cantOpen, expectedCantOpen);
  int openErrors = 0;
  for (const auto& line : LogLines("backup.log"))
    if (line.find(": File T:\\src\\") != std::string::npos && line.find(" not backed up due to open error") != std::string::npos)
      ++openErrors;
  // One open-error line in the log for each of the five unopenable names.
  EXPECT_EQ(openErrors, 5);
  EXPECT_FALSE(Logged("backup.log", "File T:\\src\\??.txt backed up successfully"));

  // What was saved is each file's own content.
  ASSERT_EQ(Restore(), 0);
  EXPECT_EQ(ReadHost("out/src/x"), "plain x");
  EXPECT_EQ(ReadHost("out/src/a/b.txt"), "b in folder a");
  // x. was never saved, so the restore cannot produce it. x gets its own content, not that of x.
  EXPECT_FALSE(HostExists("out/src/x."));
}

TEST_F(LinuxTreeTest, NamesOfAnyLengthTheFileSystemHoldsRestore) {
  const std::string euro(1, '\x80');  // three bytes in UTF-8
  std::vector<std::string> names;
  // Counts and tails give host names of 82*3=246, 82*3+4=250, 83*3+2=251 and 85*3=255 bytes. This
  // spans the range asserted below, whose top is the usual Linux limit for one name component.
  for (auto [count, tail] : {std::pair{82, ""}, std::pair{82, ".txt"}, std::pair{83, "ab"}, std::pair{85, ""}}) {
    std::string name;
    for (int i = 0; i < count; ++i) name += euro;
    names.push_back(name + tail);
  }
  SetBuilder b;
  for (size_t i = 0; i < names.size(); ++i) b.Add("C:\\" + names[i], "content " + std::to_string(i));
  WriteSet(b);
  ASSERT_EQ(Restore(), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    // The stored names are CP1252 bytes, and the host file carries their UTF-8 form.
    std::string host = Cp1252ToUtf8(names[i]);
    ASSERT_GE(host.size(), 246u);
    ASSERT_LE(host.size(), 255u);
    EXPECT_EQ(ReadHost("out/" + host), "content " + std::to_string(i)) << host.size() << " bytes";
    // The log shows the stored CP1252 name on both sides, not the host bytes.
    EXPECT_TRUE(Logged("restore.log", "C:\\" + names[i] + " successfully restored to T:\\out\\" + names[i]));
  }
}

// ---- Separators in include names and stored names

TEST_F(LinuxTreeTest, IncludeNamesWithAnySeparatorsStoreSingleBackslashes) {
  WriteHost("src/a.txt", "a");
  WriteHost("src/sub/b.txt", "b");
  // Three spellings: forward slashes, a doubled backslash after the drive, and a doubled slash in
  // the middle. The first two both match src's a.txt.
  ASSERT_EQ(Backup({"T:/src/*.*", "T:\\\\src\\*.*", "T:\\src//sub\\*.*"}), 0);
  // Each include stores its own entry, so a.txt appears twice. Every stored name ends up with
  // single backslashes.
  std::vector<std::string> expected = {"T:\\src\\a.txt", "T:\\src\\a.txt", "T:\\src\\sub\\b.txt"};
  EXPECT_EQ(stored, expected);
}

TEST_F(LinuxTreeTest, SetsWithRunsOfSeparatorsRestoreRedirected) {
  SetBuilder b;
  // The set itself keeps these runs of mixed separators in its stored names.
  b.Add("C:/data/\\x.txt", "slash then backslash");
  b.Add("C:\\\\data\\y.txt", "two backslashes");
  WriteSet(b);
  ASSERT_EQ(Restore(), 0);
  EXPECT_EQ(ReadHost("out/data/x.txt"), "slash then backslash");
  EXPECT_EQ(ReadHost("out/data/y.txt"), "two backslashes");
  // The log quotes the stored name as written, while the target path uses single backslashes.
  EXPECT_TRUE(Logged("restore.log", "C:/data/\\x.txt successfully restored to T:\\out\\data\\x.txt"));
}

// ---- Links below the destination

struct PlantCase {
  const char* what;
  const char* linkAt;  // below out/, a link to the folder `to`
  // Stored names whose restore must fail with the temporary-file error.
  std::vector<const char*> refused;
  // Below the scratch root; the link says it relative to its own folder when relative is set.
  const char* to = "elsewhere";
  // When set, the link text is relative, computed from the link's own folder.
  bool relative = false;
};

class PlantedLinkTest : public LinuxTreeTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedLinkTest, LeavesWhatTheLinkPointsToUntouched) {
  const PlantCase& c = GetParam();
  WriteHost(std::string(c.to) + "/ok.txt", "precious");
  WriteHost(std::string(c.to) + "/sub/keep.txt", "keep");
  // The link stands at a folder the set's entries lead into, below the redirect root out/.
  const fs::path link = Host(std::string("out/") + c.linkAt);
  fs::create_directories(link.parent_path());
  // For example, link out/a/b aimed at out/inside holds ../inside, and link out/good aimed there
  // holds inside.
  const std::string content = c.relative ? fs::relative(Host(c.to), link.parent_path()).string() : Host(c.to);
  ASSERT_EQ(symlink(content.c_str(), link.c_str()), 0);
  // Taken before the restore, so any write through the link would change this snapshot.
  const auto before = Snapshot(c.to);
  SetBuilder b;
  b.Add("C:\\good\\ok.txt", "overwritten");
  b.Add("C:\\good\\deep\\new.txt", "created");
  b.Add("C:\\a\\b\\ok.txt", "overwritten");
  b.Add("C:\\fine.txt", "fine");
  WriteSet(b);
  ASSERT_EQ(Restore(), 0);
  EXPECT_EQ(Snapshot(c.to), before);
  // fine.txt shows that the restore still writes where no link lies in the way.
  EXPECT_EQ(ReadHost("out/fine.txt"), "fine");
  for (const char* name : c.refused)
    EXPECT_TRUE(Logged("restore.log", std::string("Error (File I/O error (#5) during creation of temporary file) "
                                                  "occured during restore of ") +
                                          name))
        << name;
}

// In "case" the GOOD link still catches the entries stored below good, because existing names are
// found without regard to case.
INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(PlantCase{"folder", "good", {"C:\\good\\ok.txt", "C:\\good\\deep\\new.txt"}},
                                           PlantCase{"deeper", "a/b", {"C:\\a\\b\\ok.txt"}},
                                           PlantCase{"case", "GOOD", {"C:\\good\\ok.txt", "C:\\good\\deep\\new.txt"}},
                                           // A link that stays inside the destination is refused as well.
                                           PlantCase{"relativeInside", "good", {"C:\\good\\ok.txt", "C:\\good\\deep\\new.txt"},
                                                     "out/inside", true},
                                           PlantCase{"relativeInsideDeeper", "a/b", {"C:\\a\\b\\ok.txt"}, "out/inside", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// A link standing exactly at the target file's name is replaced by a regular file, and the file it
// pointed at keeps its bytes.
TEST_F(LinuxTreeTest, ALinkInPlaceOfTheTargetIsReplacedNotWrittenThrough) {
  WriteHost("elsewhere/t.txt", "precious");
  fs::create_directories(Host("out"));
  ASSERT_EQ(symlink(Host("elsewhere/t.txt").c_str(), Host("out/t.txt").c_str()), 0);
  SetBuilder b;
  b.Add("C:\\t.txt", "restored");
  WriteSet(b);
  ASSERT_EQ(Restore(), 0);
  EXPECT_EQ(ReadHost("elsewhere/t.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(Host("out/t.txt")));
  EXPECT_EQ(ReadHost("out/t.txt"), "restored");
}

// In place: a link in one's own tree is followed; one that someone else placed in a folder
// anyone may write is not.
TEST_F(LinuxTreeTest, InPlaceRestoreFollowsOwnLinksButNotPlantedOnes) {
  if (geteuid() != 0) GTEST_SKIP() << "planting a link of another user needs root";
  WriteHost("elsewhere/ok.txt", "precious");
  ASSERT_EQ(symlink(Host("elsewhere").c_str(), Host("mine").c_str()), 0);
  fs::create_directories(Host("shared"));
  // World-writable with the sticky bit set (01777).
  ASSERT_EQ(chmod(Host("shared").c_str(), 01777), 0);
  ASSERT_EQ(symlink(Host("elsewhere").c_str(), Host("shared/planted").c_str()), 0);
  // Owned by another user, so the link counts as planted in the shared folder rather than being
  // the run's own.
  ASSERT_EQ(lchown(Host("shared/planted").c_str(), kNobody, kNobody), 0);
  SetBuilder b;
  b.Add("T:\\shared\\planted\\ok.txt", "planted");
  b.Add("T:\\mine\\new.txt", "through my own link");
  WriteSet(b);
  // In place, the planted entry is refused, while mine/new.txt goes through the user's own link
  // into elsewhere.
  ASSERT_EQ(Restore(""), 0);
  EXPECT_EQ(ReadHost("elsewhere/ok.txt"), "precious");
  EXPECT_TRUE(Logged("restore.log", "Error (File I/O error (#5) during creation of temporary file) occured during "
                                    "restore of T:\\shared\\planted\\ok.txt"));
  EXPECT_EQ(ReadHost("elsewhere/new.txt"), "through my own link");
}

// ---- Restoring over an existing file

struct OverCase {
  const char* what;
  // Permission bits given to the existing file before the restore.
  mode_t mode;
  gid_t group;     // 0: left as created
  int32_t attr;    // stored attributes
  // Permission bits the file must have after the restore.
  mode_t expected;
};

class RestoreOverTest : public LinuxTreeTest, public ::testing::WithParamInterface<OverCase> {};

TEST_P(RestoreOverTest, KeepsPermissionsOwnerAndAttributes) {
  const OverCase& c = GetParam();
  if (c.group != 0 && geteuid() != 0) GTEST_SKIP() << "handing a file to another group needs root";
  WriteHost("d/f", "old content");
  ASSERT_EQ(chmod(Host("d/f").c_str(), c.mode), 0);
  if (c.group) {
    ASSERT_EQ(chown(Host("d/f").c_str(), 0, c.group), 0);
  }
  // A user attribute on the old file must survive, even though the new content is first written to
  // a separate partial file.
  ASSERT_EQ(setxattr(Host("d/f").c_str(), "user.origin", "kept", 4, 0), 0);
  SetBuilder b;
  // c.attr is the entry's stored attribute word. 0x21 adds the read-only bit 0x01 to 0x20.
  b.Add("T:\\d\\f", "new content", 45000.5, c.attr);
  WriteSet(b);

  // While the new content is written it is its owner's alone.
  mode_t partialMode = 0777;
  // On a write to a path containing \.~ (the partial file's name), the hook records that file's
  // permission bits. Returning 0 injects no fault.
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    struct stat st {};
    if (op == FileOp::Write && path.find("\\.~") != std::string::npos && stat(HostPathOf(path).c_str(), &st) == 0)
      partialMode = st.st_mode & 0777;
    return 0;
  });
  ASSERT_EQ(Restore(""), 0);
  // Cleared so later file work in the test is not watched.
  SetFileFaultHook(nullptr);
  EXPECT_EQ(partialMode, 0600u);

  EXPECT_EQ(ReadHost("d/f"), "new content");
  EXPECT_EQ(Mode("d/f"), c.expected);
  EXPECT_EQ(Xattr("d/f", "user.origin"), "kept");
  struct stat st {};
  ASSERT_EQ(stat(Host("d/f").c_str(), &st), 0);
  if (c.group) {
    EXPECT_EQ(st.st_gid, c.group);
  }
}

// A read-only entry over 0664 clears every write bit (0444). A writable entry over 0440 adds only
// the owner's write bit (0640). 0464 already lacks the owner's write bit, so the read-only entry
// leaves it as it is, group write included.
INSTANTIATE_TEST_SUITE_P(
    Modes, RestoreOverTest,
    ::testing::Values(OverCase{"private", 0600, 0, 0x20, 0600}, OverCase{"script", 0750, kNobody, 0x20, 0750},
                      OverCase{"group_writable_read_only", 0464, 0, 0x21, 0464},
                      OverCase{"becomes_read_only", 0664, 0, 0x21, 0444},
                      OverCase{"becomes_writable", 0440, 0, 0x20, 0640}),
    [](const auto& info) { return std::string(info.param.what); });

// f and g share one inode, so writing f's content in place would change g as well.
TEST_F(LinuxTreeTest, HardLinkedTargetIsReplacedByNameAndARejectedOneKeepsItsContent) {
  WriteHost("d/f", "old");
  ASSERT_EQ(link(Host("d/f").c_str(), Host("d/g").c_str()), 0);
  SetBuilder b;
  b.Add("T:\\d\\f", "new");
  SetFile& damaged = b.Add("T:\\d\\g", "damaged");
  // A given CRC of 1234 that does not match "damaged" makes g's extraction rejected.
  damaged.crcGiven = true;
  damaged.crc = 1234;
  WriteSet(b);
  ASSERT_EQ(Restore(""), 0);
  EXPECT_EQ(ReadHost("d/f"), "new");
  // g keeping "old" shows both that f was replaced by name and that the rejected entry left the
  // shared inode untouched.
  EXPECT_EQ(ReadHost("d/g"), "old") << "a rejected extraction leaves the old content";
}

// A file that the user could not open for writing stays, also in a folder the user may write.
TEST_F(LinuxTreeTest, AFileTheUserCannotWriteIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  WriteHost("pub/owned.txt", "root's");
  ASSERT_EQ(chmod(Host("pub/owned.txt").c_str(), 0644), 0);
  // Anyone may create and rename files in pub. Only owned.txt itself is root's, with mode 0644.
  ASSERT_EQ(chmod(Host("pub").c_str(), 0777), 0);
  // Lets the unprivileged child reach pub below the scratch root.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  SetBuilder b;
  b.Add("T:\\pub\\owned.txt", "someone else's");
  WriteSet(b);
  // The restore runs in a child that drops to nobody. The group is dropped before the user, since
  // once the uid is nobody, setresgid would be refused.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 2 marks a failed drop of privileges, which the parent's check of 0 rejects.
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(2);
    TKestrum k;
    PointAtSet(k);
    k.IncludeNames.Add("*");
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\pub\\restore.log";
    // Exit 0 means ExecuteRestore returned 0 even though one file was refused.
    _exit(k.ExecuteRestore() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadHost("pub/owned.txt"), "root's");
  EXPECT_TRUE(Logged("pub/restore.log", "Error (File I/O error (#5) during creation of temporary file) occured "
                                        "during restore of T:\\pub\\owned.txt"));
  // pub must hold exactly owned.txt and restore.log.
  EXPECT_EQ(std::distance(fs::directory_iterator(Host("pub")), {}), 2) << "no partial file stays behind";
}

// ---- Archive bits and permissions

TEST_F(LinuxTreeTest, ClearingArchiveBitsLeavesPermissionsAlone) {
  WriteHost("src/group.txt", "g");
  ASSERT_EQ(chmod(Host("src/group.txt").c_str(), 0464), 0);
  WriteHost("src/plain.txt", "p");
  ASSERT_EQ(chmod(Host("src/plain.txt").c_str(), 0640), 0);
  ASSERT_EQ(Backup({"T:\\src\\*.*"}), 0);
  // The backup cleared the archive bit, while the mode bits, including group write on a file
  // without owner write, stay as they were set.
  EXPECT_EQ(GetFileAttributes("T:\\src\\group.txt") & FILE_ATTRIBUTE_ARCHIVE, 0u);
  EXPECT_EQ(Mode("src/group.txt"), 0464u);
  EXPECT_EQ(Mode("src/plain.txt"), 0640u);
}

// ---- Hidden by the name's dot

// A dotfile saved by a full backup reads as hidden by its name alone: renamed to a name without
// the dot, it is an ordinary file that an incremental without hidden files saves.
TEST_F(LinuxTreeTest, ADotfileRenamedAfterItsBackupIsNoLongerHidden) {
  WriteHost("src/.notes", "notes");
  ASSERT_EQ(Backup({"T:\\src\\*.*"}), 0);
  ASSERT_EQ(stored, std::vector<std::string>{"T:\\src\\.notes"});
  // Right after the backup, hidden is the only attribute reported, and it comes from the leading
  // dot.
  ASSERT_EQ(GetFileAttributes("T:\\src\\.notes"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  // No DOSATTRIB attribute was written, so hidden rests on the name alone.
  EXPECT_EQ(Xattr("src/.notes", "user.DOSATTRIB"), "<none>");
  ASSERT_EQ(rename(Host("src/.notes").c_str(), Host("src/notes.txt").c_str()), 0);
  std::ofstream(Host("src/notes.txt"), std::ios::app) << " and more";  // archive again, whatever the rename did
  TKestrum k;
  k.BackupDestination = "T:\\set";
  k.ArchiveBaseName = "NEXT.BAK";
  k.BackupMode = BM_Incremental;
  // Hidden files are excluded, so only a file no longer hidden can be saved.
  k.BackupHiddenSysFiles = false;
  k.IncludeNames.Add("T:\\src\\*.*");
  ASSERT_EQ(k.ExecuteBackup(), 0);
  // Exactly one entry: the renamed file.
  ASSERT_EQ(k.Catalog.size(), 1u);
  EXPECT_EQ(k.Catalog[0]->FullName, "T:\\src\\notes.txt");
}

struct HiddenRestoreCase {
  const char* what;
  const char* name;    // below d\ .
  bool existing;       // a file stands at the name: the entry is written beside it and renamed
  const char* stored;  // user.DOSATTRIB afterwards
  const char* renamed; // renamed to this afterwards
  // Whether GetFileAttributes reports hidden after the rename.
  bool hiddenAfter;
};

class HiddenRestoreTest : public LinuxTreeTest, public ::testing::WithParamInterface<HiddenRestoreCase> {};

// A restore stores the hidden bit of an entry only where the file's name does not give it,
// whether the file is new or written beside an existing one under a partial (dot) name.
TEST_P(HiddenRestoreTest, StoresOnlyWhatTheNameDoesNotSay) {
  const HiddenRestoreCase& c = GetParam();
  const std::string rel = std::string("d/") + c.name;
  SetBuilder b;
  // Every case stores the entry as hidden and archive.
  b.Add("T:\\d\\" + std::string(c.name), "restored", 45000.5, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  WriteSet(b);
  // Written after the set, so the restore meets an existing file and writes beside it.
  if (c.existing) WriteHost(rel, "old");
  ASSERT_EQ(Restore(""), 0);
  ASSERT_EQ(ReadHost(rel), "restored");
  // A dotfile is hidden by its name, so nothing is stored. secret.txt gets 0x2, the hidden bit, in
  // user.DOSATTRIB.
  EXPECT_EQ(Xattr(rel, "user.DOSATTRIB"), c.stored);
  ASSERT_EQ(rename(Host(rel).c_str(), Host(std::string("d/") + c.renamed).c_str()), 0);
  // The rename shows where hidden comes from: a dotfile renamed to notes.txt loses it, while a
  // stored bit travels with the file.
  EXPECT_EQ((GetFileAttributes("T:\\d\\" + std::string(c.renamed)) & FILE_ATTRIBUTE_HIDDEN) != 0, c.hiddenAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HiddenRestoreTest,
    ::testing::Values(HiddenRestoreCase{"new_dotfile", ".notes", false, "<none>", "notes.txt", false},
                      HiddenRestoreCase{"dotfile_over_existing", ".notes", true, "<none>", "notes.txt", false},
                      HiddenRestoreCase{"new_hidden_file", "secret.txt", false, "0x2", "other.txt", true},
                      HiddenRestoreCase{"hidden_file_over_existing", "secret.txt", true, "0x2", "other.txt", true}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- The verify's scratch file

// Where a temporary variable points: nowhere, a folder of the mapped drive, a folder that no
// drive holds, or below a plain file (no folder can be made there).
enum class TempAt { Unset, Mapped, Outside, Blocked };

struct TempCase {
  const char* what;
  // Where TMPDIR, TMP and TEMP each point. Point sets or clears each one.
  TempAt tmpdir, tmp, temp;
  bool systemRefused;    // the system's folder cannot hold it either
  const char* scratchAt; // "root/..." or "outside/...": the folder the scratch lands in; nullptr: none
  bool linkPlanted;      // another user's link waits at the scratch name
};

// Fixture that points the temporary-folder variables at chosen places. It saves four environment
// variables and puts them back or unsets them afterwards.
class ScratchTest : public LinuxTreeTest, public ::testing::WithParamInterface<TempCase> {
 protected:
  void SetUp() override {
    LinuxTreeTest::SetUp();
    for (const char* name : {"TMPDIR", "TEMP", "HOME", "XDG_DATA_HOME"})
      if (const char* v = getenv(name)) saved[name] = v;
  }
  void TearDown() override {
    for (const char* name : {"TMPDIR", "TEMP", "HOME", "XDG_DATA_HOME"}) {
      if (saved.count(name)) setenv(name, saved[name].c_str(), 1);
      else unsetenv(name);
    }
    LinuxTreeTest::TearDown();
  }
  // Mapped gives a folder below the drive's root. Outside gives one beside it that has no drive
  // path. Blocked gives a path below the plain file outside/plain, where no folder can exist. The
  // variable's own name ends the path, for example outside/TMP.
  void Point(const char* name, TempAt at, const std::string& outside) {
    switch (at) {
      case TempAt::Unset: unsetenv(name); break;
      case TempAt::Mapped: setenv(name, Host(std::string("mapped-") + name).c_str(), 1); break;
      case TempAt::Outside: setenv(name, (outside + "/" + name).c_str(), 1); break;
      case TempAt::Blocked: setenv(name, (outside + "/plain/" + name).c_str(), 1); break;
    }
  }
  std::map<std::string, std::string> saved;
};

TEST_P(ScratchTest, LandsInTheHostsTemporaryFolderWhateverTheMap) {
  const TempCase& c = GetParam();
  if (c.linkPlanted && geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  WriteHost("src/a.txt", std::string(300 * 1024, 'a'));  // too large to compare from memory
  ASSERT_EQ(Backup({"T:\\src\\*.*"}), 0);
  // Only T: is mapped; whatever lies outside it has no drive path.
  const std::string outside = root + "-outside";
  fs::create_directories(outside);
  // outside/plain is a file. It is the base for the Blocked paths and for HOME.
  SetBuilder::WriteHostFile(outside + "/plain", "a file, no folder");
  // Only drive T is mapped, to the scratch root.
  SetDriveMap("T=" + root);
  ASSERT_TRUE(SetCurrentDirectory("T:\\"));
  Point("TMPDIR", c.tmpdir, outside);
  Point("TMP", c.tmp, outside);
  Point("TEMP", c.temp, outside);
  // The Windows folder lies outside too, below a plain file: it has no drive path.
  setenv("HOME", (outside + "/plain").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  SetWindowsDirectory("");
  // With systemRefused, asking for the attributes of the system temporary folder P_tmpdir is
  // denied, so it cannot serve as a last resort.
  if (c.systemRefused)
    SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
      return op == FileOp::GetAttributes && path == P_tmpdir ? ERROR_ACCESS_DENIED : 0;
    });
  // Maps a scratchAt value to a host path. "system" becomes P_tmpdir, and root/X becomes Host(X).
  // outside/X becomes a path below outside. substr(5) and substr(8) strip "root/" and "outside/".
  auto at = [&](const std::string& where) -> std::string {
    if (where == "system") return P_tmpdir;
    return where.rfind("root/", 0) == 0 ? Host(where.substr(5)) : outside + "/" + where.substr(8);
  };
  auto ReadHostAbsolute = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // Another user's link to outside/victim waits at the scratch file's name in the folder the run
  // should pick.
  if (c.linkPlanted) {
    fs::create_directories(at(c.scratchAt));
    SetBuilder::WriteHostFile(outside + "/victim", "keep");
    const std::string link = at(c.scratchAt) + "/tmpcompare.tmp";
    ASSERT_EQ(symlink((outside + "/victim").c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  }

  // Where the run's scratch file lies, while it is open.
  std::vector<std::string> scratchFolders;
  // Unnamed files already open before the verify, so the callback can pick out the ones the run
  // opens.
  const std::vector<UnnamedOpenFile> openBefore = UnnamedOpenFiles();
  int result = Verify([&](TKestrum& k) {
    k.OnStatistic = [&](const TBackupStatistic&, bool&) {
      // Each unnamed file opened since openBefore is recorded by its folder.
      for (const UnnamedOpenFile& f : UnnamedOpenFilesBut(openBefore)) scratchFolders.push_back(f.folder);
    };
  });
  SetFileFaultHook(nullptr);
  // canonical resolves links, so the folder compares equal with the one the open file reports.
  const std::string expectedFolder =
      c.scratchAt && fs::is_directory(at(c.scratchAt)) ? fs::canonical(at(c.scratchAt)).string() : "";
  // Link and victim are read here, before outside is removed below.
  bool linkKept = c.linkPlanted && fs::is_symlink(at(c.scratchAt) + "/tmpcompare.tmp");
  std::string victim = c.linkPlanted ? ReadHostAbsolute(outside + "/victim") : "";
  fs::remove_all(outside);
  EXPECT_FALSE(HostExists("temp")) << "no folder made at the drive's root";
  EXPECT_FALSE(HostExists("tmpcompare.tmp"));
  if (c.scratchAt) {
    EXPECT_EQ(result, 0);
    // Exactly one scratch folder was seen, and it is the expected one.
    EXPECT_EQ(scratchFolders, std::vector<std::string>{expectedFolder});
    if (c.linkPlanted) {
      EXPECT_EQ(victim, "keep") << "the planted link was followed";
      EXPECT_TRUE(linkKept) << "another user's link is not the run's to remove";
    }
  } else {
    // When no folder can hold the scratch, the run must return 98, and the log must name the file
    // being verified.
    EXPECT_EQ(result, 98);
    EXPECT_TRUE(Logged("verify.log", "Error (File I/O error (#3) during creation of temporary file) occured during "
                                     "verifcation of T:\\src\\a.txt"));
  }
}

// TMPDIR is taken before TMP, and TMP before TEMP, even when the earlier one lies outside the map.
// A blocked folder gives way to the next. With none set, the system folder P_tmpdir is used.
INSTANTIATE_TEST_SUITE_P(
    Temp, ScratchTest,
    ::testing::Values(
        TempCase{"tmp_mapped", TempAt::Unset, TempAt::Mapped, TempAt::Outside, false, "root/mapped-TMP", false},
        TempCase{"tmp_outside_the_map", TempAt::Unset, TempAt::Outside, TempAt::Mapped, false, "outside/TMP", false},
        TempCase{"tmpdir_first", TempAt::Outside, TempAt::Mapped, TempAt::Unset, false, "outside/TMPDIR", false},
        TempCase{"blocked_tmp_gives_way_to_temp", TempAt::Blocked, TempAt::Blocked, TempAt::Outside, false,
                 "outside/TEMP", false},
        TempCase{"none_set_gives_the_systems", TempAt::Unset, TempAt::Unset, TempAt::Unset, false, "system", false},
        TempCase{"none_can_hold_it", TempAt::Blocked, TempAt::Blocked, TempAt::Blocked, true, nullptr, false},
        TempCase{"link_planted_outside_the_map", TempAt::Unset, TempAt::Outside, TempAt::Unset, false, "outside/TMP",
                 true}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
