// A temporary host folder mapped as drive T: (C: stays "/"); the map the process started
// with is restored and the folder removed after each test, so tests never touch real user folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"

class TempDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vintrel-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    Map("");
  }
  void TearDown() override {
    SetFileFaultHook(nullptr);
    ResetDriveMapFromEnvironment();
    std::error_code ec;
    // Read-only files inside must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      chmod(it->path().c_str(), 0777);
    std::filesystem::remove_all(root, ec);
  }
  // Maps T: to the temporary folder; `extra` adds entries ("U=/x:100").
  void Map(const std::string& extra, const std::string& capacity = "") {
    std::string mapText = "C=/;T=" + root + capacity;
    if (!extra.empty()) mapText += ";" + extra;
    SetDriveMap(mapText);
  }
  std::string Host(const std::string& relative) const { return root + "/" + relative; }
  void WriteHost(const std::string& relative, const std::string& content) const {
    std::ofstream(Host(relative), std::ios::binary) << content;
  }
  std::string ReadHost(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void MkdirHost(const std::string& relative) const { mkdir(Host(relative).c_str(), 0777); }

  std::string root;
};
