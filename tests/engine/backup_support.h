// Scratch drives for the backup tests: D: holds the files to back up, A: receives the set
// (optionally with a capacity, so a full disk can be had), both fresh host folders. The clock,
// the tick counter and the locale's formats are pinned, message boxes are scripted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/KestrumRun.h"
#include "engine/kestrum.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "scratch_folder.h"

namespace backup_test {

namespace fs = std::filesystem;

inline std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteHost(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Deterministic bytes: text-like when compressible, else noise that deflate cannot shrink.
inline std::string Bytes(size_t n, uint32_t seed, bool compressible) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = compressible ? "the quick brown fox jumps over a lazy dog\n"[(x >> 24) % 42]
                        : static_cast<char>(x >> 24);
  }
  return s;
}

inline int32_t Le32(const std::string& s, size_t at) {
  return static_cast<int32_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
                              static_cast<uint8_t>(s[at + 2]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}

// A set parsed from its logical bytes by the layout alone (not through the engine's reader).
struct ParsedBlock {
  int32_t original = 0, stored = 0;
  uint8_t compressed = 0;
  std::string data;  // the bytes behind the header (rounded length when encrypted)
};
struct ParsedEntry {
  std::string name;
  int32_t size = 0;
  uint32_t crc = 0;
  int32_t attr = 0;
  double date = 0;
  uint8_t skip = 0;
  std::vector<ParsedBlock> blocks;  // data blocks, the closing header not included
};
struct ParsedSet {
  std::string header;  // 263 bytes
  std::vector<ParsedEntry> entries;
  size_t logicalLength = 0;  // bytes up to and including the last closing header
  bool onTapeBoundaries = false;
};

// Walks the set; on tape every file's sequence after the first starts at a 4096-byte boundary.
inline ParsedSet ParseSet(const std::string& s, bool encrypted, bool tapeAligned = false) {
  ParsedSet set;
  size_t at = 0;
  auto need = [&](size_t n) {
    if (at + n > s.size()) throw std::runtime_error("set ends early");
  };
  need(263);
  set.header = s.substr(0, 263);
  at = 263;
  need(4);
  int32_t count = Le32(s, at);
  at += 4;
  for (int32_t i = 0; i < count; ++i) {
    need(150);
    ParsedEntry e;
    e.name = s.substr(at + 1, static_cast<uint8_t>(s[at]));
    e.size = Le32(s, at + 129);
    e.crc = static_cast<uint32_t>(Le32(s, at + 133));
    e.attr = Le32(s, at + 137);
    std::memcpy(&e.date, s.data() + at + 141, 8);
    e.skip = static_cast<uint8_t>(s[at + 149]);
    set.entries.push_back(e);
    at += 150;
  }
  for (auto& e : set.entries) {
    for (;;) {
      need(10);
      ParsedBlock b;
      b.original = Le32(s, at);
      b.stored = Le32(s, at + 4);
      b.compressed = static_cast<uint8_t>(s[at + 8]);
      at += 10;
      if (b.stored == 0) break;
      size_t len = encrypted ? ((b.stored + 7) & ~7) : b.stored;
      need(len);
      b.data = s.substr(at, len);
      at += len;
      e.blocks.push_back(b);
    }
    if (tapeAligned) at = (at + 4095) / 4096 * 4096;
  }
  set.logicalLength = at;
  return set;
}

// The file bytes of an unencrypted entry, inflating compressed blocks with zlib's uncompress.
inline std::string Content(const ParsedEntry& e) {
  std::string out;
  for (const auto& b : e.blocks) {
    if (b.compressed) {
      std::string plain(static_cast<size_t>(b.original), '\0');
      uLongf len = static_cast<uLongf>(plain.size());
      int rc = uncompress(reinterpret_cast<Bytef*>(plain.data()), &len,
                          reinterpret_cast<const Bytef*>(b.data.data()), static_cast<uLong>(b.stored));
      if (rc != Z_OK || len != static_cast<uLongf>(b.original)) throw std::runtime_error("inflate failed");
      out += plain;
    } else {
      out += b.data.substr(0, static_cast<size_t>(b.stored));
    }
  }
  return out;
}

class BackupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchFolder>("backup");
    root_ = scratch_->Root();
    fs::create_directories(root_ + "/d");
    fs::create_directories(root_ + "/a");
    fs::create_directories(root_ + "/l");
    MapDrives("");
    // The log's summary insertion works through a copy in the current folder: a folder of this
    // test's own, since test processes run side by side.
    ASSERT_TRUE(SetCurrentDirectory("L:\\"));
    // A verify's scratch file has a fixed name: a folder of this test's own for it too.
    scratch_->PointTmpAt("tmp");
    savedFormat_ = FormatSettings;
    FormatSettings.ShortDateFormat = "M/d/yyyy";
    FormatSettings.LongTimeFormat = "h:mm:ss AMPM";
    FormatSettings.DateSeparator = '/';
    FormatSettings.TimeSeparator = ':';
    FormatSettings.DecimalSeparator = '.';
    FormatSettings.TimeAMString = "AM";
    FormatSettings.TimePMString = "PM";
    // 2026-03-14 15:09:26
    now_ = EncodeDate(2026, 3, 14) + EncodeTime(15, 9, 26, 0);
    SetNowSourceForTests([this] { return now_; });
    SetTickSourceForTests([this] { return tick_; });
    engine_ = std::make_unique<TKestrum>();
    engine_->BackupDestination = "A:\\";
    engine_->ArchiveBaseName = "SET";
  }
  void TearDown() override {
    engine_.reset();
    SetNowSourceForTests(nullptr);
    SetTickSourceForTests(nullptr);
    FormatSettings = savedFormat_;
    scratch_.reset();
  }


 public:
  // A: gets the capacity given (empty: none).
  void MapDrives(const std::string& capacity) {
    SetDriveMap("C=/;D=" + root_ + "/d;L=" + root_ + "/l;A=" + root_ + "/a" +
                (capacity.empty() ? "" : ":" + capacity));
  }


 protected:
  std::string Src(const std::string& rel) const { return root_ + "/d/" + rel; }
  std::string Dst(const std::string& rel) const { return root_ + "/a/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) const { WriteHost(Src(rel), bytes); }
  std::string Set(const std::string& name = "SET") const { return ReadHost(Dst(name)); }
  // The log's lines, without their CR LF.
  std::vector<std::string> LogLines() const {
    std::string text = ReadHost(root_ + "/l/run.log");
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
      lines.push_back(text.substr(start, p - start));
    return lines;
  }
  void UseLog() {
    engine_->LogFileMode = LFM_CreateNew;
    engine_->LogFileName = "L:\\run.log";
  }

  std::unique_ptr<ScratchFolder> scratch_;
  std::string root_;
  TFormatSettings savedFormat_;
  TDateTime now_ = 0;
  uint32_t tick_ = 1000;
  ScriptedApp app_;
  std::unique_ptr<TKestrum> engine_;
};

}  // namespace backup_test
