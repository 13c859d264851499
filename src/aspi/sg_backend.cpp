/*
 * Connects request blocks to real devices through the Linux SCSI generic driver. When the manager
 * starts, SgDevicePaths lists the candidate nodes and SgBackend::Open keeps up to eight usable
 * ones, each becoming the target id of its position. For each request, Execute converts the block
 * to an SG_IO header, runs the ioctl on that target's descriptor and converts the outcome back
 * into sense, adapter status, target status and a final status. The sense bytes pass through a
 * local buffer owned by Execute for the length of the call.
 */
#include "aspi/sg_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace aspi {

namespace {

// Open skips any device reporting a version below this.
constexpr int kSgMinimumVersion = 30000;  // the SG_IO interface
// Only these bits of driver_status count as a failure in SgIoToRequest.
constexpr unsigned kDriverStatusMask = 0x07;  // driver failures; 0x08 only says sense is there

}  // namespace

bool RequestToSgIo(ExecuteRequest& request, sg_io_hdr& hdr, uint8_t* sense) {
  std::memset(&hdr, 0, sizeof hdr);
  hdr.interface_id = 'S';
  if (request.dataLength == 0) {
    hdr.dxfer_direction = SG_DXFER_NONE;
  } else {
    // Masking both bits lets flags with neither or both direction bits reach default, so the
    // request is refused; SG_IO takes exactly one direction.
    switch (request.flags & (kFlagDataIn | kFlagDataOut)) {
      case kFlagDataIn:
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
        break;
      case kFlagDataOut:
        hdr.dxfer_direction = SG_DXFER_TO_DEV;
        break;
      default:
        return false;
    }
    hdr.dxfer_len = request.dataLength;
    hdr.dxferp = request.data;
  }
  hdr.cmd_len = request.cdbLength;
  hdr.cmdp = request.cdb;
  // The driver may write up to 32 bytes here; SgIoToRequest trims that to what the request holds.
  hdr.mx_sb_len = kSgSenseBufferSize;
  hdr.sbp = sense;
  hdr.timeout = kSgTimeoutMs;
  return true;
}

uint8_t SgIoToRequest(int ioctlError, const sg_io_hdr& hdr, const uint8_t* sense,
                      ExecuteRequest& request) {
  // A failed ioctl leaves no valid header, so only the errno decides; errnos not listed become a
  // plain error with no sense.
  if (ioctlError != 0) {
    switch (ioctlError) {
      case ENODEV:
      case ENXIO:
        return kStatusNoDevice;
      case EINVAL:
      case ENOMEM:
      case EFAULT:
      case EOVERFLOW:
        return kStatusInvalidRequest;
      default:
        return kStatusError;
    }
  }
  // host_status can exceed a byte; values above 255 clamp to 255, so a failure never reads as 0.
  request.adapterStatus = static_cast<uint8_t>(std::min<unsigned>(hdr.host_status, 0xFF));
  request.targetStatus = hdr.status;
  // For example, 18 bytes written with a senseLength of 14 copies 14.
  const size_t n = std::min<size_t>({hdr.sb_len_wr, request.senseLength, kSenseCapacity,
                                     kSgSenseBufferSize});
  if (n > 0) std::memcpy(request.sense, sense, n);
  // Done only when host status, driver failure bits and SCSI status are all zero; anything else is
  // an error carrying whatever sense was copied.
  if (hdr.host_status == 0 && (hdr.driver_status & kDriverStatusMask) == 0 && hdr.status == 0)
    return kStatusDone;
  return kStatusError;
}

std::vector<std::string> SgDevicePaths(const char* list) {
  std::vector<std::string> paths;
  if (list) {
    std::string all = list;
    size_t start = 0;
    // The <= bound also visits the segment after the last colon; empty segments from leading,
    // trailing or doubled colons are skipped, so "a::b" gives {a, b} and "" gives none.
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      if (end > start) paths.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    // A given list replaces the scan entirely, even when it names no path.
    return paths;
  }
  struct Found {
    int number;
    bool tape;
  };
  std::vector<Found> found;
  if (DIR* dir = ::opendir("/dev")) {
    while (const dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      // Only "sg" followed by digits alone qualifies; a bare "sg" is skipped.
      if (std::strncmp(name, "sg", 2) != 0 || name[2] == '\0') continue;
      int number = 0;
      bool digits = true;
      for (const char* p = name + 2; *p; ++p) {
        // Parsing stops before the number can grow large enough to overflow, and such names are
        // skipped.
        if (*p < '0' || *p > '9' || number > 100000) {
          digits = false;
          break;
        }
        number = number * 10 + (*p - '0');
      }
      if (!digits) continue;
      int type = -1;
      // A missing or unreadable type file leaves type at -1, which counts as not a tape.
      std::ifstream typeFile("/sys/class/scsi_generic/" + std::string(name) + "/device/type");
      typeFile >> type;
      found.push_back({number, type == 1});
    }
    ::closedir(dir);
  }
  // Tape drives first, so a machine with many disks still shows its tape among targets 0..7.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Numbers compare as integers, so sg2 comes before sg10.
    return a.tape != b.tape ? a.tape : a.number < b.number;
  });
  for (const auto& f : found) paths.push_back("/dev/sg" + std::to_string(f.number));
  return paths;
}

std::unique_ptr<SgBackend> SgBackend::Open(const std::vector<std::string>& paths) {
  std::vector<int> fds;
  for (const auto& path : paths) {
    // Paths that fail to open or pass the version check take no slot, so target ids stay
    // contiguous.
    if (static_cast<int>(fds.size()) == kSgMaxTargets) break;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    int version = 0;
    // The version query is what tells a SCSI generic node from other files that opened.
    if (::ioctl(fd, SG_GET_VERSION_NUM, &version) != 0 || version < kSgMinimumVersion) {
      ::close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  if (fds.empty()) return nullptr;
  return std::unique_ptr<SgBackend>(new SgBackend(std::move(fds)));
}

SgBackend::~SgBackend() {
  for (int fd : fds_) ::close(fd);
}

uint8_t SgBackend::Execute(ExecuteRequest& request) {
  // fds_ is indexed by target id; only logical unit 0 exists.
  if (request.target >= fds_.size() || request.lun != 0) return kStatusNoDevice;
  sg_io_hdr hdr;
  uint8_t sense[kSgSenseBufferSize] = {};
  if (!RequestToSgIo(request, hdr, sense)) return kStatusInvalidRequest;
  // A failed ioctl that left errno at 0 is reported as EIO, so SgIoToRequest always sees the
  // failure.
  const int error = ::ioctl(fds_[request.target], SG_IO, &hdr) == 0 ? 0 : (errno ? errno : EIO);
  return SgIoToRequest(error, hdr, sense, request);
}

}  // namespace aspi
