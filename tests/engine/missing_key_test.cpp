// An encrypted set read without a password: refused as soon as its header says so, before a
// file is written or compared, whatever the run's own encryption setting says. Read with a
// wrong one: a compressed block that will not inflate ends the run, and the engine says that
// it was an encrypted set's.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace fs = std::filesystem;

namespace {

// Two files on disk, and a set that holds them, encrypted with "the set's password" or not.
class KeyTest : public ReadingTest {
 protected:
  SetBuilder TwoFiles(bool Encrypted, int Level) {
    SetBuilder b;
    if (Encrypted) b.key = "the set's password";
    b.level = Level;
    for (const char* name : {"a.txt", "b.txt"}) {
      const std::string data = std::string(3000, name[0]);
      WriteHost(std::string("disk/") + name, data);
      b.Add(std::string("T:\\disk\\") + name, data);
    }
    return b;
  }
};

struct KeyCase {
  const char* what;
  bool restore;      // else verify
  bool encrypted;    // the set
  int level;         // zlib level of the set
  const char* key;   // given to the run (EncryptData stays off)
  int result;
};

class MissingKeyTest : public KeyTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MissingKeyTest, EncryptedSetWithoutKeyIsRefusedBeforeAnyFile) {
  const KeyCase& c = GetParam();
  SetBuilder b = TwoFiles(c.encrypted, c.level);
  WriteSet(b);
  TKestrum k;
  PointAtSet(k);
  k.EncryptKey = c.key;
  k.LogFileMode = LFM_CreateNew;
  k.LogFileName = "T:\\run.log";
  int statistics = 0;
  k.OnStatistic = [&](const TBackupStatistic&, bool&) { ++statistics; };
  if (c.restore) {
    k.RedirectRestore = true;
    k.RestoreTo = "T:\\out";
    k.IncludeNames.Add("*");
  }
  EXPECT_EQ(c.restore ? k.ExecuteRestore() : k.ExecuteVerify(), c.result);
  EXPECT_EQ(k.PasswordMissing(), c.result == 1);
  const auto log = LogLines("run.log");
  if (c.result == 1) {
    EXPECT_EQ(statistics, 0);
    EXPECT_FALSE(HostExists("out")) << "nothing is written";
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Error due to illegal values of parameters");
    for (const std::string& line : log) EXPECT_EQ(line.find("T:\\disk\\"), std::string::npos) << line;
  } else {
    EXPECT_EQ(statistics, 2);
    if (c.restore) {
      EXPECT_EQ(ReadHost("out/disk/b.txt"), std::string(3000, 'b'));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, MissingKeyTest,
    ::testing::Values(KeyCase{"restore_stored", true, true, 0, "", 1},
                      KeyCase{"restore_compressed", true, true, 6, "", 1},
                      KeyCase{"verify_stored", false, true, 0, "", 1},
                      KeyCase{"verify_compressed", false, true, 6, "", 1},
                      KeyCase{"restore_with_key", true, true, 0, "the set's password", 0},
                      KeyCase{"verify_with_key", false, true, 6, "the set's password", 0},
                      KeyCase{"restore_plain_set", true, false, 0, "", 0},
                      KeyCase{"verify_plain_set", false, false, 6, "", 0}),
    [](const auto& info) { return std::string(info.param.what); });

enum Damage { Intact, ZlibHeader, BlockLength };

struct WrongKeyCase {
  const char* what;
  bool restore;    // else verify
  bool encrypted;  // the set, whose password is "the set's password"
  int level;       // zlib level of the set
  const char* key;
  Damage damage;   // to the first block
  int result;      // -1: the compression layer's exception (99) or 3, as the wrong key falls
  bool flagged;    // InflateFailedEncrypted afterwards
};

class WrongKeyTest : public KeyTest, public ::testing::WithParamInterface<WrongKeyCase> {};

TEST_P(WrongKeyTest, AnEncryptedBlockThatWillNotInflateIsToldApart) {
  const WrongKeyCase& c = GetParam();
  SetBuilder b = TwoFiles(c.encrypted, c.level);
  std::string bytes = b.Build();
  if (c.damage == ZlibHeader) bytes[b.firstBlockAt[0] + 10] = '\0';  // the zlib header's first byte
  if (c.damage == BlockLength) {  // OriginalLength 100 instead of 3000
    bytes[b.firstBlockAt[0]] = 100;
    bytes[b.firstBlockAt[0] + 1] = 0;
  }
  WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  TKestrum k;
  PointAtSet(k);
  k.EncryptData = c.encrypted;
  k.EncryptKey = c.encrypted ? c.key : "";
  if (c.restore) {
    k.RedirectRestore = true;
    k.RestoreTo = "T:\\out";
    k.IncludeNames.Add("*");
  }
  int result = 0;
  try {
    result = c.restore ? k.ExecuteRestore() : k.ExecuteVerify();
  } catch (const EZlibError&) {
    result = 99;
  }
  if (c.result < 0)
    EXPECT_TRUE(result == 3 || result == 99) << result;
  else
    EXPECT_EQ(result, c.result);
  EXPECT_EQ(k.InflateFailedEncrypted(), c.flagged);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, WrongKeyTest,
    ::testing::Values(WrongKeyCase{"restore_compressed", true, true, 6, "a wrong password", Intact, -1, true},
                      WrongKeyCase{"verify_compressed", false, true, 6, "a wrong password", Intact, -1, true},
                      // Stored blocks decipher to wrong bytes without an error: the comparison finds them.
                      WrongKeyCase{"verify_stored", false, true, 0, "a wrong password", Intact, 98, false},
                      // The engine cannot tell a damaged block of an encrypted set from a wrong key.
                      WrongKeyCase{"verify_right_key_wrong_length", false, true, 6, "the set's password",
                                   BlockLength, 3, true},
                      WrongKeyCase{"restore_plain_set_damaged", true, false, 6, "", ZlibHeader, 99, false},
                      WrongKeyCase{"verify_plain_set_damaged", false, false, 6, "", ZlibHeader, 99, false},
                      WrongKeyCase{"verify_plain_set_wrong_length", false, false, 6, "", BlockLength, 3, false},
                      WrongKeyCase{"verify_right_key", false, true, 6, "the set's password", Intact, 0, false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
