// A set larger than its disk: numbered volumes, the prompt for the next disk, the block that
// did not fit written whole on the next volume.
#include <algorithm>
#include <map>

#include "backup_support.h"
#include "engine/ArchiveStream.h"
#include "engine/KestrumRun.h"

using namespace backup_test;

namespace {

class SpanningTest : public BackupFixture {};

TEST_F(SpanningTest, FillsTheDiskPromptsAndGoesOnInTheNextVolume) {
  MapDrives("200000");
  const std::string f1 = Bytes(150000, 1, false), f2 = Bytes(120000, 2, false), f3 = Bytes(50000, 3, false);
  Put("big/1.bin", f1);
  Put("big/2.bin", f2);
  Put("big/3.bin", f3);
  engine_->IncludeNames.Add("D:\\big\\1.bin");
  engine_->IncludeNames.Add("D:\\big\\2.bin");
  engine_->IncludeNames.Add("D:\\big\\3.bin");
  engine_->SpanDisks = true;
  engine_->EraseTargetDir = true;
  fs::create_directories(root_ + "/shelf");
  std::vector<std::string> prompts;
  engine_->OnNextDisk = [&](int disk, TReaction& r) {
    prompts.push_back(std::to_string(disk) + (fs::exists(Dst("SET.001")) ? " full disk in" : " empty disk in"));
    if (prompts.size() == 1) return;  // answers "in place" while the full disk is still there
    if (prompts.size() == 2) {
      r = AW_RETRY;  // asks again
      return;
    }
    fs::rename(Dst("SET.001"), root_ + "/shelf/SET.001");  // the user changes disks
    WriteHost(Dst("stale.txt"), "left on the new disk");
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(prompts, (std::vector<std::string>{"2 full disk in", "2 full disk in", "2 full disk in"}));
  EXPECT_FALSE(fs::exists(Dst("stale.txt")));  // the new disk was erased before volume 2

  const std::string v1 = ReadHost(root_ + "/shelf/SET.001");
  const std::string v2 = ReadHost(Dst("SET.002"));
  ASSERT_FALSE(fs::exists(Dst("SET.003")));
  const size_t whole = v1.size() / 4096 * 4096;
  EXPECT_EQ(whole, 48u * 4096);  // as many blocks as fit below 200000 bytes
  EXPECT_EQ(v2.size() % 4096, 0u);
  // Whatever the failed write left behind is a prefix of the block volume 2 starts with.
  EXPECT_EQ(v1.substr(whole), v2.substr(0, v1.size() - whole));
  ParsedSet parsed = ParseSet(v1.substr(0, whole) + v2, false);
  ASSERT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(Content(parsed.entries[0]), f1);
  EXPECT_EQ(Content(parsed.entries[1]), f2);
  EXPECT_EQ(Content(parsed.entries[2]), f3);
  EXPECT_EQ(engine_->Statistic.BytesWritten, static_cast<int64_t>(whole + v2.size()));

  // The reading side takes the volumes in turn without asking when they lie in one folder.
  fs::rename(root_ + "/shelf/SET.001", Dst("SET.001"));
  MapDrives("");
  int readPrompts = 0;
  engine_->OnNextDisk = [&](int, TReaction&) { ++readPrompts; };
  auto in = OpenArchiveStream(*engine_, "A:\\SET", false);
  std::string all(parsed.logicalLength, '\0');
  in->ReadData(all.data(), static_cast<int32_t>(all.size()));
  EXPECT_EQ(all, (v1.substr(0, whole) + v2).substr(0, parsed.logicalLength));
  EXPECT_EQ(readPrompts, 0);
}

// ---- A disk of the set put back at a later prompt

struct WrongDiskCase {
  const char* name;
  int atDisk;            // the prompt at which the user puts in the wrong disk
  const char* inserted;  // that disk: "diskN" holds volume N of this run, "old1" an older set's first
  bool erase;
  bool unreadable;  // the disk's files cannot be read
  bool askedAgain;  // the wrong disk is refused and kept as it was; else erased and written on
  int folderFilledDisk = 0;  // the new disk given for this volume has its space taken by a folder
};

void PrintTo(const WrongDiskCase& c, std::ostream* os) { *os << c.name; }

class WrongDiskTable : public SpanningTest, public ::testing::WithParamInterface<WrongDiskCase> {
 protected:
  // Disks out of the drive lie in folders of their own; the drive is the folder of A:.
  std::string Shelf(const std::string& disk) const { return root_ + "/disks/" + disk; }
  static void MoveFiles(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) fs::rename(e.path(), to + "/" + e.path().filename().string());
  }
  void TakeOut(const std::string& disk) { MoveFiles(Dst(""), Shelf(disk)); }
  void PutIn(const std::string& disk) { MoveFiles(Shelf(disk), Dst("")); }
  // A disk's files, those in its folders too: each path with its length and checksum, short
  // enough to show in a failure.
  std::map<std::string, std::string> Files(const std::string& disk) const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Shelf(disk))) {
      if (!e.is_regular_file()) continue;
      const std::string bytes = ReadHost(e.path().string());
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
      files[fs::relative(e.path(), Shelf(disk)).string()] =
          std::to_string(bytes.size()) + " bytes, crc " + std::to_string(crc);
    }
    return files;
  }
};

