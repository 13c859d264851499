// Real drives through the Linux SCSI generic driver (/dev/sg*, SG_IO). The devices found make
// up one host adapter; target ids 0..7 go to them in order, tape drives first.
#pragma once

#include <scsi/sg.h>

#include <memory>
#include <string>
#include <vector>

#include "aspi/backend.h"

namespace aspi {

inline constexpr unsigned kSgTimeoutMs = 2u * 60u * 60u * 1000u;  // long enough to wind a tape
inline constexpr unsigned kSgSenseBufferSize = 32;
inline constexpr int kSgMaxTargets = 8;

// Fills hdr for the request; sense receives up to kSgSenseBufferSize bytes. False when the
// request cannot be expressed (data without a direction, or both directions at once).
bool RequestToSgIo(ExecuteRequest& request, sg_io_hdr& hdr, uint8_t* sense);
// Completes the request from what SG_IO gave back (ioctlError is the errno of a failed call,
// 0 when it ran): sense, adapter and target status; returns the request's final status.
uint8_t SgIoToRequest(int ioctlError, const sg_io_hdr& hdr, const uint8_t* sense,
                      ExecuteRequest& request);

// The device paths to try: the colon-separated list in `list` when given (an empty list means
// none), else every /dev/sgN, tape drives (peripheral type 1 in sysfs) first.
std::vector<std::string> SgDevicePaths(const char* list);

class SgBackend : public Backend {
 public:
  // Opens the first kSgMaxTargets of paths that are SCSI generic devices; null when none is.
  static std::unique_ptr<SgBackend> Open(const std::vector<std::string>& paths);
  ~SgBackend() override;
  SgBackend(const SgBackend&) = delete;
  SgBackend& operator=(const SgBackend&) = delete;

  uint8_t Execute(ExecuteRequest& request) override;
  // A real drive may take minutes: everything runs on the worker.
  bool RunsInBackground(const ExecuteRequest&) const override { return true; }

 private:
  explicit SgBackend(std::vector<int> fds) : fds_(std::move(fds)) {}
  std::vector<int> fds_;  // index = target id
};

}  // namespace aspi
