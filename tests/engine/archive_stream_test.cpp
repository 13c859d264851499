// The archive stream's blocks, volumes, erasing and the first-volume wait.
#include <algorithm>

#include "backup_support.h"
#include "engine/ArchiveStream.h"
#include "engine/KestrumRun.h"

using namespace backup_test;

namespace {

// Fixture for tests that drive the archive stream directly: writing and reading blocks, switching
// volumes, erasing the target folder, and the disk prompts.
class StreamTest : public BackupFixture {};

TEST_F(StreamTest, WritesWholeBlocksOnlyAndCountsThePadding) {
  {
    auto s = OpenArchiveStream(*engine_, "A:\\four", true);
    std::string data = Bytes(4096, 1, false);
    // A write of exactly one block passes through unchanged.
    s->WriteData(data.data(), 4096);
    s->Close();
    EXPECT_EQ(ReadHost(Dst("four")), data);
  }
  engine_->Statistic.BytesWritten = 0;
  {
    auto s = OpenArchiveStream(*engine_, "A:\\one", true);
    // A single byte still produces a whole 4096-byte block on Close, and BytesWritten counts that
    // padding.
    s->WriteData("x", 1);
    s->Close();
  }
  EXPECT_EQ(ReadHost(Dst("one")).size(), 4096u);
  EXPECT_EQ(engine_->Statistic.BytesWritten, 4096);
}

TEST_F(StreamTest, ReadingWithoutSpanningPastTheEndIsAnEarlyEnd) {
  // The set holds one block of 4096 bytes, and the read below asks for 5000.
  WriteHost(Dst("SET"), std::string(4096, 'a'));
  auto s = OpenArchiveStream(*engine_, "A:\\SET", false);
  char buf[5000];
  try {
    // Without spanning there is no next volume, so reading past the last block is an error rather
    // than a short read.
    s->ReadData(buf, 5000);
    FAIL();
  } catch (const EKS_BackupReadError& e) {
    EXPECT_STREQ(e.what(), "Early end of file detected");
  }
}

TEST_F(StreamTest, ReadingSwitchesToTheNextVolumeWithoutPromptAndDropsTheShortBlock) {
  engine_->SpanDisks = true;
  // The 100-byte tail, shorter than a block, is dropped on reading, never passed on.
  std::string first = std::string(4096, '1') + std::string(100, 'x');  // partial copy at the end
  std::string second = std::string(4096, '2') + std::string(4096, '3');
  WriteHost(Dst("SET.001"), first);
  WriteHost(Dst("SET.002"), second);
  int prompts = 0;
  engine_->OnNextDisk = [&](int, TReaction&) { ++prompts; };
  // With spanning, the extension given is replaced by the volume number.
  auto s = OpenArchiveStream(*engine_, "A:\\SET.xyz", false);  // the extension gives way to ".001"
  std::string got(3 * 4096, '\0');
  // Three blocks are read: one from SET.001 and two from SET.002. SET.002 is already present, so
  // no prompt is shown.
  s->ReadData(got.data(), static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, std::string(4096, '1') + second);
  EXPECT_EQ(prompts, 0);
  // BytesRead counts only whole blocks, 3 × 4096; the dropped tail is not counted.
  EXPECT_EQ(engine_->Statistic.BytesRead, 3 * 4096);
}

// A volume is read in pieces far larger than a block; what the run sees must not show it.
TEST_F(StreamTest, LargeVolumesReadInPiecesGiveEveryByteInOrderAcrossVolumes) {
  engine_->SpanDisks = true;
  auto blocks = [](int count, int first) {
    std::string s;
    // Each block has its own seed, so a block delivered out of order or twice would not match.
    for (int b = 0; b < count; ++b) s += Bytes(4096, first + b, false);
    return s;
  };
  // The first volume is 150 blocks (614400 bytes) and the second 70 blocks (286720 bytes).
  const std::string one = blocks(150, 1), two = blocks(70, 200);
  WriteHost(Dst("SET.001"), one + std::string(1000, 'x'));  // a partial copy ends the volume
  WriteHost(Dst("SET.002"), two);
  int prompts = 0;
  engine_->OnNextDisk = [&](int, TReaction&) { ++prompts; };
  auto s = OpenArchiveStream(*engine_, "A:\\SET", false);
  std::string got;
  // Header-sized and odd-sized reads, as block headers and data come.
  for (int32_t piece : {10, 4093, 7, 65536, 1, 300000}) {
    std::string part(piece, '\0');
    s->ReadData(part.data(), piece);
    // The pieces total 369647 bytes and stay inside the first volume. The 10 + 4093 + 7 pieces
    // together cross the first block boundary at 4096.
    got += part;
  }
  const std::string expected = one + two;
  ASSERT_LE(got.size(), expected.size());
  EXPECT_TRUE(got == expected.substr(0, got.size()));
  std::string rest(expected.size() - got.size(), '\0');
  // The remaining 531473 bytes finish the first volume, skip its 1000-byte tail and continue into
  // the second.
  s->ReadData(rest.data(), static_cast<int32_t>(rest.size()));
  EXPECT_TRUE(got + rest == expected);
  EXPECT_EQ(prompts, 0);
  // Both volumes are used up, so one more byte needs a third volume; the handler aborts, and the
  // read throws.
  engine_->OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
  EXPECT_THROW(s->ReadData(rest.data(), 1), EKS_UserAbortion);  // there is no third volume
}

TEST_F(StreamTest, AVolumeThatCannotBeReadFailsAtItsFirstBlock) {
  WriteHost(Dst("SET"), Bytes(300 * 1024, 3, false));
  int reads = 0;
  // The hook fails every read on a path containing SET with code 23. All other operations pass.
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    if (op != FileOp::Read || path.find("SET") == std::string::npos) return 0;
    ++reads;
    return 23;
  });
  auto s = OpenArchiveStream(*engine_, "A:\\SET", false);
  char buf[10];
  try {
    s->ReadData(buf, 10);
    FAIL();
  } catch (const EKS_BackupReadError& e) {
    EXPECT_STREQ(e.what(), "File I/O error during read of backup archive");
  }
  SetFileFaultHook(nullptr);
  EXPECT_GE(reads, 1);
  // The first block already fails, so nothing is counted as read.
  EXPECT_EQ(engine_->Statistic.BytesRead, 0);
}

