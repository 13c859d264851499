// TASPI32 and TSCSITape against a scripted manager library that records every request block,
// so the blocks, the CDBs and the handling of each answer can be checked byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/app_scripted.h"
#include "scripted/scripted_aspi.h"
#include "tape/wnaspi32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Points TASPI32 at another library for the life of the object.
class LibraryNameGuard {
 public:
  // Saves the process-wide TASPI32::LibraryName before overriding it, and the destructor restores
  // it, so one test's library choice does not leak into later tests.
  explicit LibraryNameGuard(const std::string& name) : saved_(TASPI32::LibraryName) {
    TASPI32::LibraryName = name;
  }
  ~LibraryNameGuard() { TASPI32::LibraryName = saved_; }

 private:
  std::string saved_;
};

// Fetches the script state through the library's exported ScriptedAspiState function. It gives
// null when that export is absent, which the callers turn into a failed assertion.
ScriptedAspi* StateOf(HMODULE library) {
  auto proc = reinterpret_cast<ScriptedAspiStateProc>(GetProcAddress(library, "ScriptedAspiState"));
  return proc ? proc() : nullptr;
}

// Only the first cdbLength bytes of the CDB array are taken, so comparisons ignore unused CDB
// bytes.
Bytes CdbOf(const ScriptedAspi::Sent& sent) {
  return Bytes(sent.request.cdb, sent.request.cdb + sent.request.cdbLength);
}

// A check condition carrying the given sense byte 2.
uint32_t CheckCondition(aspi::ExecuteRequest& r, uint8_t senseByte2) {
  r.sense[0] = 0x70;
  r.sense[2] = senseByte2;
  r.sense[7] = 10;
  // Target status 2 goes with the error status. That status is returned so an answer lambda can
  // pass this call's result straight back.
  r.targetStatus = 2;
  return aspi::kStatusError;
}

class ScriptedLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Our own handle keeps the library, and so the script, loaded across TASPI32 objects.
    library_ = LoadLibrary("scriptedaspi.dll");
    ASSERT_NE(library_, nullptr) << "libscriptedaspi.so must be built beside the tests";
    // The script lives inside the loaded library and survives between tests, so it is reset to a
    // default-constructed ScriptedAspi here.
    state = StateOf(library_);
    ASSERT_NE(state, nullptr);
    *state = ScriptedAspi{};
  }
  void TearDown() override {
    // The script is cleared again before the handle is freed, so no answer lambda that captured
    // this test's locals stays behind in it.
    if (state) *state = ScriptedAspi{};
    if (library_) FreeLibrary(library_);
  }

  // Inquiry answers by target: a device type byte, or a status other than done.
  void AnswerInquiries(std::map<int, int> typeByTarget, std::map<int, uint32_t> failures = {}) {
    // Commands other than opcode 0x12 succeed without doing anything. A target listed in failures
    // gets that status even if it also has a type. A target in neither map reports no device.
    // Otherwise the type byte becomes the first data byte.
    state->answer = [typeByTarget, failures](aspi::ExecuteRequest& r) -> uint32_t {
      if (r.cdb[0] != 0x12) return aspi::kStatusDone;
      if (auto f = failures.find(r.target); f != failures.end()) return f->second;
      auto t = typeByTarget.find(r.target);
      if (t == typeByTarget.end()) return aspi::kStatusNoDevice;
      static_cast<uint8_t*>(r.data)[0] = static_cast<uint8_t>(t->second);
      return aspi::kStatusDone;
    };
  }

  // A tape opened on `target`; the requests of opening are forgotten.
  std::unique_ptr<TSCSITape> OpenTapeAt(int target) {
    // Only `target` answers, as type 0x01, so OpenTape settles on it after inquiring the targets
    // below it.
    AnswerInquiries({{target, 0x01}});
    auto tape = std::make_unique<TSCSITape>();
    EXPECT_EQ(tape->OpenTape(), 0);
    // Clearing the record and the answer means a test sees only its own requests, and every later
    // command is answered done until the test scripts otherwise.
    state->sent.clear();
    state->answer = nullptr;
    return tape;
  }

  LibraryNameGuard name_{"scriptedaspi.dll"};
  HMODULE library_ = nullptr;
  ScriptedAspi* state = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Loading and support info

