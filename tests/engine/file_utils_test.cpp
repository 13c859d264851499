/*
 * Exercises the engine's file utilities on the scratch T: drive: fixed-width size text, the
 * archive's CRC register over whole files, content copies, wildcard deletes, text helpers, DOS
 * file dates and line counts. Expected values come from small worked inputs, from a bitwise CRC
 * reference and from zlib. SetFileFaultHook makes chosen file operations fail with a given code,
 * so each error path can be reached. Several tests reopen a file without sharing afterwards, which
 * succeeds only if the utility closed every handle it took.
 */
#include <zlib.h>

#include <random>
#include <sys/stat.h>
#include <utime.h>

#include "engine/FileUtils.h"
#include "file_utils_support.h"

namespace {

struct SizeCase {
  int64_t count;
  const char* text;
};

// Lets gtest name a failing case by its byte count.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.count; }

// Not a ScratchDrive test: it pins the decimal separator to '.' on its own and restores the user's
// settings in TearDown.
class FormatSizeTest : public ::testing::TestWithParam<SizeCase> {
 protected:
  void SetUp() override {
    saved_ = FormatSettings;
    FormatSettings.DecimalSeparator = '.';
  }
  void TearDown() override { FormatSettings = saved_; }
  TFormatSettings saved_;
};

TEST_P(FormatSizeTest, GivesTheFixedWidthText) {
  EXPECT_EQ(FormatSize(GetParam().count), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, FormatSizeTest,
    ::testing::Values(SizeCase{0, "     0"}, SizeCase{2047, "  2047"}, SizeCase{2048, "   2.0k"},
                      SizeCase{2304, "   2.3k"}, SizeCase{2816, "   2.8k"},
                      SizeCase{10240, "  10.0k"}, SizeCase{1536000, "1500.0k"},
                      SizeCase{2097151, "2048.0k"}, SizeCase{2097152, "   2.0M"},
                      SizeCase{2147483647, "2048.0M"}, SizeCase{2147483648, "2048.0M"},
                      SizeCase{4296035872, "4097.0M"}, SizeCase{8910274560, "8497.5M"},
                      SizeCase{-1, "    -1"},
                      SizeCase{-5000000, "-5000000"}));

// 3145728 is exactly 3 MiB, so the M branch must also use the separator.
TEST_F(ScratchDrive, FormatSizeUsesTheUsersDecimalSeparator) {
  FormatSettings.DecimalSeparator = ',';
  EXPECT_EQ(FormatSize(2304), "   2,3k");
  EXPECT_EQ(FormatSize(3145728), "   3,0M");
}

// The register as the archive stores it, computed bit by bit (no table, no zlib).
uint32_t BitwiseRegister(const std::string& bytes) {
  // Starts from all ones, uses the reflected CRC-32 polynomial and skips the final inversion. This
  // is why an empty file gives 0xFFFFFFFF.
  uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    reg ^= c;
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ ((reg & 1) ? 0xEDB88320u : 0u);
  }
  return reg;
}

// A seeded mt19937 makes each size's bytes reproducible from run to run.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// 0xCADBBE3D is the complement of the standard CRC-32 of "abc". A missing file or folder yields
// the same all-ones value as an empty file, so the result alone cannot tell them apart.
TEST_F(ScratchDrive, FileCRC32KeepsTheRegisterUninverted) {
  Put("abc.txt", "abc");
  Put("empty.txt", "");
  EXPECT_EQ(FileCRC32(Win("abc.txt")), 0xCADBBE3Du);
  EXPECT_EQ(FileCRC32(Win("empty.txt")), 0xFFFFFFFFu);
  EXPECT_EQ(FileCRC32(Win("missing.txt")), 0xFFFFFFFFu);
  EXPECT_EQ(FileCRC32(Win("nofolder\\missing.txt")), 0xFFFFFFFFu);
}

// Sizes just past 1024 and 65536, and an odd 200001, make the last piece of a read partial.
TEST_F(ScratchDrive, FileCRC32CoversEveryPieceOfLongerFiles) {
  for (size_t size : {size_t{1025}, size_t{65536}, size_t{65537}, size_t{200001}}) {
    std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    Put("data.bin", bytes);
    EXPECT_EQ(FileCRC32(Win("data.bin")), BitwiseRegister(bytes)) << size;
  }
}

// zlib inverts the register at the end, so over the same 24 MiB its result is the bitwise
// complement of FileCRC32's.
TEST_F(ScratchDrive, FileCRC32OfALargeFileIsTheComplementOfZlibs) {
  std::string bytes = RandomBytes(24u << 20, 7);
  Put("big.bin", bytes);
  uLong z = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  EXPECT_EQ(FileCRC32(Win("big.bin")), ~static_cast<uint32_t>(z));
}

// Another handle holds the file for reading and writing with both shares granted; FileCRC32 must
// still open and read it.
TEST_F(ScratchDrive, FileCRC32ReadsAFileOthersHoldOpenForWriting) {
  Put("busy.txt", "abc");
  HANDLE h = CreateFile(Win("busy.txt"), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileCRC32(Win("busy.txt")), 0xCADBBE3Du);
  CloseHandle(h);
}

// Opening succeeds and only the read fails, with code 5. The result stays the untouched register,
// with no exception.
TEST_F(ScratchDrive, FileCRC32OfAnUnreadableFileReportsNothing) {
  Put("abc.txt", "abc");
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Read ? 5 : 0; });
  EXPECT_EQ(FileCRC32(Win("abc.txt")), 0xFFFFFFFFu);
}

