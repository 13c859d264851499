// A scratch drive for the file utility and log tests: drive T: mapped to a fresh host folder,
// which is also the current folder, with the number format pinned.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/sysutils.h"
#include "scratch_folder.h"

class ScratchDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchFolder>("futil");
    host_ = scratch_->Root();
    scratch_->Map("C=/;T={root}");
    ASSERT_TRUE(SetCurrentDirectory("T:\\"));
    savedFormat_ = FormatSettings;
    FormatSettings.DecimalSeparator = '.';
  }
  void TearDown() override {
    FormatSettings = savedFormat_;
    scratch_.reset();
  }

  std::string Host(const std::string& name) const { return host_ + "/" + name; }
  static std::string Win(const std::string& name) { return "T:\\" + name; }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Host(name), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool HostExists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(Host(name), ec));
  }

  std::string host_;
  TFormatSettings savedFormat_;
  std::unique_ptr<ScratchFolder> scratch_;
};
