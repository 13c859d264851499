// TSCSITape through the real manager library, libwnaspi32.so, on its virtual drive.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aspi/virtual_tape.h"
#include "command_gate.h"
#include "platform/app_scripted.h"
#include "platform/dynlib.h"
#include "tape/wnaspi32.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kBlock = 4096;
constexpr int kEndOfData = 0x08;  // blank check
constexpr int kNotReady = 0x02;
constexpr int kEndOfMedium = 0x4D;  // end of medium, volume overflow

Bytes Block(uint8_t seed) {
  Bytes b(kBlock);
  for (int i = 0; i < kBlock; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return b;
}

class VirtualTape : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vintrel-tape-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    image_ = (dir_ / "tape.img").string();
    for (const char* name : {"VINTREL_TAPE", "VINTREL_TAPE_TARGET", "VINTREL_TAPE_DELAY_MS",
                             "VINTREL_TAPE_HOLD", "VINTREL_SG_DEVICES"})
      ::unsetenv(name);
    ::setenv("VINTREL_TAPE", image_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VINTREL_TAPE");
    ::unsetenv("VINTREL_TAPE_TARGET");
    ::unsetenv("VINTREL_TAPE_DELAY_MS");
    ::unsetenv("VINTREL_TAPE_HOLD");
    ::unsetenv("VINTREL_SG_DEVICES");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Opened as the archive stream opens a tape: found, rewound, 4096-byte blocks.
  static std::unique_ptr<TSCSITape> Ready() {
    auto tape = std::make_unique<TSCSITape>();
    EXPECT_EQ(tape->OpenTape(), 0);
    EXPECT_EQ(tape->RewindTape(true), 0);
    EXPECT_EQ(tape->SetBlockSize(kBlock), 0);
    return tape;
  }

  // Blocks of each file, a filemark after each.
  static void WriteFiles(TSCSITape& tape, const std::vector<std::vector<uint8_t>>& files) {
    for (const auto& seeds : files) {
      for (uint8_t seed : seeds) ASSERT_EQ(tape.WriteBlock(Block(seed).data(), kBlock), 0);
      ASSERT_EQ(tape.WriteFilemark(), 0);
    }
  }

  // Reads until the first failure; the seeds of the blocks read and that failure.
  static std::pair<std::vector<int>, int> ReadAll(TSCSITape& tape) {
    std::vector<int> seeds;
    Bytes buffer(kBlock);
    for (;;) {
      int got = -1;
      const int result = tape.ReadBlock(buffer.data(), kBlock, got);
      EXPECT_EQ(got, kBlock);
      if (result != 0) return {seeds, result};
      int seed = -1;
      for (int s = 0; s < 256; ++s)
        if (buffer == Block(static_cast<uint8_t>(s))) seed = s;
      seeds.push_back(seed);
      if (seeds.size() > 100) return {seeds, -100};
    }
  }

  fs::path dir_;
  std::string image_;
};

TEST_F(VirtualTape, ReadsBackAcrossFilemarksAndSpacesOverThem) {
  auto tape = Ready();
  EXPECT_EQ(tape->TargetId, 0);
  WriteFiles(*tape, {{1, 2, 3}, {4, 5}, {6}});
  ASSERT_EQ(tape->FlushTape(), 0);

  ASSERT_EQ(tape->RewindTape(true), 0);
  // A read that meets a filemark returns the block behind it; end of data ends the sequence.
  EXPECT_EQ(ReadAll(*tape), (std::pair<std::vector<int>, int>{{1, 2, 3, 4, 5, 6}, kEndOfData}));

  struct Case {
    int files;
    int result;
    std::vector<int> rest;
  } cases[] = {
      {0, 0, {1, 2, 3, 4, 5, 6}},
      {1, 0, {4, 5, 6}},
      {2, 0, {6}},
      {3, 0, {}},
      {4, kEndOfData, {}},  // there are only three filemarks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    ASSERT_EQ(tape->RewindTape(true), 0);
    if (c.files > 0) {
      EXPECT_EQ(tape->SpaceFilemarks(c.files), c.result);
    }
    EXPECT_EQ(ReadAll(*tape).first, c.rest);
  }

  // Spacing from the middle of a file goes to the start of the next one.
  ASSERT_EQ(tape->RewindTape(true), 0);
  Bytes buffer(kBlock);
  int got = 0;
  ASSERT_EQ(tape->ReadBlock(buffer.data(), kBlock, got), 0);
  ASSERT_EQ(tape->SpaceFilemarks(1), 0);
  EXPECT_EQ(ReadAll(*tape).first, (std::vector<int>{4, 5, 6}));
}

TEST_F(VirtualTape, WritingCutsOffWhatFollowed) {
  auto tape = Ready();
  WriteFiles(*tape, {{1, 2}, {3}, {4}});
  ASSERT_EQ(tape->RewindTape(true), 0);
  ASSERT_EQ(tape->SpaceFilemarks(1), 0);
  WriteFiles(*tape, {{9}});
  ASSERT_EQ(tape->RewindTape(true), 0);
  EXPECT_EQ(ReadAll(*tape), (std::pair<std::vector<int>, int>{{1, 2, 9}, kEndOfData}));
}

TEST_F(VirtualTape, ExactlyOneBlockLengthIsWrittenOneMoreIsRefused) {
  auto tape = Ready();
  Bytes big(kBlock + 1, 0x33);
  EXPECT_EQ(tape->WriteBlock(big.data(), kBlock + 1), -1);
  EXPECT_EQ(tape->WriteBlock(Block(7).data(), kBlock), 0);
  ASSERT_EQ(tape->RewindTape(true), 0);
  EXPECT_EQ(ReadAll(*tape), (std::pair<std::vector<int>, int>{{7}, kEndOfData}));
}

TEST_F(VirtualTape, UnloadedTapeIsNotReadyUntilTheNextStart) {
  {
    auto tape = Ready();
    WriteFiles(*tape, {{1}, {2}});
    EXPECT_EQ(tape->UnloadTape(), 0);
    Bytes buffer(kBlock);
    int got = 0;
    EXPECT_EQ(tape->ReadBlock(buffer.data(), kBlock, got), kNotReady);
    EXPECT_EQ(tape->WriteBlock(Block(3).data(), kBlock), kNotReady);
    EXPECT_EQ(tape->WriteFilemark(), kNotReady);
  }
  // The next user of the drive finds the medium inserted again, with what was written.
  auto tape = Ready();
  EXPECT_EQ(ReadAll(*tape), (std::pair<std::vector<int>, int>{{1, 2}, kEndOfData}));
}

TEST_F(VirtualTape, ImageOutlivesTheProcessThatWroteIt) {
  const std::string writer = ProgramHostFolder() + "/tape_image_writer";
  std::vector<std::string> args = {writer, "11", "12", "13"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, writer.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The writer fills each block with its file's byte value.
  auto tape = Ready();
  Bytes buffer(kBlock);
  int got = 0;
  for (uint8_t value : {11, 12, 13}) {
    ASSERT_EQ(tape->ReadBlock(buffer.data(), kBlock, got), 0);
    EXPECT_EQ(buffer, Bytes(kBlock, value));
  }
  EXPECT_EQ(tape->ReadBlock(buffer.data(), kBlock, got), kEndOfData);
}

TEST_F(VirtualTape, CapacityEndsTheMedium) {
  ::setenv("VINTREL_TAPE", (image_ + ":" + std::to_string(2 * kBlock)).c_str(), 1);
  auto tape = Ready();
  EXPECT_EQ(tape->WriteBlock(Block(1).data(), kBlock), 0);
  EXPECT_EQ(tape->WriteBlock(Block(2).data(), kBlock), 0);
  EXPECT_EQ(tape->WriteBlock(Block(3).data(), kBlock), kEndOfMedium);
  EXPECT_EQ(tape->WriteFilemark(), 0);
  ASSERT_EQ(tape->RewindTape(true), 0);
  EXPECT_EQ(ReadAll(*tape), (std::pair<std::vector<int>, int>{{1, 2}, kEndOfData}));
  // Rewritten from the start, the medium holds two blocks again.
  ASSERT_EQ(tape->RewindTape(true), 0);
  EXPECT_EQ(tape->WriteBlock(Block(4).data(), kBlock), 0);
  EXPECT_EQ(tape->WriteBlock(Block(5).data(), kBlock), 0);
  EXPECT_EQ(tape->WriteBlock(Block(6).data(), kBlock), kEndOfMedium);
}

TEST_F(VirtualTape, SlowCommandsKeepTheMessageLoopRunning) {
  CommandGate gate(dir_ / "hold");
  gate.Release();  // the rewind that readies the tape
  auto tape = Ready();
  WriteFiles(*tape, {{1}, {2}});
  ScriptedApp ui;

  struct Case {
    const char* what;
    std::function<int()> run;
  } slow[] = {
      {"rewind", [&] { return tape->RewindTape(true); }},
      {"space", [&] { return tape->SpaceFilemarks(1); }},
      {"flush", [&] { return tape->FlushTape(); }},
  };
  // Each command ends only once the window has been served this often while it was pending:
  // a wait that stops pumping never sees it end.
  constexpr int kPumps = 4;
  ui.onProcessMessages = [&] {
    if (ui.processMessagesCalls == kPumps) gate.Release();
  };
  for (const auto& c : slow) {
    SCOPED_TRACE(c.what);
    ui.processMessagesCalls = 0;
    EXPECT_EQ(c.run(), 0);
    EXPECT_GE(ui.processMessagesCalls, kPumps) << "left while the command was pending";
  }
  ui.onProcessMessages = nullptr;
  // After the space the tape stands at the second file.
  Bytes buffer(kBlock);
  int got = 0;
  ui.processMessagesCalls = 0;
  EXPECT_EQ(tape->ReadBlock(buffer.data(), kBlock, got), 0);
  EXPECT_EQ(buffer, Block(2));
  // Block transfers complete at once: no waiting, no pumping.
  EXPECT_EQ(tape->WriteBlock(Block(3).data(), kBlock), 0);
  EXPECT_EQ(ui.processMessagesCalls, 0);
}

// The manager's worker writes the request's status when a slow command ends. A handler that
// throws inside the wait must not take the request's frame away before that.
TEST_F(VirtualTape, HandlerThatThrowsDuringAWaitIsPassedOnOnlyOnceTheCommandIsDone) {
  ::setenv("VINTREL_TAPE_DELAY_MS", "300", 1);
  auto tape = Ready();
  WriteFiles(*tape, {{1}});
  ScriptedApp ui;
  ui.onProcessMessages = [] { throw Exception("handler failed"); };
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  try {
    tape->RewindTape(true);
    ADD_FAILURE() << "the handler's exception was not passed on";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "handler failed");
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290)) << "left while the rewind was pending";
  EXPECT_EQ(ui.processMessagesCalls, 1) << "a failed pump is not asked again during the same wait";
  // The rewind has finished: the tape stands at its first block.
  ui.onProcessMessages = nullptr;
  Bytes buffer(kBlock);
  int got = 0;
  EXPECT_EQ(tape->ReadBlock(buffer.data(), kBlock, got), 0);
  EXPECT_EQ(buffer, Block(1));
}

