// What stands behind the host adapter: a virtual tape drive or the host's SCSI generic devices.
#pragma once

#include <cstdint>

#include "aspi/aspi_request.h"

namespace aspi {

// The manager serialises every call: a backend never sees two requests at once.
class Backend {
 public:
  virtual ~Backend() = default;
  // Runs the request to its end: fills the data, sense, adapterStatus and targetStatus and
  // returns the final status (never pending). Leaves request.status alone; the caller publishes
  // it once everything else is written.
  virtual uint8_t Execute(ExecuteRequest& request) = 0;
  // True for commands slow enough to run on the manager's worker while the caller polls.
  virtual bool RunsInBackground(const ExecuteRequest& request) const = 0;
};

// SCSI operation codes used by sequential-access devices.
namespace op {
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kRewind = 0x01;
inline constexpr uint8_t kRead6 = 0x08;
inline constexpr uint8_t kWrite6 = 0x0A;
inline constexpr uint8_t kWriteFilemarks = 0x10;
inline constexpr uint8_t kSpace = 0x11;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kModeSelect6 = 0x15;
inline constexpr uint8_t kModeSense6 = 0x1A;
inline constexpr uint8_t kLoadUnload = 0x1B;
}  // namespace op

// Sense keys and the flag bits of sense byte 2.
namespace sense {
inline constexpr uint8_t kNoSense = 0x0;
inline constexpr uint8_t kNotReady = 0x2;
inline constexpr uint8_t kMediumError = 0x3;
inline constexpr uint8_t kIllegalRequest = 0x5;
inline constexpr uint8_t kBlankCheck = 0x8;
inline constexpr uint8_t kVolumeOverflow = 0xD;
inline constexpr uint8_t kFilemark = 0x80;
inline constexpr uint8_t kEndOfMedium = 0x40;
inline constexpr uint8_t kIncorrectLength = 0x20;
}  // namespace sense

inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;

// A check condition as the device reports it in fixed-format sense data.
struct Condition {
  uint8_t keyAndFlags = 0;  // sense byte 2
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool infoValid = false;
  int32_t info = 0;  // residue
};

// Writes the condition into the request (at most its senseLength bytes) and returns kStatusError.
uint8_t CompleteWithCondition(ExecuteRequest& request, const Condition& condition);

// Big-endian 24-bit count of a 6-byte CDB (bytes 2..4).
inline uint32_t Count24(const uint8_t* cdb) {
  return (uint32_t{cdb[2]} << 16) | (uint32_t{cdb[3]} << 8) | cdb[4];
}

}  // namespace aspi