TEST(ASPILoading, MissingLibraryRaisesTheDriverMessage) {
  LibraryNameGuard guard("nosuchmanager.dll");
  // A bare TASPI32, and a TSCSITape that builds one, must both throw the same message when the
  // library cannot be loaded.
  for (int viaTape = 0; viaTape < 2; ++viaTape) {
    try {
      if (viaTape)
        TSCSITape tape;
      else
        TASPI32 binding;
      ADD_FAILURE() << "no exception";
    } catch (const TASPIException& e) {
      EXPECT_EQ(e.Message, "ASPI-Driver DLL (wnaspi32.dll) not found");
    }
  }
}

TEST(ASPILoading, LibraryWithoutSendEntryIsNeverCalled) {
  LibraryNameGuard guard("halfaspi.dll");
  HMODULE library = LoadLibrary("halfaspi.dll");
  ASSERT_NE(library, nullptr);
  ScriptedAspi* half = StateOf(library);
  ASSERT_NE(half, nullptr);
  *half = ScriptedAspi{};
  {
    // With this library the binding reports itself unavailable with no adapters, OpenTape returns
    // -1 and a command returns 9. The support-info entry must never be called, which is checked
    // once the tape is gone.
    TSCSITape tape;
    EXPECT_FALSE(tape.ASPI->Available);
    EXPECT_EQ(tape.ASPI->HostAdapterCount, 0);
    EXPECT_EQ(tape.OpenTape(), -1);
    uint8_t cdb[6] = {0x00};
    EXPECT_EQ(tape.ASPI->ExecuteCommand(0, nullptr, 0, 0, cdb, 6), 9);
  }
  EXPECT_EQ(half->supportInfoCalls, 0);
  FreeLibrary(library);
}

