// Any number of coding threads gives the one-thread run: the same set, byte for byte, on a
// disk, across volumes and on tape, and the same events, prompts, message-loop turns and log
// lines in the same order, also around a read error and a cancel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "backup_support.h"
#include "deadline.h"
#include "engine/FileUtils.h"
#include "engine/SmallFileReader.h"
#include "engine/SmallFileSource.h"

using namespace backup_test;

namespace {

struct Outcome {
  int result = -1;
  std::vector<std::string> volumes;  // the set's files (disk) or the tape image, in order
  std::vector<std::string> events;
  std::vector<std::string> log;
  std::map<std::string, std::string> restored;  // file -> content, after a restore
  size_t keptTurns = 0;  // backup: turns that took the bytes the scan kept
  size_t readAhead = 0;  // backup: files the scan took as read ahead
  size_t turnsReadAhead = 0;  // backup: turns that took bytes read ahead of them, not by the scan
  bool operator==(const Outcome& o) const {
    return result == o.result && volumes == o.volumes && events == o.events && log == o.log;
  }
};

enum class Medium { Disk, Spanned, Tape };

struct RunCase {
  const char* name;
  Medium medium;
  TCompressData compression;
  const char* key;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// How a set is read back. DiskByDisk: the volumes of a spanned set are put in one at a time,
// each when the run asks for it, the one before it taken out; otherwise they lie side by
// side, which the reading side takes in turn without asking. TargetCapacity: the restore's
// drive holds no more than that many bytes (empty: no limit).
struct ReadOptions {
  bool DiskByDisk = false;
  std::string TargetCapacity;
  std::string CancelAt;              // OnStatistic cancels the run at this file
  std::vector<std::string> Include;  // a restore's selection (empty: every file)
  TRestoreMode Mode = RM_All;
  std::function<void()> Before;  // just before the job: files in the way, faults
};

// The events of a run with several threads against the one-thread run's; a difference shows
// where it starts, with the events around it.
void ExpectSameEvents(const std::vector<std::string>& many, const std::vector<std::string>& one) {
  EXPECT_EQ(many, one);
  if (many == one) return;
  size_t i = 0;
  while (i < many.size() && i < one.size() && many[i] == one[i]) ++i;
  auto at = [](const std::vector<std::string>& events, size_t k) { return k < events.size() ? events[k] : "(end)"; };
  ADD_FAILURE() << "first difference at " << i << ": " << at(many, i) << " / " << at(one, i);
  for (size_t k = i > 4 ? i - 4 : 0; k < i + 3; ++k) ADD_FAILURE() << k << " " << at(many, k) << " / " << at(one, k);
}

// A run with 2 and with 8 threads (or those given) writes what the one-thread run wrote, with
// its events and log.
void ExpectWritesAsOneThread(const Outcome& one, const std::function<Outcome(int)>& run,
                             std::initializer_list<int> threadCounts = {2, 8}) {
  for (int threads : threadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Outcome many = run(threads);
    EXPECT_EQ(many.result, one.result);
    EXPECT_TRUE(many.volumes == one.volumes);
    EXPECT_EQ(many.events, one.events);
    EXPECT_EQ(many.log, one.log);
  }
}

// A restore or verify with 2 and with 8 threads reads what the one-thread run read.
void ExpectReadsAsOneThread(const Outcome& one, const std::function<Outcome(int)>& read) {
  for (int threads : {2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Outcome many = read(threads);
    EXPECT_EQ(many.result, one.result);
    ExpectSameEvents(many.events, one.events);
    EXPECT_EQ(many.log, one.log);
    EXPECT_TRUE(many.restored == one.restored);
  }
}

class CodingThreadsTest : public BackupFixture {
 protected:
  // Restores (or verifies) a set written by Run with the threads given.
  Outcome ReadBack(const RunCase& c, const Outcome& written, int threads, bool verify,
                   const ReadOptions& options = {});

  // What the backup's scan may keep of small files for their turns.
  size_t keptBudget_ = TKeptFiles::DefaultBudget;

  // PutSmallFiles, dates and modes included, for runs that change some: each starts from the
  // same files, as the catalogue holds dates and modes.
  void PutSmallFilesAfresh(int count);

  // A one-thread run that keeps nothing: every file is opened and read at its turn.
  Outcome RunReadingAtTheTurn(const RunCase& c, const std::function<void(Outcome&)>& extra = {}) {
    const size_t budget = keptBudget_;
    keptBudget_ = 0;
    Outcome out = Run(c, 1, extra);
    keptBudget_ = budget;
    return out;
  }

  void TearDown() override {
    unsetenv("VINTREL_TAPE");
    unsetenv("TMP");
    BackupFixture::TearDown();
  }

  // Files whose blocks fill the pool's window many times over, a file of noise that is stored
  // as read, an empty file, one of exactly one block and one of a few bytes.
  void PutTree() {
    Put("t/1.txt", Bytes(700000, 1, true));
    Put("t/2.bin", Bytes(90000, 2, false));
    Put("t/3.txt", "");
    Put("t/4.txt", Bytes(4096, 4, true));
    Put("t/5.txt", "five");
    Put("t/6.txt", Bytes(300000, 6, true));
  }

  // Every event with what it carries, the message loop's turns among them.
  void Record(std::vector<std::string>& events) {
    app_.onProcessMessages = [&] { events.push_back("loop"); };
    auto stat = [](const char* kind, const TBackupStatistic& s) {
      return std::string(kind) + " " + s.CurrentFile + " " + std::to_string(s.Percent) + " " +
             std::to_string(s.TotalBytes) + " " + std::to_string(s.BytesRead) + " " +
             std::to_string(s.BytesWritten) + " " + std::to_string(s.BytesVerified) + " " +
             std::to_string(s.FilesDone);
    };
    engine_->OnNextBlock = [&](const std::string& name, int done, int total) {
      events.push_back("block " + name + " " + std::to_string(done) + "/" + std::to_string(total));
    };
    engine_->OnStatistic = [&, stat](const TBackupStatistic& s, bool&) { events.push_back(stat("stat", s)); };
    engine_->OnScanNextFile = [&](const std::string& f, TReaction&) { events.push_back("scan " + f); };
    engine_->OnCantOpenFile = [&](const std::string& f, TReaction& r) {
      events.push_back("cantopen " + f);
      r = AW_IGNORE;
    };
    engine_->OnCantReadFromFile = [&](const std::string& f, TReaction& r) {
      events.push_back("cantread " + f);
      r = AW_IGNORE;
    };
  }

  Outcome Run(const RunCase& c, int threads, const std::function<void(Outcome&)>& extra = {}) {
    fs::remove_all(root_ + "/a");
    fs::remove_all(root_ + "/shelf");
    fs::create_directories(root_ + "/a");
    fs::create_directories(root_ + "/shelf");
    const std::string tape = root_ + "/tape.img";
    fs::remove(tape);
    engine_ = std::make_unique<TKestrum>();
    engine_->BackupDestination = "A:\\";
    engine_->ArchiveBaseName = "SET";
    engine_->IncludeNames.Add("D:\\t\\*.* /S");
    engine_->CompressData = c.compression;
    engine_->RunInBackground = true;
    engine_->KeepArchiveFlags = true;
    engine_->CodingThreads = threads;
    RunStateOf(*engine_).KeptBudget = keptBudget_;
    if (*c.key) {
      engine_->EncryptData = true;
      engine_->EncryptKey = c.key;
    }
    UseLog();
    Outcome out;
    Record(out.events);
    std::vector<std::string> shelved;
    if (c.medium == Medium::Spanned) {
      MapDrives("300000");
      engine_->SpanDisks = true;
      // The user takes each full disk out and puts in an empty one.
      engine_->OnNextDisk = [&](int disk, TReaction&) {
        out.events.push_back("disk " + std::to_string(disk));
        const std::string full = Dst("SET." + PadNumber(disk - 1, 3, "0"));
        shelved.push_back(ReadHost(full));
        fs::remove(full);
      };
    } else {
      MapDrives("");
    }
    // A new map forgets the current folders; the log's summary goes through a copy in the
    // current folder, which must be this test's own.
    SetCurrentDirectory("L:\\");
    if (c.medium == Medium::Tape) {
      setenv("VINTREL_TAPE", tape.c_str(), 1);
      engine_->BackupToTape = true;
      engine_->BackupDestination.clear();
    }
    if (extra) extra(out);
    out.result = engine_->ExecuteBackup();
    SetFileFaultHook(nullptr);
    const TSmallFileSource::TCounts& counts = RunStateOf(*engine_).Scope.SmallFiles().Counts();
    out.keptTurns = counts.KeptTurns;
    out.readAhead = counts.ScanReadings;
    out.turnsReadAhead = counts.TurnReadings;
    out.volumes = shelved;
    if (c.medium == Medium::Tape) {
      out.volumes.push_back(ReadHost(tape));
    } else {
      for (const auto& e : fs::directory_iterator(root_ + "/a")) out.volumes.push_back(ReadHost(e.path()));
    }
    if (c.medium == Medium::Tape) {
      // The tape layer lets the loop run while it waits for the drive, as often as the wait
      // takes: a run of turns counts as one.
      out.events.erase(std::unique(out.events.begin(), out.events.end(),
                                   [](const std::string& a, const std::string& b) { return a == "loop" && b == a; }),
                       out.events.end());
    }
    out.log = LogLines();
    for (auto& line : out.log)  // the speed line depends on the clock alone, which is pinned
      if (line.rfind("Backed up at ", 0) == 0) line = "Backed up at ...";
    return out;
  }
};

const RunCase kRuns[] = {
    {"DiskQuick", Medium::Disk, CDM_QuickCompression, ""},
    {"DiskMaxEncrypted", Medium::Disk, CDM_MaxCompression, "threads and keys"},
    {"DiskStoredEncrypted", Medium::Disk, CDM_NoCompression, "threads and keys"},
    {"SpannedQuick", Medium::Spanned, CDM_QuickCompression, ""},
    {"SpannedMaxEncrypted", Medium::Spanned, CDM_MaxCompression, "threads and keys"},
    {"TapeQuick", Medium::Tape, CDM_QuickCompression, ""},
    {"TapeMaxEncrypted", Medium::Tape, CDM_MaxCompression, "threads and keys"},
};

class CodingThreadsRunTest : public CodingThreadsTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(CodingThreadsRunTest, EveryThreadCountWritesTheOneThreadSetWithTheSameEvents) {
  PutTree();
  const Outcome one = Run(GetParam(), 1);
  ASSERT_EQ(one.result, 0);
  ASSERT_FALSE(one.volumes.empty());
  if (GetParam().medium == Medium::Spanned) {
    EXPECT_GE(one.volumes.size(), 3u);
  }
  EXPECT_GT(std::count_if(one.events.begin(), one.events.end(),
                          [](const std::string& e) { return e.rfind("block ", 0) == 0; }),
            200);
  for (int threads : {2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Outcome many = Run(GetParam(), threads);
    EXPECT_EQ(many.result, one.result);
    EXPECT_TRUE(many.volumes == one.volumes);
    ExpectSameEvents(many.events, one.events);
    EXPECT_EQ(many.log, one.log);
  }
}

TEST_P(CodingThreadsRunTest, RestoreAndVerifyReadTheSetAsWithOneThread) {
  PutTree();
  const Outcome written = Run(GetParam(), 1);
  ASSERT_EQ(written.result, 0);
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "restore");
    const Outcome one = ReadBack(GetParam(), written, 1, verify);
    ASSERT_EQ(one.result, 0);
    if (!verify) {
      ASSERT_EQ(one.restored.size(), 6u);
      EXPECT_EQ(one.restored.at("1.txt"), Bytes(700000, 1, true));
      EXPECT_EQ(one.restored.at("2.bin"), Bytes(90000, 2, false));
    }
    ExpectReadsAsOneThread(one, [&](int threads) { return ReadBack(GetParam(), written, threads, verify); });
  }
}

Outcome CodingThreadsTest::ReadBack(const RunCase& c, const Outcome& written, int threads, bool verify,
                                    const ReadOptions& options) {
  const std::string root = root_;
  fs::remove_all(root + "/a");
  fs::remove_all(root + "/r");
  fs::create_directories(root + "/a");
  fs::create_directories(root + "/r");
  SetDriveMap("C=/;D=" + root + "/d;L=" + root + "/l;A=" + root + "/a;R=" + root + "/r" +
              (options.TargetCapacity.empty() ? "" : ":" + options.TargetCapacity));
  SetCurrentDirectory("L:\\");
  auto& e = engine_;
  e = std::make_unique<TKestrum>();
  e->BackupDestination = "A:\\";
  e->ArchiveBaseName = "SET";
  e->CodingThreads = threads;
  e->RunInBackground = true;
  e->LogFileMode = LFM_CreateNew;
  e->LogFileName = "L:\\run.log";
  if (*c.key) {
    e->EncryptData = true;
    e->EncryptKey = c.key;
  }
  auto volume = [&](int disk) { return root + "/a/SET." + PadNumber(disk, 3, "0"); };
  if (c.medium == Medium::Spanned) {
    e->SpanDisks = true;
    for (size_t i = 0; i < (options.DiskByDisk ? 1 : written.volumes.size()); ++i)
      WriteHost(volume(static_cast<int>(i + 1)), written.volumes[i]);
  } else if (c.medium == Medium::Tape) {
    WriteHost(root + "/tape.img", written.volumes.back());
    e->BackupToTape = true;
    e->BackupDestination.clear();
  } else {
    WriteHost(root + "/a/SET", written.volumes.front());
  }
  Outcome out;
  app_.onProcessMessages = [&] { out.events.push_back("loop"); };
  e->OnStatistic = [&](const TBackupStatistic& s, bool& cancel) {
    out.events.push_back("stat " + s.CurrentFile + " " + std::to_string(s.Percent) + " " +
                         std::to_string(s.BytesRead) + " " + std::to_string(s.BytesWritten) + " " +
                         std::to_string(s.FilesDone));
    cancel = s.CurrentFile == options.CancelAt;
  };
  e->OnNextDisk = [&](int disk, TReaction&) {
    out.events.push_back("disk " + std::to_string(disk));
    if (options.DiskByDisk && disk >= 2 && static_cast<size_t>(disk) <= written.volumes.size()) {
      fs::remove(volume(disk - 1));
      WriteHost(volume(disk), written.volumes[static_cast<size_t>(disk - 1)]);
    }
  };
  if (options.Before) options.Before();
  try {
    if (verify) {
      setenv("TMP", (root + "/l").c_str(), 1);  // the scratch file's folder, on a mapped drive
      out.result = e->ExecuteVerify();
      unsetenv("TMP");
    } else {
      if (options.Include.empty()) e->IncludeNames.Add("*.*");
      for (const auto& name : options.Include) e->IncludeNames.Add(name);
      e->RestoreMode = options.Mode;
      e->RedirectRestore = true;
      e->FlatRestore = true;
      e->RestoreTo = "R:\\";
      out.result = e->ExecuteRestore();
    }
  } catch (const EZlibError& x) {
    // The run ends with code 99 and passes the library's failure on.
    unsetenv("TMP");
    out.result = RC_OtherError;
    out.events.push_back(std::string("passed on: ") + x.what());
  }
  SetFileFaultHook(nullptr);
  if (!verify) {
    for (const auto& f : fs::directory_iterator(root + "/r"))
      if (f.is_regular_file()) out.restored[f.path().filename().string()] = ReadHost(f.path());
  }
  if (c.medium == Medium::Tape) {
    // The tape layer lets the loop run while it waits for the drive, as often as the wait
    // takes, and not at all when the drive is done at once: only the run's own turn before
    // each statistic comes at a fixed point.
    std::vector<std::string> kept;
    for (size_t i = 0; i < out.events.size(); ++i)
      if (out.events[i] != "loop" || (i + 1 < out.events.size() && out.events[i + 1].rfind("stat ", 0) == 0))
        kept.push_back(out.events[i]);
    out.events = kept;
  }
  out.log = LogLines();
  return out;
}

// A block whose zlib stream is damaged, in the middle of a large file, and a damaged block
// header further on: the first failure a one-thread restore meets ends the run, whatever the
// thread count, with the same events and lines and the files before it restored.
TEST_F(CodingThreadsTest, ADamagedBlockEndsARestoreAsWithOneThread) {
  PutTree();
  const RunCase c{"", Medium::Disk, CDM_QuickCompression, ""};
  Outcome written = Run(c, 1);
  ASSERT_EQ(written.result, 0);
  ParsedSet parsed = ParseSet(written.volumes[0], false);
  ASSERT_EQ(parsed.entries[0].name, "D:\\t\\1.txt");
  // Walk to the 40th block of the first file and spoil its stream, then a later header.
  std::string& set = written.volumes[0];
  size_t at = 263 + 4 + 150 * parsed.entries.size();
  size_t spoiled = 0, header = 0;
  for (int k = 0; k < 60; ++k) {
    int32_t stored = Le32(set, at + 4);
    if (k == 40) spoiled = at + 10;
    if (k == 55) header = at;
    at += 10 + static_cast<size_t>(stored);
  }
  ASSERT_EQ(set[spoiled - 2], 1);  // a compressed block
  for (size_t i = 2; i < 40; ++i) set[spoiled + i] = '\xFF';
  set[header + 5] = 0x7F;  // a stored length far beyond a block
  const Outcome one = ReadBack(c, written, 1, false);
  EXPECT_EQ(one.result, RC_OtherError);
  ASSERT_FALSE(one.log.empty());
  EXPECT_EQ(one.log.back(), TKestrum::ErrorText(RC_OtherError));
  EXPECT_EQ(one.restored.count("1.txt"), 0u);
  ExpectReadsAsOneThread(one, [&](int threads) { return ReadBack(c, written, threads, false); });
}

// The stream of a spanned set as the reading side sees it: every volume's whole 4096-byte
// blocks (a short block at a volume's end is a partial copy of the next volume's first).
std::string Joined(const std::vector<std::string>& volumes) {
  std::string joined;
  for (const auto& v : volumes) joined += v.substr(0, v.size() / 4096 * 4096);
  return joined;
}

// Where the blocks of an entry start in the stream of an unencrypted set, up to the first block
// that does not end inside the first volume.
std::vector<size_t> BlocksOnTheFirstVolume(const std::vector<std::string>& volumes, size_t entry = 0) {
  const std::string joined = Joined(volumes);
  const size_t end = volumes[0].size() / 4096 * 4096;
  ParsedSet parsed = ParseSet(joined, false);
  size_t at = 263 + 4 + 150 * parsed.entries.size();
  for (size_t e = 0; e < entry; ++e) {
    for (const auto& b : parsed.entries[e].blocks) at += 10 + static_cast<size_t>(b.stored);
    at += 10;  // the closing header
  }
  std::vector<size_t> blocks;
  for (size_t k = 0; k < parsed.entries[entry].blocks.size(); ++k) {
    blocks.push_back(at);
    at += 10 + static_cast<size_t>(Le32(joined, at + 4));
    if (at > end) break;
  }
  return blocks;
}

// A damaged block a few blocks before the first disk ends, with each disk put in when asked
// for: the run ends on it before the next disk is asked for, as with one thread, in a restore
// and in a verify.
TEST_F(CodingThreadsTest, ADamagedBlockBeforeTheNextDiskEndsTheRunBeforeTheQuestion) {
  PutTree();
  const RunCase c{"", Medium::Spanned, CDM_QuickCompression, ""};
  Outcome written = Run(c, 1);
  ASSERT_EQ(written.result, 0);
  ASSERT_GE(written.volumes.size(), 3u);
  const std::vector<size_t> blocks = BlocksOnTheFirstVolume(written.volumes);
  ASSERT_GT(blocks.size(), 20u);  // the first volume ends inside the first file
  // The last block that lies wholly on the first disk, a compressed one.
  std::string& first = written.volumes[0];
  const size_t at = blocks[blocks.size() - 2];
  ASSERT_EQ(first[at + 8], 1);
  const size_t stored = static_cast<size_t>(Le32(first, at + 4));
  ASSERT_GT(stored, 12u);
  for (size_t i = 2; i < std::min<size_t>(stored, 40); ++i) first[at + 10 + i] = '\xFF';
  ReadOptions byDisk;
  byDisk.DiskByDisk = true;
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "verify" : "restore");
    const Outcome one = ReadBack(c, written, 1, verify, byDisk);
    EXPECT_NE(one.result, RC_Success);
    EXPECT_EQ(std::count(one.events.begin(), one.events.end(), "disk 2"), 0);
    ExpectReadsAsOneThread(one, [&](int threads) { return ReadBack(c, written, threads, verify, byDisk); });
  }
}

