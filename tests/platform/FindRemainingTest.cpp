// The rest of a search listed at once, as the scan does to read its small files ahead: it must
// be exactly what the search's own FindNext calls give, and leave the search where it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "TempDrive.h"

namespace {

struct Listed {
  std::string name;
  int attr;
  int64_t size;
  uint64_t writeTime;
  bool operator==(const Listed&) const = default;
};
void PrintTo(const Listed& l, std::ostream* os) {
  *os << l.name << " attr " << l.attr << " size " << l.size << " time " << l.writeTime;
}
Listed Of(const TSearchRec& rec) { return {rec.Name, rec.Attr, rec.Size, rec.LastWriteTime.Value}; }

class FindRemainingTest : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    MkdirHost("Data");
    // Sizes and times that differ from file to file, so a record filled from the wrong entry shows.
    const char* files[] = {"a.txt", "B.TXT", "c.bin", ".hidden", "sys.dat", "e", "f.txt"};
    for (int i = 0; i < 7; ++i) {
      WriteHost(std::string("Data/") + files[i], std::string(static_cast<size_t>(10 + 7 * i), 'x'));
      timespec times[2] = {{1600000000 + 1000 * i, 0}, {1600000000 + 86400 * i, 123456700 * (i % 3)}};
      ASSERT_EQ(utimensat(AT_FDCWD, Host(std::string("Data/") + files[i]).c_str(), times, 0), 0);
    }
    MkdirHost("Data/Sub");
    MkdirHost("Data/.HiddenDir");
    system_ = setxattr(Host("Data/sys.dat").c_str(), "user.DOSATTRIB", "0x4", 3, 0) == 0;
  }
  bool system_ = false;
};

// After FindFirst and after every number of FindNext calls, for searches that exclude different
// attributes: the rest listed equals what FindNext goes on to give, and FindNext then gives it.
TEST_F(FindRemainingTest, ListsWhatFindNextGivesAndLeavesTheSearchWhereItWas) {
  const int attrs[] = {0, faHidden, faSysFile, faDirectory, faDirectory | faHidden, faAnyFile};
  for (int attr : attrs) {
    size_t total = 0;
    for (size_t before = 0;; ++before) {
      TSearchRec rec;
      ASSERT_EQ(FindFirst("T:\\Data\\*.*", attr, rec), 0) << attr;
      TSearchScope scope(rec);
      size_t moved = 0;
      while (moved < before && FindNext(rec) == 0) ++moved;
      if (moved < before) break;  // every record has been had
      const std::vector<TSearchRec> rest = FindRemaining(rec);
      std::vector<Listed> listed;
      for (const TSearchRec& r : rest) {
        listed.push_back(Of(r));
        EXPECT_EQ(r.Time, 0) << r.Name;
        EXPECT_EQ(r.FindHandle, nullptr) << r.Name;
      }
      EXPECT_EQ(FindRemaining(rec).size(), rest.size()) << "asked twice, attr " << attr;
      std::vector<Listed> given;
      while (FindNext(rec) == 0) given.push_back(Of(rec));
      EXPECT_EQ(listed, given) << "attr " << attr << " after " << before << " FindNext calls";
      EXPECT_TRUE(FindRemaining(rec).empty()) << "attr " << attr;
      if (before == 0) total = given.size() + 1;
    }
    // The exclusions were the search's own: the hidden names show only where they were asked for.
    const size_t expected = 5 + (attr & faHidden ? 1 : 0) + (attr & faSysFile || !system_ ? 1 : 0) +
                            (attr & faDirectory ? 3 + (attr & faHidden ? 1 : 0) : 0);
    EXPECT_EQ(total, expected) << "attr " << attr;
  }
}

TEST_F(FindRemainingTest, NoSearchListsNothing) {
  TSearchRec rec;
  EXPECT_TRUE(FindRemaining(rec).empty());
  ASSERT_EQ(FindFirst("T:\\Data\\a.txt", 0, rec), 0);
  EXPECT_TRUE(FindRemaining(rec).empty());
  FindClose(rec);
  EXPECT_TRUE(FindRemaining(rec).empty());
}

// The listing asks no fault hook: a hook that fails every search call leaves it whole, and is
// never called for it.
TEST_F(FindRemainingTest, AsksNoFaultHook) {
  TSearchRec rec;
  ASSERT_EQ(FindFirst("T:\\Data\\*.*", faAnyFile, rec), 0);
  TSearchScope scope(rec);
  const std::vector<TSearchRec> before = FindRemaining(rec);
  ASSERT_GT(before.size(), 3u);
  int calls = 0;
  SetFileFaultHook([&calls](FileOp, const std::string&) {
    ++calls;
    return static_cast<DWORD>(ERROR_ACCESS_DENIED);
  });
  const std::vector<TSearchRec> rest = FindRemaining(rec);
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(rest.size(), before.size());
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(Of(rest[i]), Of(before[i]));
  EXPECT_EQ(FindNext(rec), static_cast<int>(ERROR_ACCESS_DENIED));  // the hook is in place
  EXPECT_EQ(calls, 1);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(FindNext(rec), 0);
  EXPECT_EQ(rec.Name, before[0].Name);  // the failed call moved nothing either
}

}  // namespace
