// A scratch drive for the reading side's tests: drive T: maps to a fresh host folder, TMP points
// into it, formats are pinned, and prompts answer from a script.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ArchiveStream.h"
#include "engine/KestrumRun.h"
#include "engine/kestrum.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "scratch_folder.h"
#include "set_builder.h"

class ReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchFolder>("read");
    root = scratch_->Root();
    scratch_->Map("C=/;T={root}");
    scratch_->PointTmpAt("tmp");
    // The log's summary insertion copies through "COPYTMP.TMP" in the current folder: keep it
    // apart from tests that run beside this one.
    ASSERT_TRUE(SetCurrentDirectory("T:\\"));
    FormatSettings = TFormatSettings{};
    FormatSettings.ShortDateFormat = "M/d/yyyy";
    FormatSettings.LongTimeFormat = "hh:mm:ss";
  }
  void TearDown() override { scratch_.reset(); }

  std::string Host(const std::string& rel) const { return root + "/" + rel; }

  void WriteHost(const std::string& rel, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(Host(rel)).parent_path());
    SetBuilder::WriteHostFile(Host(rel), data);
  }
  std::string ReadHost(const std::string& rel) const {
    std::ifstream f(Host(rel), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool HostExists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }

  // The log's lines, without their CR LF.
  std::vector<std::string> LogLines(const std::string& rel) const {
    std::string text = ReadHost(rel);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

  // The set as one file T:\set\SET.BAK.
  void WriteSet(SetBuilder& b, const std::string& name = "SET.BAK") {
    WriteHost("set/" + name, SetBuilder::Padded(b.Build()));
  }
  void PointAtSet(TKestrum& k, const std::string& name = "SET.BAK") {
    k.BackupDestination = "T:\\set";
    k.ArchiveBaseName = name;
  }
  // A restore of every entry of the set below T:\out, its log new in T:\restore.log.
  void PointRestoreAtOut(TKestrum& k) {
    PointAtSet(k);
    k.RedirectRestore = true;
    k.RestoreTo = "T:\\out";
    k.IncludeNames.Add("*");
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\restore.log";
  }
  // That restore run; More sets what else the test needs.
  int Restore(const std::function<void(TKestrum&)>& More = nullptr) {
    TKestrum k;
    PointRestoreAtOut(k);
    if (More) More(k);
    return k.ExecuteRestore();
  }
  // A verify of the set, its log new in T:\verify.log; More sets what else the test needs.
  int Verify(const std::function<void(TKestrum&)>& More = nullptr) {
    TKestrum k;
    PointAtSet(k);
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\verify.log";
    if (More) More(k);
    return k.ExecuteVerify();
  }

  std::string root;
  ScriptedApp app;

 private:
  std::unique_ptr<ScratchFolder> scratch_;
};