// The restore's drive fills up while the large file's blocks are written and the next disk is
// asked for in the middle of them, the first disk ending inside a block's data or inside a
// block's header: the file fails, the rest of its blocks are passed over across the disk
// change, and the files after it are restored, as with one thread.
class CodingThreadsFullTargetTest : public CodingThreadsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CodingThreadsFullTargetTest, AFullTargetAroundADiskChangeFailsTheFileAsWithOneThread) {
  const bool insideAHeader = GetParam();
  PutTree();
  const RunCase c{"", Medium::Spanned, CDM_NoCompression, ""};
  Outcome written;
  size_t entry = 0;  // the large file's
  if (!insideAHeader) {
    written = Run(c, 1);
  } else {
    // A small file ahead of it, whose length moves the large file's blocks until the end of
    // the first disk falls in the middle of a block header.
    entry = 1;
    size_t length = 100;
    for (int attempt = 0; attempt < 4; ++attempt) {
      Put("t/0.txt", Bytes(length, 7, false));
      written = Run(c, 1);
      ASSERT_EQ(written.result, 0);
      const std::vector<size_t> blocks = BlocksOnTheFirstVolume(written.volumes, entry);
      const size_t into = written.volumes[0].size() / 4096 * 4096 - blocks.back();
      if (into == 5) break;
      length += (into + 4106 - 5) % 4106;
    }
  }
  ASSERT_EQ(written.result, 0);
  // Stored blocks are 4,106 bytes: the first disk ends inside the large file, after its 64th
  // block, where the first 256 KiB of it are written out.
  const std::vector<size_t> blocks = BlocksOnTheFirstVolume(written.volumes, entry);
  ASSERT_GT(blocks.size(), 66u);
  ASSERT_LT(blocks.size(), 96u);
  const size_t into = written.volumes[0].size() / 4096 * 4096 - blocks.back();
  if (insideAHeader) {
    ASSERT_EQ(into, 5u);
  } else {
    ASSERT_GT(into, 10u);
  }
  ReadOptions options;
  options.DiskByDisk = true;
  options.TargetCapacity = "200000";
  const Outcome one = ReadBack(c, written, 1, false, options);
  EXPECT_EQ(one.result, RC_Success);
  EXPECT_EQ(std::count(one.events.begin(), one.events.end(), "disk 2"), 1);
  EXPECT_NE(std::find(one.log.begin(), one.log.end(),
                      "Error (Error writing data file couldn\xB4\xB4t write all bytes) occured during "
                      "restore of D:\\t\\1.txt"),
            one.log.end());
  EXPECT_EQ(one.restored.count("1.txt"), 0u);
  ASSERT_EQ(one.restored.count("2.bin"), 1u);
  EXPECT_EQ(one.restored.at("2.bin"), Bytes(90000, 2, false));
  ExpectReadsAsOneThread(one, [&](int threads) { return ReadBack(c, written, threads, false, options); });
}

