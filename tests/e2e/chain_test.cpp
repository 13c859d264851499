// A backup history as users keep it: a full backup, an incremental, then a differential, with
// files changed while each backup runs (after the set took their bytes, or after the scan and
// before the set took them, from the engine's own events) and between the backups. The three
// sets, restored in order over one folder, give exactly the latest content of every file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kestrum.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // Half text, half noise: some blocks deflate, some are stored.
    s[i] = (i / 4096) % 2 ? static_cast<char>(x >> 24) : "abcdefgh ijklmnop\n"[(x >> 24) % 18];
  }
  return s;
}

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Map("C=/;S={root}/src;B={root}/sets;R={root}/out;W={root}");
    for (const char* f : {"sets/full", "sets/inc", "sets/diff", "out", "tmp"}) scratch_.MakeFolder(f);
    scratch_.PointTmpAt("tmp");
    ASSERT_TRUE(SetCurrentDirectory("W:\\"));
    // Files of every kind of route: empty, under one block, a few blocks, in subfolders.
    const size_t sizes[] = {0, 9, 700, 4095, 4096, 5000, 20000, 70000};
    for (int folder = 0; folder < 4; ++folder)
      for (int i = 0; i < 24; ++i) {
        std::string rel = "d";
        rel += std::to_string(folder) + "/f" + std::to_string(i) + ".dat";
        Write(rel, Bytes(sizes[(i + folder) % 8], static_cast<uint32_t>(folder * 100 + i)));
      }
  }

  std::string Host(const std::string& rel) const { return scratch_.Host("src/" + rel); }
  std::string Win(std::string rel) const {
    for (char& c : rel)
      if (c == '/') c = '\\';
    return "S:\\" + rel;
  }
  void Write(const std::string& rel, const std::string& bytes) { scratch_.Write("src/" + rel, bytes); }
  void Append(const std::string& rel, const std::string& bytes) {
    std::ofstream(Host(rel), std::ios::binary | std::ios::app) << bytes;
  }
  // As cp -p or rsync -t --inplace leave it: other bytes, the same size, the old times.
  void RewriteKeepingSizeAndTime(const std::string& rel, uint32_t seed) {
    struct stat st {};
    ASSERT_EQ(stat(Host(rel).c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);
    std::string bytes = Bytes(static_cast<size_t>(st.st_size), seed);
    bytes[0] = static_cast<char>(scratch_.Read("src/" + rel)[0] ^ 0x55);  // never the same
    Write(rel, bytes);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(rel).c_str(), times, 0), 0);
  }

  // One backup of the tree into its own folder. During it, once the file `during` was saved
  // whole, `change` runs: the set has the file's bytes, its archive mark not yet. `afterScan`
  // runs once the scan has catalogued every file, before the set takes any bytes. `errors`:
  // the files the run counts among its errors.
  std::set<std::string> Backup(TBackupMode mode, const std::string& folder, const std::string& during = "",
                               const std::function<void()>& change = nullptr,
                               const std::function<void()>& afterScan = nullptr, int errors = 0) {
    TKestrum k;
    k.BackupMode = mode;
    k.BackupDestination = "B:\\" + folder;
    k.ArchiveBaseName = "SET.BAK";
    k.IncludeNames.Add("S:\\*.* /S");
    bool changed = false;
    k.OnStatistic = [&](const TBackupStatistic& s, bool&) {
      if (!changed && change && s.CurrentFile == Win(during)) {
        changed = true;
        change();
      }
    };
    bool scanned = false;
    k.OnEndFileScan = [&](const std::string&, TReaction&) {
      scanned = true;
      if (afterScan) afterScan();
    };
    EXPECT_EQ(k.ExecuteBackup(), 0);
    EXPECT_EQ(changed, change != nullptr) << "the file to change during the run was saved";
    EXPECT_TRUE(scanned);
    EXPECT_EQ(k.BackupErrorCount(), errors);
    std::set<std::string> names;
    for (const auto& e : k.Catalog) names.insert(e->FullName);
    return names;
  }

  void Restore(const std::string& folder) {
    TKestrum k;
    k.BackupDestination = "B:\\" + folder;
    k.ArchiveBaseName = "SET.BAK";
    k.RedirectRestore = true;
    k.RestoreTo = "R:\\";
    k.RestoreMode = RM_All;
    k.IncludeNames.Add("*");
    ASSERT_EQ(k.ExecuteRestore(), 0) << folder;
  }

  ScratchFolder scratch_{"chain"};
};

TEST_F(ChainTest, FullIncrementalDifferentialRestoredInOrderGiveTheLatestOfEveryFile) {
  // Full: two files read before d2/f3.dat was saved change after it, one by appending, one in
  // place with size and times kept. A file of several blocks grows after the scan took its
  // size and checksum, before its bytes are read: the set holds the grown bytes, which the
  // catalogue does not describe, so the run counts it among its errors and leaves its mark.
  const std::set<std::string> full = Backup(
      BM_Full, "full", "d2/f3.dat",
      [&] {
        Append("d0/f6.dat", "appended while the full backup ran");
        RewriteKeepingSizeAndTime("d1/f5.dat", 501);
      },
      [&] { Append("d3/f4.dat", "appended between the scan and its reading"); }, 1);
  EXPECT_EQ(full.size(), 96u);

  // Between: an append, a new file, a rewrite.
  Append("d2/f2.dat", "after the full backup");
  Write("d3/new.dat", Bytes(6000, 900));
  Write("d0/f2.dat", Bytes(3000, 901));

  // Incremental: the files changed during the full backup, after or before their bytes were
  // read, come again with those changed since. During it, a file of this set changes once it
  // was saved.
  const std::set<std::string> inc = Backup(BM_Incremental, "inc", "d2/f2.dat", [&] {
    RewriteKeepingSizeAndTime("d0/f2.dat", 902);
    Append("d1/f9.dat", "changed while the incremental ran");
  });
  EXPECT_EQ(inc, (std::set<std::string>{Win("d0/f2.dat"), Win("d0/f6.dat"), Win("d1/f5.dat"), Win("d2/f2.dat"),
                                        Win("d3/f4.dat"), Win("d3/new.dat")}));

  // Between: more changes.
  Append("d1/f0.dat", "after the incremental");
  Write("d3/f7.dat", Bytes(100, 903));

  // Differential: everything whose mark the incremental did not clear.
  const std::set<std::string> diff = Backup(BM_Differential, "diff");
  EXPECT_EQ(diff, (std::set<std::string>{Win("d0/f2.dat"), Win("d1/f9.dat"), Win("d1/f0.dat"), Win("d3/f7.dat")}));

  Restore("full");
  Restore("inc");
  Restore("diff");
  size_t compared = 0;
  for (const auto& e : fs::recursive_directory_iterator(scratch_.Host("src"))) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), scratch_.Host("src")).string();
    EXPECT_TRUE(scratch_.Read("out/" + rel) == scratch_.Read("src/" + rel)) << rel << " is not its latest content";
    ++compared;
  }
  EXPECT_EQ(compared, 97u);
  size_t restored = 0;
  for (const auto& e : fs::recursive_directory_iterator(scratch_.Host("out")))
    if (e.is_regular_file()) ++restored;
  EXPECT_EQ(restored, compared);
}

}  // namespace
