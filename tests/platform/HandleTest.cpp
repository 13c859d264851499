#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "HeldElsewhere.h"
#include "TempDrive.h"
#include "platform/sysutils.h"

namespace {

std::string ReadAll(HANDLE h) {
  std::string r;
  char buf[7];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, n) && n > 0) r.append(buf, n);
  return r;
}

bool Write(HANDLE h, const std::string& s) {
  DWORD n;
  return WriteFile(h, s.data(), static_cast<DWORD>(s.size()), n) && n == s.size();
}

}  // namespace

using HandleTest = TempDrive;

TEST_F(HandleTest, WriteSeekReadAndSize) {
  HANDLE h = CreateFile("T:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_TRUE(Write(h, "hello world"));
  EXPECT_EQ(GetFileSize(h), 11);
  EXPECT_EQ(SetFilePointer(h, 6, FILE_BEGIN), 6);
  EXPECT_EQ(ReadAll(h), "world");
  EXPECT_EQ(SetFilePointer(h, -5, FILE_END), 6);
  EXPECT_EQ(SetFilePointer(h, -1, FILE_CURRENT), 5);
  EXPECT_EQ(SetFilePointer(h, -6, FILE_CURRENT), -1);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 5, FILE_BEGIN), 5);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h), 5);
  DWORD n = 99;
  char c;
  EXPECT_TRUE(ReadFile(h, &c, 1, n));  // at the end: success with nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadHost("data.bin"), "hello");
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFile(12345, &c, 1, n));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(HandleTest, CreationDispositions) {
  WriteHost("old.txt", "old content");
  struct {
    const char* path;
    DWORD disposition;
    bool opens;
    DWORD error;  // last error after the call
    const char* contentAfter;  // of the file after writing "new" at its start
  } cases[] = {
      {"T:\\old.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "old content"},
      {"T:\\old.txt", OPEN_EXISTING, true, ERROR_SUCCESS, "new content"},
      {"T:\\old.txt", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "new content"},
      {"T:\\old.txt", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, "new"},
      {"T:\\old.txt", TRUNCATE_EXISTING, true, ERROR_SUCCESS, "new"},
      {"T:\\none.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"T:\\none.txt", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"T:\\new1.txt", OPEN_ALWAYS, true, ERROR_SUCCESS, "new"},
      {"T:\\new2.txt", CREATE_ALWAYS, true, ERROR_SUCCESS, "new"},
      {"T:\\nodir\\x.txt", CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"T:\\", OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr},
  };
  for (const auto& c : cases) {
    WriteHost("old.txt", "old content");
    HANDLE h = CreateFile(c.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.disposition;
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.path << " " << c.disposition;
    if (h == INVALID_HANDLE_VALUE) continue;
    ASSERT_TRUE(Write(h, "new"));
    CloseHandle(h);
    EXPECT_EQ(ReadHost(std::string(c.path).substr(3)), c.contentAfter) << c.path << " " << c.disposition;
  }
  MkdirHost("folder");
  EXPECT_EQ(CreateFile("T:\\folder", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(HandleTest, AccessIsEnforcedPerHandle) {
  WriteHost("f.txt", "abc");
  HANDLE r = CreateFile("T:\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(r, INVALID_HANDLE_VALUE);
  DWORD n;
  EXPECT_FALSE(WriteFile(r, "x", 1, n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(r));
  CloseHandle(r);
  HANDLE w = CreateFile("T:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  char c;
  EXPECT_FALSE(ReadFile(w, &c, 1, n));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(w);
}

TEST_F(HandleTest, ReadOnlyFileRefusesWriteAccessEvenToRoot) {
  WriteHost("ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributes("T:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(CreateFile("T:\\ro.txt", GENERIC_WRITE, FILE_SHARE_READ, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << disposition;
  }
  EXPECT_FALSE(DeleteFile("T:\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(FileSetDate("T:\\ro.txt", DateTimeToFileDate(EncodeDate(2001, 1, 1))));
  EXPECT_EQ(ReadHost("ro.txt"), "keep");
  HANDLE h = CreateFile("T:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(h), "keep");
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributes("T:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFile("T:\\ro.txt"));
}

// Second opening against a first held with the given access and share mode.
TEST_F(HandleTest, ShareModesBetweenHandles) {
  WriteHost("s.txt", "shared");
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
  struct {
    DWORD access1, share1, access2, share2;
    bool secondOpens;
  } cases[] = {
      {R, SR, R, SR, true},     {R, SR, R, SRW, true},   {R, SR, W, SRW, false},
      {R, SRW, W, SRW, true},   {R, SRW, W, SW, false},  // the second denies the first's reading
      {W, SR, R, SR, false},    // the second would deny the first's writing
      {W, SR, R, SRW, true},
      {W, SRW, R, SRW, true},   {RW, 0, R, SRW, false},  {R, 0, R, SRW, false},
      {RW, SRW, RW, SRW, true}, {RW, SR, R, SR, false},  {0, 0, R, SRW, true},  // no access: no part in sharing
      {0, SRW, RW, 0, true},    {R, SR, RW, SR, false},
      // Openings whose marks or conflicts are not neighbours of one another.
      {W, 0, R, SRW, false},    {R, SW, W, SRW, true},   {R, SW, R, SRW, false},
      {W, SW, W, SW, true},     {W, SW, R, SRW, false},  {R, SRW, W, 0, false},
      {W, SRW, R, SR, false},   {R, SR, R, SW, false},
      // A second that shares nothing against each kind of first, and none against it.
      {W, SRW, W, 0, false},    {R, SRW, R, 0, false},   {RW, SRW, W, 0, false},
      {0, 0, W, 0, true},       {W, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    HANDLE first = CreateFile("T:\\S.TXT", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = CreateFile("T:\\s.txt", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
        << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (second == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    else CloseHandle(second);
    CloseHandle(first);
  }
}

// A handle narrowed to reading gives up its write access as a closed and reopened one would:
// openings that deny writing come in, one that denies reading still does not. A handle opened
// with the read-after-write-probe flag is such a narrowed handle from its first moment.
TEST_F(HandleTest, ReducedAccessFreesWhatItGaveUp) {
  WriteHost("r.txt", "reduced");
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
  struct {
    DWORD access2, share2;
    bool beforeOpens, afterOpens;
  } cases[] = {
      {R, SR, false, true}, {W, SRW, true, true}, {RW, SR, false, true},
      {R, SW, false, false}, {W, 0, false, false}, {R, SRW, true, true},
  };
  for (bool probed : {false, true}) {
    for (const auto& c : cases) {
      HANDLE h = CreateFile("T:\\r.txt", RW, SRW, OPEN_EXISTING, probed ? FILE_FLAG_READ_AFTER_WRITE_PROBE : 0);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      for (bool reduced : probed ? std::vector<bool>{true} : std::vector<bool>{false, true}) {
        if (reduced && !probed) {
          ASSERT_TRUE(ReduceFileAccess(h, R));
        }
        HANDLE second = CreateFile("T:\\r.txt", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, reduced ? c.afterOpens : c.beforeOpens)
            << std::hex << c.access2 << "/" << c.share2 << (reduced ? " after" : " before")
            << (probed ? " (probed)" : "");
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
      }
      char buf[16];
      DWORD n = 0;
      EXPECT_TRUE(ReadFile(h, buf, sizeof buf, n));
      EXPECT_EQ(std::string(buf, n), "reduced");
      EXPECT_FALSE(WriteFile(h, "x", 1, n));
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      EXPECT_FALSE(ReduceFileAccess(h, RW)) << "access is never widened";
      CloseHandle(h);
    }
  }
  EXPECT_EQ(ReadHost("r.txt"), "reduced");
}

// The probe is admitted only where read and write access together would be: against each kind
// of opening held before it, and on a read-only file.
TEST_F(HandleTest, ReadAfterWriteProbeIsRefusedWhereWritingWouldBe) {
  WriteHost("p.txt", "probed");
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
  struct {
    DWORD access1, share1;
    bool probeOpens;
  } cases[] = {
      {R, SRW, true}, {W, SRW, true}, {RW, SRW, true},  // others reading and writing, sharing both
      {R, SR, false},                                   // lets nobody write
      {R, SW, false},                                   // lets nobody read
      {W, SW, false}, {RW, 0, false},
  };
  for (const auto& c : cases) {
    HANDLE first = CreateFile("T:\\p.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE probe = CreateFile("T:\\P.TXT", RW, SRW, OPEN_EXISTING, FILE_FLAG_READ_AFTER_WRITE_PROBE);
    EXPECT_EQ(probe != INVALID_HANDLE_VALUE, c.probeOpens) << std::hex << c.access1 << "/" << c.share1;
    if (probe == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    else CloseHandle(probe);
    CloseHandle(first);
  }
  ASSERT_TRUE(SetFileAttributes("T:\\p.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(CreateFile("T:\\p.txt", RW, SRW, OPEN_EXISTING, FILE_FLAG_READ_AFTER_WRITE_PROBE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Read access alone is no probe.
  EXPECT_EQ(CreateFile("T:\\p.txt", R, SRW, OPEN_EXISTING, FILE_FLAG_READ_AFTER_WRITE_PROBE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Opening an existing file by names all given in their own case, as an existing one or
// "always": whatever stands there, the answer is the one the lookup name by name gives, links on
// the way and their rules included.
TEST_F(HandleTest, OpeningAnExistingFileGivesTheFullLookupsAnswer) {
  MkdirHost("dir");
  MkdirHost("dir/sub");
  WriteHost("dir/f.txt", "file");
  WriteHost("dir/ro.txt", "read-only");
  ASSERT_TRUE(SetFileAttributes("T:\\dir\\ro.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(mkfifo(Host("dir/fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink(Host("dir/f.txt").c_str(), Host("dir/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Host("dir/none").c_str(), Host("dir/dangling").c_str()), 0);
  ASSERT_EQ(symlink(Host("dir").c_str(), Host("linkdir").c_str()), 0);
  const bool root = geteuid() == 0;
  if (root) {  // a link someone else placed in a folder anyone may write
    MkdirHost("shared");
    ASSERT_EQ(chmod(Host("shared").c_str(), 01777), 0);
    ASSERT_EQ(symlink(Host("dir").c_str(), Host("shared/planted").c_str()), 0);
    ASSERT_EQ(lchown(Host("shared/planted").c_str(), 65534, 65534), 0);
  }
  constexpr DWORD R = GENERIC_READ, RW = GENERIC_READ | GENERIC_WRITE;
  struct {
    const char* path;
    DWORD access;
    bool inJob;
    const char* result;  // the content read, or the error in brackets
    const char* always = nullptr;  // opened "always" instead, when that differs: "+" for created
  } cases[] = {
      {"T:\\dir\\f.txt", R, false, "file"},
      {"T:\\dir\\f.txt", RW, true, "file"},
      {"T:\\DIR\\F.TXT", R, false, "file"},
      {"T:\\dir\\sub", R, false, "[5]"},
      {"T:\\dir\\fifo", R, false, "[5]"},
      {"T:\\dir\\fifo", RW, true, "[5]"},
      {"T:\\dir\\link.txt", R, true, "file"},
      {"T:\\dir\\dangling", R, false, "[5]"},
      {"T:\\linkdir\\f.txt", R, true, "file"},
      {"T:\\dir\\ro.txt", R, false, "read-only"},
      {"T:\\dir\\ro.txt", RW, false, "[5]"},
      {"T:\\dir\\none.txt", R, false, "[2]", "+"},
      {"T:\\nodir\\f.txt", R, false, "[3]"},
      {"T:\\dir\\f.txt\\x", R, false, "[3]"},
      {"T:\\shared\\planted\\f.txt", R, false, "[5]"},  // another user's link to a folder not theirs
      {"T:\\shared\\planted\\f.txt", R, true, "[5]"},
  };
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS}) {
    for (const auto& c : cases) {
      if (!root && std::string(c.path).find("shared") != std::string::npos) continue;
      if (c.inJob) BeginFileJob("");
      std::string got;
      HANDLE h = CreateFile(c.path, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition);
      if (h == INVALID_HANDLE_VALUE) {
        got = "[";  // appended: gcc 12 warns wrongly about "[" + a temporary at -O3
        got.append(std::to_string(GetLastError())).append("]");
      } else {
        // Opened "always", the last error tells whether the file was there.
        if (disposition == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS) got = "+";
        got += ReadAll(h);
        CloseHandle(h);
      }
      if (c.inJob) EndFileJob();
      const char* expected = disposition == OPEN_ALWAYS && c.always ? c.always : c.result;
      EXPECT_EQ(got, expected) << c.path << (c.access & GENERIC_WRITE ? " read-write" : " read")
                               << (c.inJob ? " in a job" : "") << (disposition == OPEN_ALWAYS ? " always" : "");
    }
  }
}

TEST_F(HandleTest, HeldFileCannotBeTruncatedDeletedOrMoved) {
  WriteHost("busy.txt", "content");
  HANDLE h = CreateFile("T:\\busy.txt", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFile("T:\\busy.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadHost("busy.txt"), "content");  // the refused opening emptied nothing
  EXPECT_FALSE(DeleteFile("T:\\busy.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFile("T:\\busy.txt", "T:\\moved.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(FileSetDate("T:\\busy.txt", DateTimeToFileDate(EncodeDate(2001, 1, 1))), false);
  CloseHandle(h);
  EXPECT_TRUE(MoveFile("T:\\busy.txt", "T:\\moved.txt"));
  EXPECT_TRUE(DeleteFile("T:\\MOVED.TXT"));
  EXPECT_FALSE(FileExists("T:\\moved.txt"));
}

TEST_F(HandleTest, ShareModesHoldBetweenProcesses) {
  WriteHost("x.txt", "x");
  constexpr DWORD kDelete = 0x80000000u;  // this one deletes the file instead of opening it
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
  constexpr DWORD SR = FILE_SHARE_READ, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  struct {
    DWORD childAccess, childShare, access, share;
    bool opens;
    DWORD flags = 0;
  } cases[] = {
      {RW, 0, R, SRW, false},  // the child shares nothing
      {R, SRW, W, 0, false},   // the child reads; this one would share nothing
      {R, SRW, RW, SRW, true},
      // A probe for writing that keeps reading alone: the child's denials count against both.
      {R, SR, RW, SRW, false, FILE_FLAG_READ_AFTER_WRITE_PROBE},
      {W, SRW, RW, SRW, true, FILE_FLAG_READ_AFTER_WRITE_PROBE},
      // Openings that share nothing, on a descriptor that can write or only read, each way.
      {W, 0, R, SRW, false},
      {RW, 0, W, 0, false},
      {R, 0, W, 0, false},
      {W, SRW, RW, 0, false},
      {W, 0, 0, 0, true},  // no access: no part in sharing
      {W, 0, 0, 0, false, kDelete},  // held, so it cannot be deleted
      {R, SRW, 0, 0, false, kDelete},
  };
  for (const auto& c : cases) {
    {
      THeldElsewhere held("T:\\x.txt", c.childAccess, c.childShare);
      ASSERT_TRUE(held.Opened());
      if (c.flags == kDelete) {
        EXPECT_EQ(DeleteFile("T:\\x.txt"), c.opens) << std::hex << c.childAccess << "/" << c.childShare;
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      } else {
        HANDLE h = CreateFile("T:\\x.txt", c.access, c.share, OPEN_EXISTING, c.flags);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << std::hex << c.childAccess << "/" << c.childShare << " then "
                                                      << c.access << "/" << c.share;
        if (h == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        else CloseHandle(h);
      }
    }
    HANDLE h = CreateFile("T:\\x.txt", c.access, c.share, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);  // the child's end released it
    CloseHandle(h);
  }
}

TEST_F(HandleTest, WritesPastDriveCapacityFailAsFullDisk) {
  Map("F=" + root + "/floppy:10000");
  MkdirHost("floppy");
  WriteHost("floppy/already.dat", std::string(3000, 'a'));
  HANDLE h = CreateFile("F:\\set.001", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string block(4096, 'b');
  DWORD n;
  EXPECT_TRUE(WriteFile(h, block.data(), 4096, n));
  EXPECT_EQ(n, 4096u);
  // 3000 + 4096 taken: 2904 bytes fit, the rest does not.
  EXPECT_FALSE(WriteFile(h, block.data(), 4096, n));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(n, 2904u);
  EXPECT_FALSE(WriteFile(h, block.data(), 1, n));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(n, 0u);
  // Overwriting inside the file takes no new room.
  EXPECT_EQ(SetFilePointer(h, 0, FILE_BEGIN), 0);
  EXPECT_TRUE(WriteFile(h, block.data(), 4096, n));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributes("F:\\set.001") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  struct stat st {};
  ASSERT_EQ(stat(Host("floppy/set.001").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 7000);
  // Deleting makes room again: the next volume starts on an emptied disk.
  ASSERT_TRUE(DeleteFile("F:\\already.dat"));
  ASSERT_TRUE(DeleteFile("F:\\set.001"));
  h = CreateFile("F:\\set.002", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WriteFile(h, std::string(10000, 'c').data(), 10000, n));
  EXPECT_FALSE(WriteFile(h, "x", 1, n));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(h);
}

TEST_F(HandleTest, NoFollowRefusesALinkPlacedByOthers) {
  WriteHost("target.txt", "secret");
  ASSERT_EQ(symlink(Host("target.txt").c_str(), Host("tmpcompare.tmp").c_str()), 0);
  EXPECT_EQ(CreateFile("T:\\tmpcompare.tmp", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_NO_FOLLOW),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadHost("target.txt"), "secret");
  // Without the flag a link to a file reads as that file.
  HANDLE h = CreateFile("T:\\tmpcompare.tmp", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(h), "secret");
  CloseHandle(h);
  // A link to nothing is never created through.
  ASSERT_EQ(symlink(Host("nowhere.txt").c_str(), Host("dangling").c_str()), 0);
  EXPECT_EQ(CreateFile("T:\\dangling", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  struct stat st {};
  EXPECT_NE(stat(Host("nowhere.txt").c_str(), &st), 0);
}

TEST_F(HandleTest, NewFileTakesTheGivenAttributes) {
  HANDLE h = CreateFile("T:\\made.txt", GENERIC_WRITE, 0, CREATE_NEW,
                        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Write(h, "still writable through this handle"));
  CloseHandle(h);
  DWORD a = GetFileAttributes("T:\\made.txt");
  EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CreateFile("T:\\made.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  struct stat st {};
  ASSERT_EQ(stat(Host("made.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 34);
}

// Within a job, a new file asked to take the umask's permissions gets them in a folder the job
// made below a folder with a default ACL (which the new folder inherits), and in folders without
// one; asked for nothing, it keeps what the ACL gives.
TEST_F(HandleTest, NewFileTakesTheUmasksPermissionsInFoldersMadeBelowADefaultAcl) {
  const mode_t mask = umask(022);
  umask(mask);
  if (!(mask & 0022)) GTEST_SKIP() << "with this umask a default ACL gives the same permissions";
  MkdirHost("acl");
  MkdirHost("plain");
  // version 2; owner, owning group, others: read, write and execute each
  const unsigned char acl[] = {2, 0, 0, 0, 1, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                               0x20, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  if (setxattr(Host("acl").c_str(), "system.posix_acl_default", acl, sizeof acl, 0) != 0)
    GTEST_SKIP() << "no ACLs on this file system";
  struct {
    const char* folder;
    DWORD flags;
    mode_t mode;
  } cases[] = {
      {"acl\\a\\b", FILE_FLAG_UMASK_MODE, 0666 & ~mask},
      {"acl\\a\\c", 0, 0666},
      {"plain\\a\\b", FILE_FLAG_UMASK_MODE, 0666 & ~mask},
  };
  for (const char* confine : {"", "T:\\acl"}) {
    for (const auto& c : cases) {
      BeginFileJob(confine);
      const std::string folder = std::string("T:\\") + c.folder + (*confine ? "1" : "2");
      ASSERT_TRUE(ForceDirectories(folder));
      HANDLE h = CreateFile(folder + "\\f.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | c.flags);
      EndFileJob();
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << folder;
      CloseHandle(h);
      struct stat st {};
      ASSERT_EQ(stat(HostPathOf(folder + "\\f.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.mode) << folder << (*confine ? " confined" : "");
    }
  }
}

TEST_F(HandleTest, MoveStaysOnItsDriveAndRenamesCase) {
  Map("U=" + root + "/other");
  MkdirHost("other");
  WriteHost("name.txt", "n");
  WriteHost("taken.txt", "t");
  EXPECT_FALSE(MoveFile("T:\\name.txt", "T:\\TAKEN.TXT"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(MoveFile("T:\\name.txt", "U:\\name.txt"));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_FALSE(MoveFile("T:\\none.txt", "T:\\x.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(MoveFile("T:\\name.txt", "T:\\Name.TXT"));
  TSearchRec rec;
  ASSERT_EQ(FindFirst("T:\\name.txt", 0, rec), 0);
  EXPECT_EQ(rec.Name, "Name.TXT");
  FindClose(rec);
}

TEST_F(HandleTest, ReplacingMovePutsTheFileInPlaceOfAnother) {
  Map("U=" + root + "/u");
  MkdirHost("u");
  MkdirHost("folder");
  struct Case {
    const char* what;
    DWORD flags;
    bool readOnlyTarget, holdTarget;
    const char* to;
    bool ok;
    DWORD error;
  } cases[] = {
      {"replaces, keeping the name's spelling", MOVEFILE_REPLACE_EXISTING, false, false, "T:\\OLD.TXT", true, 0},
      {"without the flag", 0, false, false, "T:\\old.txt", false, ERROR_ALREADY_EXISTS},
      {"read-only target", MOVEFILE_REPLACE_EXISTING, true, false, "T:\\old.txt", false, ERROR_ACCESS_DENIED},
      {"open target", MOVEFILE_REPLACE_EXISTING, false, true, "T:\\old.txt", false, ERROR_SHARING_VIOLATION},
      {"folder target", MOVEFILE_REPLACE_EXISTING, false, false, "T:\\folder", false, ERROR_ACCESS_DENIED},
      {"other drive", MOVEFILE_REPLACE_EXISTING, false, false, "U:\\old.txt", false, ERROR_NOT_SAME_DEVICE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHost("new.txt", "new");
    WriteHost("old.txt", "old");
    chmod(Host("old.txt").c_str(), c.readOnlyTarget ? 0444 : 0644);
    HANDLE held = c.holdTarget ? CreateFile("T:\\old.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)
                               : INVALID_HANDLE_VALUE;
    SetLastError(0);
    EXPECT_EQ(MoveFileEx("T:\\new.txt", c.to, c.flags), c.ok);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (c.ok) {
      EXPECT_EQ(ReadHost("old.txt"), "new");
      EXPECT_FALSE(FileExists("T:\\new.txt"));
      TSearchRec rec;
      ASSERT_EQ(FindFirst("T:\\*.txt", 0, rec), 0);
      EXPECT_EQ(rec.Name, "old.txt");
      EXPECT_NE(FindNext(rec), 0);  // one file only: no second spelling beside it
      FindClose(rec);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(ReadHost("new.txt"), "new");
      EXPECT_EQ(ReadHost("old.txt"), "old");
    }
    chmod(Host("old.txt").c_str(), 0644);
  }
  // A missing target is a plain move; the fault hook is asked with the source path.
  EXPECT_TRUE(MoveFileEx("T:\\new.txt", "T:\\fresh.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadHost("fresh.txt"), "new");
  std::string asked;
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    if (op == FileOp::Delete) asked = path;
    return op == FileOp::Delete ? ERROR_WRITE_PROTECT : 0;
  });
  EXPECT_FALSE(MoveFileEx("T:\\fresh.txt", "T:\\old.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
  EXPECT_EQ(asked, "T:\\fresh.txt");
  EXPECT_EQ(ReadHost("old.txt"), "old");
}

TEST_F(HandleTest, ReplacingMoveReplacesALinkNotItsTarget) {
  WriteHost("new.txt", "new");
  WriteHost("elsewhere.txt", "kept");
  ASSERT_EQ(symlink(Host("elsewhere.txt").c_str(), Host("link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Host("nowhere.txt").c_str(), Host("dangling.txt").c_str()), 0);
  ASSERT_TRUE(MoveFileEx("T:\\new.txt", "T:\\link.txt", MOVEFILE_REPLACE_EXISTING));
  WriteHost("new.txt", "new");
  ASSERT_TRUE(MoveFileEx("T:\\new.txt", "T:\\dangling.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadHost("elsewhere.txt"), "kept");
  EXPECT_FALSE(FileExists("T:\\nowhere.txt"));
  struct stat st {};
  for (const char* name : {"link.txt", "dangling.txt"}) {
    ASSERT_EQ(lstat(Host(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(ReadHost(name), "new");
  }
}

TEST_F(HandleTest, ReplacingMoveFreesTheReplacedFilesRoom) {
  Map("F=" + root + "/floppy:10000");
  MkdirHost("floppy");
  WriteHost("floppy/old.dat", std::string(6000, 'o'));
  HANDLE h = CreateFile("F:\\new.dat", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, std::string(3000, 'n').data(), 3000, n));
  CloseHandle(h);
  ASSERT_TRUE(MoveFileEx("F:\\new.dat", "F:\\old.dat", MOVEFILE_REPLACE_EXISTING));
  // 3000 bytes are left on the drive: 7000 more fit, and not one byte beyond.
  h = CreateFile("F:\\more.dat", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WriteFile(h, std::string(7000, 'm').data(), 7000, n));
  EXPECT_FALSE(WriteFile(h, "x", 1, n));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(h);
}

namespace {

class OwnedHandleTest : public TempDrive {};

TEST_F(OwnedHandleTest, HandleIsClosedWhenItsHolderGoesAndCanBeGivenUp) {
  WriteHost("held.txt", "x");
  {
    THandle h(CreateFile("T:\\held.txt", GENERIC_READ, 0, OPEN_EXISTING));
    ASSERT_TRUE(h.Valid());
    EXPECT_EQ(CreateFile("T:\\held.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);  // held without sharing
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  THandle again(CreateFile("T:\\held.txt", GENERIC_READ, 0, OPEN_EXISTING));
  ASSERT_TRUE(again.Valid()) << "the first handle was not closed";
  HANDLE raw = again.Release();
  EXPECT_FALSE(again.Valid());
  EXPECT_TRUE(again.Close());  // nothing held
  EXPECT_TRUE(CloseHandle(raw));
}

TEST_F(OwnedHandleTest, NoFollowDeleteRemovesTheNameNeverWhatALinkPointsTo) {
  WriteHost("target.txt", "keep me");
  ASSERT_EQ(symlink(Host("target.txt").c_str(), Host("scratch.tmp").c_str()), 0);
  EXPECT_TRUE(DeleteFileNoFollow("T:\\scratch.tmp"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host("scratch.tmp"))));
  EXPECT_EQ(ReadHost("target.txt"), "keep me");

  WriteHost("ro.tmp", "old");
  ASSERT_TRUE(SetFileAttributes("T:\\ro.tmp", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteFileNoFollow("T:\\ro.tmp"));
  EXPECT_FALSE(std::filesystem::exists(Host("ro.tmp")));

  EXPECT_FALSE(DeleteFileNoFollow("T:\\missing.tmp"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace

// The stamp an opening saw is that of the file it opened, by either route to it, and stays
// as it was: a later change shows against it.
TEST_F(HandleTest, StampAsOpenedIsTheOpenedFilesAndShowsALaterChange) {
  WriteHost("s.txt", "stamped");
  ASSERT_EQ(symlink(Host("s.txt").c_str(), Host("l.txt").c_str()), 0);
  for (const char* path : {"T:\\s.txt", "T:\\S.TXT", "T:\\l.txt"}) {
    SCOPED_TRACE(path);
    WriteHost("s.txt", "stamped");
    HANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    TFileStamp opened, now;
    ASSERT_TRUE(GetFileStampAsOpened(h, opened));
    ASSERT_TRUE(GetFileStamp(h, now));
    EXPECT_TRUE(opened == now);
    std::ofstream(Host("s.txt"), std::ios::app) << " and grown";
    ASSERT_TRUE(GetFileStamp(h, now));
    EXPECT_FALSE(opened == now);
    TFileStamp again;
    ASSERT_TRUE(GetFileStampAsOpened(h, again));
    EXPECT_TRUE(again == opened);
    CloseHandle(h);
  }
}

// A pipe put in a file's place between the look at the name and the opening is never taken for
// the file: every opening that succeeds reads the file's own bytes, and none waits for a writer.
// A second thread swaps the file and a pipe without pause while the name is opened again and
// again, by each route an existing file's opening takes.
TEST_F(HandleTest, APipeSwappedInJustBeforeTheOpeningIsNeverReadAsTheFile) {
  MkdirHost("swap");
  WriteHost("swap/f.txt", "content");
  ASSERT_EQ(mkfifo(Host("swap/pipe").c_str(), 0666), 0);
  const std::string file = Host("swap/f.txt"), pipe = Host("swap/pipe");
  constexpr DWORD R = GENERIC_READ, RW = GENERIC_READ | GENERIC_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // The content an opening reads, or "" where it was refused.
  auto readHandle = [](HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes = ReadAll(h);
    CloseHandle(h);
    return bytes.empty() ? std::string("<read nothing>") : bytes;
  };
  struct Route {
    const char* what;
    std::function<std::string()> open;
  } routes[] = {
      {"names in their own case", [&] { return readHandle(CreateFile("T:\\swap\\f.txt", R, SRW, OPEN_EXISTING)); }},
      {"names looked up without case", [&] { return readHandle(CreateFile("T:\\SWAP\\F.TXT", R, SRW, OPEN_EXISTING)); }},
      {"for reading and writing", [&] { return readHandle(CreateFile("T:\\swap\\f.txt", RW, SRW, OPEN_EXISTING)); }},
      // Below a folder handle the opening walks no names again, so only its own check is left.
      {"below a job's confining folder",
       [&] {
         TFileJobScope job("T:\\swap");
         return readHandle(CreateFile("T:\\swap\\f.txt", R, SRW, OPEN_EXISTING));
       }},
      {"below a folder a backup reads",
       [&] {
         ReadBelow("T:\\swap");
         TReadBelowScope below;
         return readHandle(CreateFile("T:\\swap\\F.TXT", R, SRW, OPEN_EXISTING));
       }},
      {"one reading without a handle",
       [&] {
         uint8_t buffer[64];
         DWORD got = 0;
         TFileStamp stamp;
         if (!ReadExistingFileOnce("T:\\swap\\f.txt", R, SRW, 0, buffer, sizeof buffer, got, stamp)) return std::string();
         return got == 0 ? std::string("<read nothing>") : std::string(reinterpret_cast<char*>(buffer), got);
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.what);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load(std::memory_order_relaxed))
        syscall(SYS_renameat2, AT_FDCWD, file.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
    });
    int opened = 0, wrong = 0;
    std::string seen;
    for (int i = 0; i < 20000; ++i) {
      const std::string got = route.open();
      if (got.empty()) continue;
      ++opened;
      if (got != "content") {
        ++wrong;
        seen = got;
      }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(wrong, 0) << "e.g. " << seen;
    EXPECT_GT(opened, 0);
  }
}
