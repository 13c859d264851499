/*
 * Checks the search calls (FindFirst, FindNext, FindClose) on the test drive against Windows
 * results: which names a mask and an attribute filter let through, and in what order; what each
 * record carries; which error code each kind of empty result gives; and how linked folders show.
 * The fixture builds one Data folder that every test shares. Entries are hidden by a leading dot
 * or by a user.DOSATTRIB attribute. MatchesMask is also tested on its own, without a folder.
 */
#include <sys/xattr.h>

#include <set>

#include "TempDrive.h"

namespace {

// Collects names in the order the search gives them. The first call's code goes to firstResult, so
// a caller can tell "nothing matched" from "matched but filtered out" from "no such folder".
// FindClose runs even when FindFirst failed.
std::vector<std::string> Names(const std::string& pattern, int attr, int* firstResult = nullptr) {
  std::vector<std::string> names;
  TSearchRec rec;
  int r = FindFirst(pattern, attr, rec);
  if (firstResult) *firstResult = r;
  while (r == 0) {
    names.push_back(rec.Name);
    r = FindNext(rec);
  }
  FindClose(rec);
  return names;
}

using V = std::vector<std::string>;

}  // namespace

class FindTest : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    MkdirHost("Data");
    WriteHost("Data/b.TXT", "bb");
    WriteHost("Data/a.txt", "a");
    WriteHost("Data/noext", "n");
    WriteHost("Data/c.txt.bak", "c");
    WriteHost("Data/.hiddenrc", "h");
    WriteHost("Data/sys.txt", "s");
    MkdirHost("Data/Sub");
    MkdirHost("Data/HiddenDir");
    // xattrs is true only when both attributes could be set. The expectations below treat sys.txt
    // as a system file and HiddenDir as a hidden folder only through these attributes.
    xattrs = setxattr(Host("Data/sys.txt").c_str(), "user.DOSATTRIB", "0x4", 3, 0) == 0 &&
             setxattr(Host("Data/HiddenDir").c_str(), "user.DOSATTRIB", "0x2", 3, 0) == 0;
  }
  bool xattrs = false;
};

