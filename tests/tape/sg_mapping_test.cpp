// The SG_IO backend's translation between request blocks and sg_io_hdr, without a device.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "aspi/sg_backend.h"

namespace {

using aspi::ExecuteRequest;

// Only the flags, the data pointer and the length vary between callers; the six-byte CDB and the
// 14 bytes of sense asked for stay fixed.
ExecuteRequest MakeRequest(uint8_t flags, void* data, uint32_t length) {
  ExecuteRequest r{};
  r.command = aspi::kExecuteScsiCommand;
  r.flags = flags;
  r.data = data;
  r.dataLength = length;
  r.senseLength = 14;
  r.cdbLength = 6;
  const uint8_t cdb[6] = {0x08, 0x01, 0x00, 0x00, 0x01, 0x00};
  std::memcpy(r.cdb, cdb, 6);
  return r;
}

// A zero length maps to SG_DXFER_NONE whichever single flag is set. Data with no direction flag,
// or with both, cannot be expressed and is refused.
TEST(SgMapping, RequestBecomesAnSgIoHeader) {
  uint8_t buffer[64];
  struct Case {
    const char* what;
    uint8_t flags;
    uint32_t length;
    bool expressible;
    int direction;
  } cases[] = {
      {"data in", aspi::kFlagDataIn, 64, true, SG_DXFER_FROM_DEV},
      {"data out", aspi::kFlagDataOut, 12, true, SG_DXFER_TO_DEV},
      {"no data, in flag", aspi::kFlagDataIn, 0, true, SG_DXFER_NONE},
      {"no data, out flag", aspi::kFlagDataOut, 0, true, SG_DXFER_NONE},
      {"data without a direction", 0x00, 64, false, 0},
      {"data both ways", aspi::kFlagDataIn | aspi::kFlagDataOut, 64, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExecuteRequest r = MakeRequest(c.flags, c.length ? buffer : nullptr, c.length);
    sg_io_hdr hdr;
    // Pre-filling the header with 0x5A means any field the conversion fails to set shows up as a
    // mismatch, such as iovec_count or flags below.
    std::memset(&hdr, 0x5A, sizeof hdr);
    uint8_t sense[aspi::kSgSenseBufferSize];
    ASSERT_EQ(aspi::RequestToSgIo(r, hdr, sense), c.expressible);
    if (!c.expressible) continue;
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.dxfer_direction, c.direction);
    EXPECT_EQ(hdr.dxfer_len, c.length);
    // The header points at the caller's buffer, CDB and sense array themselves.
    EXPECT_EQ(hdr.dxferp, c.length ? static_cast<void*>(buffer) : nullptr);
    EXPECT_EQ(hdr.cmd_len, 6);
    EXPECT_EQ(hdr.cmdp, r.cdb);
    EXPECT_EQ(hdr.mx_sb_len, aspi::kSgSenseBufferSize);
    EXPECT_EQ(hdr.sbp, sense);
    EXPECT_EQ(hdr.timeout, aspi::kSgTimeoutMs);
    EXPECT_EQ(hdr.iovec_count, 0);
    EXPECT_EQ(hdr.flags, 0u);
  }
}

// Only the ioctl's errno chooses the status when it is set: ENODEV gives no device, EINVAL gives
// invalid request, and EIO gives a plain error.
TEST(SgMapping, OutcomeBecomesStatusAndSense) {
  struct Case {
    const char* what;
    int ioctlError;
    uint8_t scsiStatus;
    uint16_t hostStatus;
    uint16_t driverStatus;
    uint8_t senseWritten;
    uint8_t status;
    uint8_t senseByte2;
  } cases[] = {
      {"good", 0, 0x00, 0, 0, 0, aspi::kStatusDone, 0},
      {"check condition, filemark", 0, 0x02, 0, 0x08, 18, aspi::kStatusError, 0x80},
      {"check condition, short sense", 0, 0x02, 0, 0x08, 3, aspi::kStatusError, 0x80},
      {"busy target", 0, 0x08, 0, 0, 0, aspi::kStatusError, 0},
      {"target gone", 0, 0x00, 0x01, 0, 0, aspi::kStatusError, 0},
      {"driver timeout", 0, 0x00, 0, 0x06, 0, aspi::kStatusError, 0},
      {"device removed", ENODEV, 0, 0, 0, 0, aspi::kStatusNoDevice, 0},
      {"transfer too large", EINVAL, 0, 0, 0, 0, aspi::kStatusInvalidRequest, 0},
      {"i/o error", EIO, 0, 0, 0, 0, aspi::kStatusError, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t buffer[4096];
    ExecuteRequest r = MakeRequest(aspi::kFlagDataIn, buffer, sizeof buffer);
    uint8_t sense[aspi::kSgSenseBufferSize];
    sg_io_hdr hdr;
    ASSERT_TRUE(aspi::RequestToSgIo(r, hdr, sense));
    // Distinct bytes show any sense byte copied from the wrong place or past sb_len_wr. Byte 2 is
    // 0x80, so even the 3-byte short sense carries it.
    for (unsigned i = 0; i < sizeof sense; ++i) sense[i] = static_cast<uint8_t>(0xA0 + i);
    sense[0] = 0x70;
    sense[2] = 0x80;
    hdr.status = c.scsiStatus;
    hdr.host_status = c.hostStatus;
    hdr.driver_status = c.driverStatus;
    hdr.sb_len_wr = c.senseWritten;
    // With an ioctl error nothing is copied, so sense byte 2 keeps the zero it got from
    // value-initialising the request.
    EXPECT_EQ(aspi::SgIoToRequest(c.ioctlError, hdr, sense, r), c.status);
    EXPECT_EQ(r.sense[2], c.senseByte2);
    if (c.ioctlError == 0) {
      EXPECT_EQ(r.targetStatus, c.scsiStatus);
      EXPECT_EQ(r.adapterStatus, c.hostStatus);
    }
    // Only what the device wrote, and no more than the request asked for (14 bytes).
    const unsigned copied = c.ioctlError ? 0 : std::min<unsigned>(c.senseWritten, 14);
    // Bytes past those copied keep the zero from value-initialisation. For example, the filemark
    // case writes 18 bytes, which is capped at 14, so bytes 14 onward must be 0.
    for (unsigned i = 0; i < aspi::kSenseCapacity; ++i)
      EXPECT_EQ(r.sense[i], i < copied ? sense[i] : 0) << "sense byte " << i;
  }
}

TEST(SgDevices, ListFromTheSettingReplacesTheScan) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  } cases[] = {
      {"", {}},
      {"/dev/sg2", {"/dev/sg2"}},
      {"/dev/sg2:/dev/sg5", {"/dev/sg2", "/dev/sg5"}},
      {"::/dev/sg1:", {"/dev/sg1"}},
  };
  // Empty entries are dropped, both the doubled colon and those at either end. An empty setting
  // gives no paths at all.
  for (const auto& c : cases) EXPECT_EQ(aspi::SgDevicePaths(c.list), c.paths) << c.list;
}

TEST(SgDevices, OnlyScsiGenericDevicesAreOpened) {
  // Existing files that are not SCSI generic devices and a missing path alike leave Open with no
  // backend.
  EXPECT_EQ(aspi::SgBackend::Open({"/dev/null", "/dev/zero", "/no/such/device"}), nullptr);
}

}  // namespace