TEST_F(StreamTest, ReadingAsksForAMissingVolumeAndAbortStops) {
  engine_->SpanDisks = true;
  WriteHost(Dst("SET.001"), std::string(4096, '1'));
  // A volume that cannot be opened would be fatal now: the old disk must be refused before.
  engine_->HandleFileReadError = AW_ABORT;
  std::vector<int> asked;
  // The first call leaves the reaction as it came in, and the stream asks again. The second call
  // moves volume 1 away and creates volume 2. Any later call aborts.
  engine_->OnNextDisk = [&](int disk, TReaction& r) {
    asked.push_back(disk);
    if (asked.size() == 1) return;  // still the old disk: asked again
    if (asked.size() == 2) {
      // The user swaps disks: volume 1 leaves, volume 2 arrives.
      fs::rename(Dst("SET.001"), root_ + "/SET.001");
      WriteHost(Dst("SET.002"), std::string(4096, '2'));
      return;
    }
    r = AW_ABORT;
  };
  auto s = OpenArchiveStream(*engine_, "A:\\SET", false);
  std::string got(2 * 4096, '\0');
  s->ReadData(got.data(), static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, std::string(4096, '1') + std::string(4096, '2'));
  // Both prompts asked for disk 2: after the first one, volume 1 was still in place.
  EXPECT_EQ(asked, (std::vector<int>{2, 2}));
  try {
    s->ReadData(got.data(), 1);
    FAIL();
  } catch (const EKS_UserAbortion& e) {
    EXPECT_STREQ(e.what(), "Terminated by user during disk change");
  }
  // Reading past volume 2 asks for disk 3, and the abort ends the run there.
  EXPECT_EQ(asked.back(), 3);
}

TEST_F(StreamTest, OpeningForReadingInAMissingFolderCreatesItAndFails) {
  try {
    // Opening for reading still creates the missing folders, then fails because there is no set to
    // open.
    auto s = OpenArchiveStream(*engine_, "A:\\new\\sub\\SET", false);
    FAIL();
  } catch (const EKS_CreateStreamError& e) {
    EXPECT_STREQ(e.what(), "Backup file could not be created/accessed");
  }
  EXPECT_TRUE(fs::is_directory(Dst("new/sub")));
  // A bare name with no drive or folder cannot be opened, even for writing.
  EXPECT_THROW(OpenArchiveStream(*engine_, "SETNOFOLDER", true), EKS_CreateStreamError);
}

struct EraseCase {
  const char* destination;  // the stream's folder
  // The victim path is appended to root_ and is expected to exist after the open unless the case
  // erases it.
  const char* victim;       // a file in that folder, relative to the scratch root
  bool erases;
};

