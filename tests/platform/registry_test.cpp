/*
 * Checks the emulated current-user registry hive, which is kept as a text file under the XDG
 * config folder. The fixture gives each test a fresh temporary folder, points XDG_CONFIG_HOME into
 * it and restores the variable afterwards, so the path RegistryHiveFile computes lands inside that
 * folder. Tests write through one TRegistry, then open another one or read the raw file text to
 * see what was stored, how it was escaped, and when creating or writing must fail.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vintrel-registry-XXXXXX";
    // mkdtemp replaces the X's in pattern with a unique name and creates that folder; root_ keeps
    // the resulting path.
    root_ = mkdtemp(pattern);
    // The earlier value, or its absence, is remembered so TearDown can put back exactly that
    // state.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    // The config folder is not created here; the registry has to make it when a key is first
    // created.
    Point(root_ + "/config");
  }
  void TearDown() override {
    if (hadOld_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  void Point(const std::string& folder) { setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }
  // Reads the whole hive as raw bytes so tests can check its exact escaping.
  static std::string FileText() {
    std::ifstream in(RegistryHiveFile(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
  std::string old_;
  bool hadOld_ = false;
};

TEST_F(RegistryTest, HiveLivesInTheConfigFolder) {
  EXPECT_EQ(RegistryHiveFile(), root_ + "/config/VintrelBackup/HKEY_CURRENT_USER.reg");
  unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset, the hive falls back to $HOME/.config.
  setenv("HOME", (root_ + "/home").c_str(), 1);
  EXPECT_EQ(RegistryHiveFile(), root_ + "/home/.config/VintrelBackup/HKEY_CURRENT_USER.reg");
  Point("relative/folder");  // not absolute: ignored
  EXPECT_EQ(RegistryHiveFile(), root_ + "/home/.config/VintrelBackup/HKEY_CURRENT_USER.reg");
}

TEST_F(RegistryTest, CreatedKeyAndValueAreReadBackWithoutCase) {
  {
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(reg.OpenKey("Software\\Pellory\\VintrelBackup", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Pellory\\VintrelBackup");
    // The value holds backslashes, double quotes and the single byte 0xE9, so both escaping and
    // byte conversion are exercised.
    reg.WriteString("Path", "C:\\Program \"Files\"\\Vintrel\xE9");
  }
  // On disk, backslashes are doubled, quotes get a backslash, and byte 0xE9 appears as the two
  // UTF-8 bytes C3 A9. The inner block above ends the writer before this read.
  EXPECT_NE(FileText().find("[Software\\Pellory\\VintrelBackup]\n"
                            "\"Path\"=\"C:\\\\Program \\\"Files\\\"\\\\Vintrel\xC3\xA9\"\n"),
            std::string::npos)
      << FileText();
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Software\\Pellory\\Other", false));
  // Key lookup ignores case and leading or trailing backslashes, and value names ignore case. The
  // 0xE9 byte comes back as a single byte.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\pellory\\vintrelbackup\\", false));
  EXPECT_TRUE(reg.ValueExists("PATH"));
  EXPECT_EQ(reg.ReadString("path"), "C:\\Program \"Files\"\\Vintrel\xE9");
  EXPECT_TRUE(reg.KeyExists("\\Software\\Pellory"));
}

TEST_F(RegistryTest, RewritingKeepsOtherKeysAndReplacesTheValue) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Other", true));
    reg.WriteString("Keep", "me");
  }
  for (const char* value : {"first", "second"}) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Pellory\\VintrelBackup", true));
    reg.WriteString("Path", value);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Other", false));
  EXPECT_EQ(reg.ReadString("Keep"), "me");
  ASSERT_TRUE(reg.OpenKey("\\Software\\Pellory\\VintrelBackup", false));
  EXPECT_EQ(reg.ReadString("Path"), "second");
  std::string text = FileText();
  // Rewriting replaces the earlier value rather than leaving it in the file.
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_EQ(text.find("\"Path\""), text.rfind("\"Path\""));  // one value, not two
}

TEST_F(RegistryTest, KeyCannotBeCreatedWhereTheFolderCannotBe) {
  // Root passes every permission check, so the folder is made impossible instead: its path
  // runs through a regular file.
  std::ofstream(root_ + "/plain") << "x";
  Point(root_ + "/plain/config");
  TRegistry reg;
  // Creation fails because the config folder cannot be made below a regular file. The key stays
  // unopened, so the write that follows throws.
  EXPECT_FALSE(reg.OpenKey("Software\\Pellory\\VintrelBackup", true));
  EXPECT_THROW(reg.WriteString("Path", "x"), ERegistryException);
  EXPECT_FALSE(fs::exists(root_ + "/plain/config"));
}

TEST_F(RegistryTest, ValueThatCannotBeStoredRaises) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Pellory\\VintrelBackup", true));
  // The hive file turns into a folder behind the open key's back: the rename cannot replace it.
  fs::remove(RegistryHiveFile());
  fs::create_directories(RegistryHiveFile() + "/x");
  EXPECT_THROW(reg.WriteString("Path", "x"), ERegistryException);
  TRegistry again;
  // With the hive path now a directory, even a fresh object asking to create the key fails.
  EXPECT_FALSE(again.OpenKey("Software\\Pellory\\VintrelBackup", true));
}

TEST_F(RegistryTest, OtherRootKeysAreNotEmulated) {
  TRegistry reg;
  reg.RootKey = HKEY_LOCAL_MACHINE;
  // Only HKEY_CURRENT_USER is backed by a file: creating under another root fails and writes no
  // hive.
  EXPECT_FALSE(reg.OpenKey("Software\\Pellory", true));
  EXPECT_FALSE(fs::exists(RegistryHiveFile()));
}

}  // namespace
