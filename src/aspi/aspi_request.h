// The SCSI manager's calling convention, shared by the manager library (libwnaspi32.so) and the
// tape code that loads it: the two entry points, the execute-SCSI-command request block and the
// status values. The request keeps the field order and meanings that Windows programs know; the
// only change is that the data buffer address and the completion routine are pointers, so on a
// 64-bit host they are 8 bytes wide and everything behind them moves (offsets below). A 32-bit
// build has exactly the classic 80-byte block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace aspi {

// Entry point names, looked up at run time.
inline constexpr const char* kSupportInfoEntry = "GetASPI32SupportInfo";
inline constexpr const char* kSendCommandEntry = "SendASPI32Command";

// Bits 8..15 of the support info are a status, bits 0..7 the number of host adapters.
using SupportInfoProc = uint32_t (*)();
// Takes the address of a request block; returns the request's status.
using SendCommandProc = uint32_t (*)(void* request);

// Request command codes. Only "execute a SCSI command" is served.
inline constexpr uint8_t kExecuteScsiCommand = 2;

// Request statuses (the status byte and the value a send returns).
inline constexpr uint8_t kStatusPending = 0;
inline constexpr uint8_t kStatusDone = 1;
inline constexpr uint8_t kStatusAborted = 2;
inline constexpr uint8_t kStatusAbortFailed = 3;
inline constexpr uint8_t kStatusError = 4;            // see targetStatus and sense
inline constexpr uint8_t kStatusInvalidCommand = 0x80;  // command code not served
inline constexpr uint8_t kStatusInvalidAdapter = 0x81;  // no such host adapter
inline constexpr uint8_t kStatusNoDevice = 0x82;        // no device at that target / unit
inline constexpr uint8_t kStatusInvalidRequest = 0xE0;  // request block fields do not make sense
// Support-info statuses.
inline constexpr uint8_t kStatusInitFailed = 0xE4;  // the manager is there but could not start
inline constexpr uint8_t kStatusNoAdapters = 0xE8;  // the manager started and found nothing

// Request flags: direction of the data phase.
inline constexpr uint8_t kFlagDataIn = 0x08;   // from the device
inline constexpr uint8_t kFlagDataOut = 0x10;  // to the device

inline constexpr std::size_t kCdbCapacity = 16;
inline constexpr std::size_t kSenseCapacity = 16;
inline constexpr uint8_t kDefaultSenseLength = 14;

// Execute-SCSI-command request. The caller zeroes it, fills the "in" fields and keeps it alive
// until status leaves kStatusPending; the manager writes the "out" fields, the status last.
struct ExecuteRequest {
  uint8_t command;        // in: kExecuteScsiCommand
  uint8_t status;         // out: kStatus...; read with LoadStatus while pending
  uint8_t hostAdapter;    // in
  uint8_t flags;          // in: kFlagDataIn or kFlagDataOut
  uint32_t reserved0;
  uint8_t target;         // in: target id
  uint8_t lun;            // in: logical unit
  uint16_t reserved1;
  uint32_t dataLength;    // in: bytes in data
  void* data;             // in: data buffer (32 bits in the classic block)
  uint8_t senseLength;    // in: bytes of sense wanted (at most kSenseCapacity are kept)
  uint8_t cdbLength;      // in: bytes of cdb used
  uint8_t adapterStatus;  // out: the host's own code for a transport failure, 0 when none
  uint8_t targetStatus;   // out: the SCSI status byte (2 = check condition)
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint8_t reserved2[4];   // keeps the pointer below aligned
#endif
  void* completion;       // in: completion routine; always null here (callers poll)
  uint8_t reserved3[20];
  uint8_t cdb[kCdbCapacity];      // in
  uint8_t sense[kSenseCapacity];  // out: fixed-format sense data after kStatusError
#if UINTPTR_MAX > 0xFFFFFFFFu
  uint8_t reserved4[4];  // rounds the block up to the pointer alignment; no hidden padding
#endif
};

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(offsetof(ExecuteRequest, dataLength) == 12);
static_assert(offsetof(ExecuteRequest, data) == 16);
static_assert(offsetof(ExecuteRequest, senseLength) == 24);
static_assert(offsetof(ExecuteRequest, completion) == 32);
static_assert(offsetof(ExecuteRequest, cdb) == 60);
static_assert(offsetof(ExecuteRequest, sense) == 76);
static_assert(sizeof(ExecuteRequest) == 96);
#else
static_assert(offsetof(ExecuteRequest, data) == 16);
static_assert(offsetof(ExecuteRequest, senseLength) == 20);
static_assert(offsetof(ExecuteRequest, completion) == 24);
static_assert(offsetof(ExecuteRequest, cdb) == 48);
static_assert(offsetof(ExecuteRequest, sense) == 64);
static_assert(sizeof(ExecuteRequest) == 80);
#endif

// The status byte is written by the manager's worker thread while the caller polls it.
inline uint8_t LoadStatus(ExecuteRequest& request) {
  return std::atomic_ref<uint8_t>(request.status).load(std::memory_order_acquire);
}
inline void StoreStatus(ExecuteRequest& request, uint8_t status) {
  std::atomic_ref<uint8_t>(request.status).store(status, std::memory_order_release);
}

}  // namespace aspi
