// Damaged sets: every file of the set that a restore or a verify selects ends in its file or in
// an error line, or the run ends with an error code; a run that does not reach the end of its set
// never ends as a success.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tuple>

#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 8;
constexpr size_t kCatalogAt = 263 + 4;
constexpr size_t kEntrySize = 150;

// A name as a log line shows it: control characters as '?'.
std::string AsLogged(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return name;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool EndsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::string Name(int i) { return "T:\\src\\f" + std::to_string(i) + ".txt"; }

// Short texts, and files of two and three blocks that deflate cannot shrink, so the set spans
// several 4096-byte blocks.
std::string Content(int i) {
  if (i % 3 == 2) return "";
  if (i % 3 == 0) return "file " + std::to_string(i);
  std::string data;
  for (int j = 0; j < 5000 * (i % 4 + 1) + i; ++j) data += static_cast<char>((j * 7919u + i * 31u) >> 3);
  return data;
}

struct Damage {
  const char* what;
  // The offset in the set's logical bytes, from the builder's layout.
  std::function<size_t(const SetBuilder&)> at;
  std::string bytes;  // written there
};

const Damage kDamages[] = {
    // 64 bytes of 0xFF from an entry's size on, into the next entry's name.
    {"size_and_beyond", [](const SetBuilder&) { return kCatalogAt + 3 * kEntrySize + 129; }, std::string(64, '\xFF')},
    {"name_length", [](const SetBuilder&) { return kCatalogAt + 2 * kEntrySize; }, std::string(1, '\0')},
    {"name", [](const SetBuilder&) { return kCatalogAt + 5 * kEntrySize + 4; }, std::string("?*:|")},
    {"checksum", [](const SetBuilder&) { return kCatalogAt + 4 * kEntrySize + 133; }, std::string(4, '\0')},
    {"date", [](const SetBuilder&) { return kCatalogAt + 1 * kEntrySize + 141; }, std::string(8, '\xFF')},
    {"count_smaller", [](const SetBuilder&) { return size_t{263}; }, std::string("\x05\0\0\0", 4)},
    {"count_zero", [](const SetBuilder&) { return size_t{263}; }, std::string(4, '\0')},
    {"count_negative", [](const SetBuilder&) { return size_t{263}; }, std::string(4, '\xFF')},
    {"block_header", [](const SetBuilder& b) { return b.firstBlockAt[4] + 1; }, std::string(1, '\x7F')},
    {"block_data", [](const SetBuilder& b) { return b.firstBlockAt[1] + 10 + 100; }, std::string(4, '\x55')},
};

enum class Job { RestoreAll, RestoreNewerAndNew, Verify };

class DamagedSetTest : public ReadingTest, public ::testing::WithParamInterface<std::tuple<int, Job>> {
 protected:
  const Damage& Damaged() const { return kDamages[std::get<0>(GetParam())]; }

  void WriteDamagedSet() {
    SetBuilder b;
    for (int i = 0; i < kFiles; ++i) {
      b.Add(Name(i), Content(i));
      WriteHost("src/f" + std::to_string(i) + ".txt", Content(i));
    }
    std::string bytes = b.Build();
    const Damage& d = Damaged();
    const size_t at = d.at(b);
    ASSERT_LT(at + d.bytes.size(), bytes.size());
    bytes.replace(at, d.bytes.size(), d.bytes);
    WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  }

  // The stored names of the set's files that no line of the log names; with Catalog, those of
  // the entries the run read, under the names the damaged catalogue gives them.
  std::string Unaccounted(const TKestrum& k, const std::vector<std::string>& log, Job job, bool catalog) const {
    std::vector<std::string> names;
    if (catalog) {
      for (const auto& e : k.Catalog) names.push_back(e->FullName);
    } else {
      for (int i = 0; i < kFiles; ++i) names.push_back(Name(i));
    }
    std::string missing;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string n = AsLogged(names[i]);
      // A file may also be named by the name its damaged entry gives it.
      const std::string other = !catalog && i < k.Catalog.size() ? AsLogged(k.Catalog[i]->FullName) : n;
      const bool named = std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        for (const std::string* m : {&n, &other}) {
          bool hit = job != Job::Verify
                         ? StartsWith(l, *m + " successfully restored to ") || EndsWith(l, ") occured during restore of " + *m)
                         : l == *m + " verified ok" || l == *m + " error during verification" ||
                               l == *m + " file missing or locked during verification" ||
                               l == *m + " differs from file on backup" || l == "Error during verification of " + *m ||
                               EndsWith(l, ") occured during verifcation of " + *m) ||
                               EndsWith(l, ") occured during verification of " + *m);
          if (hit) return true;
        }
        return false;
      });
      if (!named) missing += " [" + n + "]";
    }
    return missing;
  }
};

