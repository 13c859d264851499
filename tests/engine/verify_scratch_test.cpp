// The verify's scratch file: the run's own, readable by nobody else, gone with the run, and the
// only thing compared with the disk is what the run itself wrote into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "engine/kestrum.h"
#include "reading_fixture.h"
#include "unnamed_open_files.h"

namespace fs = std::filesystem;

namespace {

class VerifyScratchTest : public ReadingTest {
 protected:
  // The files of the temporary folder, by name.
  std::vector<std::string> TempFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Host("tmp"))) names.push_back(e.path().filename().string());
    return names;
  }
  std::vector<UnnamedOpenFile> ScratchFiles() const {
    std::vector<UnnamedOpenFile> in;
    const std::string folder = fs::canonical(Host("tmp")).string();
    for (const UnnamedOpenFile& f : UnnamedOpenFiles())
      if (f.folder == folder) in.push_back(f);
    return in;
  }
};

struct PrivacyCase {
  const char* what;
  bool unnamedRefused;  // the file system makes no files without a name
};

class ScratchPrivacyTest : public VerifyScratchTest, public ::testing::WithParamInterface<PrivacyCase> {
 protected:
  void SetUp() override {
    VerifyScratchTest::SetUp();
    oldMask = umask(0);  // whatever the umask, the scratch file is its owner's alone
  }
  void TearDown() override {
    umask(oldMask);
    SetFileFaultHook(nullptr);
    VerifyScratchTest::TearDown();
  }
  mode_t oldMask = 0;
};

// Every byte of a verified file too large to compare from memory passes through the scratch
// file: while the run goes on, neither it nor anything in the temporary folder may be read by
// another user, and afterwards nothing of it is left.
TEST_P(ScratchPrivacyTest, NobodyElseCanReadItAndNothingStays) {
  SetBuilder b;
  for (const char* name : {"secret.txt", "big.bin"}) {
    std::string data = std::string(name[0] == 'b' ? 300 * 1024 : 64, name[0]);
    WriteHost(std::string("disk/") + name, data);
    ASSERT_EQ(chmod(Host(std::string("disk/") + name).c_str(), 0600), 0);
    b.Add(std::string("T:\\disk\\") + name, data);
  }
  WriteSet(b);
  bool refused = false;  // outlives the hook, which the fixture removes
  if (GetParam().unnamedRefused) {
    SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
      if (op != FileOp::Open || refused || path.find("tmpcompare") == std::string::npos) return 0;
      refused = true;
      return ERROR_NOT_SUPPORTED;
    });
  }
  int entries = 0;
  ASSERT_EQ(Verify([&](TKestrum& k) {
              k.OnStatistic = [&](const TBackupStatistic&, bool&) {
                ++entries;
                for (const std::string& name : TempFolder()) {
                  struct stat st {};
                  ASSERT_EQ(lstat(Host("tmp/" + name).c_str(), &st), 0);
                  EXPECT_EQ(st.st_mode & 077, 0u) << name << " may be read by others";
                }
                // The small file is compared from memory; the big one needs the scratch file.
                auto scratch = ScratchFiles();
                if (entries == 1) {
                  EXPECT_TRUE(scratch.empty()) << "no scratch file before an entry needs one";
                  return;
                }
                ASSERT_EQ(scratch.size(), 1u) << "the run holds one scratch file without a name";
                EXPECT_EQ(scratch[0].st.st_mode & 0777, 0600u);
                EXPECT_EQ(scratch[0].st.st_uid, geteuid());
              };
            }),
            0);
  EXPECT_EQ(entries, 2);
  EXPECT_TRUE(TempFolder().empty());
  EXPECT_TRUE(ScratchFiles().empty()) << "the scratch file is closed with the run";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ScratchPrivacyTest,
                         ::testing::Values(PrivacyCase{"files_without_names", false},
                                           PrivacyCase{"named_for_a_moment", true}),
                         [](const auto& info) { return std::string(info.param.what); });