// A disk that holds a volume this run wrote earlier is a disk of the set still in the drive: it
// is asked for again, keeps what it holds, and the log names the volume found. So is a disk whose
// space folders take, which got an empty volume the reader needs to step on to the next one. An
// older set's first volume of the same name and the same length (the same files, one of them
// since changed) is a disk free for the set; when its first block cannot be read to tell, it is
// kept. Every volume the run made then restores and verifies.
TEST_P(WrongDiskTable, ADiskOfTheSetPutBackIsNeverWrittenOn) {
  const WrongDiskCase& c = GetParam();
  MapDrives("60000");
  UseLog();
  for (int i = 1; i <= 5; ++i) {
    Put("big/" + std::to_string(i) + ".bin", Bytes(50000, 20 + i, false));
    engine_->IncludeNames.Add("D:\\big\\" + std::to_string(i) + ".bin");
  }
  engine_->SpanDisks = true;
  engine_->KeepArchiveFlags = true;

  // An older set of these files, when the first one held other bytes: its first disk, then no
  // more disks.
  Put("big/1.bin", Bytes(50000, 99, false));
  engine_->OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
  ASSERT_EQ(engine_->ExecuteBackup(), 12);
  TakeOut("old1");
  const uintmax_t oldLength = fs::file_size(Shelf("old1") + "/SET.001");
  Put("big/1.bin", Bytes(50000, 21, false));

  engine_->EraseTargetDir = c.erase;
  if (c.unreadable)
    SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
      return op == FileOp::Read && path.find("SET.001") != std::string::npos ? ERROR_IO_DEVICE : 0;
    });
  if (c.folderFilledDisk == 1) WriteHost(Dst("kept/filler.bin"), Bytes(60000, 77, false));
  std::vector<int> prompts;
  std::string inDrive = "disk1";
  std::map<std::string, std::string> wrongDisk;
  engine_->OnNextDisk = [&](int disk, TReaction& r) {
    prompts.push_back(disk);
    if (prompts.size() > 20) {
      r = AW_ABORT;
      return;
    }
    TakeOut(inDrive);
    if (disk == c.atDisk && std::count(prompts.begin(), prompts.end(), disk) == 1) {
      inDrive = c.inserted;
      wrongDisk = Files(inDrive);
      PutIn(inDrive);
      return;
    }
    inDrive = "disk" + std::to_string(disk);  // a new, empty disk
    // Or one whose space a folder takes, which erasing the target leaves.
    if (disk == c.folderFilledDisk) WriteHost(Dst("kept/filler.bin"), Bytes(60000, 77, false));
  };
  const int code = engine_->ExecuteBackup();
  SetFileFaultHook(nullptr);
  ASSERT_EQ(code, 0);
  TakeOut(inDrive);
  const std::vector<std::string> backupLog = LogLines();
  EXPECT_NE(std::find(backupLog.begin(), backupLog.end(), "No Errors during backup"), backupLog.end());
  // One line for the disk asked for again, naming the volume it holds; none for a disk reused.
  std::vector<std::string> reasons;
  for (const std::string& line : backupLog)
    if (line.rfind("The disk in the drive holds ", 0) == 0) reasons.push_back(line);
  const std::string held = std::string(c.inserted) == "old1" ? "1" : std::string(c.inserted).substr(4);
  if (c.askedAgain)
    EXPECT_EQ(reasons, std::vector<std::string>{"The disk in the drive holds A:\\SET.00" + held +
                                                " of this backup and is left as it is"});
  else
    EXPECT_EQ(reasons, std::vector<std::string>{});

  ASSERT_GE(prompts.size(), 3u);
  std::vector<int> expected;
  for (int disk = 2; disk <= prompts.back(); ++disk) {
    expected.push_back(disk);
    if (disk == c.atDisk && c.askedAgain) expected.push_back(disk);
  }
  EXPECT_EQ(prompts, expected);
  ASSERT_FALSE(wrongDisk.empty());
  const std::string volume = "SET.00" + std::to_string(c.atDisk);
  if (c.askedAgain) {
    EXPECT_EQ(Files(c.inserted), wrongDisk);
  } else {
    // Same name, same length, another first block: erased and given the volume asked for.
    EXPECT_EQ(oldLength, fs::file_size(Shelf("disk1") + "/SET.001"));
    std::map<std::string, std::string> now = Files(c.inserted);
    EXPECT_EQ(now.size(), 1u);
    EXPECT_EQ(now.count(volume), 1u);
  }

  // Every volume on one disk: the set reads and matches every file.
  for (const auto& shelf : fs::directory_iterator(root_ + "/disks"))
    if (shelf.path().filename() != "old1" || !c.askedAgain) PutIn(shelf.path().filename().string());
  engine_->OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
  ASSERT_EQ(engine_->ExecuteVerify(), 0);
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "5 File(s) did verify successfully"), lines.end());
  engine_->IncludeNames.Clear();
  engine_->IncludeNames.Add("*");
  engine_->RedirectRestore = true;
  engine_->RestoreTo = "L:\\out";
  ASSERT_EQ(engine_->ExecuteRestore(), 0);
  for (int i = 1; i <= 5; ++i)
    EXPECT_EQ(ReadHost(root_ + "/l/out/big/" + std::to_string(i) + ".bin"), Bytes(50000, 20 + i, false)) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, WrongDiskTable,
    ::testing::Values(WrongDiskCase{"PreviousVolumeStillIn", 3, "disk2", true, false, true},
                      WrongDiskCase{"FirstVolumeBack", 3, "disk1", true, false, true},
                      WrongDiskCase{"FirstVolumeBackWithoutErasing", 3, "disk1", false, false, true},
                      WrongDiskCase{"SecondVolumeBackAtTheFourthPrompt", 4, "disk2", true, false, true},
                      WrongDiskCase{"OlderSetsFirstVolume", 3, "old1", true, false, false},
                      WrongDiskCase{"OlderSetsFirstVolumeUnreadable", 3, "old1", true, true, true},
                      WrongDiskCase{"EmptyVolumeBack", 4, "disk2", true, false, true, 2},
                      WrongDiskCase{"EmptyVolumeBackWithoutErasing", 4, "disk2", false, false, true, 2},
                      WrongDiskCase{"EmptyFirstVolumeBack", 3, "disk1", true, false, true, 1}),
    [](const ::testing::TestParamInfo<WrongDiskCase>& i) { return std::string(i.param.name); });