// The target starts 5000 bytes longer than the source, so a copy that did not truncate would leave
// a tail. Sizes straddle 32768.
TEST_F(ScratchDrive, CopyFileContentsCopiesExactlyAndEmptiesTheTarget) {
  for (size_t size : {size_t{0}, size_t{32768}, size_t{32769}, size_t{100000}}) {
    std::string bytes = RandomBytes(size, 3);
    Put("src.bin", bytes);
    Put("dst.bin", std::string(size + 5000, 'x'));
    ASSERT_TRUE(CopyFileContents(Win("src.bin"), Win("dst.bin"))) << size;
    EXPECT_EQ(Get("dst.bin"), bytes) << size;
    EXPECT_EQ(Get("src.bin"), bytes) << size;
  }
}

TEST_F(ScratchDrive, CopyFileContentsWithoutASourceCreatesNoTarget) {
  EXPECT_FALSE(CopyFileContents(Win("missing.bin"), Win("dst.bin")));
  EXPECT_FALSE(HostExists("dst.bin"));
}

// A source with the read-only attribute counts as a failure, and no target is created.
TEST_F(ScratchDrive, CopyFileContentsRefusesAReadOnlySource) {
  Put("src.bin", "data");
  ASSERT_TRUE(SetFileAttributes(Win("src.bin"), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CopyFileContents(Win("src.bin"), Win("dst.bin")));
  EXPECT_FALSE(HostExists("dst.bin"));
}

// The target's folder does not exist. Opening the source with share mode 0 afterwards proves the
// failed copy released it.
TEST_F(ScratchDrive, CopyFileContentsFailsWhenTheTargetCannotBeCreated) {
  Put("src.bin", "data");
  EXPECT_FALSE(CopyFileContents(Win("src.bin"), Win("nofolder\\dst.bin")));
  // The source was closed again: it can be opened without sharing.
  HANDLE h = CreateFile(Win("src.bin"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// A write failing with 112 (disk full) returns false, while code 5 must raise EInOutError carrying
// that code. Both paths must close source and target.
TEST_F(ScratchDrive, CopyFileContentsReportsAFullDiskAndRaisesOtherWriteErrors) {
  Put("src.bin", RandomBytes(1000, 1));
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Write ? 112 : 0; });
  EXPECT_FALSE(CopyFileContents(Win("src.bin"), Win("dst.bin")));
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Write ? 5 : 0; });
  try {
    CopyFileContents(Win("src.bin"), Win("dst2.bin"));
    ADD_FAILURE() << "a write error must raise";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
  }
  SetFileFaultHook(nullptr);
  // Both files were closed on the way out.
  for (const char* name : {"src.bin", "dst.bin", "dst2.bin"}) {
    HANDLE h = CreateFile(Win(name), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    CloseHandle(h);
  }
}

TEST_F(ScratchDrive, CopyFileContentsRaisesOnAReadError) {
  Put("src.bin", "data");
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Read ? 5 : 0; });
  EXPECT_THROW(CopyFileContents(Win("src.bin"), Win("dst.bin")), EInOutError);
}