struct SwapCase {
  const char* what;
  bool link;  // a link to the file on disk, else a file holding another run's bytes
};

class ScratchSwapTest : public VerifyScratchTest, public ::testing::WithParamInterface<SwapCase> {
 protected:
  void TearDown() override {
    SetFileFaultHook(nullptr);
    VerifyScratchTest::TearDown();
  }
};

// Another run, or another user, puts something at the scratch file's old name whenever a file
// there is opened: another verify's copy of the file as the disk now holds it, or a link to the
// file on disk. Either would make the changed file look verified, were it read back by name.
TEST_P(ScratchSwapTest, OnlyTheRunsOwnBytesAreCompared) {
  std::string saved(300 * 1024, '\0'), now;  // big enough to be read back from the scratch file
  for (size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<char>('a' + i % 23);
  now = saved;
  now[1000] ^= 1;
  SetBuilder b;
  b.Add("T:\\disk\\f.bin", saved);
  WriteSet(b);
  WriteHost("disk/f.bin", now);
  const std::string name = Host("tmp/tmpcompare.tmp");
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    if (op != FileOp::Open || path.find("tmpcompare") == std::string::npos) return 0;
    fs::remove(name);
    if (GetParam().link)
      symlink(Host("disk/f.bin").c_str(), name.c_str());
    else
      SetBuilder::WriteHostFile(name, now);
    return 0;
  });
  EXPECT_EQ(Verify(), 98);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(LogLines("verify.log").back(), "T:\\disk\\f.bin differs from file on backup");
  EXPECT_EQ(ReadHost("disk/f.bin"), now);
}

