// libwnaspi32.so called directly through its two entry points, as any program would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "aspi/aspi_request.h"
#include "command_gate.h"
#include "deadline.h"
#include "platform/dynlib.h"

namespace {

namespace fs = std::filesystem;
using aspi::ExecuteRequest;

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder, which holds the tape image file the manager is told
    // to use.
    std::string pattern = (fs::temp_directory_path() / "vintrel-manager-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Every variable that steers the emulated drive is cleared first, so the caller's environment
    // cannot change results; only VINTREL_TAPE is then set.
    for (const char* name : {"VINTREL_TAPE", "VINTREL_TAPE_TARGET", "VINTREL_TAPE_DELAY_MS",
                             "VINTREL_TAPE_HOLD", "VINTREL_SG_DEVICES"})
      ::unsetenv(name);
    ::setenv("VINTREL_TAPE", (dir_ / "tape.img").c_str(), 1);
    // Both exported entry points must resolve, and every test calls them directly through the
    // pointers kept here.
    library_ = LoadLibrary("wnaspi32.dll");
    ASSERT_NE(library_, nullptr);
    supportInfo_ = reinterpret_cast<aspi::SupportInfoProc>(GetProcAddress(library_, aspi::kSupportInfoEntry));
    send_ = reinterpret_cast<aspi::SendCommandProc>(GetProcAddress(library_, aspi::kSendCommandEntry));
    ASSERT_NE(supportInfo_, nullptr);
    ASSERT_NE(send_, nullptr);
  }
  void TearDown() override {
    if (library_) FreeLibrary(library_);
    // The variables are cleared again after the library is released, so later tests start from the
    // same blank state.
    for (const char* name : {"VINTREL_TAPE", "VINTREL_TAPE_TARGET", "VINTREL_TAPE_DELAY_MS",
                             "VINTREL_TAPE_HOLD", "VINTREL_SG_DEVICES"})
      ::unsetenv(name);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Builds an execute request on host adapter 0, target 0 and LUN 0, with 14 sense bytes.
  // cdbLength comes from the vector's size, so an empty vector gives a request with no CDB.
  static ExecuteRequest Request(std::vector<uint8_t> cdb, uint8_t flags = aspi::kFlagDataIn,
                                void* data = nullptr, uint32_t length = 0) {
    ExecuteRequest r{};
    r.command = aspi::kExecuteScsiCommand;
    r.flags = flags;
    r.data = data;
    r.dataLength = length;
    r.senseLength = 14;
    r.cdbLength = static_cast<uint8_t>(cdb.size());
    if (!cdb.empty()) std::memcpy(r.cdb, cdb.data(), cdb.size());
    return r;
  }
  // Waits for a pending request without any message loop: the status byte must change alone.
  static uint8_t WaitFor(ExecuteRequest& r) {
    uint8_t status;
    // Each check rereads the status with LoadStatus until it leaves the pending value.
    WaitUntil([&] { return (status = aspi::LoadStatus(r)) != aspi::kStatusPending; });
    return status;
  }

  fs::path dir_;
  HMODULE library_ = nullptr;
  aspi::SupportInfoProc supportInfo_ = nullptr;
  aspi::SendCommandProc send_ = nullptr;
};

TEST_F(Manager, SupportInfoTellsHowTheManagerStarted) {
  EXPECT_EQ(supportInfo_(), 0x0101u);  // done, one host adapter
  ::setenv("VINTREL_TAPE", (dir_ / "no" / "such" / "folder.img").c_str(), 1);
  // An image path in a missing folder makes support info report 0xE400. Each call consults the
  // environment again.
  EXPECT_EQ(supportInfo_(), 0xE400u);
  ::unsetenv("VINTREL_TAPE");
  ::setenv("VINTREL_SG_DEVICES", "", 1);
  // With no image and an empty device list, the result is 0xE800 with no adapters.
  EXPECT_EQ(supportInfo_(), 0xE800u);
}

TEST_F(Manager, MalformedRequestsAreRefusedWithTheirStatus) {
  ASSERT_EQ(supportInfo_(), 0x0101u);
  uint8_t data[32];
  struct Case {
    const char* what;
    ExecuteRequest request;
    uint8_t status;
  } cases[] = {
      {"inquiry", Request({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, data, 32), aspi::kStatusDone},
      {"other command code", Request({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, data, 32),
       aspi::kStatusInvalidCommand},
      {"second host adapter", Request({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, data, 32),
       aspi::kStatusInvalidAdapter},
      {"no CDB", Request({}), aspi::kStatusInvalidRequest},
      {"CDB too long", Request({0x00}), aspi::kStatusInvalidRequest},
      {"data length without a buffer", Request({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, nullptr, 32),
       aspi::kStatusInvalidRequest},
      {"empty target", Request({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, data, 32),
       aspi::kStatusNoDevice},
  };
  // Every case starts as the valid inquiry in the first row, and these lines break one field each
  // to get the refusal in that row; the too-long CDB, for example, gets cdbLength 17.
  cases[1].request.command = 0;
  cases[2].request.hostAdapter = 1;
  cases[4].request.cdbLength = 17;
  cases[6].request.target = 3;
  for (auto& c : cases) {
    EXPECT_EQ(send_(&c.request), c.status) << c.what;
    // The returned status is also written into the request block itself.
    EXPECT_EQ(c.request.status, c.status) << c.what;
  }
  // Only the first, valid inquiry wrote data, and the drive reports type byte 0x01.
  EXPECT_EQ(data[0], 0x01);
  EXPECT_EQ(send_(nullptr), aspi::kStatusInvalidRequest);
}

TEST_F(Manager, QuickCommandWaitsForTheSlowOneBeforeIt) {
  CommandGate gate(dir_ / "hold");
  ASSERT_EQ(supportInfo_(), 0x0101u);
  // The last three bytes, 00 10 00, select a block length of 0x1000 = 4096.
  uint8_t list[12] = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, 0, 0x10, 0};
  ExecuteRequest select = Request({0x15, 0, 0, 0, 12, 0}, aspi::kFlagDataOut, list, 12);
  ASSERT_EQ(send_(&select), aspi::kStatusDone);
  std::vector<uint8_t> block(4096);
  // The two blocks are filled with 1 and then 2, so the block read after the rewind can be told
  // apart.
  for (uint8_t fill : {1, 2}) {
    std::fill(block.begin(), block.end(), fill);
    ExecuteRequest write = Request({0x0A, 1, 0, 0, 1, 0}, aspi::kFlagDataOut, block.data(), 4096);
    ASSERT_EQ(send_(&write), aspi::kStatusDone);
  }
  // Rewind runs in the background; the read sent right behind it must still see its effect.
  ExecuteRequest rewind = Request({0x01, 0, 0, 0, 0, 0});
  ASSERT_EQ(send_(&rewind), aspi::kStatusPending);
  // Releasing lets the held rewind end. The read sent straight after must run behind it and return
  // done with the first block's bytes.
  gate.Release();
  ExecuteRequest read = Request({0x08, 1, 0, 0, 1, 0}, aspi::kFlagDataIn, block.data(), 4096);
  EXPECT_EQ(send_(&read), aspi::kStatusDone);
  EXPECT_EQ(aspi::LoadStatus(rewind), aspi::kStatusDone);
  EXPECT_EQ(block, std::vector<uint8_t>(4096, 1));

  // A pending request finishes without anyone calling in again.
  ExecuteRequest space = Request({0x11, 1, 0, 0, 5, 0});
  ASSERT_EQ(send_(&space), aspi::kStatusPending);
  gate.Release();
  // Spacing five filemarks must end on its own, with no further calls, as an error with target
  // status 2.
  EXPECT_EQ(WaitFor(space), aspi::kStatusError);
  EXPECT_EQ(space.sense[2], 0x08);  // no filemarks on this tape: end of data
  EXPECT_EQ(space.targetStatus, 2);
}

}  // namespace