// "*.00?" must catch the read-only and the hidden-system file too, so three go. The later "*.*"
// counts only other.txt: the folder sub is neither counted nor entered. An empty pattern or a
// missing folder gives 0.
TEST_F(ScratchDrive, DeleteFilesDeletesEveryMatchingFileButNoFolder) {
  std::filesystem::create_directories(Host("set/sub"));
  Put("set/plain.001", "a");
  Put("set/locked.002", "b");
  Put("set/hidden.003", "c");
  Put("set/other.txt", "d");
  Put("set/sub/inner.004", "e");
  ASSERT_TRUE(SetFileAttributes(Win("set\\locked.002"), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributes(Win("set\\hidden.003"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  EXPECT_EQ(DeleteFiles(Win("set\\*.00?")), 3);
  EXPECT_FALSE(HostExists("set/plain.001"));
  EXPECT_FALSE(HostExists("set/locked.002"));
  EXPECT_FALSE(HostExists("set/hidden.003"));
  EXPECT_TRUE(HostExists("set/other.txt"));

  EXPECT_EQ(DeleteFiles(Win("set\\*.*")), 1);
  EXPECT_FALSE(HostExists("set/other.txt"));
  EXPECT_TRUE(HostExists("set/sub/inner.004"));
  EXPECT_EQ(DeleteFiles(""), 0);
  EXPECT_EQ(DeleteFiles(Win("nofolder\\*.*")), 0);
}

// The count covers matched entries even when every delete is refused, so 2 is returned while the
// files remain.
TEST_F(ScratchDrive, DeleteFilesCountsEntriesItCouldNotDelete) {
  std::filesystem::create_directories(Host("set"));
  Put("set/a.001", "a");
  Put("set/b.002", "b");
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Delete ? 5 : 0; });
  EXPECT_EQ(DeleteFiles(Win("set\\*.*")), 2);
  SetFileFaultHook(nullptr);
  EXPECT_TRUE(HostExists("set/a.001"));
}

struct PartCase {
  const char* text;
  int n;
  const char* left;
  const char* right;
};

// n beyond the length gives the whole text, and n of zero or less gives "".
TEST(TextParts, LeftAndRightPart) {
  const PartCase cases[] = {
      {"abc", 5, "abc", "abc"}, {"abc", 3, "abc", "abc"}, {"abc", 2, "ab", "bc"},
      {"abc", 1, "a", "c"},     {"abc", 0, "", ""},       {"abc", -2, "", ""},
      {"", 2, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LeftPart(c.text, c.n), c.left) << c.text << " " << c.n;
    EXPECT_EQ(RightPart(c.text, c.n), c.right) << c.text << " " << c.n;
  }
}

// The pad is prepended whole until the width is reached: "7" with "ab" and width 4 grows to 3,
// then 5 characters, giving "abab7". Zeros go before a minus sign ("00-5"), and a negative width
// pads nothing.
TEST(TextParts, PadNumber) {
  struct {
    int number, width;
    const char* pad;
    const char* text;
  } cases[] = {
      {1, 3, "0", "001"}, {12, 3, "0", "012"}, {999, 3, "0", "999"}, {1000, 3, "0", "1000"},
      {0, 0, "0", "0"},   {-5, 4, "0", "00-5"}, {7, 4, "ab", "abab7"}, {42, -1, "0", "42"},
  };
  for (const auto& c : cases) EXPECT_EQ(PadNumber(c.number, c.width, c.pad), c.text) << c.number;
}

// An empty path stays empty instead of becoming a lone backslash.
TEST(TextParts, AddBackslash) {
  EXPECT_EQ(AddBackslash("C:"), "C:\\");
  EXPECT_EQ(AddBackslash("C:\\"), "C:\\");
  EXPECT_EQ(AddBackslash("C:\\Data"), "C:\\Data\\");
  EXPECT_EQ(AddBackslash(""), "");
}

// Packs a DOS date into the high word (year-1980 from bit 9, month from bit 5, day) and the time
// into the low word (hour from bit 11, minute from bit 5, seconds halved). For example, 1980-01-01
// 00:00:00 gives (1<<5|1)<<16 = 0x00210000.
int32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return static_cast<int32_t>((date << 16) | time);
}

// Seconds are even because DOS time keeps only two-second steps, so each value must come back
// unchanged, from 1980 to 2099.
TEST_F(ScratchDrive, SetFileDateAndGetFileDateRoundTrip) {
  Put("f.txt", "x");
  for (int32_t when : {Dos(2020, 6, 15, 12, 34, 56), Dos(1980, 1, 1, 0, 0, 0), Dos(2099, 12, 31, 23, 59, 58),
                       Dos(2003, 7, 30, 2, 30, 0)}) {
    SetFileDate(Win("f.txt"), when);
    EXPECT_EQ(GetFileDate(Win("f.txt")), when);
  }
  // The host sees one time for modification and access alike.
  SetFileDate(Win("f.txt"), Dos(2020, 6, 15, 12, 34, 56));
  struct stat st{};
  ASSERT_EQ(stat(Host("f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, st.st_atime);
  EXPECT_EQ(FileAge(Win("f.txt")), Dos(2020, 6, 15, 12, 34, 56));
}

// Once the file is read-only, a new date is not applied; a missing name is not created by the
// attempt.
TEST_F(ScratchDrive, SetFileDateLeavesAReadOnlyFileAlone) {
  Put("ro.txt", "x");
  SetFileDate(Win("ro.txt"), Dos(2010, 1, 2, 3, 4, 6));
  ASSERT_TRUE(SetFileAttributes(Win("ro.txt"), FILE_ATTRIBUTE_READONLY));
  SetFileDate(Win("ro.txt"), Dos(2020, 6, 15, 12, 34, 56));
  EXPECT_EQ(GetFileDate(Win("ro.txt")), Dos(2010, 1, 2, 3, 4, 6));
  SetFileDate(Win("missing.txt"), Dos(2020, 6, 15, 12, 34, 56));
  EXPECT_FALSE(HostExists("missing.txt"));
}

// While any other handle is open, even one that shares reading and writing, GetFileDate gives 0,
// as it does for a missing file.
TEST_F(ScratchDrive, GetFileDateNeedsTheFileToItself) {
  Put("f.txt", "x");
  SetFileDate(Win("f.txt"), Dos(2015, 5, 5, 5, 5, 4));
  HANDLE h = CreateFile(Win("f.txt"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileDate(Win("f.txt")), 0);
  CloseHandle(h);
  EXPECT_EQ(GetFileDate(Win("f.txt")), Dos(2015, 5, 5, 5, 5, 4));
  EXPECT_EQ(GetFileDate(Win("missing.txt")), 0);
}

// 1971 lies before the DOS epoch of 1980, which is reported as -1 rather than 0.
TEST_F(ScratchDrive, GetFileDateOutsideTheDosRangeGivesMinusOne) {
  Put("old.txt", "x");
  struct utimbuf times{};
  times.actime = times.modtime = 86400 * 365;  // 1971
  ASSERT_EQ(utime(Host("old.txt").c_str(), &times), 0);
  EXPECT_EQ(GetFileDate(Win("old.txt")), -1);
}

// A bare LF ends a line just as CR LF does, and a last line without an ending still counts. So
// "\r\n" is one line and "a\r\nb" is two.
TEST_F(ScratchDrive, CountLinesCountsALastLineWithoutEnding) {
  struct {
    const char* bytes;
    int lines;
  } cases[] = {
      {"", 0},           {"a", 1},         {"a\r\n", 1},          {"a\r\nb", 2},
      {"a\r\nb\r\n", 2}, {"\r\n\r\n", 2},  {"a\nb\nc\n", 3},      {"\r\n", 1},
  };
  for (const auto& c : cases) {
    Put("lines.txt", c.bytes);
    EXPECT_EQ(CountLines(Win("lines.txt")), c.lines) << c.bytes;
  }
  // Lines longer than any buffer, and a CR LF split across buffer boundaries.
  std::string text;
  // The first line's CR sits at offset 4095 and its LF at 4096, so the pair straddles a 4096-byte
  // boundary. Later lines outgrow that size.
  for (int i = 0; i < 7; ++i) text += std::string(4095 + i * 1000, 'q') + "\r\n";
  Put("lines.txt", text);
  EXPECT_EQ(CountLines(Win("lines.txt")), 7);
  EXPECT_EQ(CountLines(Win("missing.txt")), 0);
}

// A read failing after the open must raise. An open refused with code 32 (sharing violation) is
// treated like a missing file and gives 0.
TEST_F(ScratchDrive, CountLinesRaisesOnAReadErrorAfterOpening) {
  Put("lines.txt", "a\r\nb\r\n");
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Read ? 5 : 0; });
  EXPECT_THROW(CountLines(Win("lines.txt")), EInOutError);
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Open ? 32 : 0; });
  EXPECT_EQ(CountLines(Win("lines.txt")), 0);
}

}  // namespace