INSTANTIATE_TEST_SUITE_P(DiskEnds, CodingThreadsFullTargetTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InsideAHeader" : "InsideData"; });


// Small files one after another: each file's block is coded on a worker while the next file is
// opened and read.
void PutSmallFiles(const std::function<void(const std::string&, const std::string&)>& put, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t/s%03d.txt", i);
    // Sizes from empty to just under a block, and now and then a file of a few blocks.
    const size_t size = i % 17 == 5 ? 20000 : i % 23 == 7 ? 0 : static_cast<size_t>(i * 977 % 4096);
    put(name, Bytes(size, 100 + static_cast<uint32_t>(i), i % 3 != 0));
  }
}

// The bytes the scan kept stand for each small file's reads at its turn: the set, events and
// log of a one-thread run that opens and reads every file then, with any thread count, and with
// a budget that runs out part way (the files beyond it are read at their turns).
TEST_P(CodingThreadsRunTest, RunsOfSmallFilesGiveTheOneThreadSetAndEvents) {
  PutSmallFiles([this](const std::string& n, const std::string& b) { Put(n, b); }, 300);
  const size_t smallFiles = 300 - 18;  // every 17th from the 6th is larger than a block
  const Outcome today = RunReadingAtTheTurn(GetParam());
  ASSERT_EQ(today.result, 0);
  EXPECT_EQ(today.keptTurns, 0u);
  for (size_t budget : {TKeptFiles::DefaultBudget, size_t{300} << 10}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    keptBudget_ = budget;
    ExpectWritesAsOneThread(
        today,
        [&](int threads) {
          Outcome out = Run(GetParam(), threads);
          // The scan reads every small file ahead with more than one thread, kept or not.
          EXPECT_EQ(out.readAhead, threads > 1 ? smallFiles : 0u);
          if (budget == TKeptFiles::DefaultBudget) {
            EXPECT_EQ(out.keptTurns, smallFiles);
          } else {
            EXPECT_GT(out.keptTurns, 50u);
            EXPECT_LT(out.keptTurns, smallFiles - 100);
          }
          // The turns of the files beyond the budget take them as read ahead of the turn.
          EXPECT_EQ(out.turnsReadAhead, threads > 1 ? smallFiles - out.keptTurns : 0u);
          return out;
        },
        {1, 2, 8});
  }
}