// ---- A set inside the tree it saves

struct InsideCase {
  const char* what;
  const char* drive;        // a further drive letter's map entry, or ""
  const char* destination;  // inside D:
  bool span;
  const char* volume;  // the set's first volume as the scan of D: names it
};

void PrintTo(const InsideCase& c, std::ostream* os) { *os << c.what; }

class InsideTheTreeTable : public SpanningTest, public ::testing::WithParamInterface<InsideCase> {};

// Backed up again and again into a folder of the tree, the set never holds itself: the file its
// first volume is made over is not catalogued, however it is named. An earlier set of another
// name is a file like any other.
TEST_P(InsideTheTreeTable, ARunNeverCataloguesTheSetItWrites) {
  const InsideCase& c = GetParam();
  // With room for the set many times over, but not endless: a run that read its set as it
  // grows would fill any disk.
  SetDriveMap("C=/;D=" + root_ + "/d:1000000;L=" + root_ + "/l" +
              (*c.drive ? std::string(";") + c.drive + root_ + "/d/set:1000000" : ""));
  const std::string text = Bytes(30000, 7, true), noise = Bytes(9000, 8, false);
  Put("text.txt", text);
  Put("sub/noise.bin", noise);
  Put("set/OLD.001", "an earlier set of another name");
  engine_->BackupDestination = c.destination;
  engine_->SpanDisks = c.span;
  engine_->OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };  // one disk is enough
  engine_->IncludeNames.Add("D:\\*.* /S");
  const std::vector<std::string> expected = {"D:\\text.txt", "D:\\set\\OLD.001", "D:\\sub\\noise.bin"};
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(engine_->ExecuteBackup(), 0);
    std::vector<std::string> names;
    for (const auto& e : engine_->Catalog) names.push_back(e->FullName);
    EXPECT_EQ(names, expected);
    ParsedSet set = ParseSet(ReadHost(Src(c.volume)), false);
    ASSERT_EQ(set.entries.size(), 3u);
    EXPECT_EQ(Content(set.entries[0]), text);
    EXPECT_EQ(Content(set.entries[1]), "an earlier set of another name");
    EXPECT_EQ(Content(set.entries[2]), noise);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, InsideTheTreeTable,
    ::testing::Values(InsideCase{"one_file", "", "D:\\set", false, "set/SET"},
                      InsideCase{"numbered_volumes", "", "D:\\set", true, "set/SET.001"},
                      InsideCase{"by_another_drive_letter", "B=", "B:\\", false, "set/SET"}),
    [](const ::testing::TestParamInfo<InsideCase>& i) { return std::string(i.param.what); });

