// The backup's block coding in detail: how a file is read in blocks after a read that fails,
// and what the extension bytes of an encrypted block hold.
#include <gtest/gtest.h>

#include "backup_support.h"
#include "cipher/Blowunit.h"
#include "engine/BlockCoder.h"
#include "file_utils_support.h"

namespace {

using backup_test::Bytes;

class BlockReaderTest : public ScratchDrive {};

// A large read that fails after it has moved the file position: the reader goes back to where
// that read began, so every block still comes from its own place in the file.
TEST_F(BlockReaderTest, ReadThatFailsAfterMovingThePositionIsTakenAgainFromItsStart) {
  const std::string data = Bytes(3 * TBlockReader::ChunkSize / 2, 9, false);
  Put("f.bin", data);
  HANDLE h = CreateFile(Win("f.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int reads = 0;
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    if (op != FileOp::Read || path.find("f.bin") == std::string::npos || ++reads != 2) return 0;
    // Part of the chunk was read before the device failed.
    SetFilePointer(h, TBlockReader::ChunkSize + 10000, FILE_BEGIN);
    return ERROR_IO_DEVICE;
  });
  TBlockReader reader;
  reader.Start(h);
  std::string got;
  for (;;) {
    const uint8_t* block = nullptr;
    int32_t n = 0;
    ASSERT_TRUE(reader.Next(block, n));
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
    ASSERT_LE(got.size(), data.size());
  }
  SetFileFaultHook(nullptr);
  CloseHandle(h);
  EXPECT_GE(reads, 2);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "blocks after the failed read come from the wrong place";
}

class EncryptedPaddingTest : public backup_test::BackupFixture {};

// The bytes that round an encrypted block up to 8 mean nothing to a reader; the backup writes
// zeros there, never what an earlier block left in the buffer, so no file content leaks and a
// set comes out the same every time.
TEST_F(EncryptedPaddingTest, ExtensionBytesOfAnEncryptedBlockAreZero) {
  Put("p.bin", Bytes(4096 + 13, 5, false));
  engine_->IncludeNames.Add("D:\\p.bin");
  engine_->EncryptData = true;
  engine_->EncryptKey = "secret-key";
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  backup_test::ParsedSet parsed = backup_test::ParseSet(backup_test::ReadHost(Dst("SET")), true);
  ASSERT_EQ(parsed.entries.size(), 1u);
  ASSERT_EQ(parsed.entries[0].blocks.size(), 2u);
  const backup_test::ParsedBlock& tail = parsed.entries[0].blocks[1];
  ASSERT_EQ(tail.stored, 13);
  ASSERT_EQ(tail.data.size(), 16u);
  TBlowFish fish;
  fish.Key = "secret-key";
  fish.InputType = SourceByteArray;
  fish.CipherMode = ECBMode;
  std::string plain(tail.data.size(), '\x55');
  fish.InputBuffer = const_cast<char*>(tail.data.data());
  fish.OutputBuffer = plain.data();
  fish.InputLength = static_cast<uint16_t>(tail.data.size());
  fish.Decrypt(0);
  EXPECT_EQ(plain.substr(0, 13), Bytes(4096 + 13, 5, false).substr(4096));
  EXPECT_EQ(plain.substr(13), std::string(3, '\0'));
}

}  // namespace