void CodingThreadsTest::PutSmallFilesAfresh(int count) {
  PutSmallFiles([this](const std::string& n, const std::string& b) { Put(n, b); }, count);
  for (const auto& f : fs::directory_iterator(Src("t"))) {
    ASSERT_EQ(::chmod(f.path().c_str(), 0644), 0);
    const timespec fixed[2] = {{1767225600, 0}, {1767225600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.path().c_str(), fixed, 0), 0);
  }
}

// Same size, same modification time: only the change time tells.
void RewriteInPlace(const std::string& f) {
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  std::string text(static_cast<size_t>(st.st_size), 'z');
  int fd = ::open(f.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(fd, times);
  ::close(fd);
}

// What happens to a file between the scan and its turn, or at the events of its own block,
// shows in the set as in a one-thread run that opens and reads every file at its turn, though
// the file's bytes were kept by the scan and the next file may have been read by then.
struct MeanwhileCase {
  const char* name;
  // Runs on target in the first OnNextBlock of trigger (both under t/).
  std::function<void(CodingThreadsTest&, const std::string& target)> act;
  const char* trigger = "s010.txt";
  const char* target = "s011.txt";
  bool refused = false;  // the target cannot be opened at its turn
  bool taken = false;    // the target's turn takes the bytes the scan kept
};

class CodingThreadsMeanwhileTest : public CodingThreadsTest,
                                   public ::testing::WithParamInterface<MeanwhileCase> {};

void PrintTo(const MeanwhileCase& c, std::ostream* os) { *os << c.name; }

TEST_P(CodingThreadsMeanwhileTest, AChangeToTheNextFileShowsAsWithOneThread) {
  PutSmallFiles([this](const std::string& n, const std::string& b) { Put(n, b); }, 20);
  const RunCase c{"", Medium::Disk, CDM_QuickCompression, ""};
  std::unique_ptr<THandle> holder;
  auto meanwhile = [&](Outcome& out) {
    PutSmallFilesAfresh(20);
    holder.reset();
    if (std::string(GetParam().name) == "LockedUntilThen")
      holder = std::make_unique<THandle>(CreateFile("D:\\t\\s011.txt", GENERIC_READ, 0, OPEN_EXISTING));
    auto acted = std::make_shared<bool>(false);
    engine_->OnNextBlock = [&, acted, &events = out.events](const std::string& name, int d, int t) {
      events.push_back("block " + name + " " + std::to_string(d) + "/" + std::to_string(t));
      if (name != "D:\\t\\" + std::string(GetParam().trigger) || *acted) return;
      *acted = true;
      if (holder) {
        holder.reset();  // the other holder lets go
      } else {
        GetParam().act(*this, Src("t/" + std::string(GetParam().target)));
      }
    };
  };
  const Outcome today = RunReadingAtTheTurn(c, meanwhile);
  ASSERT_EQ(today.result, 0);
  const std::string target = "D:\\t\\" + std::string(GetParam().target);
  EXPECT_EQ(std::count(today.events.begin(), today.events.end(), "cantopen " + target), GetParam().refused ? 1 : 0);
  // The unchanged small files (all but one of the 20), and the target when its turn finds it
  // as the scan read it.
  const size_t taken = 18 + (GetParam().taken ? 1 : 0);
  ExpectWritesAsOneThread(
      today,
      [&](int threads) {
        Outcome out = Run(c, threads, meanwhile);
        EXPECT_EQ(out.keptTurns, taken);
        return out;
      },
      {1, 2, 8});
  // Nothing kept: the files are read ahead of their turns instead, before or after the change.
  SCOPED_TRACE("nothing kept");
  keptBudget_ = 0;
  ExpectWritesAsOneThread(today, [&](int threads) {
    Outcome out = Run(c, threads, meanwhile);
    EXPECT_EQ(out.keptTurns, 0u);
    EXPECT_GT(out.turnsReadAhead, 0u);
    return out;
  });
}

const MeanwhileCase kMeanwhile[] = {
    {"Appended", [](CodingThreadsTest&, const std::string& f) { WriteHost(f, ReadHost(f) + " and more"); }},
    {"RewrittenInPlace", [](CodingThreadsTest&, const std::string& f) { RewriteInPlace(f); }},
    {"ReplacedByAnother",
     [](CodingThreadsTest&, const std::string& f) {
       WriteHost(f + ".new", "another file");
       fs::rename(f + ".new", f);
     }},
    {"LockedUntilThen", [](CodingThreadsTest&, const std::string&) {}},
    // A few files further on, its block may be coded already.
    {"AppendedFurtherOn", [](CodingThreadsTest&, const std::string& f) { WriteHost(f, ReadHost(f) + " and more"); },
     "s010.txt", "s014.txt"},
    {"Deleted", [](CodingThreadsTest&, const std::string& f) { ASSERT_TRUE(fs::remove(f)); }, "s010.txt",
     "s011.txt", true},
    {"MadeReadOnly", [](CodingThreadsTest&, const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0444), 0); },
     "s010.txt", "s011.txt", true},
    // A file that grows at the event of its last block gets its new tail, read or not ahead.
    {"GrowsAtItsOwnLastBlock", [](CodingThreadsTest&, const std::string& f) { WriteHost(f, ReadHost(f) + "+"); },
     "s010.txt", "s010.txt", false, true},
    {"ReadAheadGrowsAtItsOwnLastBlock",
     [](CodingThreadsTest&, const std::string& f) { WriteHost(f, ReadHost(f) + std::string(5000, '+')); },
     "s011.txt", "s011.txt", false, true},
    // The handle of its turn holds reading only: the tail is read however the file is marked.
    {"GrowsAndTurnsReadOnlyAtItsOwnLastBlock",
     [](CodingThreadsTest&, const std::string& f) {
       WriteHost(f, ReadHost(f) + std::string(700, '+'));
       ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
     },
     "s010.txt", "s010.txt", false, true},
    // What was opened at the turn is what was stored: a file put in its place, or its name
    // removed, after its block changes nothing.
    {"ReplacedAtItsOwnLastBlock",
     [](CodingThreadsTest&, const std::string& f) {
       WriteHost(f + ".new", std::string(9000, 'n'));
       fs::rename(f + ".new", f);
     },
     "s010.txt", "s010.txt", false, true},
    {"DeletedAtItsOwnLastBlock", [](CodingThreadsTest&, const std::string& f) { ASSERT_TRUE(fs::remove(f)); },
     "s010.txt", "s010.txt", false, true},
};

