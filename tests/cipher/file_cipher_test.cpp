/*
 * Runs TBlowFish on files on a scratch drive mapped as T: and checks that a file call gives the
 * same bytes as one byte-array call of the same data, with the same zero padding. It also checks
 * that an existing output is truncated, and that a missing input, an output that cannot be
 * created, an output naming the input, and injected read or write faults each raise EInOutError.
 * The fixture maps the drive and makes it current, while Put, Get and Exists reach the files
 * through host paths so the checks do not depend on the code under test.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "cipher_support.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "scratch_folder.h"

namespace {

class FileCipher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own scratch folder, with C mapped to the host root and T to the folder;
    // TearDown drops the folder.
    scratch_ = std::make_unique<ScratchFolder>("cipher");
    host_ = scratch_->Root();
    scratch_->Map("C=/;T={root}");
    ASSERT_TRUE(SetCurrentDirectory("T:\\"));
  }
  void TearDown() override { scratch_.reset(); }
  void Put(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(host_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Get(const std::string& name) const {
    std::ifstream in(host_ + "/" + name, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    return Bytes(s.begin(), s.end());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(host_ + "/" + name); }

  // One file call with a fresh instance.
  void RunFile(bool encrypt, TCipherMode mode, const std::string& in, const std::string& out,
               const std::string& iv = "file-iv!") {
    TBlowFish bf;
    bf.Key = "file password";
    bf.CipherMode = mode;
    bf.IVector = iv;
    bf.InputType = SourceFile;
    bf.InputFilePath = "T:\\" + in;
    bf.OutputFilePath = "T:\\" + out;
    if (encrypt)
      bf.Encrypt(0);
    else
      bf.Decrypt(0);
  }

  std::unique_ptr<ScratchFolder> scratch_;
  std::string host_;
};

Bytes Pattern(size_t n) {
  Bytes b(n);
  // Multiplying by 131 varies neighbouring bytes, and the XOR with i >> 9 shifts the pattern from
  // one 512-byte span to the next.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
  return b;
}

TEST_F(FileCipher, FilesChainAcrossPiecesLikeOneByteArrayCall) {
  for (TCipherMode mode : {ECBMode, CBCMode, CFBMode}) {
    // The sizes cover empty input, a short tail, exactly one and two 4096-byte pieces, and 10001
    // bytes, which ends partway through a third piece and partway through a block.
    for (size_t size : {size_t{0}, size_t{5}, size_t{4096}, size_t{8192}, size_t{10001}}) {
      Bytes plain = Pattern(size);
      Put("plain.bin", plain);
      RunFile(true, mode, "plain.bin", "cipher.bin");
      Bytes c = Get("cipher.bin");
      // CFB keeps the length, while ECB and CBC round up to a multiple of 8: 5 becomes 8 and 10001
      // becomes 10008.
      size_t expectedSize = mode == CFBMode ? size : (size + 7) / 8 * 8;
      ASSERT_EQ(c.size(), expectedSize) << mode << " " << size;
      if (size > 0) {
        EXPECT_EQ(c, Encrypt("file password", mode, plain, "file-iv!")) << mode << " " << size;
      }
      RunFile(false, mode, "cipher.bin", "back.bin");
      Bytes back = Get("back.bin");
      Bytes padded = plain;
      // Decryption returns the padded length with the zero bytes still there; nothing strips them.
      padded.resize(expectedSize, 0);
      EXPECT_EQ(back, padded) << mode << " " << size;
    }
  }
}

TEST_F(FileCipher, AnExistingOutputIsEmptiedFirst) {
  Put("plain.bin", Pattern(16));
  // The 100000-byte old file is truncated to the 16 bytes written, not overwritten in place.
  Put("cipher.bin", Pattern(100000));
  RunFile(true, ECBMode, "plain.bin", "cipher.bin");
  EXPECT_EQ(Get("cipher.bin").size(), 16u);
}

TEST_F(FileCipher, AMissingInputRaisesAndCreatesNothing) {
  try {
    RunFile(true, CBCMode, "missing.bin", "cipher.bin");
    ADD_FAILURE() << "no exception";
  } catch (const EInOutError& e) {
    // Error code 2 comes from opening the missing input, and no output file is left behind.
    EXPECT_EQ(e.ErrorCode, 2);
  }
  EXPECT_FALSE(Exists("cipher.bin"));
}

TEST_F(FileCipher, AnOutputThatCannotBeCreatedRaises) {
  Put("plain.bin", Pattern(16));
  // The folder "nofolder" does not exist on T:, so the output cannot be created.
  EXPECT_THROW(RunFile(true, CBCMode, "plain.bin", "nofolder\\cipher.bin"), EInOutError);
}

TEST_F(FileCipher, TheOutputIsNeverCreatedOverTheInput) {
  Bytes plain = Pattern(5000);
  Put("data.bin", plain);
  // The same file is refused whether named identically, in other letter case or through "sub\..",
  // and the input is left unchanged each time.
  EXPECT_THROW(RunFile(true, ECBMode, "data.bin", "data.bin"), EInOutError);
  EXPECT_THROW(RunFile(true, ECBMode, "data.bin", "DATA.BIN"), EInOutError);
  EXPECT_THROW(RunFile(true, ECBMode, "data.bin", "sub\\..\\data.bin"), EInOutError);
  EXPECT_EQ(Get("data.bin"), plain);
  // Another name for the same file is refused as well.
  std::filesystem::create_hard_link(host_ + "/data.bin", host_ + "/alias.bin");
  EXPECT_THROW(RunFile(true, ECBMode, "data.bin", "alias.bin"), EInOutError);
  EXPECT_EQ(Get("data.bin"), plain);
}

TEST_F(FileCipher, ReadAndWriteErrorsRaise) {
  Put("plain.bin", Pattern(9000));
  // The hook returns an error code for each file operation, with 0 meaning no fault; here every
  // read fails with 5.
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Read ? 5 : 0; });
  EXPECT_THROW(RunFile(true, ECBMode, "plain.bin", "cipher.bin"), EInOutError);
  // Every write fails with 112, and that code must reach the raised error instead of the short
  // write being ignored.
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Write ? 112 : 0; });
  try {
    RunFile(true, ECBMode, "plain.bin", "cipher2.bin");
    ADD_FAILURE() << "a full disk must not pass unnoticed";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 112);
  }
  SetFileFaultHook(nullptr);
  // Both files were closed: the input can be opened without sharing.
  HANDLE h = CreateFile("T:\\plain.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

}  // namespace
