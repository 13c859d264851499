// One opening and read of an existing file without a handle, as the backup's scan makes them on
// threads of its own: it must open exactly where CreateFile would, honour the same share modes
// (against openings in this process and in others), leave no mark behind, and tell the stamp
// the opening saw.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "HeldElsewhere.h"
#include "TempDrive.h"

namespace {

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kProbe = FILE_FLAG_READ_AFTER_WRITE_PROBE;

struct Once {
  bool ok = false;
  std::string bytes;
  TFileStamp stamp;
};
Once ReadOnce(const std::string& path, DWORD access, DWORD share, DWORD flags, DWORD room = 4096) {
  Once once;
  std::string buffer(room, '\0');
  DWORD got = 12345;
  once.ok = ReadExistingFileOnce(path, access, share, flags, reinterpret_cast<uint8_t*>(buffer.data()), room, got,
                                 once.stamp);
  if (once.ok) once.bytes = buffer.substr(0, got);
  return once;
}

// Whether CreateFile itself opens it so.
bool Opens(const std::string& path, DWORD access, DWORD share, DWORD flags) {
  HANDLE h = CreateFile(path, access, share, OPEN_EXISTING, flags);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

using ReadOnceTest = TempDrive;

struct ShareCase {
  DWORD access1, share1;          // the opening already there
  DWORD access2, share2, flags2;  // the opening once
  bool reads;
};

// Refused where the opening there denies what this one asks (write for the backup's probe), and
// where this one would deny what the one there holds; as CreateFile answers in each case.
TEST_F(ReadOnceTest, ShareModesAnswerAsCreateFile) {
  WriteHost("s.txt", "shared");
  const ShareCase cases[] = {
      {R, SRW, RW, SRW, kProbe, true},   // the backup's opening beside a reader
      {R, SR, RW, SRW, kProbe, false},   // the probe asks for write, which the reader denies
      {R, 0, R, SRW, 0, false},
      {R, SR, R, SRW, 0, true},
      {W, SRW, R, SR, 0, false},   // this one would deny the write held there
      {W, SRW, R, SRW, 0, true},
      {RW, SRW, RW, SR, kProbe, false},
      {RW, SRW, RW, SRW, kProbe, true},
      {R, SRW, R, SW, 0, false},   // this one would deny the read held there
      {0, 0, RW, SRW, kProbe, true},  // no access: no part in sharing
  };
  for (const ShareCase& c : cases) {
    THandle first(CreateFile("T:\\s.txt", c.access1, c.share1, OPEN_EXISTING));
    ASSERT_TRUE(first.Valid());
    const Once once = ReadOnce("T:\\s.txt", c.access2, c.share2, c.flags2);
    EXPECT_EQ(once.ok, c.reads) << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    EXPECT_EQ(once.ok, Opens("T:\\s.txt", c.access2, c.share2, c.flags2))
        << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (once.ok) {
      EXPECT_EQ(once.bytes, "shared");
    }
  }
  // What it held went with it: an opening that shares nothing is granted.
  EXPECT_TRUE(ReadOnce("T:\\s.txt", RW, 0, kProbe).ok);
  THandle alone(CreateFile("T:\\s.txt", RW, 0, OPEN_EXISTING));
  EXPECT_TRUE(alone.Valid());
}

// The same against an opening another process holds.
TEST_F(ReadOnceTest, ShareModesHoldBetweenProcesses) {
  WriteHost("x.txt", "other process");
  const ShareCase cases[] = {
      {R, SR, RW, SRW, kProbe, false},
      {R, SRW, RW, SRW, kProbe, true},
      {W, SRW, R, SR, 0, false},
  };
  for (const ShareCase& c : cases) {
    THeldElsewhere held("T:\\x.txt", c.access1, c.share1);
    ASSERT_TRUE(held.Opened());
    EXPECT_EQ(ReadOnce("T:\\x.txt", c.access2, c.share2, c.flags2).ok, c.reads)
        << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
  }
}

// Read and write asked of a read-only file: refused, as Windows refuses it whoever asks; reading
// alone is granted. The probe without read access is no opening CreateFile makes either.
TEST_F(ReadOnceTest, ReadOnlyFilesRefuseWriteAccess) {
  WriteHost("ro.txt", "read only");
  ASSERT_TRUE(SetFileAttributes("T:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(ReadOnce("T:\\ro.txt", RW, SRW, kProbe).ok);
  EXPECT_FALSE(ReadOnce("T:\\ro.txt", RW, SRW, 0).ok);
  const Once reading = ReadOnce("T:\\ro.txt", R, SRW, 0);
  EXPECT_TRUE(reading.ok);
  EXPECT_EQ(reading.bytes, "read only");
  WriteHost("rw.txt", "writable");
  EXPECT_FALSE(ReadOnce("T:\\rw.txt", W, SRW, kProbe).ok);
  EXPECT_FALSE(ReadOnce("T:\\rw.txt", W, SRW, 0).ok);  // nothing to read with
}

// A capacity-limited drive counts its usage on every write opening: the full route decides.
TEST_F(ReadOnceTest, ACapacityLimitedDriveIsLeftToTheFullRoute) {
  Map("", ":1000000");
  WriteHost("c.txt", "capacity");
  EXPECT_FALSE(ReadOnce("T:\\c.txt", RW, SRW, kProbe).ok);
  EXPECT_FALSE(ReadOnce("T:\\c.txt", R, SRW, 0).ok);
  EXPECT_TRUE(Opens("T:\\c.txt", RW, SRW, kProbe));
  Map("");
  EXPECT_TRUE(ReadOnce("T:\\c.txt", RW, SRW, kProbe).ok);
}

// Names the direct route does not take, whatever CreateFile would make of them.
TEST_F(ReadOnceTest, OnlyExactNamesOfRegularFilesAreRead) {
  MkdirHost("Dir");
  WriteHost("Dir/file.txt", "file");
  ASSERT_EQ(symlink(Host("Dir/file.txt").c_str(), Host("Dir/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Host("Dir").c_str(), Host("DirLink").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("Dir/fifo").c_str(), 0644), 0);
  EXPECT_TRUE(ReadOnce("T:\\Dir\\file.txt", RW, SRW, kProbe).ok);
  const char* refused[] = {"T:\\Dir\\FILE.TXT", "T:\\dir\\file.txt", "T:\\Dir\\link.txt", "T:\\DirLink\\file.txt",
                           "T:\\Dir",           "T:\\Dir\\fifo",     "T:\\Dir\\missing", "T:\\Nowhere\\file.txt",
                           "T:\\",              "Q:\\file.txt"};
  for (const char* path : refused) EXPECT_FALSE(ReadOnce(path, RW, SRW, kProbe).ok) << path;
  // A job confined to a folder of the drive looks at each name through that folder.
  {
    TFileJobScope confined("T:\\Dir");
    EXPECT_FALSE(ReadOnce("T:\\Dir\\file.txt", RW, SRW, kProbe).ok);
  }
  {
    TFileJobScope free;
    EXPECT_TRUE(ReadOnce("T:\\Dir\\file.txt", RW, SRW, kProbe).ok);
  }
}

// The stamp is the one GetFileStampAsOpened gives for a CreateFile opening of the same file; the
// read is one read of at most room bytes; the fault hook is not asked.
TEST_F(ReadOnceTest, ReadsOnceAndTellsTheStampAsOpened) {
  const std::string bytes(3000, 'q');
  WriteHost("f.bin", bytes);
  WriteHost("empty", "");
  for (const char* name : {"T:\\f.bin", "T:\\empty"}) {
    THandle h(CreateFile(name, RW, SRW, OPEN_EXISTING, kProbe));
    ASSERT_TRUE(h.Valid());
    TFileStamp opened;
    ASSERT_TRUE(GetFileStampAsOpened(h.Get(), opened));
    const Once once = ReadOnce(name, RW, SRW, kProbe);
    ASSERT_TRUE(once.ok) << name;
    EXPECT_EQ(once.stamp, opened) << name;
    EXPECT_EQ(once.bytes, name == std::string("T:\\f.bin") ? bytes : "") << name;
  }
  // A file changed since: the stamp follows it.
  TFileStamp before = ReadOnce("T:\\f.bin", R, SRW, 0).stamp;
  WriteHost("f.bin", "shorter");
  TFileStamp after = ReadOnce("T:\\f.bin", R, SRW, 0).stamp;
  EXPECT_NE(before, after);
  EXPECT_EQ(after.Size, 7);
  EXPECT_EQ(ReadOnce("T:\\f.bin", R, SRW, 0, 4).bytes, "shor");
  // Faults a test injects reach this route as they reach CreateFile and ReadFile.
  for (FileOp failing : {FileOp::Open, FileOp::Read, FileOp::Write}) {
    std::vector<FileOp> asked;
    SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
      if (path == "T:\\f.bin") asked.push_back(op);
      return op == failing ? ERROR_ACCESS_DENIED : 0;
    });
    const Once once = ReadOnce("T:\\f.bin", RW, SRW, kProbe);
    SetFileFaultHook(nullptr);
    EXPECT_EQ(once.ok, failing == FileOp::Write) << static_cast<int>(failing);
    EXPECT_EQ(asked.front(), FileOp::Open);
    if (failing != FileOp::Open) {
      EXPECT_EQ(asked, (std::vector<FileOp>{FileOp::Open, FileOp::Read}));
    }
  }
}

}  // namespace