// A later volume made over a file of the tree the scan catalogued (a volume of an earlier set
// of the same name) is this run's set, growing: its entry gets an error line and no bytes.
TEST_F(SpanningTest, AVolumeMadeOverACataloguedFileIsNotReadAsThatFile) {
  SetDriveMap("C=/;D=" + root_ + "/d;L=" + root_ + "/l;A=" + root_ + "/d/set:60000");
  const std::string big = Bytes(90000, 5, false);
  Put("big.bin", big);
  Put("set/SET.001", "volume 1 of an earlier set");
  Put("set/SET.002", "volume 2 of an earlier set");
  fs::create_directories(root_ + "/shelf");
  UseLog();
  engine_->IncludeNames.Add("D:\\*.* /S");
  engine_->SpanDisks = true;
  int prompts = 0;
  engine_->OnNextDisk = [&](int, TReaction& r) {
    if (++prompts > 1) {
      r = AW_ABORT;  // a set that reads itself would never end
      return;
    }
    fs::rename(Src("set/SET.001"), root_ + "/shelf/SET.001");  // the user changes disks
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  std::vector<std::string> names;
  for (const auto& e : engine_->Catalog) names.push_back(e->FullName);
  EXPECT_EQ(names, (std::vector<std::string>{"D:\\big.bin", "D:\\set\\SET.002"}));
  const std::vector<std::string> lines = LogLines();
  auto logged = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(logged("ERROR #1: File D:\\set\\SET.002 not backed up due to this backup writing a volume over it"));
  EXPECT_TRUE(logged("Errors during backup: 1"));
  const std::string v1 = ReadHost(root_ + "/shelf/SET.001"), v2 = ReadHost(Src("set/SET.002"));
  ParsedSet set = ParseSet(v1.substr(0, v1.size() / 4096 * 4096) + v2, false);
  ASSERT_EQ(set.entries.size(), 2u);
  EXPECT_EQ(Content(set.entries[0]), big);
  EXPECT_TRUE(set.entries[1].blocks.empty());
}

// Without a handler the engine's own prompt asks again for the full disk still in the drive,
// with the reason on a line under its text.
TEST_F(SpanningTest, TheBuiltInPromptSaysWhyTheSameDiskIsAskedForAgain) {
  MapDrives("60000");
  Put("big.bin", Bytes(90000, 5, false));
  engine_->IncludeNames.Add("D:\\big.bin");
  engine_->SpanDisks = true;
  engine_->EraseTargetDir = true;
  app_.answers = {mrOk, mrAbort};
  EXPECT_EQ(engine_->ExecuteBackup(), 12);
  ASSERT_EQ(app_.asked.size(), 2u);
  const std::string prompt = "Please insert the Disk No. 2 into drive A:\\ and press OK or ABORT to stop processing";
  EXPECT_EQ(app_.asked[0].text, prompt);
  EXPECT_EQ(app_.asked[1].text, prompt + "\nThe disk in the drive holds A:\\SET.001 of this backup and is left as it is");
  EXPECT_TRUE(fs::exists(Dst("SET.001")));
}

TEST_F(SpanningTest, WithoutSpanningAFullDiskEndsTheRun) {
  MapDrives("100000");
  Put("big.bin", Bytes(150000, 4, false));
  engine_->IncludeNames.Add("D:\\big.bin");
  EXPECT_EQ(engine_->ExecuteBackup(), 2);
}

// Marks follow only a set that closed whole. The disk, where short, holds all of the set but
// its last block, written only when the stream closes.
struct MarksCase {
  const char* name;
  bool diskShort;
  bool span;
  bool flushFails;  // the system cannot put the last volume on the medium
  int code;
  bool cleared;
};

void PrintTo(const MarksCase& c, std::ostream* os) { *os << c.name; }

class MarksAfterCloseTest : public BackupFixture, public ::testing::WithParamInterface<MarksCase> {};

TEST_P(MarksAfterCloseTest, ArchiveMarksFollowOnlyASetThatClosedWithoutError) {
  const MarksCase& c = GetParam();
  for (int i = 1; i <= 3; ++i) Put("m/" + std::to_string(i) + ".bin", Bytes(30000, 10 + i, false));
  engine_->IncludeNames.Add("D:\\m\\*.*");
  engine_->SpanDisks = c.span;
  if (c.diskShort) {
    // The same set, made once to learn its length, with every mark kept.
    engine_->KeepArchiveFlags = true;
    ASSERT_EQ(engine_->ExecuteBackup(), 0);
    const size_t length = (fs::exists(Dst("SET.001")) ? fs::file_size(Dst("SET.001")) : Set().size());
    ASSERT_GT(length, 90000u);
    MapDrives(std::to_string(length - 1));
    engine_->KeepArchiveFlags = false;
    engine_->EraseTargetDir = true;
  }
  engine_->OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
  if (c.flushFails)
    SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
      return op == FileOp::Flush && path.rfind("A:", 0) == 0 ? ERROR_DISK_FULL : 0;
    });
  const int code = engine_->ExecuteBackup();
  SetFileFaultHook(nullptr);
  EXPECT_EQ(code, c.code);
  for (int i = 1; i <= 3; ++i) {
    const std::string f = "D:\\m\\" + std::to_string(i) + ".bin";
    EXPECT_EQ((FileGetAttr(f) & faArchive) == 0, c.cleared) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, MarksAfterCloseTest,
    ::testing::Values(MarksCase{"Fits", false, false, false, 0, true},
                      MarksCase{"DiskFillsWithoutSpanning", true, false, false, 2, false},
                      MarksCase{"AbortAtTheLastDisk", true, true, false, 12, false},
                      MarksCase{"LastVolumeNotFlushed", false, false, true, 2, false}),
    [](const ::testing::TestParamInfo<MarksCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Records of the virtual drive's image: blocks and filemarks ("F") in medium order.
std::vector<std::string> TapeRecords(const std::string& image) {
  std::vector<std::string> records;
  size_t at = 16;
  while (at + 4 <= image.size()) {
    uint32_t len = static_cast<uint32_t>(Le32(image, at));
    at += 4;
    if (len == 0xFFFFFFFFu) {
      records.push_back("F");
      continue;
    }
    records.push_back(image.substr(at, len));
    at += len;
  }
  return records;
}

class TapeBackupTest : public BackupFixture {
 protected:
  void SetUp() override {
    BackupFixture::SetUp();
    image_ = root_ + "/tape.img";
    setenv("VINTREL_TAPE", image_.c_str(), 1);
    unsetenv("VINTREL_TAPE_TARGET");
    engine_->BackupToTape = true;
    engine_->BackupDestination.clear();
  }
  void TearDown() override {
    unsetenv("VINTREL_TAPE");
    unsetenv("VINTREL_TAPE_TARGET");
    BackupFixture::TearDown();
  }
  std::string image_;
};

TEST_F(TapeBackupTest, EveryFileEndsOnABlockBoundaryWithOneFilemark) {
  const std::string f1 = Bytes(5000, 1, false), f3 = Bytes(100, 3, true);
  Put("t/1.bin", f1);
  Put("t/2.bin", "");
  Put("t/3.bin", f3);
  engine_->IncludeNames.Add("D:\\t\\1.bin");
  engine_->IncludeNames.Add("D:\\t\\2.bin");
  engine_->IncludeNames.Add("D:\\t\\3.bin");
  engine_->SpanDisks = true;
  engine_->AskForFirstDisk = true;
  engine_->TapeFileMarks = false;  // no effect
  std::vector<int> prompts;
  engine_->OnNextDisk = [&](int disk, TReaction&) { prompts.push_back(disk); };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(prompts, std::vector<int>{1});  // the first medium is asked for on tape too

  std::vector<std::string> records = TapeRecords(ReadHost(image_));
  std::vector<std::string> kinds;
  std::string logical;
  for (const auto& r : records) {
    kinds.push_back(r == "F" ? "F" : std::to_string(r.size()));
    if (r != "F") logical += r;
  }
  // Header, catalogue and file 1 (717 + 5030 bytes) in two blocks; files 2 and 3 in one each.
  EXPECT_EQ(kinds, (std::vector<std::string>{"4096", "4096", "F", "4096", "F", "4096", "F"}));
  ParsedSet parsed = ParseSet(logical, false, true);
  ASSERT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(Content(parsed.entries[0]), f1);
  EXPECT_EQ(Content(parsed.entries[1]), "");
  EXPECT_EQ(Content(parsed.entries[2]), f3);
  // After the first tape block the padding is 0xFF.
  EXPECT_EQ(records[3].substr(10), std::string(4086, '\xFF'));
}

TEST_F(TapeBackupTest, ASkippedFileStillEndsWithItsFilemark) {
  Put("gone.bin", "g");
  Put("kept.bin", "k");
  engine_->IncludeNames.Add("D:\\gone.bin");
  engine_->IncludeNames.Add("D:\\kept.bin");
  engine_->OnEndFileScan = [](const std::string&, TReaction&) { DeleteFile("D:\\gone.bin"); };
  engine_->OnCantOpenFile = [](const std::string&, TReaction& r) { r = AW_IGNORE; };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  std::vector<std::string> records = TapeRecords(ReadHost(image_));
  std::vector<std::string> kinds;
  std::string logical;
  for (const auto& r : records) {
    kinds.push_back(r == "F" ? "F" : std::to_string(r.size()));
    if (r != "F") logical += r;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"4096", "F", "4096", "F"}));
  ParsedSet parsed = ParseSet(logical, false, true);
  ASSERT_EQ(parsed.entries.size(), 2u);
  EXPECT_TRUE(parsed.entries[0].blocks.empty());
  EXPECT_EQ(Content(parsed.entries[1]), "k");
}

