// Small files read ahead on threads: each reading must be what the scan's own opening and
// checksum would give for that name, whichever thread made it, however the scan moves through
// the names, and across folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/FileUtils.h"
#include "engine/SmallFileReader.h"
#include "platform/files.h"
#include "deadline.h"
#include "scratch_folder.h"

namespace {

// The window the read-ahead keeps ahead of the scan (its slots).
constexpr size_t kWindow = 128;

// Bytes no other file in a test has: the folder's tag and the file's number, then filler of a
// length that varies with the number (0 to 4095 bytes in all).
std::string Contents(const std::string& tag, size_t i) {
  std::string s = tag + "#" + std::to_string(i) + ":";
  s.resize((i * 977) % 4096, static_cast<char>('a' + i % 26));  // lengths differ for i < 4096
  return s;
}

class SmallFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<ScratchFolder>("scanahead");
    scratch_->Map("C=/;T={root}");
  }
  void TearDown() override { scratch_.reset(); }

  // Files 0..count-1 of folder `folder`, with Contents(tag, i); their full names in order.
  std::vector<std::string> MakeFolder(const std::string& folder, size_t count, const std::string& tag) const {
    scratch_->MakeFolder(folder);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "f%04zu.dat", i);
      scratch_->Write(folder + "/" + file, Contents(tag, i));
      names.push_back("T:\\" + folder + "\\" + file);
    }
    return names;
  }

  // The reading equals what the scan's own route gives for the name: its checksum, its bytes and
  // the stamp a status of the name shows.
  static void ExpectAsTheScanReads(const TSmallFileReader::TReading& r, const std::string& name,
                                   const std::string& bytes) {
    ASSERT_TRUE(r.Read) << name;
    EXPECT_EQ(r.CRC, FileCRC32(name)) << name;
    ASSERT_EQ(r.Length, static_cast<int32_t>(bytes.size())) << name;
    ASSERT_NE(r.Data, nullptr) << name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Data), static_cast<size_t>(r.Length)), bytes) << name;
    TFileStamp stamp;
    ASSERT_TRUE(GetFileStampByName(name, stamp)) << name;
    EXPECT_EQ(r.Stamp, stamp) << name;
  }

  std::unique_ptr<ScratchFolder> scratch_;
};

// Runs `work` on a thread of its own; fails, rather than hangs, when it takes longer than 60 s.
void WithinAMinute(const std::function<void()>& work, const char* what) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread t(std::move(task));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    t.detach();
    FAIL() << what << " did not end";
  }
  t.join();
  done.get();
}

// Waits until the readers have read names first..last-1. Only the first window is sure to be read
// without the scan moving on: Begin wakes the readers, and they go on while the window has room
// (later they may sleep until half of it is free again).
void WaitUntilRead(TSmallFileReader& ahead, size_t first, size_t last) {
  for (size_t n = first; n < last; ++n) WaitUntil([&] { return ahead.Ready(n); });
}

// ---------------------------------------------------------------------------------------------

class SmallFileReaderReadersTest : public SmallFileReaderTest, public ::testing::WithParamInterface<int> {};

// More names than the window, taken one after another: the readers wrap round every slot twice.
// Taken at once, the scan reads some itself; waiting each time, the readers have read the window.
TEST_P(SmallFileReaderReadersTest, EveryReadingIsWhatTheScanReads) {
  const std::vector<std::string> names = MakeFolder("Many", 300, "many");
  for (bool pause : {false, true}) {
    TSmallFileReader ahead(GetParam(), DirectReadRulesNow());
    ahead.Begin(names);
    for (size_t i = 0; i < names.size(); ++i) {
      // Readers woken when half the window was free have read at least that half past the
      // name the scan took last.
      if (pause && i % 100 == 0)
        WaitUntilRead(ahead, i, std::min(names.size(), i == 0 ? kWindow : i + kWindow / 2));
      ExpectAsTheScanReads(ahead.Take(i), names[i], Contents("many", i));
    }
    ahead.End();
  }
}

