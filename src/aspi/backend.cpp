/*
 * Encodes a device condition as 18 bytes of fixed-format sense data, copies the part the request
 * has room for and marks the target status as a check condition.
 */
#include "aspi/backend.h"

#include <algorithm>
#include <cstring>

namespace aspi {

uint8_t CompleteWithCondition(ExecuteRequest& request, const Condition& condition) {
  uint8_t data[18] = {};
  data[0] = condition.infoValid ? 0xF0 : 0x70;  // current error, fixed format
  data[2] = condition.keyAndFlags;
  const auto info = static_cast<uint32_t>(condition.info);
  data[3] = static_cast<uint8_t>(info >> 24);
  data[4] = static_cast<uint8_t>(info >> 16);
  data[5] = static_cast<uint8_t>(info >> 8);
  data[6] = static_cast<uint8_t>(info);
  data[7] = 10;  // additional length
  data[12] = condition.asc;
  data[13] = condition.ascq;
  // With the default senseLength of 14, bytes 0..13 arrive, which still hold the key, info, asc
  // and ascq.
  const size_t n = std::min<size_t>({request.senseLength, kSenseCapacity, sizeof data});
  std::memcpy(request.sense, data, n);
  request.targetStatus = kScsiStatusCheckCondition;
  return kStatusError;
}

}  // namespace aspi