TEST_F(TapeBackupTest, ATapeThatRunsOutIsATapeErrorNotASilentlyShortSet) {
  setenv("VINTREL_TAPE", (image_ + ":8192").c_str(), 1);  // room for two blocks
  Put("x.bin", Bytes(20000, 6, false));
  engine_->IncludeNames.Add("D:\\x.bin");
  EXPECT_EQ(engine_->ExecuteBackup(), 10);
}

TEST_F(TapeBackupTest, NoDriveIsATapeError) {
  Put("x.bin", "x");
  engine_->IncludeNames.Add("D:\\x.bin");
  UseLog();
  setenv("VINTREL_TAPE_TARGET", "9", 1);  // the adapter answers on no target
  EXPECT_EQ(engine_->ExecuteBackup(), 10);
  EXPECT_EQ(LogLines().back(), "Backup aborted due to Error using the tape device");
}

}  // namespace

namespace {

TEST_F(TapeBackupTest, AlignmentEndsTheBlockInBothDirections) {
  {
    auto out = OpenArchiveStream(*engine_, "", true);
    out->WriteData(std::string(100, 'a').data(), 100);
    out->AlignToBlock();
    EXPECT_EQ(engine_->Statistic.BytesWritten, 4096);
    out->PutFilemark();
    out->WriteData(std::string(50, 'b').data(), 50);
    out->Close();
  }
  std::vector<std::string> records = TapeRecords(ReadHost(image_));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], "F");
  EXPECT_EQ(records[2].substr(50), std::string(4046, '\xFF'));

  auto in = OpenArchiveStream(*engine_, "", false);
  std::string a(100, '\0'), b(50, '\0');
  in->ReadData(a.data(), 100);
  in->AlignToBlock();
  in->ReadData(b.data(), 50);  // the read passes over the filemark by itself
  EXPECT_EQ(a, std::string(100, 'a'));
  EXPECT_EQ(b, std::string(50, 'b'));
}

}  // namespace