TEST_P(DamagedSetTest, EveryFileEndsInItsFileOrAnErrorLine) {
  const Job job = std::get<1>(GetParam());
  WriteDamagedSet();
  TKestrum k;
  PointAtSet(k);
  k.LogFileMode = LFM_CreateNew;
  k.LogFileName = "T:\\run.log";
  int result = -1;
  if (job == Job::Verify) {
    result = k.ExecuteVerify();
  } else {
    k.RedirectRestore = true;
    k.RestoreTo = "T:\\out";
    k.IncludeNames.Add("*");
    if (job == Job::RestoreNewerAndNew) {
      // Older copies stand at every target.
      k.RestoreMode = RM_NewerAndNew;
      for (int i = 0; i < kFiles; ++i) {
        const std::string rel = "out/src/f" + std::to_string(i) + ".txt";
        WriteHost(rel, "old");
        const struct utimbuf year2000 = {946684800, 946684800};
        ASSERT_EQ(utime(Host(rel).c_str(), &year2000), 0);
      }
    }
    result = k.ExecuteRestore();
  }
  const std::vector<std::string> log = LogLines("run.log");
  // A run that ends with an error code says that it stopped; one that goes to its end names
  // every entry it read, and ends as a success only when that was every file of the set.
  const bool toTheEnd = result == 0 || (job == Job::Verify && result == 98);
  if (toTheEnd) {
    EXPECT_EQ(Unaccounted(k, log, job, true), "") << "result " << result;
  }
  if (result == 0) {
    EXPECT_EQ(Unaccounted(k, log, job, false), "") << "result " << result;
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, Job>>& info) {
  static const char* const jobs[] = {"restore_all", "restore_newer_and_new", "verify"};
  return std::string(kDamages[std::get<0>(info.param)].what) + "_" + jobs[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedSetTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kDamages))),
                       ::testing::Values(Job::RestoreAll, Job::RestoreNewerAndNew, Job::Verify)),
    CaseName);

// A catalogue whose count lost entries: the run stops with the read error's code and says why,
// instead of ending as a success with files never looked at.
TEST_F(ReadingTest, CatalogThatListsLessThanTheSetHoldsEndsWithAnError) {
  SetBuilder b;
  for (int i = 0; i < kFiles; ++i) {
    b.Add(Name(i), Content(i));
    WriteHost("src/f" + std::to_string(i) + ".txt", Content(i));
  }
  std::string bytes = b.Build();
  bytes[263] = 0;  // as a set with an empty catalogue, but the set goes on
  WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  for (bool verify : {false, true}) {
    TKestrum k;
    PointAtSet(k);
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\run.log";
    k.IncludeNames.Add("*");
    k.RedirectRestore = true;
    k.RestoreTo = "T:\\out";
    EXPECT_EQ(verify ? k.ExecuteVerify() : k.ExecuteRestore(), 9) << (verify ? "verify" : "restore");
    const std::vector<std::string> log = LogLines("run.log");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Catalog damaged: the set holds more than its catalog lists");
    EXPECT_EQ(log.back(), "Error during read of a backup archive");
  }
}

}  // namespace
