// The restore's selection by include names: the same entries as trying every line with
// MatchesPattern, at a cost that does not grow with the number of literal lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/IncludeMatcher.h"
#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace {

// The definition: some non-empty line matches.
bool ByScan(const TKestrum& k, const std::vector<std::string>& lines, const std::string& name, bool recurse) {
  for (const std::string& line : lines)
    if (!line.empty() && k.MatchesPattern(line, name, recurse)) return true;
  return false;
}

TStringList ListOf(const std::vector<std::string>& lines) {
  TStringList list;
  for (const std::string& l : lines) list.Add(l);
  return list;
}

// Lines of every kind the lookup has to tell apart, and names close to them.
const std::vector<std::string> kLines = {
    "C:\\Data\\Report.txt",   // literal path
    "c:\\data\\REPORT.TXT",   // the same without case
    "C:\\Data\\r\xC9sum\xE9.txt",  // accented letters are not folded
    "notes.txt",              // literal name, any folder
    "C:\\Data\\*.log",        // wildcard name
    "C:\\Data\\?.ini",        // one-character wildcard
    "C:\\*Dir\\a.txt",        // a star in the folder part is a plain character
    "C:\\Data\\",             // a folder alone: only a path with an empty name
    "C:x.txt",                // drive-relative: the colon ends the folder part
    "C:\\Data\\trail.txt ",   // a trailing blank belongs to the name
    "",                       // empty lines select nothing
    "C:\\Data",               // folder part C:\, name Data
};

const std::vector<std::string> kNames = {
    "C:\\Data\\Report.txt",  "C:\\DATA\\report.txt",   "C:\\Data\\Sub\\Report.txt", "D:\\Data\\Report.txt",
    "C:\\Data\\r\xC9sum\xE9.txt", "C:\\Data\\r\xE9sum\xE9.txt", "C:\\notes.txt", "C:\\Deep\\Er\\NOTES.TXT",
    "notes.txt",             "C:\\Data\\app.log",      "C:\\Data\\Sub\\app.log",   "C:\\Data\\a.ini",
    "C:\\Data\\ab.ini",      "C:\\*Dir\\a.txt",        "C:\\XDir\\a.txt",          "C:\\Data\\",
    "C:x.txt",               "C:\\x.txt",              "C:\\Data\\trail.txt ",     "C:\\Data\\trail.txt",
    "C:\\Data",              "C:\\Data\\*.log",        "C:\\Old\\C:\\Data\\Report.txt", "",
};

struct MatcherCase {
  const char* label;
  bool recurse;
};

class IncludeMatcherTable : public ::testing::TestWithParam<MatcherCase> {};

// Each line alone, and all of them together, select exactly what the scan selects.
TEST_P(IncludeMatcherTable, SelectsWhatTheScanSelects) {
  const bool recurse = GetParam().recurse;
  TKestrum k;
  std::vector<std::vector<std::string>> lists;
  for (const std::string& line : kLines) lists.push_back({line});
  lists.push_back(kLines);
  for (const auto& lines : lists) {
    TIncludeMatcher matcher(k, ListOf(lines), recurse);
    for (const std::string& name : kNames)
      EXPECT_EQ(matcher.Selects(name), ByScan(k, lines, name, recurse))
          << "lines[0] '" << lines[0] << "' (" << lines.size() << " lines), name '" << name << "'";
  }
}

INSTANTIATE_TEST_SUITE_P(Subfolders, IncludeMatcherTable,
                         ::testing::Values(MatcherCase{"folders equal", false},
                                           MatcherCase{"folders contain", true}),
                         [](const auto& info) { return info.param.recurse ? "Recurse" : "Exact"; });

// One line per file, as a ticked tree hands them over, plus a wildcard line: the literal lines
// cost no comparisons, so each name costs one comparison however many lines there are.
TEST(IncludeMatcherCost, LiteralLinesAreLookedUp) {
  constexpr int kFiles = 20000;
  TKestrum k;
  TStringList lines;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("C:\\Folder" + std::to_string(i % 100) + "\\File" + std::to_string(i) + ".txt");
    if (i % 2 == 0) lines.Add(names.back());
  }
  lines.Add("C:\\Folder7\\*.txt");
  TIncludeMatcher matcher(k, lines, false);
  int selected = 0;
  for (int i = 0; i < kFiles; ++i) {
    bool expected = i % 2 == 0 || i % 100 == 7;
    ASSERT_EQ(matcher.Selects(names[i]), expected) << names[i];
    selected += expected;
  }
  EXPECT_EQ(selected, kFiles / 2 + kFiles / 100);  // Folder7 holds odd numbers only
  // Only the names that no literal line names were tried, each against the one wildcard line.
  EXPECT_EQ(matcher.Comparisons(), static_cast<uint64_t>(kFiles / 2));
}

class RestoreSelectionTest : public ReadingTest {};

// A whole restore over a large catalogue: the entries reported are exactly those the scan
// selects, in catalogue order, and the message loop runs while the selection is made, before
// the first file.
TEST_F(RestoreSelectionTest, LargeTickedSelection) {
  constexpr int kFiles = 20000;
  SetBuilder b;
  std::vector<std::string> lineList;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "T:\\d" + std::to_string(i % 50) + "\\f" + std::to_string(i) + ".txt";
    b.Add(name, "");
    // Every third file by its path in other case, and a wildcard line for one folder.
    if (i % 3 == 0) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      lineList.push_back(upper);
    }
  }
  lineList.push_back("T:\\d4\\f1*.txt");
  WriteSet(b);

  ScriptedApp app;
  TKestrum k;
  PointAtSet(k);
  k.RunInBackground = true;
  k.RestoreMode = RM_Newer;  // nothing on disk: every selected entry is reported, none written
  for (const std::string& l : lineList) k.IncludeNames.Add(l);
  std::vector<std::string> reported;
  int pumpsBeforeFirstFile = -1;
  k.OnStatistic = [&](const TBackupStatistic& s, bool&) {
    if (pumpsBeforeFirstFile < 0) pumpsBeforeFirstFile = app.processMessagesCalls - 1;  // less the file's own
    reported.push_back(s.CurrentFile);
  };
  ASSERT_EQ(k.ExecuteRestore(), 0);

  // Every third file, and the files of d4 whose names begin with f1.
  std::vector<std::string> expected;
  std::vector<int> skips;
  for (int i = 0; i < kFiles; ++i) {
    bool chosen = i % 3 == 0 || (i % 50 == 4 && std::to_string(i)[0] == '1');
    if (chosen) expected.push_back(b.files[static_cast<size_t>(i)].name);
    skips.push_back(chosen ? 0 : 1);
  }
  EXPECT_EQ(reported, expected);
  ASSERT_EQ(k.Catalog.size(), skips.size());
  for (size_t i = 0; i < skips.size(); ++i) ASSERT_EQ(k.Catalog[i]->Skip, skips[i]) << i;
  EXPECT_GE(pumpsBeforeFirstFile, 1);
}

}  // namespace