INSTANTIATE_TEST_SUITE_P(Changes, CodingThreadsMeanwhileTest, ::testing::ValuesIn(kMeanwhile),
                         [](const auto& info) { return std::string(info.param.name); });

// A file changed at a scan event, its own or one before it, after the scan read it ahead, is
// catalogued and stored as a one-thread run finds it then: the reading ahead no longer counts.
struct ScanChangeCase {
  const char* name;
  std::function<void(const std::string& file)> act;
  const char* trigger = "s010.txt";  // the scan event act runs at
  const char* target = "s011.txt";   // the file it changes
};

class CodingThreadsScanChangeTest : public CodingThreadsTest,
                                    public ::testing::WithParamInterface<ScanChangeCase> {};

void PrintTo(const ScanChangeCase& c, std::ostream* os) { *os << c.name; }

TEST_P(CodingThreadsScanChangeTest, AFileChangedAfterItsReadingAheadIsReadAsWithOneThread) {
  const RunCase c{"", Medium::Disk, CDM_QuickCompression, ""};
  const ScanChangeCase& change = GetParam();
  // Small files are read ahead in name order; of the 20, s005 is larger than a block, so the
  // target (after it) is small file number n - 1.
  const size_t smallFiles = 19;
  const size_t targetAhead = static_cast<size_t>(std::stoi(std::string(change.target).substr(1))) - 1;
  auto atScan = [&](Outcome& out) {
    PutSmallFilesAfresh(20);
    auto acted = std::make_shared<bool>(false);
    engine_->OnScanNextFile = [&, acted, &events = out.events](const std::string& f, TReaction&) {
      events.push_back("scan " + f);
      if (f != change.trigger || *acted) return;
      *acted = true;
      // With readers, the change comes after the target's reading ahead.
      if (TSmallFileReader* ahead = RunStateOf(*engine_).Scope.SmallFiles().Readers())
        WaitUntil([&] { return ahead->Ready(targetAhead); });
      change.act(Src("t/" + std::string(change.target)));
    };
  };
  const Outcome today = RunReadingAtTheTurn(c, atScan);
  ASSERT_EQ(today.result, 0);
  EXPECT_TRUE(std::find(today.events.begin(), today.events.end(), "scan " + std::string(change.trigger)) !=
              today.events.end());
  const Outcome keeping = Run(c, 1, atScan);
  EXPECT_EQ(keeping.readAhead, 0u);
  ExpectWritesAsOneThread(today, [&](int threads) {
    Outcome out = Run(c, threads, atScan);
    EXPECT_EQ(out.keptTurns, keeping.keptTurns);
    EXPECT_EQ(out.readAhead, smallFiles - 1);
    return out;
  });
}