TEST_F(VirtualTape, WaitPausesBetweenPollsAndStillPumpsMessages) {
  CommandGate gate(dir_ / "hold");
  gate.Release();  // the rewind that readies the tape
  auto tape = Ready();
  ScriptedApp ui;
  // The rewind ends once the window has been served kPumps times. Between two polls the wait
  // sleeps (1 ms, doubling up to 10 ms), so those pumps span at least the sum of the pauses;
  // a wait that spins gets through them at once. A lower bound that only sleeps make: a busy
  // machine makes the span longer, never shorter.
  constexpr int kPumps = 20;
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> pumps;
  ui.onProcessMessages = [&] {
    pumps.push_back(Clock::now());
    if (pumps.size() == kPumps) gate.Release();
  };
  EXPECT_EQ(tape->RewindTape(true), 0);
  ASSERT_GE(pumps.size(), static_cast<size_t>(kPumps));
  EXPECT_GE(pumps[kPumps - 1] - pumps[0], std::chrono::milliseconds(100));
}

TEST_F(VirtualTape, DriveAnswersOnItsTargetOnly) {
  struct Case {
    const char* target;
    int open;
    int targetId;
  } cases[] = {{"5", 0, 5}, {"7", 0, 7}, {"0", 0, 0}, {"8", -3, -1}, {"none", -3, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ::setenv("VINTREL_TAPE_TARGET", c.target, 1);
    TSCSITape tape;
    EXPECT_EQ(tape.OpenTape(), c.open);
    EXPECT_EQ(tape.TargetId, c.targetId);
  }
}

TEST_F(VirtualTape, ImageThatCannotBeUsedMeansTheManagerDidNotStart) {
  // Some other file: refused and left as it was.
  const std::string other = (dir_ / "notes.txt").string();
  std::ofstream(other) << "not a tape";
  // A medium already in another drive.
  const std::string busy = (dir_ / "busy.img").string();
  std::string error;
  auto holder = aspi::VirtualTapeDrive::Open({busy, 0, 0, 0, {}}, error);
  ASSERT_NE(holder, nullptr) << error;

  for (const std::string& image : {(dir_ / "missing" / "tape.img").string(), other, busy}) {
    SCOPED_TRACE(image);
    ::setenv("VINTREL_TAPE", image.c_str(), 1);
    TSCSITape tape;
    EXPECT_FALSE(tape.ASPI->Available);
    EXPECT_EQ(tape.OpenTape(), -1);
  }
  std::ifstream in(other);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not a tape");
}

TEST_F(VirtualTape, WithoutAnyBackendThereIsNoHostAdapter) {
  ::unsetenv("VINTREL_TAPE");
  ::setenv("VINTREL_SG_DEVICES", "", 1);
  TSCSITape tape;
  EXPECT_TRUE(tape.ASPI->Available);
  EXPECT_EQ(tape.ASPI->HostAdapterCount, 0);
  EXPECT_EQ(tape.OpenTape(), -2);
}

TEST_F(VirtualTape, GenericDevicesThatAreNoneMeanTheManagerDidNotStart) {
  ::unsetenv("VINTREL_TAPE");
  ::setenv("VINTREL_SG_DEVICES", "/dev/null:/no/such/sg", 1);
  TSCSITape tape;
  EXPECT_FALSE(tape.ASPI->Available);
  EXPECT_EQ(tape.OpenTape(), -1);
}

TEST_F(VirtualTape, ScanOfThisMachineWithoutGenericDevicesFindsNoAdapter) {
  ::unsetenv("VINTREL_TAPE");
  for (const auto& entry : fs::directory_iterator("/dev"))
    if (entry.path().filename().string().rfind("sg", 0) == 0 &&
        entry.path().filename().string().size() > 2 &&
        std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[2])))
      GTEST_SKIP() << "this machine has SCSI generic devices";
  TSCSITape tape;
  EXPECT_EQ(tape.OpenTape(), -2);
}

}  // namespace
