#include "tape/wnaspi32.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/app.h"

namespace {

constexpr int kDirectionOut = 2;
constexpr int kResultAborted = 8;
constexpr int kResultFailed = 9;
constexpr int kNoDrive = -3;

// Sense byte 2: filemark, end of medium, incorrect length and the sense key; bit 4 is reserved.
constexpr uint8_t kSenseByte2Meaningful = 0xEF;

constexpr int kTapeTypeSequential = 1;
constexpr int kLastTarget = 7;

// Pauses between polls of a pending request: short at first, so a quick command costs little,
// never longer than the window may go without its messages.
constexpr std::chrono::milliseconds kFirstPollPause{1};
constexpr std::chrono::milliseconds kLongestPollPause{10};

// Polls the request until the manager has finished with it, letting the message loop run in
// between. The request belongs to the caller's frame and the manager's worker writes into it
// until the status leaves pending, so nothing may end this wait early: a pump that throws is
// not called again, and its exception is passed on only once the request is finished. Each
// pump drains what was waiting, so the loop then sleeps a little instead of spinning; a slow
// rewind costs a few hundred polls, not a core.
uint32_t WaitWhilePending(aspi::ExecuteRequest& request) {
  std::exception_ptr pumpFailure;
  auto pause = kFirstPollPause;
  for (;;) {
    const uint32_t status = aspi::LoadStatus(request);
    if (status != aspi::kStatusPending) {
      if (pumpFailure) std::rethrow_exception(pumpFailure);
      return status;
    }
    if (!pumpFailure) {
      try {
        Application->ProcessMessages();
      } catch (...) {
        pumpFailure = std::current_exception();
      }
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPollPause);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TASPI32

TASPI32::TASPI32() {
  Available = false;
  HostAdapterCount = 0;
  LibHandle = LoadLibrary(LibraryName);
  if (!LibHandle) throw TASPIException("ASPI-Driver DLL (wnaspi32.dll) not found");
  GetSupportInfoProc =
      reinterpret_cast<aspi::SupportInfoProc>(GetProcAddress(LibHandle, aspi::kSupportInfoEntry));
  SendCommandProc =
      reinterpret_cast<aspi::SendCommandProc>(GetProcAddress(LibHandle, aspi::kSendCommandEntry));
  // A library without both entry points is no SCSI manager: leave it unavailable, call nothing.
  if (!GetSupportInfoProc || !SendCommandProc) {
    GetSupportInfoProc = nullptr;
    SendCommandProc = nullptr;
    return;
  }
  const uint32_t info = GetSupportInfoProc();
  if (((info >> 8) & 0xFF) != aspi::kStatusInitFailed) {
    Available = true;
    HostAdapterCount = static_cast<int32_t>(info & 0xFF);
  }
}

TASPI32::~TASPI32() {
  if (LibHandle) FreeLibrary(LibHandle);
}

int TASPI32::ExecuteCommand(int target, void* buffer, int length, int direction,
                            const uint8_t* cdb, int cdbLength) {
  if (!SendCommandProc) return kResultFailed;
  if (length < 0 || cdbLength < 0 || cdbLength > static_cast<int>(aspi::kCdbCapacity) ||
      (cdbLength > 0 && !cdb))
    return kResultFailed;

  // The manager may still write into the request while the status is pending, so it lives
  // here until the status has left 0; no time limit may cut that short.
  aspi::ExecuteRequest request{};
  request.command = aspi::kExecuteScsiCommand;
  request.hostAdapter = HostAdapterId;
  request.flags = direction == kDirectionOut ? aspi::kFlagDataOut : aspi::kFlagDataIn;
  request.target = static_cast<uint8_t>(target & 0xFF);
  request.lun = 0;
  request.dataLength = static_cast<uint32_t>(length);
  request.data = buffer;
  request.senseLength = aspi::kDefaultSenseLength;
  request.cdbLength = static_cast<uint8_t>(cdbLength);
  request.completion = nullptr;
  if (cdbLength > 0) std::memcpy(request.cdb, cdb, static_cast<size_t>(cdbLength));

  uint32_t status = SendCommandProc(&request);
  if (status == aspi::kStatusPending) status = WaitWhilePending(request);

  switch (status) {
    case aspi::kStatusDone:
      return 0;
    case aspi::kStatusAborted:
      return kResultAborted;
    case aspi::kStatusError: {
      const int sense = request.sense[2] & kSenseByte2Meaningful;
      // An error that brings no sense to explain it is still a failure, never a success.
      return sense != 0 ? sense : kResultFailed;
    }
    default:
      return kResultFailed;
  }
}

int TASPI32::Inquiry(int target) {
  static const uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x20, 0x00};
  uint8_t data[32] = {};
  if (ExecuteCommand(target, data, sizeof data, 0, cdb, sizeof cdb) != 0) return -1;
  return data[0] & 0x1F;
}

int TASPI32::FindTapeTarget() {
  for (int target = 0; target <= kLastTarget; ++target)
    if (Inquiry(target) == kTapeTypeSequential) return target;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TSCSITape

TSCSITape::TSCSITape() : ASPI(std::make_unique<TASPI32>()) {
  TargetId = -1;
  BlockSize = 0;
}

TSCSITape::~TSCSITape() {
  // The drive finishes rewinding by itself while the program goes on.
  if (ASPI && TargetId >= 0) RewindTape(false);
  ASPI.reset();
}

int TSCSITape::OpenTape() {
  if (!ASPI->Available) return -1;
  if (ASPI->HostAdapterCount == 0) return -2;
  const int target = ASPI->FindTapeTarget();
  if (target < 0) return -3;
  TargetId = target;
  SetBlockSize(8192);
  return 0;
}

int TSCSITape::SetBlockSize(int n) {
  if (TargetId < 0) return kNoDrive;
  BlockSize = n;
  const uint8_t cdb[6] = {0x15, 0x00, 0x00, 0x00, 0x0C, 0x00};
  uint8_t parameters[12] = {0x00,
                            0x00,
                            0x10,  // buffered mode 1, speed 0
                            0x08,  // one block descriptor follows
                            0x00,  // the drive's default density
                            0x00, 0x00, 0x00,
                            0x00,
                            static_cast<uint8_t>((n >> 16) & 0xFF),
                            static_cast<uint8_t>((n >> 8) & 0xFF),
                            static_cast<uint8_t>(n & 0xFF)};
  return ASPI->ExecuteCommand(TargetId, parameters, sizeof parameters, 2, cdb, sizeof cdb);
}

int TSCSITape::WriteBlock(const void* buffer, int length) {
  if (length > BlockSize) return -1;
  const uint8_t cdb[6] = {0x0A, 0x01, 0x00, 0x00, 0x01, 0x00};
  // Data out: the manager only reads the buffer.
  return ASPI->ExecuteCommand(TargetId, const_cast<void*>(buffer), length, 2, cdb, sizeof cdb);
}

int TSCSITape::ReadBlock(void* buffer, int length, int& got) {
  const uint8_t cdb[6] = {0x08, 0x01, 0x00, 0x00, 0x01, 0x00};
  got = length;
  int result;
  // A filemark brings no data: read on, so consecutive files read as one sequence of blocks.
  do {
    result = ASPI->ExecuteCommand(TargetId, buffer, length, 1, cdb, sizeof cdb);
  } while (result == 0x80);
  return result;
}

int TSCSITape::WriteFilemark() {
  const uint8_t cdb[6] = {0x10, 0x01, 0x00, 0x00, 0x01, 0x00};
  return ASPI->ExecuteCommand(TargetId, nullptr, 0, 0, cdb, sizeof cdb);
}

int TSCSITape::FlushTape() {
  const uint8_t cdb[6] = {0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
  return ASPI->ExecuteCommand(TargetId, nullptr, 0, 0, cdb, sizeof cdb);
}

int TSCSITape::SpaceFilemarks(int n) {
  if (TargetId < 0) return kNoDrive;
  const uint8_t cdb[6] = {0x11,
                          0x01,
                          static_cast<uint8_t>((n >> 16) & 0xFF),
                          static_cast<uint8_t>((n >> 8) & 0xFF),
                          static_cast<uint8_t>(n & 0xFF),
                          0x00};
  int result;
  do {
    result = ASPI->ExecuteCommand(TargetId, nullptr, 0, 0, cdb, sizeof cdb);
  } while (result == 0x80);
  return result;
}

int TSCSITape::RewindTape(bool wait) {
  const uint8_t cdb[6] = {0x01, static_cast<uint8_t>(wait ? 0x00 : 0x01), 0x00, 0x00, 0x00, 0x00};
  return ASPI->ExecuteCommand(TargetId, nullptr, 0, 0, cdb, sizeof cdb);
}

int TSCSITape::UnloadTape() {
  if (TargetId < 0) return kNoDrive;
  const uint8_t cdb[6] = {0x1B, 0x00, 0x00, 0x00, 0x00, 0x00};
  return ASPI->ExecuteCommand(TargetId, nullptr, 0, 0, cdb, sizeof cdb);
}