INSTANTIATE_TEST_SUITE_P(Planted, ScratchSwapTest,
                         ::testing::Values(SwapCase{"another_runs_copy", false}, SwapCase{"link_to_the_disk", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// A link or file waiting at the old scratch name before the run is neither written through nor
// compared nor removed: it is not the run's.
TEST_F(VerifyScratchTest, WhatWaitsAtTheOldNameIsLeftAlone) {
  SetBuilder b;
  WriteHost("disk/a.txt", "content of a");
  b.Add("T:\\disk\\a.txt", "content of a");
  WriteSet(b);
  WriteHost("victim", "must stay");
  ASSERT_EQ(symlink(Host("victim").c_str(), Host("tmp/tmpcompare.tmp").c_str()), 0);
  ASSERT_EQ(Verify(), 0);
  EXPECT_EQ(ReadHost("victim"), "must stay");
  EXPECT_TRUE(fs::is_symlink(Host("tmp/tmpcompare.tmp")));
  EXPECT_EQ(TempFolder(), std::vector<std::string>{"tmpcompare.tmp"});
}

struct CompareCase {
  const char* what;
  size_t size;       // of the stored file; above 256 KB the scratch file is read back
  int change;        // on disk: 0 same, 1 last byte changed, 2 one byte more, 3 one byte less
  const char* line;  // after the name
};

class VerifyCompareTest : public VerifyScratchTest, public ::testing::WithParamInterface<CompareCase> {};

// After a longer entry the scratch file holds more than the next one: the rest must not count.
TEST_P(VerifyCompareTest, FindsEveryDifference) {
  const CompareCase& c = GetParam();
  std::string data(c.size, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  const std::string longer(400 * 1024, 'L');
  SetBuilder b;
  b.Add("T:\\disk\\first.bin", longer);
  b.Add("T:\\disk\\f.bin", data);
  WriteSet(b);
  WriteHost("disk/first.bin", longer);
  std::string disk = data;
  if (c.change == 1 && !disk.empty()) disk.back() ^= 1;
  if (c.change == 2) disk.push_back('x');
  if (c.change == 3 && !disk.empty()) disk.pop_back();
  WriteHost("disk/f.bin", disk);
  EXPECT_EQ(Verify(), c.change == 0 || (c.change == 3 && data.empty()) ? 0 : 98);
  EXPECT_EQ(LogLines("verify.log").back(), std::string("T:\\disk\\f.bin") + c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, VerifyCompareTest,
    ::testing::Values(CompareCase{"empty_same", 0, 0, " verified ok"},
                      CompareCase{"empty_longer", 0, 2, " differs from file on backup"},
                      CompareCase{"small_same", 5000, 0, " verified ok"},
                      CompareCase{"small_last_byte", 5000, 1, " differs from file on backup"},
                      CompareCase{"small_longer", 5000, 2, " differs from file on backup"},
                      CompareCase{"small_shorter", 5000, 3, " differs from file on backup"},
                      CompareCase{"buffer_size_longer", 256 * 1024, 2, " differs from file on backup"},
                      CompareCase{"buffer_size_same", 256 * 1024, 0, " verified ok"},
                      CompareCase{"large_same", 300 * 1024, 0, " verified ok"},
                      CompareCase{"large_last_byte", 300 * 1024, 1, " differs from file on backup"},
                      CompareCase{"large_longer", 300 * 1024, 2, " differs from file on backup"},
                      CompareCase{"large_shorter", 300 * 1024, 3, " differs from file on backup"}),
    [](const auto& info) { return std::string(info.param.what); });

// A scratch file that cannot be written in the middle of the run: that entry is an error, and
// the next entry, shorter than what the failed one left in the scratch file but longer than the
// entry before it, is written and compared again on its own.
TEST_F(VerifyScratchTest, AFailedWriteIsAPerFileError) {
  std::string big(600 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  const std::pair<const char*, std::string> files[] = {
      {"a.txt", std::string(260 * 1024, 'a')}, {"b.bin", big}, {"c.txt", std::string(270 * 1024, 'c')}};
  SetBuilder b;
  for (const auto& [name, data] : files) {
    WriteHost(std::string("disk/") + name, data);
    b.Add(std::string("T:\\disk\\") + name, data);
  }
  WriteSet(b);
  int writes = 0;
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    return op == FileOp::Write && path.find("tmpcompare") != std::string::npos && ++writes == 4 ? ERROR_DISK_FULL
                                                                                                : 0;
  });
  EXPECT_EQ(Verify(), 98);
  SetFileFaultHook(nullptr);
  auto log = LogLines("verify.log");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], "T:\\disk\\a.txt verified ok");
  EXPECT_EQ(log[log.size() - 2],
            "Error (Error writing data file couldn\xB4\xB4t write all bytes) occured during verifcation of "
            "T:\\disk\\b.bin");
  EXPECT_EQ(log.back(), "T:\\disk\\c.txt verified ok");
  // a and c in two pieces each, b failing at its second, then the cut of what b left after c
  EXPECT_EQ(writes, 7);
}

// An entry the extraction buffer holds whole is compared from memory: the scratch file is not
// made, written, cut or even looked at for it. Smaller entries after larger ones (which would
// each cut the file) included; only the entry beyond the buffer's size reaches it.
TEST_F(VerifyScratchTest, EntriesThatFitInMemoryNeverTouchTheScratchFile) {
  const std::pair<const char*, size_t> files[] = {
      {"a.txt", 200 * 1024}, {"b.txt", 5000}, {"c.txt", 0}, {"d.txt", 64}, {"e.txt", 256 * 1024},
      {"f.txt", 1}, {"big.bin", 256 * 1024 + 1}};
  SetBuilder b;
  for (const auto& [name, size] : files) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
    WriteHost(std::string("disk/") + name, data);
    b.Add(std::string("T:\\disk\\") + name, data);
  }
  WriteSet(b);
  int entry = 0;  // the entry being verified
  // On the scratch file, by entry; the last row after the entries (its closing).
  std::vector<std::vector<FileOp>> ops(std::size(files) + 1);
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    if (path.find("tmpcompare") != std::string::npos) ops[static_cast<size_t>(entry)].push_back(op);
    return 0;
  });
  EXPECT_EQ(Verify([&](TKestrum& k) { k.OnStatistic = [&](const TBackupStatistic&, bool&) { ++entry; }; }), 0);
  SetFileFaultHook(nullptr);
  for (size_t i = 0; i + 1 < std::size(files); ++i)
    EXPECT_TRUE(ops[i].empty()) << files[i].first << ": " << ops[i].size() << " calls on the scratch file";
  EXPECT_FALSE(ops[std::size(files) - 1].empty()) << "the entry beyond the buffer goes through the scratch file";
  EXPECT_EQ(LogLines("verify.log")[1], "7 File(s) did verify successfully");
}