struct SkipCase {
  const char* what;
  std::vector<size_t> taken;
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.what; }

class SmallFileReaderSkipTest : public SmallFileReaderTest,
                                public ::testing::WithParamInterface<std::tuple<int, SkipCase>> {};

// Names passed over are dropped; the one taken is still its own, never the bytes of a passed-over
// name that shares its slot (N and N + 128 do) and that a reader may still be reading.
TEST_P(SmallFileReaderSkipTest, TakingSomeNamesGivesTheirOwnReadings) {
  const auto& [readers, c] = GetParam();
  const std::vector<std::string> names = MakeFolder("Skip", 1200, "skip");
  // Several rounds: which reader is where when the scan jumps differs from round to round.
  for (int round = 0; round < 20; ++round) {
    TSmallFileReader ahead(readers, DirectReadRulesNow());
    ahead.Begin(names);
    for (size_t n : c.taken) ExpectAsTheScanReads(ahead.Take(n), names[n], Contents("skip", n));
  }
}

std::vector<size_t> EveryThird() {
  std::vector<size_t> v;
  for (size_t n = 0; n < 1200; n += 3) v.push_back(n);
  return v;
}
// Jumps of more than the window, each landing on the slot of a name the readers were just given
// (the last one they may take: taken + 127), over and over.
std::vector<size_t> OntoTheSlotLastGiven() {
  std::vector<size_t> v;
  for (size_t n = 0; n < 1200; n += kWindow - 1 + kWindow) v.push_back(n);
  return v;
}
// Alternating a step and a jump onto the slot of the name just after the last one taken.
std::vector<size_t> StepThenJump() {
  std::vector<size_t> v;
  for (size_t n = 0; n < 1200;) {
    v.push_back(n);
    n += v.size() % 2 ? 1 : kWindow + 1;
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SmallFileReaderSkipTest,
    ::testing::Combine(::testing::Values(1, 7),
                       ::testing::Values(SkipCase{"EveryThird", EveryThird()},
                                         SkipCase{"PastTheWindow", {0, 1, 2, 200, 201, 299, 300, 1199}},
                                         SkipCase{"OntoTheSameSlot", {5, 5 + kWindow, 5 + 2 * kWindow}},
                                         SkipCase{"OntoTheSlotLastGiven", OntoTheSlotLastGiven()},
                                         SkipCase{"StepThenJump", StepThenJump()})),
    [](const auto& info) {
      return std::string(std::get<1>(info.param).what) + "_" + std::to_string(std::get<0>(info.param)) + "Readers";
    });

INSTANTIATE_TEST_SUITE_P(Readers, SmallFileReaderReadersTest, ::testing::Values(1, 7),
                         [](const auto& info) { return std::to_string(info.param) + "Readers"; });

// ---------------------------------------------------------------------------------------------

struct FolderChangeCase {
  const char* what;
  size_t takenFirst;    // names of the first folder taken before it ends
  bool explicitEnd;     // End before the next Begin (else Begin ends it)
  bool sameNames;       // the second folder is the first one's names, their files rewritten
};
void PrintTo(const FolderChangeCase& c, std::ostream* os) { *os << c.what; }

class SmallFileReaderFolderTest : public SmallFileReaderTest,
                                  public ::testing::WithParamInterface<std::tuple<int, FolderChangeCase>> {};

// A folder ended part-way leaves nothing behind: the next folder's readings are all its own, even
// where its names are the last folder's and only the bytes differ.
TEST_P(SmallFileReaderFolderTest, NoReadingOfTheLastFolderComesBack) {
  const auto& [readers, c] = GetParam();
  const std::vector<std::string> first = MakeFolder("One", 300, "one");
  TSmallFileReader ahead(readers, DirectReadRulesNow());
  ahead.Begin(first);
  for (size_t i = 0; i < c.takenFirst; ++i) ExpectAsTheScanReads(ahead.Take(i), first[i], Contents("one", i));
  // The readers have read ahead in the first folder: its whole first window where the scan took
  // less than that; they may be reading further when the folder ends.
  WaitUntilRead(ahead, c.takenFirst, kWindow);
  if (c.explicitEnd) ahead.End();
  std::vector<std::string> second;
  std::string tag = "two";
  if (c.sameNames) {
    tag = "One rewritten";
    second = MakeFolder("One", 300, tag);
  } else {
    second = MakeFolder("Two", 300, tag);
  }
  ahead.Begin(second);
  for (size_t i = 0; i < second.size(); ++i) ExpectAsTheScanReads(ahead.Take(i), second[i], Contents(tag, i));
  // And once more, a third folder after the whole second one.
  const std::vector<std::string> third = MakeFolder("Three", 10, "three");
  ahead.Begin(third);
  for (size_t i = 0; i < third.size(); ++i) ExpectAsTheScanReads(ahead.Take(i), third[i], Contents("three", i));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SmallFileReaderFolderTest,
    ::testing::Combine(::testing::Values(1, 7),
                       ::testing::Values(FolderChangeCase{"NoneTakenOtherNames", 0, true, false},
                                         FolderChangeCase{"NoneTakenSameNames", 0, true, true},
                                         FolderChangeCase{"SomeTakenSameNames", 10, true, true},
                                         FolderChangeCase{"SomeTakenBeginEnds", 10, false, true},
                                         FolderChangeCase{"PastTheWindowSameNames", 200, true, true},
                                         FolderChangeCase{"AllTakenOtherNames", 300, false, false})),
    [](const auto& info) {
      return std::string(std::get<1>(info.param).what) + "_" + std::to_string(std::get<0>(info.param)) + "Readers";
    });

// An empty folder, and a folder of one name, between others.
TEST_F(SmallFileReaderTest, EmptyAndSingleFoldersBetweenOthers) {
  const std::vector<std::string> one = MakeFolder("A", 1, "a");
  const std::vector<std::string> many = MakeFolder("B", 200, "b");
  TSmallFileReader ahead(3, DirectReadRulesNow());
  ahead.Begin({});
  ahead.Begin(one);
  ExpectAsTheScanReads(ahead.Take(0), one[0], Contents("a", 0));
  ahead.Begin({});
  ahead.End();
  ahead.Begin(many);
  for (size_t i = 0; i < many.size(); i += 7) ExpectAsTheScanReads(ahead.Take(i), many[i], Contents("b", i));
}

// ---------------------------------------------------------------------------------------------

// Names whose reading the scan must not use, among names it may: the scan's own opening then
// decides (refuses, reads a whole block, reads nothing).
struct EntryCase {
  const char* name;  // as listed (the host file is made under another name for the wrong case)
  bool read;
};

class SmallFileReaderRefusalTest : public SmallFileReaderTest,
                                   public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(SmallFileReaderRefusalTest, OnlySmallRegularFilesTheScanCouldOpenAreRead) {
  const auto& [readers, pastTheWindow] = GetParam();
  const EntryCase cases[] = {
      {"plain.txt", true},
      {"missing.txt", false},
      {"Folder", false},
      {"link.txt", false},  // a link to plain.txt
      {"exact4096.bin", false},
      {"just4095.bin", true},
      {"large5000.bin", false},
      {"empty.txt", true},
      {"readonly.txt", false},  // the first opening wants to write
      {"held.txt", false},      // another opening shares nothing
      {"WRONGCASE.TXT", false},  // the file is wrongcase.txt
      {"fifo", false},
      {"last.txt", true},
  };
  scratch_->MakeFolder("Odd");
  auto host = [&](const std::string& name) { return scratch_->Host("Odd/" + name); };
  const std::string small = "small file";
  std::map<std::string, std::string> bytes = {
      {"plain.txt", small},           {"just4095.bin", std::string(4095, 'x')},
      {"exact4096.bin", std::string(4096, 'y')}, {"large5000.bin", std::string(5000, 'z')},
      {"empty.txt", ""},              {"readonly.txt", "read-only"},
      {"held.txt", "held"},           {"wrongcase.txt", "case"},
      {"last.txt", "the last one"},
  };
  for (const auto& [name, b] : bytes) scratch_->Write("Odd/" + name, b);
  scratch_->MakeFolder("Odd/Folder");
  ASSERT_EQ(symlink(host("plain.txt").c_str(), host("link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(host("fifo").c_str(), 0644), 0);
  ASSERT_EQ(chmod(host("readonly.txt").c_str(), 0444), 0);
  THandle held(CreateFile("T:\\Odd\\held.txt", GENERIC_READ, 0, OPEN_EXISTING));
  ASSERT_TRUE(held.Valid());

  // Past the window: the odd names come after a jump the readers cannot have read across, so
  // the first is read by the scan's own thread; else the readers have read them all.
  const size_t offset = pastTheWindow ? 2 * kWindow : 0;
  std::vector<std::string> names;
  for (size_t i = 0; i < offset; ++i) names.push_back("T:\\Odd\\before" + std::to_string(i));
  for (const EntryCase& c : cases) names.push_back(std::string("T:\\Odd\\") + c.name);
  TSmallFileReader ahead(readers, DirectReadRulesNow());
  ahead.Begin(names);
  if (pastTheWindow) {
    EXPECT_FALSE(ahead.Take(0).Read);  // no such file
  } else {
    WaitUntilRead(ahead, 0, names.size());
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const EntryCase& c = cases[i];
    const TSmallFileReader::TReading& r = ahead.Take(offset + i);
    if (c.read) {
      ExpectAsTheScanReads(r, names[offset + i], bytes.at(c.name));
    } else {
      EXPECT_FALSE(r.Read) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Placings, SmallFileReaderRefusalTest,
                         ::testing::Combine(::testing::Values(1, 7), ::testing::Bool()), [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "Readers" +
                                  (std::get<1>(info.param) ? "_PastTheWindow" : "_ReadAhead");
                         });

// A file that changes after its reading shows it: the reading's stamp is the one from before,
// so the scan, comparing it with a status of the name at the file's turn, reads the file itself.
TEST_F(SmallFileReaderTest, AFileChangedAfterItsReadingNoLongerMatchesItsStamp) {
  const std::vector<std::string> names = MakeFolder("Change", 3, "before");
  TSmallFileReader ahead(2, DirectReadRulesNow());
  ahead.Begin(names);
  ExpectAsTheScanReads(ahead.Take(0), names[0], Contents("before", 0));
  WaitUntilRead(ahead, 1, 3);
  scratch_->Write("Change/f0001.dat", "grown to another size");
  const TSmallFileReader::TReading& r = ahead.Take(1);
  ASSERT_TRUE(r.Read);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Data), static_cast<size_t>(r.Length)), Contents("before", 1));
  TFileStamp now;
  ASSERT_TRUE(GetFileStampByName(names[1], now));
  EXPECT_NE(r.Stamp, now);
}

// ---------------------------------------------------------------------------------------------

// Going away while the readers read, before they started, or with nothing begun, ends at once.
TEST_F(SmallFileReaderTest, DestructionWhileReadersAreBusyEnds) {
  const std::vector<std::string> names = MakeFolder("Busy", 400, "busy");
  WithinAMinute(
      [&] {
        for (int round = 0; round < 50; ++round) {
          { TSmallFileReader idle(7, DirectReadRulesNow()); }
          {
            TSmallFileReader begun(7, DirectReadRulesNow());
            begun.Begin(names);
          }
          {
            TSmallFileReader taking(7, DirectReadRulesNow());
            taking.Begin(names);
            (void)taking.Take(static_cast<size_t>(round));
            (void)taking.Take(static_cast<size_t>(round) + kWindow + 3);
          }
          {
            TSmallFileReader ended(1, DirectReadRulesNow());
            ended.Begin(names);
            ended.End();
            ended.Begin(names);
          }
        }
      },
      "destruction");
}

}  // namespace
