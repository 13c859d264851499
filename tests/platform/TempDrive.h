// A temporary host folder mapped as drive T: (C: stays "/"); the map the process started with is
// restored and the folder removed after each test, so tests never touch real user folders.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/files.h"
#include "scratch_folder.h"

class TempDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchFolder>("platform");
    root = scratch_->Root();
    Map("");
  }
  void TearDown() override { scratch_.reset(); }
  // Maps T: to the temporary folder; `extra` adds entries ("U=/x:100").
  void Map(const std::string& extra, const std::string& capacity = "") {
    std::string mapText = "C=/;T={root}" + capacity;
    if (!extra.empty()) mapText += ";" + extra;
    scratch_->Map(mapText);
  }
  std::string Host(const std::string& relative) const { return scratch_->Host(relative); }
  void WriteHost(const std::string& relative, const std::string& content) const {
    scratch_->Write(relative, content);
  }
  std::string ReadHost(const std::string& relative) const { return scratch_->Read(relative); }
  void MkdirHost(const std::string& relative) const { mkdir(Host(relative).c_str(), 0777); }
  // Opens a Windows path for reading through the file layer: its content (up to 256 bytes),
  // or the error number in brackets.
  static std::string Open(const std::string& win) {
    HANDLE h = CreateFile(win, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return std::string("[").append(std::to_string(GetLastError())).append("]");
    char buf[256];
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, n);
    CloseHandle(h);
    return std::string(buf, n);
  }

  std::string root;

 private:
  std::unique_ptr<ScratchFolder> scratch_;
};
