// Damaged sets: every entry a restore or a verify selects ends in its file or in an error line,
// and a run that does not reach the end of its set does not end as a success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace {

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

class DamagedSetTest : public ReadingTest {
 protected:
  SetBuilder Make() {
    SetBuilder b;
    b.level = 1;
    for (int i = 0; i < 8; ++i) {
      std::string data;
      if (i % 3 == 1) for (int j = 0; j < 9000 + i; ++j) data += static_cast<char>((j * 7919 + i) >> 3);
      else if (i % 3 == 2) data = "";
      else data = "file " + std::to_string(i);
      std::string name = "T:\\src\\f" + std::to_string(i) + ".txt";
      b.Add(name, data);
      WriteHost("src/f" + std::to_string(i) + ".txt", data);
    }
    return b;
  }
  // Entries of the engine's catalogue that no line of the log names, for a run that ended with
  // result; each line names one entry at most.
  std::string Unaccounted(const TKestrum& k, const std::vector<std::string>& log, bool restore) {
    std::string missing;
    for (const auto& e : k.Catalog) {
      if (restore && e->Skip) continue;
      const std::string& n = e->FullName;
      bool named = std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        if (restore)
          return StartsWith(l, n + " successfully restored to ") || EndsWith(l, ") occured during restore of " + n);
        return l == n + " verified ok" || l == n + " error during verification" ||
               l == n + " file missing or locked during verification" || l == n + " differs from file on backup" ||
               l == "Error during verification of " + n || EndsWith(l, ") occured during verifcation of " + n) ||
               EndsWith(l, ") occured during verification of " + n);
      });
      if (!named) missing += "[" + n + "]";
    }
    return missing;
  }
};

TEST_F(DamagedSetTest, Sweep) {
  SetBuilder clean = Make();
  const std::string good = clean.Build();
  int bad = 0;
  for (size_t at = 263; at < good.size() && bad < 40; at += 5) {
  for (int fill : {0xFF, 0x00}) {
  for (TRestoreMode mode : {RM_All, RM_NewerAndNew}) {
    std::string bytes = good;
    for (size_t i = at; i < at + 64 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(fill);
    WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
    std::filesystem::remove_all(Host("out"));
    std::filesystem::create_directories(Host("out/src"));
    if (mode == RM_NewerAndNew) for (int i = 0; i < 8; ++i) {
      WriteHost("out/src/f" + std::to_string(i) + ".txt", "old");
      std::filesystem::last_write_time(Host("out/src/f" + std::to_string(i) + ".txt"), std::filesystem::file_time_type{});
    }
    TKestrum r;
    PointAtSet(r);
    r.RedirectRestore = true; r.RestoreTo = "T:\\out"; r.RestoreMode = mode;
    r.IncludeNames.Add("*");
    r.LogFileMode = LFM_CreateNew; r.LogFileName = "T:\\r.log";
    int rc = 99; try { rc = r.ExecuteRestore(); } catch (const std::exception&) {}
    std::string m = Unaccounted(r, LogLines("r.log"), true);
    if (rc == 0 && !m.empty()) { ++bad; printf("RESTORE at %zu fill %x mode %d rc %d missing %s\n", at, fill, mode, rc, m.c_str()); }
    if (mode != RM_All) continue;
    TKestrum v;
    PointAtSet(v);
    v.LogFileMode = LFM_CreateNew; v.LogFileName = "T:\\v.log";
    rc = 99; try { rc = v.ExecuteVerify(); } catch (const std::exception&) {}
    m = Unaccounted(v, LogLines("v.log"), false);
    if ((rc == 0 || rc == 98) && !m.empty()) { ++bad; printf("VERIFY at %zu fill %x rc %d missing %s\n", at, fill, rc, m.c_str()); }
    if (rc == 0 && v.Catalog.size() != 8) { ++bad; printf("VERIFY at %zu fill %x rc 0 with %zu entries\n", at, fill, v.Catalog.size()); }
  }}}
  EXPECT_EQ(bad, 0);
}

}  // namespace
