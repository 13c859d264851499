// An encrypted set read without a password: refused as soon as its header says so, before a
// file is written or compared, whatever the run's own encryption setting says.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace fs = std::filesystem;

namespace {

struct KeyCase {
  const char* what;
  bool restore;      // else verify
  bool encrypted;    // the set
  int level;         // zlib level of the set
  const char* key;   // given to the run (EncryptData stays off)
  int result;
};

class MissingKeyTest : public ReadingTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MissingKeyTest, EncryptedSetWithoutKeyIsRefusedBeforeAnyFile) {
  const KeyCase& c = GetParam();
  SetBuilder b;
  if (c.encrypted) b.key = "the set's password";
  b.level = c.level;
  for (const char* name : {"a.txt", "b.txt"}) {
    const std::string data = std::string(3000, name[0]);
    WriteHost(std::string("disk/") + name, data);
    b.Add(std::string("T:\\disk\\") + name, data);
  }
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

}  // namespace