// No backslash in the text: test discovery reads it, and one at the end of a line swallowed the
// tests registered after it.
void PrintTo(const EraseCase& c, std::ostream* os) {
  std::string shown = c.destination;
  // Backslashes are shown as forward slashes in the case name.
  std::replace(shown.begin(), shown.end(), '\\', '/');
  *os << shown << " (" << c.victim << (c.erases ? " erased)" : " kept)");
}

class EraseTable : public BackupFixture, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseTable, ErasesEveryFileOfTheFolderButNeverTheRootOfC) {
  // C: is a scratch folder here, so a broken guard cannot touch the host's root.
  fs::create_directories(root_ + "/c/sub/deeper");
  // The drive map is a semicolon-separated list of letter=host-folder pairs. C: is pointed at
  // scratch space.
  SetDriveMap("C=" + root_ + "/c;A=" + root_ + "/a");
  WriteHost(root_ + "/c/keep.txt", "k");
  WriteHost(root_ + "/c/sub/old.txt", "o");
  WriteHost(root_ + "/c/sub/deeper/stays.txt", "s");
  WriteHost(root_ + "/a/old.txt", "o");
  engine_->EraseTargetDir = true;
  const auto& c = GetParam();
  {
    // Opening a set for writing with EraseTargetDir set first deletes the files in the destination
    // folder.
    auto s = OpenArchiveStream(*engine_, std::string(c.destination) + "SET", true);
    s->Close();
  }
  // The root of C is kept however it is spelled: upper or lower case, a forward slash, or a path
  // that resolves back to the root through "..". Other folders lose their files.
  EXPECT_EQ(fs::exists(root_ + c.victim), !c.erases) << c.destination;
  EXPECT_TRUE(fs::exists(root_ + "/c/sub/deeper/stays.txt"));  // subfolders are never entered
}

INSTANTIATE_TEST_SUITE_P(Folders, EraseTable,
                         ::testing::Values(EraseCase{"C:\\", "/c/keep.txt", false},
                                           EraseCase{"c:\\", "/c/keep.txt", false},
                                           EraseCase{"c:/", "/c/keep.txt", false},
                                           EraseCase{"C:\\sub\\..\\", "/c/keep.txt", false},
                                           EraseCase{"A:\\", "/a/old.txt", true},
                                           EraseCase{"C:\\sub\\", "/c/sub/old.txt", true}));

TEST_F(StreamTest, WaitForFirstDiskLooksBeforeAskingAndAbortIsWrongMedium) {
  engine_->ArchiveBaseName = "SET";
  int prompts = 0;
  engine_->OnNextDisk = [&](int, TReaction& r) {
    ++prompts;
    r = AW_ABORT;
  };
  // An existing first volume, even an empty one, is found by looking, so the handler is never
  // called.
  WriteHost(Dst("SET.001"), "");
  engine_->WaitForFirstDisk();
  EXPECT_EQ(prompts, 0);
  fs::remove(Dst("SET.001"));
  try {
    // With no first volume present, the handler is asked once and aborts, and the wait ends as a
    // wrong medium.
    engine_->WaitForFirstDisk();
    FAIL();
  } catch (const EKS_WrongMedium& e) {
    EXPECT_STREQ(e.what(), "Couldn\xB4t detect first medium");
  }
  EXPECT_EQ(prompts, 1);
}

TEST_F(StreamTest, BuiltInPromptShowsTheMessageAndMapsItsButtons) {
  engine_->BackupDestination = "A:\\";
  // Scripted dialog answers, consumed one per call: OK, Abort, then None for a dialog closed
  // without a button.
  app_.answers = {mrOk, mrAbort, mrNone};
  // OK maps to AW_IGNORE, Abort to AW_ABORT, and None to AW_IGNORE.
  EXPECT_EQ(engine_->AskForNextDisk(3), AW_IGNORE);
  EXPECT_EQ(engine_->AskForNextDisk(4), AW_ABORT);
  EXPECT_EQ(engine_->AskForNextDisk(5), AW_IGNORE);
  ASSERT_EQ(app_.asked.size(), 3u);
  EXPECT_EQ(app_.asked[0].text,
            "Please insert the Disk No. 3 into drive A:\\ and press OK or ABORT to stop processing");
  EXPECT_TRUE(app_.asked[0].isDialog);
  EXPECT_EQ(app_.asked[0].type, mtInformation);
  EXPECT_EQ(app_.asked[0].buttons, Buttons({mbOK, mbAbort}));
  engine_->Messages.Clear();
  // With the message list cleared there is no prompt text to format, and the call throws.
  EXPECT_ANY_THROW(engine_->AskForNextDisk(1));
}

}  // namespace
