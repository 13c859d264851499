// A scratch drive for the file utility and log tests: drive T: mapped to a fresh host folder,
// which is also the current folder, with the number format pinned.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "platform/sysutils.h"

class ScratchDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vintrel-futil-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    host_ = pattern;
    SetDriveMap("C=/;T=" + host_);
    ASSERT_TRUE(SetCurrentDirectory("T:\\"));
    savedFormat_ = FormatSettings;
    FormatSettings.DecimalSeparator = '.';
  }
  void TearDown() override {
    SetFileFaultHook(nullptr);
    FormatSettings = savedFormat_;
    SetCurrentDirectory("C:\\");
    std::error_code ec;
    // Read-only files need their write bit back before the tree can go.
    for (auto& entry : std::filesystem::recursive_directory_iterator(host_, ec))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(host_, ec);
    ResetDriveMapFromEnvironment();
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
};
