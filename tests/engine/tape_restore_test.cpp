// Restore and verify from the virtual tape drive: only selected files are read, everything
// else is spaced over by filemarks, and a damaged file does not lose the ones after it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace {

// Each test gets its own tape image file in the host scratch folder, and VINTREL_TAPE names it for
// the run.
class TapeRestoreTest : public ReadingTest {
 protected:
  void SetUp() override {
    ReadingTest::SetUp();
    image = Host("tape.img");
    setenv("VINTREL_TAPE", image.c_str(), 1);
    // Cleared so that a value already in the process environment does not reach the run.
    unsetenv("VINTREL_TAPE_TARGET");
  }
  void TearDown() override {
    unsetenv("VINTREL_TAPE");
    ReadingTest::TearDown();
  }
  // An empty `bytes` means the builder's own sequence. A test that damages bytes must pass what
  // Build returned on this same builder, because TapeImage cuts files at the firstBlockAt offsets
  // that Build filled.
  void WriteTape(SetBuilder& b, std::string bytes = {}) {
    if (bytes.empty()) bytes = b.Build();
    SetBuilder::WriteHostFile(image, b.TapeImage(bytes));
  }
  void Configure(TKestrum& k) {
    k.BackupToTape = true;
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\restore.log";
  }
  std::string image;
};

// Entry i is 5000 + 1000·i copies of digit i. Entry 2 is 7000 bytes (4096 + 2904) and entry 4 is
// 9000 bytes (4096 + 4096 + 808).
std::string Content(int i) { return std::string(5000 + 1000 * i, static_cast<char>('0' + i)); }

TEST_F(TapeRestoreTest, ReadsOnlyTheSelectedFiles) {
  SetBuilder b;
  for (int i = 1; i <= 4; ++i) b.Add("T:\\f" + std::to_string(i), Content(i));
  WriteTape(b);
  TKestrum k;
  Configure(k);
  k.IncludeNames.Add("T:\\f2");
  k.IncludeNames.Add("T:\\f4");
  std::vector<int64_t> bytesRead;
  // One statistic comes per restored file, and BytesRead keeps adding up across files.
  k.OnStatistic = [&](const TBackupStatistic& s, bool&) { bytesRead.push_back(s.BytesRead); };
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost("f2"), Content(2));
  EXPECT_EQ(ReadHost("f4"), Content(4));
  EXPECT_FALSE(HostExists("f1"));
  EXPECT_FALSE(HostExists("f3"));
  // Entry 2 is two blocks (4096 + 2904) and a closing header; entry 4, three (4096 + 4096 +
  // 808). Nothing of entries 1 and 3 was read.
  ASSERT_EQ(bytesRead.size(), 2u);
  // Each block header is 10 bytes (two 32-bit lengths and two flag bytes), so entry 2 costs 7030
  // bytes.
  EXPECT_EQ(bytesRead[0], 10 + 4096 + 10 + 2904 + 10);
  EXPECT_EQ(bytesRead[1], bytesRead[0] + 10 + 4096 + 10 + 4096 + 10 + 808 + 10);
}

TEST_F(TapeRestoreTest, DamagedFileIsLoggedAndTheNextOneIsFoundBySpacing) {
  SetBuilder b;
  for (int i = 1; i <= 3; ++i) b.Add("T:\\f" + std::to_string(i), Content(i));
  std::string bytes = b.Build();
  // Offset 5 is the second byte of the little-endian stored length, so that length grows by 0x7F
  // << 8.
  bytes[b.firstBlockAt[1] + 5] = '\x7F';  // StoredLength of entry 2's first block far too big
  WriteTape(b, bytes);
  TKestrum k;
  Configure(k);
  k.IncludeNames.Add("T:\\f*");
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadHost("f1"), Content(1));
  EXPECT_FALSE(HostExists("f2"));
  EXPECT_EQ(ReadHost("f3"), Content(3));
  auto log = LogLines("restore.log");
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[0].rfind("Start restore from tape at ", 0), 0u);
  EXPECT_EQ(log[4], "Error (Blockheader damaged) occured during restore of T:\\f2");
  EXPECT_EQ(log[5], "T:\\f3 successfully restored to T:\\f3");
}

TEST_F(TapeRestoreTest, VerifyFromTapeComparesEveryFile) {
  SetBuilder b;
  b.key = "tape verify key";
  // Runs of one digit compress below 4096, so every block is stored compressed and then
  // enciphered.
  b.level = 1;
  for (int i = 1; i <= 3; ++i) {
    b.Add("T:\\disk\\f" + std::to_string(i), Content(i));
    WriteHost("disk/f" + std::to_string(i), Content(i));
  }
  // Only f2 on disk gains bytes after the set is built, so it alone differs.
  WriteHost("disk/f2", Content(2) + "longer");
  WriteTape(b);
  TKestrum k;
  Configure(k);
  k.EncryptData = true;
  k.EncryptKey = "tape verify key";
  k.LogFileName = "T:\\verify.log";
  ASSERT_EQ(k.ExecuteVerify(), 98);
  auto log = LogLines("verify.log");
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[1], "2 File(s) did verify successfully");
  EXPECT_EQ(log[3], "   1 File(s) differed from original files");
  EXPECT_EQ(log[5].rfind("Start verification from tape at ", 0), 0u);
  EXPECT_EQ(log[8], "T:\\disk\\f2 differs from file on backup");
  EXPECT_EQ(log[9], "T:\\disk\\f3 verified ok");
}

TEST_F(TapeRestoreTest, HugeDamagedEntryCountEndsAtTheEndOfData) {
  SetBuilder b;
  b.Add("T:\\a", "a");
  std::string bytes = b.Build();
  // The entry count sits at offsets 263–266, after the 4-byte magic, four flag bytes and 255
  // zeros. Byte 266 is its top byte, so the count becomes 0x7F000001.
  bytes[266] = '\x7F';  // about two thousand million entries
  WriteTape(b, bytes);
  TKestrum k;
  k.BackupToTape = true;
  EXPECT_EQ(k.ReadArchiveCatalog(), 9);
  // The catalogue stops when the data runs out, far short of the stored count.
  EXPECT_LT(k.Catalog.size(), 100u);
}

TEST_F(TapeRestoreTest, NoTapeImageIsATapeOrStreamError) {
  // No image is named at all, and either of two results is accepted.
  unsetenv("VINTREL_TAPE");
  TKestrum k;
  Configure(k);
  int r = k.ExecuteRestore();
  EXPECT_TRUE(r == 7 || r == 10) << r;
}

}  // namespace
