/*
 * Checks how environment lookups show host paths through the drive map: a host folder that a drive
 * reaches comes back as a drive path, one that no drive reaches comes back empty, and values
 * already in drive form pass through unchanged. It also checks that the Windows folder and the
 * default disk drive are created as host folders the first time they are asked for.
 */
#include <cstdlib>

#include "TempDrive.h"

using EnvironmentTest = TempDrive;

TEST_F(EnvironmentTest, TempFoldersComeBackAsDrivePaths) {
  // The value is copied before setenv, which may invalidate the pointer getenv returned, and it is
  // restored at the end.
  const char* saved = getenv("TMP");
  std::string keep = saved ? saved : "";
  setenv("TMP", (root + "/tmp").c_str(), 1);
  EXPECT_EQ(GetEnvironmentVariable("TMP"), "T:\\tmp");
  SetDriveMap("T=" + root + "/elsewhere");
  EXPECT_EQ(GetEnvironmentVariable("TMP"), "");  // no drive reaches it
  setenv("TMP", "D:\\Temp", 1);
  EXPECT_EQ(GetEnvironmentVariable("TMP"), "D:\\Temp");
  if (saved) setenv("TMP", keep.c_str(), 1);
  else unsetenv("TMP");
  unsetenv("VINTREL_NO_SUCH_VARIABLE");
  EXPECT_EQ(GetEnvironmentVariable("VINTREL_NO_SUCH_VARIABLE"), "");
  EXPECT_FALSE(EnvironmentVariableIsSet("VINTREL_NO_SUCH_VARIABLE"));
  setenv("VINTREL_TEST_TEXT", "gr\xC3\xBC\xC3\x9F", 1);
  EXPECT_EQ(GetEnvironmentVariable("VINTREL_TEST_TEXT"), "gr\xFC\xDF");
  unsetenv("VINTREL_TEST_TEXT");
}

TEST_F(EnvironmentTest, WindowsFolderIsCreatedOnDemand) {
  SetWindowsDirectory("T:\\Win\\Sys");
  EXPECT_EQ(GetWindowsDirectory(), "T:\\Win\\Sys");
  EXPECT_TRUE(DirectoryExists("T:\\Win\\Sys"));
  SetWindowsDirectory("");
  const char* home = getenv("XDG_DATA_HOME");
  std::string keep = home ? home : "";
  setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
  // With no folder set, the Windows folder falls back to a path under XDG_DATA_HOME and is created
  // there.
  EXPECT_EQ(GetWindowsDirectory(), "T:\\share\\VintrelBackup\\Windows");
  EXPECT_TRUE(DirectoryExists("T:\\share\\VintrelBackup\\Windows"));
  if (home) setenv("XDG_DATA_HOME", keep.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST_F(EnvironmentTest, DefaultDiskDriveIsCreatedOnFirstUse) {
  const char* home = getenv("HOME");
  std::string keep = home ? home : "";
  setenv("HOME", root.c_str(), 1);
  SetDriveMap("");
  EXPECT_TRUE(DirectoryExists("A:\\"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/VintrelBackup/A"));
  if (home) setenv("HOME", keep.c_str(), 1);
  else unsetenv("HOME");
}