struct RefusedCase {
  const char* what;
  enum { Full, WritesRefused, NoFolder } how;
  const char* error;  // the start of the big entry's message
};

class ScratchRefusedTest : public VerifyScratchTest, public ::testing::WithParamInterface<RefusedCase> {};

// A temporary folder that cannot take the scratch file fails only the entries that need it:
// the others are compared from memory. "verifcation" is the program's own spelling.
TEST_P(ScratchRefusedTest, OnlyEntriesThatNeedTheScratchFileFail) {
  const RefusedCase& c = GetParam();
  std::string big(300 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
  const std::pair<const char*, std::string> files[] = {{"a.txt", std::string(3000, 'a')},
                                                       {"big.bin", big},
                                                       {"empty.txt", ""},
                                                       {"c.txt", std::string(256 * 1024, 'c')}};
  SetBuilder b;
  for (const auto& [name, data] : files) {
    WriteHost(std::string("disk/") + name, data);
    b.Add(std::string("T:\\disk\\") + name, data);
  }
  WriteSet(b);
  switch (c.how) {
    case RefusedCase::Full:  // the temporary folder's drive holds 4 KB, and no more
      SetDriveMap("C=/;T=" + root + ";U=" + Host("tmp") + ":4096");
      break;
    case RefusedCase::WritesRefused:
      SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
        return op == FileOp::Write && path.find("tmpcompare") != std::string::npos ? ERROR_DISK_FULL : 0;
      });
      break;
    case RefusedCase::NoFolder: {
      WriteHost("notafolder", "x");
      setenv("TMP", Host("notafolder/sub").c_str(), 1);
      // No other folder can hold it either: the system's is refused too.
      SetWindowsDirectory("T:\\notafolder\\win");
      SetFileFaultHook([system = WindowsPathOf(P_tmpdir)](FileOp op, const std::string& path) -> DWORD {
        return op == FileOp::GetAttributes && (path == P_tmpdir || path == system) ? ERROR_ACCESS_DENIED : 0;
      });
      break;
    }
  }
  EXPECT_EQ(Verify(), 98);
  SetFileFaultHook(nullptr);
  const auto log = LogLines("verify.log");
  ASSERT_EQ(log.size(), 11u);
  EXPECT_EQ(log[1], "3 File(s) did verify successfully");
  EXPECT_EQ(log[3], "   1 File(s) had other errors or were locked while being compared");
  EXPECT_EQ(log[7], "T:\\disk\\a.txt verified ok");
  const std::string line = log[8];
  EXPECT_EQ(line.rfind(std::string("Error (") + c.error, 0), 0u) << line;
  EXPECT_NE(line.find(") occured during verifcation of T:\\disk\\big.bin"), std::string::npos) << line;
  EXPECT_EQ(log[9], "T:\\disk\\empty.txt verified ok");
  EXPECT_EQ(log[10], "T:\\disk\\c.txt verified ok");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ScratchRefusedTest,
    ::testing::Values(RefusedCase{"temporary_folder_full", RefusedCase::Full,
                                  "Error writing data file couldn\xB4\xB4t write all bytes)"},
                      RefusedCase{"writes_refused", RefusedCase::WritesRefused,
                                  "Error writing data file couldn\xB4\xB4t write all bytes)"},
                      RefusedCase{"no_temporary_folder", RefusedCase::NoFolder, "File I/O error (#"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