const ScanChangeCase kScanChanges[] = {
    {"Appended", [](const std::string& f) { WriteHost(f, ReadHost(f) + " and more"); }},
    {"RewrittenInPlace", RewriteInPlace},
    {"ReplacedByAnother",
     [](const std::string& f) {
       WriteHost(f + ".new", "another file");
       fs::rename(f + ".new", f);
     }},
    {"GrownPastABlock", [](const std::string& f) { WriteHost(f, ReadHost(f) + std::string(5000, '+')); }},
    {"Deleted", [](const std::string& f) { ASSERT_TRUE(fs::remove(f)); }},
    {"MadeReadOnly", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0444), 0); }},
    {"ChangedAtItsOwnEvent", [](const std::string& f) { WriteHost(f, "changed at its own event"); }, "s011.txt",
     "s011.txt"},
};

INSTANTIATE_TEST_SUITE_P(Changes, CodingThreadsScanChangeTest, ::testing::ValuesIn(kScanChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel after a file whose successor was already opened leaves that successor free.
TEST_F(CodingThreadsTest, ACancelLeavesNoFileOpen) {
  PutSmallFiles([this](const std::string& n, const std::string& b) { Put(n, b); }, 20);
  const RunCase c{"", Medium::Disk, CDM_QuickCompression, ""};
  auto cancelAt = [&](Outcome&) {
    engine_->OnStatistic = [](const TBackupStatistic& s, bool& cancel) {
      cancel = s.CurrentFile == "D:\\t\\s003.txt";
    };
  };
  const Outcome run = Run(c, 8, cancelAt);
  EXPECT_EQ(run.result, RC_UserAbortion);
  for (const char* name : {"D:\\t\\s004.txt", "D:\\t\\s005.txt"}) {
    THandle alone(CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
    EXPECT_TRUE(alone.Valid()) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Media, CodingThreadsRunTest, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// A read error part-way through a large file (skipped, keeping the blocks read before it),
// then a cancel from OnStatistic two files later.
// A test's faults reach the reads made before the turns (the scan's kept bytes, the readers),
// so those routes run with a fault hook in place, and a fault shows where and as it shows when
// every file is opened and read at its turn.
TEST_F(CodingThreadsTest, FaultsBeneathTheEarlyReadsShowAsWhenEveryFileIsReadAtItsTurn) {
  PutSmallFiles([this](const std::string& n, const std::string& b) { Put(n, b); }, 40);
  const RunCase c{"", Medium::Disk, CDM_QuickCompression, ""};
  auto faults = [](Outcome&) {
    SetFileFaultHook([](FileOp op, const std::string& p) -> DWORD {
      if (op == FileOp::Read && (p.find("s008") != std::string::npos || p.find("s031") != std::string::npos)) return 23;
      if (op == FileOp::Open && p.find("s013") != std::string::npos) return ERROR_SHARING_VIOLATION;
      return 0;
    });
  };
  const Outcome today = RunReadingAtTheTurn(c, faults);
  ASSERT_EQ(today.result, 0);
  for (const char* line : {"File D:\\t\\s008.txt not backed up due to read errors",
                           "File D:\\t\\s031.txt not backed up due to read errors",
                           "ERROR #1: File D:\\t\\s013.txt not backed up due to open error"})
    EXPECT_NE(std::find(today.log.begin(), today.log.end(), line), today.log.end()) << line;
  ExpectWritesAsOneThread(today, [&](int threads) {
    Outcome out = Run(c, threads, faults);
    // 40 files, 3 of them larger than a block and 3 failing: the rest came by the early reads.
    EXPECT_EQ(out.keptTurns + out.turnsReadAhead, 34u);
    return out;
  }, {1, 2, 8});
}

TEST_F(CodingThreadsTest, AReadErrorAndACancelComeAtTheSamePointsAsWithOneThread) {
  PutTree();
  const RunCase c{"", Medium::Disk, CDM_QuickCompression, ""};
  auto troubles = [&](Outcome& out) {
    auto reads = std::make_shared<int>(0);
    // Installed after the scan, so the checksum's reads do not count: the third read of
    // 1.txt (its 700,000 bytes take three) and every one after fails.
    engine_->OnEndFileScan = [reads](const std::string&, TReaction&) {
      SetFileFaultHook([reads](FileOp op, const std::string& p) -> DWORD {
        if (op == FileOp::Read && p.find("1.txt") != std::string::npos && ++*reads >= 3) return 23;
        return 0;
      });
    };
    int files = 0;
    engine_->OnStatistic = [&out, files](const TBackupStatistic& s, bool& cancel) mutable {
      out.events.push_back("stat " + s.CurrentFile + " " + std::to_string(s.FilesDone));
      cancel = ++files == 3;
    };
  };
  const Outcome one = Run(c, 1, troubles);
  ASSERT_EQ(one.result, RC_UserAbortion);
  ASSERT_NE(std::find(one.events.begin(), one.events.end(), "cantread D:\\t\\1.txt"), one.events.end());
  EXPECT_NE(std::find(one.log.begin(), one.log.end(), "File D:\\t\\1.txt not backed up due to read errors"),
            one.log.end());
  // The blocks before the error were written, with their events, before the prompt.
  auto prompt = std::find(one.events.begin(), one.events.end(), "cantread D:\\t\\1.txt");
  EXPECT_EQ(*(prompt - 1), "block D:\\t\\1.txt 524288/700000");
  ExpectWritesAsOneThread(one, [&](int threads) { return Run(c, threads, troubles); });
}

// ---------------------------------------------------------------------------------------------
// Many small files read back: the blocks of the files ahead are decoded while the files before
// them are written. Whatever goes wrong on the way shows where, and as, it shows with one thread.

// Every 4096-byte block of the stream a reader walks, with where it lies in the written files:
// the set's file, the whole blocks of each volume, or the records of the tape image.
struct StreamMap {
  std::string stream;
  std::vector<std::pair<size_t, size_t>> blocks;  // (index in the written files, offset)
  char& At(std::vector<std::string>& files, size_t offset) const {
    const auto& b = blocks[offset / 4096];
    return files[b.first][b.second + offset % 4096];
  }
};

StreamMap MapStream(const std::vector<std::string>& files, Medium medium) {
  StreamMap map;
  if (medium == Medium::Tape) {
    const std::string& image = files.back();
    for (size_t at = 16; at + 4 <= image.size();) {  // behind the image's own header
      const uint32_t marker = static_cast<uint32_t>(Le32(image, at));
      if (marker == 0xFFFFFFFFu) {  // a filemark
        at += 4;
        continue;
      }
      map.blocks.emplace_back(files.size() - 1, at + 4);
      map.stream += image.substr(at + 4, marker);
      at += 4 + marker;
    }
    return map;
  }
  for (size_t v = 0; v < files.size(); ++v)
    for (size_t at = 0; at + 4096 <= files[v].size(); at += 4096) {
      map.blocks.emplace_back(v, at);
      map.stream += files[v].substr(at, 4096);
    }
  return map;
}

// An entry of a set: its name and where its block headers start in the stream,
// the closing header last.
struct EntryLayout {
  std::string name;
  std::vector<size_t> headers;
};

std::vector<EntryLayout> LayoutOf(const std::string& stream, bool tape, bool encrypted) {
  const int32_t count = Le32(stream, 263);
  std::vector<EntryLayout> entries(static_cast<size_t>(count));
  size_t at = 263 + 4;
  for (auto& e : entries) {
    e.name = stream.substr(at + 1, static_cast<uint8_t>(stream[at]));
    at += 150;
  }
  for (auto& e : entries) {
    for (;;) {
      e.headers.push_back(at);
      const int32_t stored = Le32(stream, at + 4);
      at += 10;
      if (stored == 0) break;
      at += static_cast<size_t>(encrypted ? (stored + 7) & ~7 : stored);
    }
    if (tape) at = (at + 4095) / 4096 * 4096;
  }
  return entries;
}

// What a trouble works on: the set as written, where its bytes lie, and the read's options.
struct Trouble {
  Medium medium;
  std::vector<std::string>& files;
  const StreamMap& map;
  const std::vector<EntryLayout>& entries;
  size_t victim;  // the entry the trouble is aimed at
  ReadOptions& options;
  std::string restoreFolder;  // host folder of R:

  std::string VictimName() const { return entries[victim].name; }
  std::string VictimFile() const { return VictimName().substr(VictimName().rfind('\\') + 1); }
  // Spoils the zlib stream of the victim's first block.
  void SpoilStream() {
    const size_t at = entries[victim].headers[0];
    const size_t stored = static_cast<size_t>(Le32(map.stream, at + 4));
    for (size_t i = 2; i < std::min<size_t>(stored, 40); ++i) map.At(files, at + 10 + i) = '\xFF';
  }
  // Every read of the set from the Nth on fails (Once: the Nth alone).
  void FailReads(int from, bool once) {
    options.Before = [from, once] {
      auto reads = std::make_shared<int>(0);  // counted afresh for every run
      SetFileFaultHook([reads, from, once](FileOp op, const std::string& path) -> DWORD {
        if (op != FileOp::Read || path.find("SET") == std::string::npos) return 0;
        const int n = ++*reads;
        return n == from || (!once && n > from) ? DWORD{23} : DWORD{0};  // a CRC error of the medium
      });
    };
  }
};

// The media a trouble is tried on.
enum : unsigned { OnDisk = 1, OnSpanned = 2, OnTape = 4, OnAny = 7 };
unsigned MediumBit(Medium m) { return m == Medium::Disk ? OnDisk : m == Medium::Spanned ? OnSpanned : OnTape; }

struct TroubleCase {
  const char* name;
  bool restore, verify;  // the jobs it is tried with
  unsigned media;
  std::function<void(Trouble&)> make;
  // What the one-thread run shows, so the trouble is known to have happened there.
  std::function<void(const Outcome&, const Trouble&, bool verify)> check;
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

bool HasLine(const Outcome& o, const std::string& line) {
  return std::find(o.log.begin(), o.log.end(), line) != o.log.end();
}

std::string ErrorLine(const std::string& message, const std::string& name, bool verify) {
  return "Error (" + message + ") occured during " + (verify ? "verification of " : "restore of ") + name;
}

const TroubleCase kTroubles[] = {
    {"Nothing", true, true, OnAny, [](Trouble&) {},
     [](const Outcome& one, const Trouble& t, bool verify) {
       EXPECT_EQ(one.result, RC_Success);
       if (!verify) {
         EXPECT_EQ(one.restored.size(), t.entries.size());
       }
     }},
    {"DamagedStream", true, true, OnAny, [](Trouble& t) { t.SpoilStream(); },
     [](const Outcome& one, const Trouble& t, bool verify) {
       EXPECT_TRUE(one.result == RC_OtherError || one.result == RC_ZipError) << one.result;
       if (!verify) {
         EXPECT_EQ(one.restored.count(t.VictimFile()), 0u);
         EXPECT_EQ(one.restored.size(), t.victim);  // every file before it
       }
     }},
    {"DamagedHeader", true, true, OnAny,
     [](Trouble& t) { t.map.At(t.files, t.entries[t.victim].headers[0] + 5) = 0x7F; },
     [](const Outcome& one, const Trouble& t, bool verify) {
       EXPECT_TRUE(HasLine(one, ErrorLine("Blockheader damaged", t.VictimName(), verify)));
     }},
    // On disk a read of the set fails; on tape a record of the image is damaged: the read
    // error comes at the victim's first block.
    {"ReadError", true, true, OnAny,
     [](Trouble& t) {
       if (t.medium != Medium::Tape) {
         t.FailReads(2, false);
         return;
       }
       const size_t at = t.entries[t.victim].headers[0];
       const auto& b = t.map.blocks[at / 4096];
       for (int i = 1; i <= 4; ++i) t.files[b.first][b.second - i] = 0;  // its record's length
     },
     [](const Outcome& one, const Trouble&, bool) {
       EXPECT_NE(std::find_if(one.log.begin(), one.log.end(),
                              [](const std::string& l) {
                                return l.find("File I/O error during read of backup archive") != std::string::npos;
                              }),
                 one.log.end());
     }},
    // The large read fails once; the bytes it should have brought are read again as the blocks
    // want them, and everything is read.
    {"ReadFailsOnce", true, true, OnDisk | OnSpanned, [](Trouble& t) { t.FailReads(2, true); },
     [](const Outcome& one, const Trouble& t, bool verify) {
       EXPECT_EQ(one.result, RC_Success);
       if (!verify) {
         EXPECT_EQ(one.restored.size(), t.entries.size());
       }
     }},
    {"Cancel", true, true, OnAny, [](Trouble& t) { t.options.CancelAt = t.VictimName(); },
     [](const Outcome& one, const Trouble&, bool) { EXPECT_EQ(one.result, RC_UserAbortion); }},
    // Entries passed over: their blocks, decoded ahead or not, never fail.
    {"DamagedButNotSelected", true, false, OnAny,
     [](Trouble& t) {
       t.SpoilStream();
       for (size_t i = 0; i < t.entries.size(); ++i)
         if (i != t.victim) t.options.Include.push_back(t.entries[i].name);
     },
     [](const Outcome& one, const Trouble& t, bool) {
       EXPECT_EQ(one.result, RC_Success);
       EXPECT_EQ(one.restored.size(), t.entries.size() - 1);
       EXPECT_EQ(one.restored.count(t.VictimFile()), 0u);
     }},
    {"DamagedButNewerOnDisk", true, false, OnAny,
     [](Trouble& t) {
       t.SpoilStream();
       t.options.Mode = RM_NewerAndNew;
       const std::string path = t.restoreFolder + "/" + t.VictimFile();
       t.options.Before = [path] {
         WriteHost(path, "newer");
         const timespec later[2] = {{1893456000, 0}, {1893456000, 0}};  // 2030
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
       };
     },
     [](const Outcome& one, const Trouble& t, bool) {
       EXPECT_EQ(one.result, RC_Success);
       EXPECT_EQ(one.restored.size(), t.entries.size());
       EXPECT_EQ(one.restored.at(t.VictimFile()), "newer");
     }},
    // The victim's file cannot be created, neither under its name nor beside it.
    {"DamagedAndNotCreatable", true, false, OnAny,
     [](Trouble& t) {
       t.SpoilStream();
       const std::string target = "R:\\" + t.VictimFile();
       t.options.Before = [target] {
         auto armed = std::make_shared<bool>(false);
         SetFileFaultHook([target, armed](FileOp op, const std::string& path) -> DWORD {
           if (op != FileOp::Open || path.rfind("R:\\", 0) != 0) return 0;
           if (path == target) *armed = true;
           else if (!*armed) return 0;
           else *armed = false;
           return ERROR_ACCESS_DENIED;
         });
       };
     },
     [](const Outcome& one, const Trouble& t, bool) {
       EXPECT_EQ(one.result, RC_Success);
       EXPECT_EQ(one.restored.size(), t.entries.size() - 1);
       EXPECT_TRUE(HasLine(one, ErrorLine("File I/O error (#5) during creation of temporary file", t.VictimName(), false)));
     }},
    {"TargetFillsUp", true, false, OnAny, [](Trouble& t) { t.options.TargetCapacity = "150000"; },
     [](const Outcome& one, const Trouble& t, bool) {
       EXPECT_EQ(one.result, RC_Success);
       EXPECT_GT(one.restored.size(), 10u);
       EXPECT_LT(one.restored.size(), t.entries.size());
     }},
    // What a failed write left at the end of a full disk is dropped: the whole block is on the
    // next disk. Here it is junk, not a copy of the block's start.
    {"JunkAtTheEndOfAFullDisk", true, true, OnSpanned,
     [](Trouble& t) {
       std::string& first = t.files[0];
       const size_t whole = first.size() / 4096 * 4096;
       first.resize(whole);
       first.append(3000, '\x5A');
     },
     [](const Outcome& one, const Trouble& t, bool verify) {
       EXPECT_EQ(one.result, RC_Success);
       if (!verify) {
         EXPECT_EQ(one.restored.size(), t.entries.size());
       }
     }},
};

class CodingThreadsTroubleTest : public CodingThreadsTest,
                                 public ::testing::WithParamInterface<std::tuple<TroubleCase, RunCase>> {};

TEST_P(CodingThreadsTroubleTest, ManySmallFilesReadBackAsWithOneThread) {
  const TroubleCase& trouble = std::get<0>(GetParam());
  const RunCase& c = std::get<1>(GetParam());
  PutSmallFiles([this](const std::string& n, const std::string& b) { Put(n, b); }, 200);
  const Outcome clean = Run(c, 1);
  ASSERT_EQ(clean.result, 0);
  if (c.medium == Medium::Spanned) {
    ASSERT_GE(clean.volumes.size(), 2u);
  }
  for (bool verify : {false, true}) {
    if (!(verify ? trouble.verify : trouble.restore)) continue;
    SCOPED_TRACE(verify ? "verify" : "restore");
    Outcome written = clean;
    const StreamMap map = MapStream(written.volumes, c.medium);
    ASSERT_GT(map.stream.size(), 300000u);  // more than one piece of the stream's reads
    const std::vector<EntryLayout> entries = LayoutOf(map.stream, c.medium == Medium::Tape, *c.key != 0);
    ASSERT_EQ(entries.size(), 200u);
    // The victim: a file well inside the set whose first block is compressed and long enough
    // to spoil, behind files whose blocks fill the pool.
    size_t victim = 120;
    while (map.stream[entries[victim].headers[0] + 8] != 1 || Le32(map.stream, entries[victim].headers[0] + 4) < 40)
      ++victim;
    ReadOptions options;
    options.DiskByDisk = c.medium == Medium::Spanned;
    Trouble t{c.medium, written.volumes, map, entries, victim, options, root_ + "/r"};
    trouble.make(t);
    const Outcome one = ReadBack(c, written, 1, verify, options);
    trouble.check(one, t, verify);
    ExpectReadsAsOneThread(one, [&](int threads) { return ReadBack(c, written, threads, verify, options); });
  }
}

const RunCase kTroubleMedia[] = {
    {"Disk", Medium::Disk, CDM_QuickCompression, ""},
    {"DiskEncrypted", Medium::Disk, CDM_MaxCompression, "threads and keys"},
    {"Spanned", Medium::Spanned, CDM_QuickCompression, ""},
    {"Tape", Medium::Tape, CDM_QuickCompression, ""},
};

// Every trouble on every medium it can happen on.
std::vector<std::tuple<TroubleCase, RunCase>> TroubleRuns() {
  std::vector<std::tuple<TroubleCase, RunCase>> runs;
  for (const TroubleCase& t : kTroubles)
    for (const RunCase& m : kTroubleMedia)
      if (t.media & MediumBit(m.medium)) runs.emplace_back(t, m);
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Troubles, CodingThreadsTroubleTest, ::testing::ValuesIn(TroubleRuns()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