TEST_F(ScriptedLayer, SupportInfoStatusE4AloneMakesTheLayerUnavailable) {
  // Only the second byte of the support info decides availability: 0xE4 there means unavailable
  // whatever else is set, as in 0xFFFFE4FF. Otherwise the low byte is the adapter count, so
  // 0x12340203 gives 3 adapters. 0x00E40001 has 0xE4 only in the third byte, so it stays available
  // with 1 adapter. Each construction calls support info exactly once and keeps adapter id 0.
  struct Case {
    uint32_t info;
    bool available;
    int adapters;
  } cases[] = {
      {0x0000E400, false, 0}, {0x0000E403, false, 0}, {0xFFFFE4FF, false, 0},
      {0x00000101, true, 1},  {0x00000100, true, 0},  {0x0000E800, true, 0},
      {0x000001FF, true, 255}, {0x12340203, true, 3}, {0x00E40001, true, 1},
  };
  for (const auto& c : cases) {
    // The case value is traced in hex, the form the table uses.
    SCOPED_TRACE(testing::Message() << std::hex << c.info);
    state->supportInfo = c.info;
    state->supportInfoCalls = 0;
    TASPI32 binding;
    EXPECT_EQ(binding.Available, c.available);
    EXPECT_EQ(binding.HostAdapterCount, c.adapters);
    EXPECT_EQ(binding.HostAdapterId, 0);
    EXPECT_EQ(state->supportInfoCalls, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// ExecuteCommand

TEST_F(ScriptedLayer, RequestBlockCarriesEveryField) {
  TASPI32 binding;
  uint8_t buffer[100] = {};
  for (int i = 0; i < 100; ++i) buffer[i] = static_cast<uint8_t>(i);
  const uint8_t cdb[6] = {0x0A, 0x01, 0x02, 0x03, 0x04, 0x05};
  // Direction 2 must send with flag 0x10, and directions 0, 1 and 3 with 0x08. Only direction 2
  // has its buffer captured as outgoing data.
  struct Case {
    int direction;
    uint8_t flags;
  } cases[] = {{2, 0x10}, {1, 0x08}, {0, 0x08}, {3, 0x08}};
  for (const auto& c : cases) {
    state->sent.clear();
    // Target argument 0x105 carries 0x1 above its low byte, yet host adapter and LUN must both
    // stay 0.
    ASSERT_EQ(binding.ExecuteCommand(0x105, buffer, 100, c.direction, cdb, 6), 0);
    ASSERT_EQ(state->sent.size(), 1u);
    aspi::ExecuteRequest expected{};
    expected.command = 2;
    expected.hostAdapter = 0;
    expected.flags = c.flags;
    expected.target = 5;  // low byte of the target argument
    expected.lun = 0;
    expected.dataLength = 100;
    expected.data = buffer;
    expected.senseLength = 14;
    expected.cdbLength = 6;
    expected.completion = nullptr;
    std::memcpy(expected.cdb, cdb, 6);
    // The recorded block is compared byte for byte, so any field not set in expected must be zero
    // in it.
    EXPECT_EQ(std::memcmp(&state->sent[0].request, &expected, sizeof expected), 0)
        << "direction " << c.direction;
    if (c.direction == 2) {
      EXPECT_EQ(state->sent[0].dataOut, Bytes(buffer, buffer + 100));
    }
  }
}

TEST_F(ScriptedLayer, FinalStatusAndSenseBecomeTheResult) {
  // The result follows the final status. Done gives 0, aborted gives 8, and abort failed, invalid
  // adapter, no device and invalid request all give 9. An error with sense gives sense byte 2 with
  // bit 0x10 cleared, so 0x90 becomes 0x80. An error whose sense is missing, or whose byte 2 is
  // zero, gives 9.
  struct Case {
    const char* what;
    uint32_t status;
    int senseByte2;  // -1: the layer gave no sense data
    int result;
  } cases[] = {
      {"done", aspi::kStatusDone, -1, 0},
      {"aborted", aspi::kStatusAborted, -1, 8},
      {"abort failed", aspi::kStatusAbortFailed, -1, 9},
      {"filemark", aspi::kStatusError, 0x80, 0x80},
      {"blank check, like aborted", aspi::kStatusError, 0x08, 8},
      {"end of medium, volume overflow", aspi::kStatusError, 0x4D, 0x4D},
      {"incorrect length, illegal request", aspi::kStatusError, 0x25, 0x25},
      {"reserved bit ignored", aspi::kStatusError, 0x90, 0x80},
      {"error without sense is no success", aspi::kStatusError, -1, 9},
      {"error with empty sense byte", aspi::kStatusError, 0x00, 9},
      {"invalid host adapter", aspi::kStatusInvalidAdapter, -1, 9},
      {"no device", aspi::kStatusNoDevice, -1, 9},
      {"invalid request", aspi::kStatusInvalidRequest, -1, 9},
  };
  TASPI32 binding;
  const uint8_t cdb[6] = {0x00};
  for (const auto& c : cases) {
    // The case is captured by reference, which holds because the call completes within the same
    // iteration.
    state->answer = [&c](aspi::ExecuteRequest& r) -> uint32_t {
      if (c.senseByte2 >= 0) CheckCondition(r, static_cast<uint8_t>(c.senseByte2));
      return c.status;
    };
    EXPECT_EQ(binding.ExecuteCommand(0, nullptr, 0, 0, cdb, 6), c.result) << c.what;
  }
}

TEST_F(ScriptedLayer, PendingRequestIsPolledWhileMessagesArePumped) {
  ScriptedApp ui;
  aspi::ExecuteRequest* pending = nullptr;
  // The answer keeps a pointer to the layer's own request block and leaves it pending, so a later
  // change to that block must be noticed by the layer's wait.
  state->answer = [&pending](aspi::ExecuteRequest& r) -> uint32_t {
    pending = &r;
    return aspi::kStatusPending;
  };
  // The layer finishes the request during the third pump, with an end-of-medium condition.
  ui.onProcessMessages = [&] {
    ASSERT_NE(pending, nullptr);
    // The pump count drives the scenario: the request is finished from inside the third pump.
    if (ui.processMessagesCalls == 3) {
      CheckCondition(*pending, 0x40);
      aspi::StoreStatus(*pending, aspi::kStatusError);
    } else if (ui.processMessagesCalls == 1000) {
      ADD_FAILURE() << "the wait does not see the status change";
      aspi::StoreStatus(*pending, aspi::kStatusDone);
    }
  };
  TASPI32 binding;
  const uint8_t cdb[6] = {0x01};
  // The result is the stored sense byte 0x40. The layer may pump once more after the change, hence
  // 3 or 4 pumps.
  EXPECT_EQ(binding.ExecuteCommand(0, nullptr, 0, 0, cdb, 6), 0x40);
  EXPECT_GE(ui.processMessagesCalls, 3);
  EXPECT_LE(ui.processMessagesCalls, 4);

  // Done at once: no polling, no pumping.
  ui.processMessagesCalls = 0;
  state->answer = nullptr;
  // With no answer function the script completes the request at once, so the layer must return
  // without pumping.
  EXPECT_EQ(binding.ExecuteCommand(0, nullptr, 0, 0, cdb, 6), 0);
  EXPECT_EQ(ui.processMessagesCalls, 0);
}

// ---------------------------------------------------------------------------------------------
// Inquiry and FindTapeTarget

TEST_F(ScriptedLayer, InquiryGivesTheDeviceTypeOrMinusOne) {
  TASPI32 binding;
  struct Case {
    int typeByte;
    uint32_t failure;  // 0: answered
    int result;
  } cases[] = {
      {0x01, 0, 1}, {0x81, 0, 1}, {0x25, 0, 5}, {0x7F, 0, 31}, {0x00, 0, 0},
      {0x01, aspi::kStatusNoDevice, -1}, {0x01, aspi::kStatusAborted, -1},
  };
  // Inquiry returns the low five bits of the type byte: 0x81 gives 1, 0x25 gives 5 and 0x7F gives
  // 31. Any failure status gives -1. Each call sends one 6-byte CDB asking for 32 bytes (0x20 in
  // CDB byte 4) in the data-in direction.
  for (const auto& c : cases) {
    state->sent.clear();
    if (c.failure)
      AnswerInquiries({{4, c.typeByte}}, {{4, c.failure}});
    else
      AnswerInquiries({{4, c.typeByte}});
    EXPECT_EQ(binding.Inquiry(4), c.result) << std::hex << c.typeByte;
    ASSERT_EQ(state->sent.size(), 1u);
    const auto& r = state->sent[0].request;
    EXPECT_EQ(CdbOf(state->sent[0]), (Bytes{0x12, 0x00, 0x00, 0x00, 0x20, 0x00}));
    EXPECT_EQ(r.flags, aspi::kFlagDataIn);
    EXPECT_EQ(r.dataLength, 32u);
    EXPECT_EQ(r.target, 4);
  }
}

TEST_F(ScriptedLayer, FindTapeTargetTakesTheFirstSequentialDeviceAndStopsThere) {
  TASPI32 binding;
  // Target 0 has no device, target 1 is type 5, target 2 fails with aborted, and targets 3 and 4
  // are type 1. The scan asks targets 0 to 3 in order, passes over the failed inquiry and stops at
  // the first type 1.
  AnswerInquiries({{1, 0x05}, {3, 0x01}, {4, 0x01}}, {{2, aspi::kStatusAborted}});
  EXPECT_EQ(binding.FindTapeTarget(), 3);
  std::vector<int> asked;
  for (const auto& s : state->sent) asked.push_back(s.request.target);
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3}));

  state->sent.clear();
  // Types 0 and 5 are not taken, so all eight targets, 0 to 7, are asked and -1 is returned.
  AnswerInquiries({{0, 0x00}, {7, 0x05}});
  EXPECT_EQ(binding.FindTapeTarget(), -1);
  asked.clear();
  for (const auto& s : state->sent) asked.push_back(s.request.target);
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// ---------------------------------------------------------------------------------------------
// TSCSITape

TEST_F(ScriptedLayer, OpenTapeFindsTheDriveAndSelects8192ByteBlocks) {
  AnswerInquiries({{2, 0x01}});
  TSCSITape tape;
  EXPECT_EQ(tape.TargetId, -1);
  EXPECT_EQ(tape.BlockSize, 0);
  ASSERT_EQ(tape.OpenTape(), 0);
  EXPECT_EQ(tape.TargetId, 2);
  EXPECT_EQ(tape.BlockSize, 8192);
  // Four requests are sent: inquiries of targets 0, 1 and 2, then a 12-byte parameter list whose
  // last three bytes hold the block length, 8192 = 0x002000.
  ASSERT_EQ(state->sent.size(), 4u);
  const auto& select = state->sent[3];
  EXPECT_EQ(select.request.target, 2);
  EXPECT_EQ(CdbOf(select), (Bytes{0x15, 0x00, 0x00, 0x00, 0x0C, 0x00}));
  EXPECT_EQ(select.dataOut,
            (Bytes{0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}));
}

TEST_F(ScriptedLayer, OpenTapeReportsWhatIsMissing) {
  struct Case {
    uint32_t supportInfo;
    int result;
    size_t requests;
  } cases[] = {
      {0x0000E401, -1, 0},  // manager failed to start
      {0x00000100, -2, 0},  // no host adapter
      {0x00000101, -3, 8},  // adapter without a tape drive: inquiries of 0..7
  };
  // OpenTape returns -1 when support info says the manager failed and -2 when it reports no
  // adapters. It returns -3 when no target from 0 to 7 is type 1, and only that case sends
  // inquiries.
  for (const auto& c : cases) {
    state->sent.clear();
    state->supportInfo = c.supportInfo;
    AnswerInquiries({{0, 0x00}, {5, 0x05}});
    {
      TSCSITape tape;
      EXPECT_EQ(tape.OpenTape(), c.result);
      EXPECT_EQ(tape.TargetId, -1);
      EXPECT_EQ(state->sent.size(), c.requests);
      // Without a drive the guarded commands send nothing.
      state->sent.clear();
      // Without a found drive, these calls send nothing and BlockSize stays 0.
      tape.SetBlockSize(4096);
      tape.SpaceFilemarks(2);
      tape.UnloadTape();
      EXPECT_TRUE(state->sent.empty());
      EXPECT_EQ(tape.BlockSize, 0);
      // So the block length stays 0 and a block write is refused as well.
      uint8_t block[16] = {};
      EXPECT_EQ(tape.WriteBlock(block, sizeof block), -1);
      EXPECT_TRUE(state->sent.empty());
    }
    EXPECT_TRUE(state->sent.empty()) << "no rewind when no drive was found";
  }
}

// One TSCSITape call paired with the request it must produce: the CDB, the direction flags, the
// data length and, where there is one, the outgoing parameter list.
struct CommandCase {
  const char* name;
  std::function<int(TSCSITape&, uint8_t*)> run;
  Bytes cdb;
  uint8_t flags;
  uint32_t length;
  Bytes dataOut;  // MODE SELECT parameter list
};

TEST_F(ScriptedLayer, EveryCommandSendsItsCdbInItsDirection) {
  // Counts go into CDB bytes 2 to 4 with the most significant byte first. SpaceFilemarks(300) puts
  // 00 01 2C there and 0x10203 puts 01 02 03; reads and writes count one block. The block length
  // travels in the last three parameter bytes, so 0x123456 appears as 12 34 56. RewindTape(false)
  // sets byte 1, RewindTape(true) leaves it 0.
  const CommandCase cases[] = {
      {"SetBlockSize 4096", [](TSCSITape& t, uint8_t*) { return t.SetBlockSize(4096); },
       {0x15, 0x00, 0x00, 0x00, 0x0C, 0x00}, 0x10, 12,
       {0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}},
      {"SetBlockSize 8192", [](TSCSITape& t, uint8_t*) { return t.SetBlockSize(8192); },
       {0x15, 0x00, 0x00, 0x00, 0x0C, 0x00}, 0x10, 12,
       {0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}},
      {"SetBlockSize 0x123456", [](TSCSITape& t, uint8_t*) { return t.SetBlockSize(0x123456); },
       {0x15, 0x00, 0x00, 0x00, 0x0C, 0x00}, 0x10, 12,
       {0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56}},
      {"WriteBlock", [](TSCSITape& t, uint8_t* b) { return t.WriteBlock(b, 8192); },
       {0x0A, 0x01, 0x00, 0x00, 0x01, 0x00}, 0x10, 8192, {}},
      {"ReadBlock",
       [](TSCSITape& t, uint8_t* b) {
         int got = -1;
         return t.ReadBlock(b, 4096, got);
       },
       {0x08, 0x01, 0x00, 0x00, 0x01, 0x00}, 0x08, 4096, {}},
      {"WriteFilemark", [](TSCSITape& t, uint8_t*) { return t.WriteFilemark(); },
       {0x10, 0x01, 0x00, 0x00, 0x01, 0x00}, 0x08, 0, {}},
      {"FlushTape", [](TSCSITape& t, uint8_t*) { return t.FlushTape(); },
       {0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x08, 0, {}},
      {"SpaceFilemarks 300", [](TSCSITape& t, uint8_t*) { return t.SpaceFilemarks(300); },
       {0x11, 0x01, 0x00, 0x01, 0x2C, 0x00}, 0x08, 0, {}},
      {"SpaceFilemarks 0x10203", [](TSCSITape& t, uint8_t*) { return t.SpaceFilemarks(0x10203); },
       {0x11, 0x01, 0x01, 0x02, 0x03, 0x00}, 0x08, 0, {}},
      {"RewindTape wait", [](TSCSITape& t, uint8_t*) { return t.RewindTape(true); },
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x08, 0, {}},
      {"RewindTape immediate", [](TSCSITape& t, uint8_t*) { return t.RewindTape(false); },
       {0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, 0x08, 0, {}},
      {"UnloadTape", [](TSCSITape& t, uint8_t*) { return t.UnloadTape(); },
       {0x1B, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x08, 0, {}},
  };
  // Target 6 checks that the opened drive's target reaches every command.
  auto tape = OpenTapeAt(6);
  std::vector<uint8_t> buffer(8192, 0x5A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->sent.clear();
    EXPECT_EQ(c.run(*tape, buffer.data()), 0);
    ASSERT_EQ(state->sent.size(), 1u);
    const auto& r = state->sent[0].request;
    EXPECT_EQ(CdbOf(state->sent[0]), c.cdb);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.dataLength, c.length);
    EXPECT_EQ(r.target, 6);
    EXPECT_EQ(r.lun, 0);
    EXPECT_EQ(r.hostAdapter, 0);
    if (!c.dataOut.empty()) {
      EXPECT_EQ(state->sent[0].dataOut, c.dataOut);
    }
    // Reads and writes must hand over the caller's buffer pointer itself, while the block-size
    // command sends its own parameter list.
    if (c.length > 0 && c.dataOut.empty()) {
      EXPECT_EQ(r.data, buffer.data());
    }
  }
}

TEST_F(ScriptedLayer, SetBlockSizeKeepsTheLengthWhateverTheDriveSays) {
  auto tape = OpenTapeAt(0);
  state->answer = [](aspi::ExecuteRequest& r) { return CheckCondition(r, 0x05); };
  // The drive answers with a check condition whose sense byte is 0x05. The call returns that
  // value, yet BlockSize still records 4096.
  EXPECT_EQ(tape->SetBlockSize(4096), 0x05);
  EXPECT_EQ(tape->BlockSize, 4096);
}

TEST_F(ScriptedLayer, WriteBlockRefusesMoreThanTheBlockLength) {
  auto tape = OpenTapeAt(1);
  tape->SetBlockSize(4096);
  state->sent.clear();
  std::vector<uint8_t> block(4097, 0x11);
  // 4097 bytes exceed the 4096-byte block length, so nothing is sent and -1 is returned. Exactly
  // 4096 bytes are then sent whole.
  EXPECT_EQ(tape->WriteBlock(block.data(), 4097), -1);
  EXPECT_TRUE(state->sent.empty());
  EXPECT_EQ(tape->WriteBlock(block.data(), 4096), 0);
  ASSERT_EQ(state->sent.size(), 1u);
  EXPECT_EQ(state->sent[0].dataOut, Bytes(4096, 0x11));
}

TEST_F(ScriptedLayer, ReadAndSpaceRepeatOnlyOnAPlainFilemark) {
  // Reading and spacing resend the unchanged command only while the sense byte is exactly 0x80.
  // Any other value, such as 0xC0, 0x08 or 0x88, ends the loop and becomes the result, so the
  // number of sends equals the number of scripted answers.
  struct Case {
    const char* what;
    bool read;
    std::vector<uint8_t> senses;  // answers in turn; 0 means done
    int result;
  } cases[] = {
      {"read passes two filemarks", true, {0x80, 0x80, 0x00}, 0},
      {"read stops at end of data", true, {0x08}, 0x08},
      {"filemark with end of medium is not passed", true, {0xC0}, 0xC0},
      {"filemark then blank check", true, {0x80, 0x08}, 0x08},
      {"space repeats on a filemark", false, {0x80, 0x00}, 0},
      {"space stops at end of data", false, {0x88}, 0x88},
  };
  auto tape = OpenTapeAt(0);
  tape->SetBlockSize(4096);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state->sent.clear();
    size_t turn = 0;
    // Each send takes the next scripted sense byte. A zero, or running out of answers, completes
    // the request and fills any data with 0xAB.
    state->answer = [&](aspi::ExecuteRequest& r) -> uint32_t {
      const uint8_t s = turn < c.senses.size() ? c.senses[turn] : 0;
      ++turn;
      if (s == 0) {
        if (r.dataLength) std::memset(r.data, 0xAB, r.dataLength);
        return aspi::kStatusDone;
      }
      return CheckCondition(r, s);
    };
    std::vector<uint8_t> buffer(4096, 0);
    int got = -1;
    const int result = c.read ? tape->ReadBlock(buffer.data(), 4096, got) : tape->SpaceFilemarks(7);
    state->answer = nullptr;  // it refers to this iteration's counter
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(state->sent.size(), c.senses.size());
    for (const auto& s : state->sent) EXPECT_EQ(CdbOf(s), CdbOf(state->sent[0])) << "sent unchanged";
    if (c.read) {
      // got reports the full 4096 in every read case, even when the read ends on a condition.
      EXPECT_EQ(got, 4096);
      if (c.result == 0) {
        EXPECT_EQ(buffer, Bytes(4096, 0xAB));
      }
    }
  }
}

TEST_F(ScriptedLayer, FreeingAnOpenedTapeRewindsWithoutWaiting) {
  auto tape = OpenTapeAt(3);
  // Destroying a tape that found a drive sends a single rewind to that drive's target, with byte 1
  // set as RewindTape(false) sends it.
  tape.reset();
  ASSERT_EQ(state->sent.size(), 1u);
  EXPECT_EQ(CdbOf(state->sent[0]), (Bytes{0x01, 0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(state->sent[0].request.target, 3);
}

}  // namespace