TEST_F(FindTest, MasksAndAttributeFiltersReturnWhatWindowsReturns) {
  // Without the attributes, sys.txt and HiddenDir would list as plain entries and the cases would
  // not hold.
  if (!xattrs) GTEST_SKIP() << "no user extended attributes";
  struct {
    const char* pattern;
    int attr;
    // The lists are compared as ordered vectors, so order matters too. Each list is sorted without
    // case, which puts HiddenDir between c.txt.bak and noext.
    V names;
  } cases[] = {
      {"T:\\Data\\*.*", 0, {"a.txt", "b.TXT", "c.txt.bak", "noext"}},
      {"T:\\Data\\*", 0, {"a.txt", "b.TXT", "c.txt.bak", "noext"}},
      {"T:\\Data\\*.txt", 0, {"a.txt", "b.TXT"}},
      {"T:\\data\\*.TXT", faHidden | faSysFile, {"a.txt", "b.TXT", "sys.txt"}},
      {"T:\\Data\\*.*", faDirectory, {".", "..", "a.txt", "b.TXT", "c.txt.bak", "noext", "Sub"}},
      {"T:\\Data\\*.*", faHidden, {".hiddenrc", "a.txt", "b.TXT", "c.txt.bak", "noext"}},
      {"T:\\Data\\*.*", faSysFile, {"a.txt", "b.TXT", "c.txt.bak", "noext", "sys.txt"}},
      {"T:\\Data\\*.*", faAnyFile,
       {".", "..", ".hiddenrc", "a.txt", "b.TXT", "c.txt.bak", "HiddenDir", "noext", "Sub", "sys.txt"}},
      {"T:\\Data\\*.*", faDirectory | faSysFile, {".", "..", "a.txt", "b.TXT", "c.txt.bak", "noext", "Sub", "sys.txt"}},
      {"T:\\Data\\?.txt", 0, {"a.txt", "b.TXT"}},
      {"T:\\Data\\a.txt", 0, {"a.txt"}},
      {"T:\\Data\\A.TXT  ", 0, {"a.txt"}},  // blanks at the end of a mask are ignored
      {"T:\\Data\\noext.*", 0, {"noext"}},
      {"T:\\Data\\*.", 0, {"noext"}},
      {"T:\\Data\\*.bak", 0, {"c.txt.bak"}},
      {"T:\\*.*", faDirectory, {"Data"}},  // a drive root has no "." and ".."
      // Asked for folders only: the files may be left out, the folders are as without the hint.
      {"T:\\Data\\*.*", faDirectory | faOnlyFolders, {".", "..", "Sub"}},
      {"T:\\Data\\*.*", faAnyFile | faOnlyFolders, {".", "..", "HiddenDir", "Sub"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(c.pattern, c.attr), c.names) << c.pattern << " attr " << c.attr;
}

TEST_F(FindTest, ResultsCarrySizeTimeAndAttributes) {
  TSearchRec rec;
  // The mask is b.txt, yet the record carries the name as stored, b.TXT. A single-name pattern
  // yields one record and then ERROR_NO_MORE_FILES.
  ASSERT_EQ(FindFirst("T:\\Data\\b.txt", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Name, "b.TXT");
  EXPECT_EQ(rec.Size, 2);
  EXPECT_EQ(rec.Attr, faArchive);
  EXPECT_EQ(rec.Time, FileAge("T:\\Data\\b.TXT"));
  EXPECT_NE(rec.LastWriteTime.Value, 0u);
  EXPECT_EQ(FindNext(rec), static_cast<int>(ERROR_NO_MORE_FILES));
  FindClose(rec);
  // A folder named outright, not through a wildcard, is found when faDirectory is asked for, and
  // its Attr is faDirectory alone.
  ASSERT_EQ(FindFirst("T:\\Data\\Sub", faDirectory, rec), 0);
  EXPECT_EQ(rec.Attr, faDirectory);
  FindClose(rec);
}

// Four empty results with distinct codes: no match gives ERROR_FILE_NOT_FOUND, a match the filter
// removes gives ERROR_NO_MORE_FILES, a missing folder gives ERROR_PATH_NOT_FOUND, and an empty
// mask after the backslash gives ERROR_FILE_NOT_FOUND.
TEST_F(FindTest, NothingFoundAndMissingFolders) {
  int r;
  EXPECT_EQ(Names("T:\\Data\\*.xyz", faAnyFile, &r), V{});
  EXPECT_EQ(r, static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Names("T:\\Data\\.hiddenrc", 0, &r), V{});  // found, but filtered out
  EXPECT_EQ(r, static_cast<int>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(Names("T:\\Nowhere\\*.*", faAnyFile, &r), V{});
  EXPECT_EQ(r, static_cast<int>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Names("T:\\Data\\", faAnyFile, &r), V{});
  EXPECT_EQ(r, static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FindTest, LinkedFoldersAreMarkedAndLoopsEnd) {
  // up points back at Data from inside Data/Sub, so following it would lead round in a loop.
  ASSERT_EQ(symlink(Host("Data").c_str(), Host("Data/Sub/up").c_str()), 0);
  ASSERT_EQ(symlink(Host("Data/a.txt").c_str(), Host("Data/Sub/alias.txt").c_str()), 0);
  TSearchRec rec;
  std::set<std::string> seen;
  ASSERT_EQ(FindFirst("T:\\Data\\Sub\\*.*", faDirectory, rec), 0);
  do {
    seen.insert(rec.Name);
    if (rec.Name == "up") {
      EXPECT_EQ(rec.Attr & (faDirectory | faSymLink), faDirectory | faSymLink);
    }
    if (rec.Name == "alias.txt") {
      EXPECT_EQ(rec.Attr & faSymLink, 0);  // a link to a file reads as that file
      EXPECT_EQ(rec.Size, 1);
    }
  } while (FindNext(rec) == 0);
  FindClose(rec);
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "alias.txt", "up"}));
  // A linked folder is still a folder when only folders are asked for; a linked file is not.
  seen.clear();
  ASSERT_EQ(FindFirst("T:\\Data\\Sub\\*.*", faDirectory | faOnlyFolders, rec), 0);
  do {
    seen.insert(rec.Name);
    if (rec.Name == "up") {
      EXPECT_EQ(rec.Attr & (faDirectory | faSymLink), faDirectory | faSymLink);
    }
  } while (FindNext(rec) == 0);
  FindClose(rec);
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "up"}));
  // A path that comes back to a folder it already passed is not followed.
  EXPECT_FALSE(DirectoryExists("T:\\Data\\Sub\\up\\Sub\\up"));
  EXPECT_TRUE(DirectoryExists("T:\\Data\\Sub\\up"));
  // GetFileAttributes gives the Windows bits: the folder link is directory plus reparse point,
  // while the file link gives its target's archive bit.
  EXPECT_EQ(GetFileAttributes("T:\\Data\\Sub\\up"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributes("T:\\Data\\Sub\\alias.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

// Cases cover rules a plain glob lacks: case is ignored, trailing blanks in the mask are dropped,
// an empty mask matches nothing, and "*." matches only names with no dot.
TEST(MaskTest, WindowsMaskRules) {
  struct {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"readme.TXT", "*.txt", true}, {"a.doc", "*.txt", false},  {"a.b.txt", "*.txt", true},
      {"abc", "*.*", true},          {"abc", "*", true},         {"a.txtx", "*.txt", false},
      {"x.tmp", "*.tmp ", true},     {"abc", "a?c", true},       {"ac", "a?c", false},
      {"abc", "ABC", true},          {"\xE4pfel.txt", "\xC4*", true}, {"abc", "", false},
      {"report.doc", "report*.doc", true}, {"abc", "abc.*", true}, {"abc", "*.", true},
      {"a.c", "*.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " / " << c.mask;
}
