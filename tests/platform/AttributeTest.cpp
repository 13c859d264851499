#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "TempDrive.h"
#include "platform/sysutils.h"

using AttributeTest = TempDrive;

namespace {
bool XattrsWork(const std::string& path) {
  return setxattr(path.c_str(), "user.vintrel-probe", "1", 1, 0) == 0 &&
         removexattr(path.c_str(), "user.vintrel-probe") == 0;
}
}  // namespace

TEST_F(AttributeTest, ArchiveReturnsAfterAPlainHostWrite) {
  WriteHost("doc.txt", "first");
  if (!XattrsWork(Host("doc.txt"))) GTEST_SKIP() << "no user extended attributes on " << root;
  EXPECT_EQ(GetFileAttributes("T:\\doc.txt"), FILE_ATTRIBUTE_ARCHIVE);  // never backed up
  ASSERT_TRUE(SetFileAttributes("T:\\doc.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributes("T:\\doc.txt"), FILE_ATTRIBUTE_NORMAL);
  // An ordinary Linux program appends with plain write().
  int fd = open(Host("doc.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, " more", 5), 5);
  close(fd);
  EXPECT_EQ(GetFileAttributes("T:\\doc.txt"), FILE_ATTRIBUTE_ARCHIVE);

  // A rewrite of the same size shows by its modification time.
  ASSERT_TRUE(SetFileAttributes("T:\\doc.txt", FILE_ATTRIBUTE_NORMAL));
  fd = open(Host("doc.txt").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "FIRST", 5), 5);
  timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  futimens(fd, later);
  close(fd);
  EXPECT_EQ(GetFileAttributes("T:\\doc.txt") & FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE);

  // A write through the layer sets it even when size and time stay as they were.
  ASSERT_TRUE(SetFileAttributes("T:\\doc.txt", FILE_ATTRIBUTE_NORMAL));
  HANDLE h = CreateFile("T:\\doc.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "f", 1, n));
  FILETIME same;
  same.Value = (2000000000ull + 11644473600ull) * 10000000ull;
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &same));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributes("T:\\doc.txt") & FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(AttributeTest, SettingTheDateKeepsAClearedArchiveBit) {
  WriteHost("r.txt", "restored");
  if (!XattrsWork(Host("r.txt"))) GTEST_SKIP() << "no user extended attributes";
  ASSERT_TRUE(SetFileAttributes("T:\\r.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(FileSetDate("T:\\r.txt", DateTimeToFileDate(EncodeDate(2003, 5, 6))));
  EXPECT_EQ(GetFileAttributes("T:\\r.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(FileAge("T:\\r.txt"), DateTimeToFileDate(EncodeDate(2003, 5, 6)));
}

// A file made through a handle starts without a stamp, so setting its date has none to keep,
// unless the archive bit was cleared meanwhile by its path.
TEST_F(AttributeTest, ANewFilesDateKeepsABitClearedWhileItWasOpen) {
  WriteHost("probe.txt", "x");
  if (!XattrsWork(Host("probe.txt"))) GTEST_SKIP() << "no user extended attributes";
  FILETIME when;
  when.Value = (1700000000ull + 11644473600ull) * 10000000ull;
  for (bool clearedMeanwhile : {false, true}) {
    HANDLE h = CreateFile("T:\\new.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    ASSERT_TRUE(WriteFile(h, "new", 3, n));
    if (clearedMeanwhile) {
      ASSERT_TRUE(SetFileAttributes("T:\\new.txt", FILE_ATTRIBUTE_NORMAL));
    }
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(GetFileAttributes("T:\\new.txt"), clearedMeanwhile ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_ARCHIVE)
        << clearedMeanwhile;
    ASSERT_TRUE(DeleteFile("T:\\new.txt"));
  }
}

TEST_F(AttributeTest, AttributeWordsRoundTrip) {
  WriteHost("a.txt", "a");
  if (!XattrsWork(Host("a.txt"))) GTEST_SKIP() << "no user extended attributes";
  const DWORD R = FILE_ATTRIBUTE_READONLY, H = FILE_ATTRIBUTE_HIDDEN, S = FILE_ATTRIBUTE_SYSTEM,
              A = FILE_ATTRIBUTE_ARCHIVE;
  const DWORD words[] = {R, H, S, A, R | H, H | S | A, R | H | S | A, 0};
  for (DWORD w : words) {
    ASSERT_TRUE(SetFileAttributes("T:\\a.txt", w)) << w;
    EXPECT_EQ(GetFileAttributes("T:\\a.txt"), w ? w : FILE_ATTRIBUTE_NORMAL) << w;
    EXPECT_EQ(FileGetAttr("T:\\a.txt"), static_cast<int>(w ? w : FILE_ATTRIBUTE_NORMAL));
  }
  EXPECT_EQ(FileSetAttr("T:\\a.txt", faHidden | faSysFile), 0);
  char buf[32] = {};
  ssize_t n = getxattr(Host("a.txt").c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(buf, "0x6");  // the text form Samba and Wine read
  struct stat st {};
  stat(Host("a.txt").c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_EQ(FileSetAttr("T:\\missing.txt", 0), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FileGetAttr("T:\\missing.txt"), -1);
}

TEST_F(AttributeTest, ValuesWrittenBySambaOrWineAreRead) {
  WriteHost("s.txt", "s");
  if (!XattrsWork(Host("s.txt"))) GTEST_SKIP() << "no user extended attributes";
  // Samba's newer form: the hexadecimal text, a zero byte, then binary data.
  const char samba[] = "0x22\0\x03\x00\x00\x00";
  ASSERT_EQ(setxattr(Host("s.txt").c_str(), "user.DOSATTRIB", samba, sizeof samba - 1, 0), 0);
  EXPECT_EQ(GetFileAttributes("T:\\s.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_EQ(setxattr(Host("s.txt").c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
  EXPECT_EQ(GetFileAttributes("T:\\s.txt"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_EQ(setxattr(Host("s.txt").c_str(), "user.DOSATTRIB", "junk", 4, 0), 0);
  EXPECT_EQ(GetFileAttributes("T:\\s.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(AttributeTest, DotNamesFoldersAndReadOnlyBit) {
  WriteHost(".profile", "p");
  MkdirHost("dir");
  MkdirHost(".cache");
  EXPECT_EQ(GetFileAttributes("T:\\.profile"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributes("T:\\dir"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributes("T:\\.cache"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributes("T:\\"), FILE_ATTRIBUTE_DIRECTORY);
  chmod(Host("dir").c_str(), 0555);
  EXPECT_EQ(GetFileAttributes("T:\\dir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  WriteHost("w.txt", "w");
  ASSERT_TRUE(SetFileAttributes("T:\\w.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  struct stat st {};
  stat(Host("w.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // read-only takes every write bit away
  EXPECT_EQ(GetFileAttributes("T:\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributes("T:\\missing\\deeper"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(AttributeTest, FoldersDeleteAndTimes) {
  EXPECT_TRUE(CreateDirectory("T:\\New"));
  EXPECT_FALSE(CreateDirectory("T:\\new"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(ForceDirectories("T:\\New\\a\\b\\c"));
  EXPECT_TRUE(DirectoryExists("T:\\NEW\\A\\B\\C"));
  EXPECT_TRUE(ForceDirectories("T:\\New\\a\\b\\c\\"));
  EXPECT_THROW(ForceDirectories(""), EInOutError);
  WriteHost("New/a/file.txt", "f");
  EXPECT_FALSE(ForceDirectories("T:\\New\\a\\file.txt\\x"));
  EXPECT_FALSE(RemoveDirectory("T:\\New\\a"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectory("T:\\New\\a\\file.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(DeleteFile("T:\\New\\a"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(RemoveDirectory("T:\\new\\A\\b\\C"));
  EXPECT_FALSE(DirectoryExists("T:\\New\\a\\b\\c"));
  EXPECT_FALSE(DeleteFile("T:\\New\\nothing.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FileAge("T:\\New\\nothing.txt"), -1);
  EXPECT_EQ(FileAge("T:\\New"), -1);

  int32_t when = DateTimeToFileDate(EncodeDate(2010, 7, 4) + EncodeTime(12, 30, 10, 0));
  ASSERT_TRUE(FileSetDate("T:\\New\\a\\file.txt", when));
  EXPECT_EQ(FileAge("T:\\New\\a\\file.txt"), when);
  HANDLE h = CreateFile("T:\\New\\a\\file.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(FileGetDate(h), when);
  FILETIME write, local;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
  ASSERT_TRUE(FileTimeToLocalFileTime(write, local));
  WORD d, t;
  ASSERT_TRUE(FileTimeToDosDateTime(local, d, t));
  EXPECT_EQ(static_cast<int32_t>((static_cast<uint32_t>(d) << 16) | t), when);
  EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &write));  // needs write access
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  // Times before 1980 have no DOS form.
  timespec old[2] = {{0, UTIME_OMIT}, {100000000, 0}};
  utimensat(AT_FDCWD, Host("New/a/file.txt").c_str(), old, 0);
  EXPECT_EQ(FileAge("T:\\New\\a\\file.txt"), -1);
}

// An ordinary user may change the attributes of a read-only file of their own, although the
// kernel wants write permission for the extended attribute: the layer lifts it for the moment.
TEST_F(AttributeTest, OwnerChangesAttributesOfReadOnlyFileWithoutRootRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  WriteHost("probe", "p");
  if (!XattrsWork(Host("probe"))) GTEST_SKIP() << "no user extended attributes";
  MkdirHost("user");
  ASSERT_EQ(chown(Host("user").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    HANDLE h = CreateFile("T:\\user\\mine.txt", GENERIC_WRITE, 0, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE) _exit(11);
    CloseHandle(h);
    if (!SetFileAttributes("T:\\user\\mine.txt", FILE_ATTRIBUTE_READONLY)) _exit(12);
    if (!SetFileAttributes("T:\\user\\mine.txt",
                           FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE))
      _exit(13);
    if (GetFileAttributes("T:\\user\\mine.txt") !=
        (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE))
      _exit(14);
    if (!SetFileAttributes("T:\\user\\mine.txt", FILE_ATTRIBUTE_READONLY)) _exit(15);
    if (GetFileAttributes("T:\\user\\mine.txt") != FILE_ATTRIBUTE_READONLY) _exit(16);
    struct stat st {};
    if (stat(Host("user/mine.txt").c_str(), &st) != 0 || (st.st_mode & 0222)) _exit(17);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(AttributeTest, RecreatingAnEmptyFileSetsArchive) {
  WriteHost("empty.log", "");
  if (!XattrsWork(Host("empty.log"))) GTEST_SKIP() << "no user extended attributes";
  ASSERT_TRUE(SetFileAttributes("T:\\empty.log", FILE_ATTRIBUTE_NORMAL));
  HANDLE h = CreateFile("T:\\empty.log", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributes("T:\\empty.log"), FILE_ATTRIBUTE_ARCHIVE);
}

namespace {
// A file's whole state as the attribute layer leaves it: mode and every extended attribute.
std::string HostState(const std::string& host) {
  struct stat st {};
  if (lstat(host.c_str(), &st) != 0) return "missing";
  std::string state = "mode " + std::to_string(st.st_mode & 07777);
  char names[1024];
  ssize_t n = listxattr(host.c_str(), names, sizeof names);
  for (ssize_t i = 0; i > -1 && i < n; i += static_cast<ssize_t>(strlen(names + i)) + 1) {
    char value[256];
    ssize_t v = getxattr(host.c_str(), names + i, value, sizeof value);
    // The archive stamp names the file's inode, which differs between the twins.
    std::string shown = std::string(names + i) == "user.vintrel.archive-cleared"
                            ? "stamp"
                            : std::string(value, v > 0 ? static_cast<size_t>(v) : 0);
    state += std::string(" ") + (names + i) + "=" + shown;
  }
  return state;
}
}  // namespace

// The one-lookup reset leaves every kind of file as the read followed by the write does.
TEST_F(AttributeTest, ClearingTheArchiveBitInOneLookupEqualsReadingThenWriting) {
  WriteHost("probe", "p");
  if (!XattrsWork(Host("probe"))) GTEST_SKIP() << "no user extended attributes";
  struct Case {
    const char* name;
    DWORD set;  // attributes given first through the layer; 0: none, the file is new
    bool plainWriteAfter;
  };
  const Case cases[] = {
      {"plain.txt", 0, false},
      {".dotted", 0, false},
      {"hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, false},
      {"system.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, false},
      {"readonly.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, false},
      {"cleared.txt", FILE_ATTRIBUTE_NORMAL, false},
      {"changed.txt", FILE_ATTRIBUTE_HIDDEN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twins of one name in two folders: one goes through the read and the write, one through
    // the single call.
    const std::string a = std::string("a/") + c.name, b = std::string("b/") + c.name;
    for (const std::string& twin : {a, b}) {
      mkdir(Host(twin.substr(0, 1)).c_str(), 0755);
      WriteHost(twin, "content");
      if (c.set) {
        ASSERT_TRUE(SetFileAttributes("T:\\" + twin, c.set));
      }
      if (c.plainWriteAfter) {
        int fd = open(Host(twin).c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "+", 1), 1);
        close(fd);
      }
    }
    const std::string winA = "T:\\a\\" + std::string(c.name), winB = "T:\\b\\" + std::string(c.name);
    const int before = FileGetAttr(winA);
    if (before != -1 && (before & faArchive)) FileSetAttr(winA, before & ~faArchive);
    EXPECT_EQ(ClearArchiveAttribute(winB), before);
    EXPECT_EQ(HostState(Host(b)), HostState(Host(a)));
    EXPECT_EQ(FileGetAttr(winB), FileGetAttr(winA));
    EXPECT_EQ(FileGetAttr(winB) & faArchive, 0);
  }
  EXPECT_EQ(ClearArchiveAttribute("T:\\gone.txt"), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A folder chain is made from the deepest level that is a folder already: each path gets the
// answer, the folders and the last error that making it level by level from the root gives.
TEST_F(AttributeTest, ForceDirectoriesAnswersAsTheWalkFromTheRootDoes) {
  MkdirHost("New");
  MkdirHost("New/a");
  MkdirHost("elsewhere");
  WriteHost("New/a/file.txt", "f");
  ASSERT_EQ(symlink(Host("nowhere").c_str(), Host("New/dangle").c_str()), 0);
  ASSERT_EQ(symlink(Host("elsewhere").c_str(), Host("New/tofolder").c_str()), 0);
  constexpr DWORD kUntouched = 12345;
  struct {
    const char* path;
    bool made;
    DWORD lastError;      // kUntouched: the call set none
    const char* folder;   // a host folder there afterwards, or ""
  } cases[] = {
      {"T:\\NEW\\A", true, kUntouched, ""},                        // all there, in another case
      {"T:\\new\\A\\x\\Y", true, ERROR_FILE_NOT_FOUND, "New/a/x/Y"},  // the last two made
      {"T:\\New\\a\\file.txt\\x", false, ERROR_ALREADY_EXISTS, ""},   // a file on the way
      {"T:\\New\\a\\FILE.TXT", false, ERROR_ALREADY_EXISTS, ""},      // a file at the end
      {"T:\\New\\dangle\\x", false, ERROR_ALREADY_EXISTS, ""},        // a link to nothing on the way
      {"T:\\New\\tofolder\\z", true, ERROR_FILE_NOT_FOUND, "elsewhere/z"},
      {"T:\\Top\\b", true, ERROR_FILE_NOT_FOUND, "Top/b"},            // only the root there
      {"Q:\\a\\b", false, ERROR_PATH_NOT_FOUND, ""},                  // no such drive
  };
  for (const auto& c : cases) {
    SetLastError(kUntouched);
    EXPECT_EQ(ForceDirectories(c.path), c.made) << c.path;
    EXPECT_EQ(GetLastError(), c.lastError) << c.path;
    if (*c.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(Host(c.folder))) << c.path;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Host("NEW"))) << "an existing folder is not made again in another case";
  EXPECT_FALSE(std::filesystem::exists(Host("nowhere")));
  EXPECT_TRUE(std::filesystem::is_symlink(Host("New/dangle")));

  // A hook that fails the look at a folder above the missing levels fails the chain there, as
  // the walk from the root meets it first.
  struct {
    const char* failed;
    const char* path;
  } hooked[] = {
      {"T:\\New", "T:\\New\\a\\x\\Y"},  // above the deepest folder
      {"T:\\New\\a", "T:\\New\\a\\q"},   // the folder that holds the one missing level
  };
  for (const auto& h : hooked) {
    SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
      return op == FileOp::GetAttributes && path == h.failed ? ERROR_DISK_FULL : 0;
    });
    EXPECT_FALSE(ForceDirectories(h.path)) << h.path;
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << h.path;
  }
  SetFileFaultHook(nullptr);
  EXPECT_FALSE(std::filesystem::exists(Host("New/a/q")));
}

// What another program does to a file whose archive bit the layer cleared: a change that keeps
// size and modification time (a same-size rewrite with its time put back, as cp -p,
// rsync -t --inplace or touch -d do) sets the bit again as any other; reading does not.
struct LaterChange {
  const char* name;
  void (*change)(const std::string& host);
  bool archive;
};

void PrintTo(const LaterChange& c, std::ostream* os) { *os << c.name; }

class LaterChangeTest : public TempDrive, public ::testing::WithParamInterface<LaterChange> {};

TEST_P(LaterChangeTest, AChangeThatKeepsSizeAndTimeSetsArchiveAgain) {
  WriteHost("f.txt", "original bytes");
  if (!XattrsWork(Host("f.txt"))) GTEST_SKIP() << "no user extended attributes on " << root;
  // The change must come after the mark's limit, so the mark gets the program's own window, in
  // which a stall of the thread between the clock reading and the write refuses the mark (the
  // file stays archive): on a busy machine, clear again until a mark holds.
  SetArchiveMarkWindowForTests(std::nullopt);
  bool held = false;
  for (int attempt = 0; attempt < 1000 && !held; ++attempt) {
    ASSERT_GE(ClearArchiveAttribute("T:\\f.txt"), 0);
    held = (GetFileAttributes("T:\\f.txt") & FILE_ATTRIBUTE_ARCHIVE) == 0;
  }
  ASSERT_TRUE(held);
  // The mark's own moment (a millisecond or so after its write, its limit for the change time)
  // is over before the other program comes: what changes within it can go unseen.
  char mark[128] = {};
  ASSERT_GT(getxattr(Host("f.txt").c_str(), "user.vintrel.archive-cleared", mark, sizeof mark - 1), 0);
  const char* limitText = std::strchr(mark, ':');  // fingerprint:limit, in hexadecimal
  const long long limit = limitText ? static_cast<long long>(std::strtoull(limitText + 1, nullptr, 16)) : 0;
  for (timespec t {}; clock_gettime(CLOCK_REALTIME_COARSE, &t) == 0 && t.tv_sec * 1000000000ll + t.tv_nsec <= limit;) {
  }
  GetParam().change(Host("f.txt"));
  EXPECT_EQ((GetFileAttributes("T:\\f.txt") & FILE_ATTRIBUTE_ARCHIVE) != 0, GetParam().archive);
}

void ReadIt(const std::string& host) {
  char buf[64];
  int fd = open(host.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_GT(read(fd, buf, sizeof buf), 0);
  close(fd);
}

void RewriteWithTimePutBack(const std::string& host) {
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  int fd = open(host.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "ORIGINAL BYTES", 14), 14);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
  struct stat now {};
  ASSERT_EQ(stat(host.c_str(), &now), 0);
  ASSERT_EQ(now.st_size, st.st_size);
  ASSERT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  ASSERT_EQ(now.st_mtim.tv_sec, st.st_mtim.tv_sec);
}

void TouchToItsOwnTime(const std::string& host) {
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, LaterChangeTest,
                         ::testing::Values(LaterChange{"Read", ReadIt, false},
                                           LaterChange{"SameSizeRewriteTimePutBack", RewriteWithTimePutBack, true},
                                           LaterChange{"TouchedToItsOwnTime", TouchToItsOwnTime, true}),
                         [](const ::testing::TestParamInfo<LaterChange>& i) { return std::string(i.param.name); });


// A mark whose write's change time falls outside its window around the clock reading (the
// thread was held up past the window, or the change time comes from a clock far behind) is
// not kept: the file reads as archive, carries no mark, and the backup's clearing says so.
struct RefusedWindow {
  const char* name;
  ArchiveMarkWindow window;
};

class RefusedMarkTest : public TempDrive, public ::testing::WithParamInterface<RefusedWindow> {};

TEST_P(RefusedMarkTest, LeavesTheFileArchiveAndNoMark) {
  constexpr int64_t kSecond = 1'000'000'000;
  WriteHost("f.txt", "bytes");
  if (!XattrsWork(Host("f.txt"))) GTEST_SKIP() << "no user extended attributes on " << root;
  SetArchiveMarkWindowForTests(GetParam().window);
  TFileStamp read;
  ASSERT_TRUE(GetFileStampByName("T:\\f.txt", read));
  EXPECT_FALSE(ClearArchiveAttributeAsRead("T:\\f.txt", read));
  EXPECT_EQ(ClearArchiveAttribute("T:\\f.txt"), static_cast<int>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_TRUE(SetFileAttributes("T:\\f.txt", FILE_ATTRIBUTE_HIDDEN));  // the rest of the call holds
  EXPECT_EQ(GetFileAttributes("T:\\f.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  char mark[128];
  EXPECT_LT(getxattr(Host("f.txt").c_str(), "user.vintrel.archive-cleared", mark, sizeof mark), 0);
  // With a window that the write meets, the same file takes the mark.
  SetArchiveMarkWindowForTests(ArchiveMarkWindow{600 * kSecond, 600 * kSecond});
  ASSERT_TRUE(GetFileStampByName("T:\\f.txt", read));
  EXPECT_TRUE(ClearArchiveAttributeAsRead("T:\\f.txt", read));
  EXPECT_EQ(GetFileAttributes("T:\\f.txt"), FILE_ATTRIBUTE_HIDDEN);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RefusedMarkTest,
    ::testing::Values(RefusedWindow{"write_a_second_late", {20'000'000, -1'000'000'000}},
                      RefusedWindow{"change_time_from_a_clock_behind", {-1'000'000'000, 1'000'000}}),
    [](const ::testing::TestParamInfo<RefusedWindow>& i) { return std::string(i.param.name); });

// A hidden bit that the name's leading dot gives is never stored in user.DOSATTRIB: neither when
// a backup clears the archive bit nor when a restore sets the attributes, so a dotfile renamed
// to a name without the dot no longer reads as hidden. A bit the name does not give is kept.
struct HiddenName {
  const char* what;
  const char* name;     // below T:\ .
  const char* before;   // user.DOSATTRIB before, or nullptr: none
  enum { BackupMark, Restore, RestoreBeside } how;
  DWORD restored;       // the attributes a restore sets
  const char* stored;   // user.DOSATTRIB after, or nullptr: none
  const char* renamed;  // the name it is renamed to afterwards
  DWORD hiddenAfter;    // FILE_ATTRIBUTE_HIDDEN where it still reads as hidden under that name
};

void PrintTo(const HiddenName& c, std::ostream* os) { *os << c.what; }

class HiddenNameTest : public TempDrive, public ::testing::WithParamInterface<HiddenName> {};

TEST_P(HiddenNameTest, IsStoredOnlyWhereTheNameDoesNotGiveIt) {
  const HiddenName& c = GetParam();
  const DWORD H = FILE_ATTRIBUTE_HIDDEN;
  WriteHost(c.name, "saved once");
  if (!XattrsWork(Host(c.name))) GTEST_SKIP() << "no user extended attributes on " << root;
  if (c.before) {
    ASSERT_EQ(setxattr(Host(c.name).c_str(), "user.DOSATTRIB", c.before, strlen(c.before), 0), 0);
  }
  const std::string win = std::string("T:\\") + c.name;
  switch (c.how) {
    case HiddenName::BackupMark: {
      TFileStamp read;
      ASSERT_TRUE(GetFileStampByName(win, read));
      ASSERT_TRUE(ClearArchiveAttributeAsRead(win, read));
      break;
    }
    case HiddenName::Restore:
      ASSERT_TRUE(SetFileAttributes(win, c.restored));
      break;
    case HiddenName::RestoreBeside: {
      // Written under a partial's name (itself a dot name), then renamed into place.
      ASSERT_EQ(rename(Host(c.name).c_str(), Host(".~0000002A").c_str()), 0);
      ASSERT_TRUE(SetFileAttributesAs("T:\\.~0000002A", c.restored, win));
      ASSERT_EQ(rename(Host(".~0000002A").c_str(), Host(c.name).c_str()), 0);
      break;
    }
  }
  char buf[64] = {};
  const ssize_t n = getxattr(Host(c.name).c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  EXPECT_EQ(n < 0 ? std::string("none") : std::string(buf), c.stored ? c.stored : "none");
  EXPECT_EQ(GetFileAttributes(win) & H, H) << "under its own name";
  ASSERT_EQ(rename(Host(c.name).c_str(), Host(c.renamed).c_str()), 0);
  EXPECT_EQ(GetFileAttributes(std::string("T:\\") + c.renamed) & H, c.hiddenAfter) << c.renamed;
}

constexpr DWORD kH = FILE_ATTRIBUTE_HIDDEN, kS = FILE_ATTRIBUTE_SYSTEM, kR = FILE_ATTRIBUTE_READONLY;

INSTANTIATE_TEST_SUITE_P(
    Names, HiddenNameTest,
    ::testing::Values(
        HiddenName{"backup_dotfile", ".notes", nullptr, HiddenName::BackupMark, 0, nullptr, "notes.txt", 0},
        HiddenName{"backup_dotfile_stored_before", ".notes", "0x2", HiddenName::BackupMark, 0, nullptr, "notes.txt",
                   0},
        HiddenName{"backup_dotfile_system", ".sys", "0x6", HiddenName::BackupMark, 0, "0x4", "sys", 0},
        HiddenName{"backup_hidden_plain_name", "secret.txt", "0x2", HiddenName::BackupMark, 0, "0x2", "other.txt",
                   kH},
        HiddenName{"restore_dotfile", ".notes", nullptr, HiddenName::Restore, kH | kR, nullptr, "notes.txt", 0},
        HiddenName{"restore_dotfile_stored_before", ".notes", "0x2", HiddenName::Restore, kH, nullptr, "notes.txt",
                   0},
        HiddenName{"restore_dotfile_system", ".sys", nullptr, HiddenName::Restore, kH | kS, "0x4", "sys", 0},
        HiddenName{"restore_hidden_plain_name", "secret.txt", nullptr, HiddenName::Restore, kH, "0x2", "other.txt",
                   kH},
        HiddenName{"restore_beside_dotfile", ".notes", nullptr, HiddenName::RestoreBeside, kH, nullptr, "notes.txt",
                   0},
        HiddenName{"restore_beside_hidden_plain_name", "secret.txt", nullptr, HiddenName::RestoreBeside, kH, "0x2",
                   "other.txt", kH}),
    [](const ::testing::TestParamInfo<HiddenName>& i) { return std::string(i.param.what); });
