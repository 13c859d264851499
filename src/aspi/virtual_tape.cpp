/*
 * Emulates a sequential tape drive on an image file: a header, then records that each start with a
 * 4-byte little-endian marker, either a block length followed by that many data bytes or the
 * filemark value alone. position_ is the file offset of the next record, dataBefore_ the block
 * bytes from the start up to it, fileEnd_ the file's known length. Reads and spaces walk records
 * with RecordAt and Advance; writes first truncate at the position and then append, so anything
 * past a write is lost as on a real tape. Open creates or validates the header and locks the file;
 * Execute dispatches on the operation code.
 */
#include "aspi/virtual_tape.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace aspi {

namespace {

// Stored at offset 0, followed at offset 12 by the format version as a little-endian 32-bit value.
constexpr char kMagic[12] = {'V', 'I', 'N', 'T', 'R', 'E', 'L', 'T', 'A', 'P', 'E', '\0'};
constexpr uint32_t kFormatVersion = 1;
// Block markers run from 1 to kMaxBlockLength; zero and other values above that read as damage.
constexpr uint32_t kFilemarkMarker = 0xFFFFFFFFu;
constexpr uint8_t kDeviceTypeSequential = 0x01;

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// Markers are little-endian on every host.
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// At most 19 digits, so the value cannot overflow 64 bits; an empty text, a sign or any other
// character fails.
bool ParseUnsigned(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The usual answers of a tape drive.
Condition NotReady() { return {sense::kNotReady, 0x3A, 0x00}; }  // medium not present
// Each condition carries a sense key and an asc/ascq pair; the ones below that take a residue also
// set the information field.
Condition InvalidFieldInCdb() { return {sense::kIllegalRequest, 0x24, 0x00}; }
Condition InvalidOperation() { return {sense::kIllegalRequest, 0x20, 0x00}; }
Condition InvalidParameterList() { return {sense::kIllegalRequest, 0x26, 0x00}; }
Condition ParameterListLengthError() { return {sense::kIllegalRequest, 0x1A, 0x00}; }
// A negative residue is stored as is and reaches the sense bytes as two's complement.
Condition WithResidue(Condition c, int64_t residue) {
  c.infoValid = true;
  c.info = static_cast<int32_t>(residue);
  return c;
}
Condition FilemarkMet(int64_t residue) {
  return WithResidue({sense::kFilemark | sense::kNoSense, 0x00, 0x01}, residue);
}
Condition EndOfData(int64_t residue) {
  return WithResidue({sense::kBlankCheck, 0x00, 0x05}, residue);
}
Condition EndOfMedium(int64_t residue) {
  return WithResidue({sense::kEndOfMedium | sense::kVolumeOverflow, 0x00, 0x02}, residue);
}
Condition IncorrectLength(int64_t residue) {
  return WithResidue({sense::kIncorrectLength | sense::kNoSense, 0x00, 0x00}, residue);
}
Condition ReadError() { return {sense::kMediumError, 0x11, 0x00}; }
Condition WriteError() { return {sense::kMediumError, 0x0C, 0x00}; }

// The data phase goes the way the command needs, or there is none.
bool DirectionIs(const ExecuteRequest& r, uint8_t flag) {
  // A zero-length request passes with any flags; flags naming both directions match neither.
  return r.dataLength == 0 || (r.flags & (kFlagDataIn | kFlagDataOut)) == flag;
}

}  // namespace

VirtualTapeOptions ParseVirtualTapeOptions(const char* tape, const char* target, const char* delay) {
  VirtualTapeOptions options;
  if (tape) {
    options.imagePath = tape;
    // "path:capacity": only digits after the last colon make a capacity, so a colon elsewhere
    // in a path is harmless.
    const auto colon = options.imagePath.rfind(':');
    uint64_t capacity = 0;
    // "tape.img:1000000" gives path tape.img and capacity 1000000; ":123" and "a:b/tape.img" stay
    // whole paths.
    if (colon != std::string::npos && colon > 0 &&
        ParseUnsigned(options.imagePath.substr(colon + 1), capacity)) {
      options.capacity = capacity;
      options.imagePath.resize(colon);
    }
  }
  if (target && *target) {
    uint64_t value = 0;
    // Anything but 0..7 gives -1, which no request target can equal, so the drive answers no
    // device everywhere; an empty or absent value keeps the default.
    options.target = ParseUnsigned(target, value) && value <= 7 ? static_cast<int>(value) : -1;
  }
  if (delay && *delay) {
    uint64_t value = 0;
    // Delays are clamped to 60000 ms; an unparseable value keeps the default.
    if (ParseUnsigned(delay, value)) options.delayMs = static_cast<unsigned>(std::min<uint64_t>(value, 60000));
  }
  return options;
}

std::unique_ptr<VirtualTapeDrive> VirtualTapeDrive::Open(const VirtualTapeOptions& options,
                                                         std::string& error) {
  // An existing empty file or a newly created one becomes a blank tape below.
  const int fd = ::open(options.imagePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = options.imagePath + ": " + std::strerror(errno);
    return nullptr;
  }
  // Each failure after the open closes the descriptor and reports the path with the reason.
  auto fail = [&](const std::string& why) {
    error = options.imagePath + ": " + why;
    ::close(fd);
    return nullptr;
  };
  // One drive per medium: a second program would wind the same tape under the first one's feet.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("in use by another program");
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  uint8_t header[kHeaderSize] = {};
  // A new tape gets its header now, and its end is taken to be just past the header.
  if (st.st_size == 0) {
    std::memcpy(header, kMagic, sizeof kMagic);
    PutLE32(header + 12, kFormatVersion);
    // A short write counts as a failure, leaving no half header as the only content.
    if (::pwrite(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
      return fail("cannot write the tape header");
    st.st_size = sizeof header;
  } else {
    // Never take some other file for a blank tape and overwrite it.
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0 || GetLE32(header + 12) != kFormatVersion)
      return fail("not a tape image");
  }
  // The file size becomes fileEnd_; the descriptor, and the lock on it, now belong to the drive.
  return std::unique_ptr<VirtualTapeDrive>(
      new VirtualTapeDrive(options, fd, static_cast<uint64_t>(st.st_size)));
}

VirtualTapeDrive::VirtualTapeDrive(const VirtualTapeOptions& options, int fd, uint64_t fileEnd)
    : options_(options), fd_(fd), fileEnd_(fileEnd) {}

// Flushes written records to the disk before closing, which also releases the lock.
VirtualTapeDrive::~VirtualTapeDrive() {
  ::fdatasync(fd_);
  ::close(fd_);
}

// Blocks the command on a one-byte read from holdPath; a path that cannot be opened holds nothing.
// Only EINTR repeats the read; a byte, end of file or another error all release.
void VirtualTapeDrive::HoldUntilReleased() const {
  const int fd = ::open(options_.holdPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

bool VirtualTapeDrive::RunsInBackground(const ExecuteRequest& r) const {
  // The immediate bit asks for a rewind or load to return at once, so such commands stay on the
  // caller's thread.
  const bool immediate = r.cdb[1] & 0x01;
  switch (r.cdb[0]) {
    case op::kRewind:
    case op::kLoadUnload:
      return !immediate;
    case op::kSpace:
      return true;
    case op::kWriteFilemarks:
      return Count24(r.cdb) == 0 && !immediate;  // a flush waits for the medium
    default:
      return false;
  }
}

uint8_t VirtualTapeDrive::Execute(ExecuteRequest& r) {
  // options_.target of -1 can never equal the unsigned target byte, so an unset target reports no
  // device.
  if (options_.target < 0 || r.target != options_.target || r.lun != 0) return kStatusNoDevice;
  // Every command read below uses CDB bytes 1..4, so shorter CDBs are refused first.
  if (r.cdbLength < 6) return CompleteWithCondition(r, InvalidOperation());
  // Delay and hold apply only to background commands, keeping their status pending while the
  // caller polls.
  if (options_.delayMs > 0 && RunsInBackground(r))
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
  if (!options_.holdPath.empty() && RunsInBackground(r)) HoldUntilReleased();
  switch (r.cdb[0]) {
    case op::kInquiry:
      return Inquiry(r);
    case op::kTestUnitReady:
      return loaded_ ? kStatusDone : CompleteWithCondition(r, NotReady());
    case op::kModeSelect6:
      return ModeSelect(r);
    case op::kModeSense6:
      return ModeSense(r);
    case op::kRead6:
      return Read(r);
    case op::kWrite6:
      return Write(r);
    case op::kWriteFilemarks:
      return WriteFilemarks(r);
    case op::kSpace:
      return Space(r);
    case op::kRewind:
      if (!loaded_) return CompleteWithCondition(r, NotReady());
      RewindToStart();
      return kStatusDone;
    case op::kLoadUnload:
      return LoadUnload(r);
    default:
      return CompleteWithCondition(r, InvalidOperation());
  }
}

// Only the marker is read; a marker that does not fit before fileEnd_ or cannot be read means end
// of data. With fileEnd_ 100, a block marker of 20 at offset 90 needs 114 bytes, so it reads as
// end of data.
VirtualTapeDrive::Record VirtualTapeDrive::RecordAt(uint64_t offset) const {
  Record record;
  uint8_t marker[4];
  if (offset + sizeof marker > fileEnd_ ||
      ::pread(fd_, marker, sizeof marker, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof marker))
    return record;  // end of data
  const uint32_t value = GetLE32(marker);
  if (value == kFilemarkMarker) {
    record.kind = RecordKind::Filemark;
  } else if (value == 0 || value > kMaxBlockLength) {
    record.kind = RecordKind::Damaged;
  } else if (offset + sizeof marker + value > fileEnd_) {
    record.kind = RecordKind::EndOfData;  // cut short by an interrupted write
  } else {
    record.kind = RecordKind::Block;
    record.length = value;
  }
  return record;
}

// End of data and damage leave the position where it is.
void VirtualTapeDrive::Advance(const Record& record) {
  if (record.kind == RecordKind::Filemark) {
    position_ += 4;
  } else if (record.kind == RecordKind::Block) {
    position_ += 4 + uint64_t{record.length};
    dataBefore_ += record.length;
  }
}

// The first record starts right after the header.
void VirtualTapeDrive::RewindToStart() {
  position_ = kHeaderSize;
  dataBefore_ = 0;
}

// Drops everything from the write position on; a position at or past the end has nothing to drop.
bool VirtualTapeDrive::TruncateAtPosition() {
  if (fileEnd_ <= position_) return true;
  if (::ftruncate(fd_, static_cast<off_t>(position_)) != 0) return false;
  fileEnd_ = position_;
  return true;
}

// Writes the marker and, when data is given, the bytes in one call at the position; a 512-byte
// block advances position_ by 516. A filemark passes null data and writes the marker only.
bool VirtualTapeDrive::AppendRecord(uint32_t marker, const uint8_t* data, uint32_t length) {
  uint8_t head[4];
  PutLE32(head, marker);
  iovec parts[2] = {{head, sizeof head}, {const_cast<uint8_t*>(data), length}};
  const ssize_t want = static_cast<ssize_t>(sizeof head + length);
  const ssize_t done = ::pwritev(fd_, parts, data ? 2 : 1, static_cast<off_t>(position_));
  if (done != want) {
    const int saved = errno;
    // Leave no half record behind; the medium ends where the last whole record ends.
    if (::ftruncate(fd_, static_cast<off_t>(position_)) == 0) fileEnd_ = position_;
    errno = done < 0 ? saved : ENOSPC;
    return false;
  }
  position_ += static_cast<uint64_t>(want);
  // After a truncation the position is at the end, so appending normally grows fileEnd_ by exactly
  // want.
  fileEnd_ = std::max(fileEnd_, position_);
  return true;
}

uint8_t VirtualTapeDrive::Inquiry(ExecuteRequest& r) {
  if (!DirectionIs(r, kFlagDataIn)) return kStatusInvalidRequest;
  // Bit 0 of byte 1 asks for a vital product page, which this drive does not provide.
  if (r.cdb[1] & 0x01) return CompleteWithCondition(r, InvalidFieldInCdb());  // no vital product pages
  uint8_t data[36] = {};
  data[0] = kDeviceTypeSequential;
  data[1] = 0x80;  // removable medium
  data[2] = 0x05;  // version
  data[3] = 0x02;  // response data format
  // The additional length counts the bytes after byte 4: 31.
  data[4] = sizeof data - 5;
  std::memcpy(data + 8, "VINTREL ", 8);
  std::memcpy(data + 16, "VIRTUAL TAPE    ", 16);
  std::memcpy(data + 32, "0001", 4);
  // Copies the smallest of the allocation length, the buffer and 36 bytes.
  const size_t n = std::min<size_t>({r.cdb[4], r.dataLength, sizeof data});
  std::memcpy(r.data, data, n);
  return kStatusDone;
}

uint8_t VirtualTapeDrive::ModeSelect(ExecuteRequest& r) {
  if (!DirectionIs(r, kFlagDataOut)) return kStatusInvalidRequest;
  const uint32_t listLength = r.cdb[4];
  if (listLength > r.dataLength) return kStatusInvalidRequest;
  if (listLength == 0) return kStatusDone;
  const auto* p = static_cast<const uint8_t*>(r.data);
  // Byte 3 is the block descriptor length; the descriptor starts at byte 4, and its bytes 5..7
  // (list bytes 9..11) give the block length. A 12-byte list with 00 02 00 there sets 512; zeros
  // select variable mode.
  if (listLength < 4 || 4u + p[3] > listLength)
    return CompleteWithCondition(r, ParameterListLengthError());
  // No descriptor leaves the block length alone; a drive with one partition takes one.
  if (p[3] != 0 && p[3] != 8) return CompleteWithCondition(r, InvalidParameterList());
  if (p[3] == 8) blockLength_ = (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
  return kStatusDone;
}

uint8_t VirtualTapeDrive::ModeSense(ExecuteRequest& r) {
  if (!DirectionIs(r, kFlagDataIn)) return kStatusInvalidRequest;
  // Only page 0 or all pages are accepted, and either way only the header and one block descriptor
  // are returned.
  const uint8_t page = r.cdb[2] & 0x3F;
  if (page != 0x00 && page != 0x3F) return CompleteWithCondition(r, InvalidFieldInCdb());
  uint8_t data[12] = {};
  // The mode data length leaves out its own byte: 11.
  data[0] = sizeof data - 1;
  data[2] = 0x10;  // buffered mode
  data[3] = 8;
  data[9] = static_cast<uint8_t>(blockLength_ >> 16);
  data[10] = static_cast<uint8_t>(blockLength_ >> 8);
  data[11] = static_cast<uint8_t>(blockLength_);
  const size_t n = std::min<size_t>({r.cdb[4], r.dataLength, sizeof data});
  std::memcpy(r.data, data, n);
  return kStatusDone;
}

uint8_t VirtualTapeDrive::Read(ExecuteRequest& r) {
  if (!DirectionIs(r, kFlagDataIn)) return kStatusInvalidRequest;
  const bool fixed = r.cdb[1] & 0x01;
  const bool suppressIncorrectLength = r.cdb[1] & 0x02;
  const uint32_t count = Count24(r.cdb);
  if (!loaded_) return CompleteWithCondition(r, NotReady());
  // Fixed reads need fixed-block mode, and fixed mode refuses the suppress-incorrect-length bit.
  if (fixed && (suppressIncorrectLength || blockLength_ == 0))
    return CompleteWithCondition(r, InvalidFieldInCdb());
  // A variable read with count 1000 takes one block of up to 1000 bytes; a fixed read with count 4
  // in 512-byte mode takes four blocks and needs 2048 bytes of buffer.
  const uint64_t size = fixed ? blockLength_ : count;  // bytes per block asked for
  const uint64_t blocks = fixed ? count : (count > 0 ? 1 : 0);
  if (size * blocks > r.dataLength) return kStatusInvalidRequest;  // buffer too small
  auto* out = static_cast<uint8_t*>(r.data);
  for (uint64_t i = 0; i < blocks; ++i) {
    const Record record = RecordAt(position_);
    // Fixed mode counts blocks not yet done, this one included; variable mode reports the bytes
    // asked for.
    const int64_t residue = fixed ? static_cast<int64_t>(blocks - i) : static_cast<int64_t>(size);
    switch (record.kind) {
      case RecordKind::Filemark:
        Advance(record);  // a read that meets a filemark leaves the tape behind it
        return CompleteWithCondition(r, FilemarkMet(residue));
      case RecordKind::EndOfData:
        return CompleteWithCondition(r, EndOfData(residue));
      case RecordKind::Damaged:
        return CompleteWithCondition(r, ReadError());
      case RecordKind::Block:
        break;
    }
    // A longer record is cut to the size asked for, but Advance still passes the whole record.
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(record.length, size));
    if (::pread(fd_, out + i * size, take, static_cast<off_t>(position_ + 4)) !=
        static_cast<ssize_t>(take))
      return CompleteWithCondition(r, ReadError());
    Advance(record);
    // A variable read of 1000 meeting a 600-byte block reports 400 as info, or finishes as done
    // when the suppress bit is set; a longer block gives a negative info.
    if (record.length != size) {
      if (!fixed && suppressIncorrectLength && record.length < size) continue;
      const int64_t info = fixed ? residue : static_cast<int64_t>(size) - record.length;
      return CompleteWithCondition(r, IncorrectLength(info));
    }
  }
  return kStatusDone;
}

uint8_t VirtualTapeDrive::Write(ExecuteRequest& r) {
  if (!DirectionIs(r, kFlagDataOut)) return kStatusInvalidRequest;
  const bool fixed = r.cdb[1] & 0x01;
  const uint32_t count = Count24(r.cdb);
  if (!loaded_) return CompleteWithCondition(r, NotReady());
  // Fixed-block commands in fixed-block mode, variable ones in variable mode.
  if (fixed != (blockLength_ != 0)) return CompleteWithCondition(r, InvalidFieldInCdb());
  const uint64_t size = fixed ? blockLength_ : count;
  const uint64_t blocks = fixed ? count : (count > 0 ? 1 : 0);
  // The buffer must match exactly: a fixed write of 3 blocks of 512 needs 1536 bytes.
  if (size * blocks != r.dataLength) return kStatusInvalidRequest;
  // An empty write does not truncate anything.
  if (blocks == 0) return kStatusDone;
  // Whatever followed the write position is gone, as on a real tape.
  if (!TruncateAtPosition()) return CompleteWithCondition(r, WriteError());
  const auto* in = static_cast<const uint8_t*>(r.data);
  for (uint64_t i = 0; i < blocks; ++i) {
    const int64_t residue = fixed ? static_cast<int64_t>(blocks - i) : static_cast<int64_t>(size);
    // Capacity counts only block bytes, not markers or filemarks. With capacity 1000 and 800
    // written, a 512-byte block hits end of medium; blocks already written by this command stay.
    if (options_.capacity != 0 && dataBefore_ + size > options_.capacity)
      return CompleteWithCondition(r, EndOfMedium(residue));
    if (!AppendRecord(static_cast<uint32_t>(size), in + i * size, static_cast<uint32_t>(size)))
      return CompleteWithCondition(
          r, errno == ENOSPC || errno == EFBIG ? EndOfMedium(residue) : WriteError());
    dataBefore_ += size;
  }
  return kStatusDone;
}

uint8_t VirtualTapeDrive::WriteFilemarks(ExecuteRequest& r) {
  const uint32_t count = Count24(r.cdb);
  if (!loaded_) return CompleteWithCondition(r, NotReady());
  if (count == 0) {
    // Count 0 only empties the drive's buffer onto the medium.
    return ::fdatasync(fd_) == 0 ? kStatusDone : CompleteWithCondition(r, WriteError());
  }
  if (!TruncateAtPosition()) return CompleteWithCondition(r, WriteError());
  for (uint32_t i = 0; i < count; ++i)
    if (!AppendRecord(kFilemarkMarker, nullptr, 0))
      return CompleteWithCondition(r, WithResidue(WriteError(), count - i));
  return kStatusDone;
}

uint8_t VirtualTapeDrive::Space(ExecuteRequest& r) {
  const uint8_t code = r.cdb[1] & 0x07;
  int32_t count = static_cast<int32_t>(Count24(r.cdb));
  // 0xFFFFFF becomes -1.
  if (count & 0x800000) count -= 0x1000000;  // two's complement: backwards
  if (!loaded_) return CompleteWithCondition(r, NotReady());
  if (count < 0) return CompleteWithCondition(r, InvalidFieldInCdb());  // forward only
  switch (code) {
    // The residue includes the block that stopped the space, and a filemark is passed before
    // reporting.
    case 0:  // blocks: stop at a filemark, behind it
      for (int32_t i = 0; i < count; ++i) {
        const Record record = RecordAt(position_);
        if (record.kind == RecordKind::EndOfData) return CompleteWithCondition(r, EndOfData(count - i));
        if (record.kind == RecordKind::Damaged) return CompleteWithCondition(r, ReadError());
        Advance(record);
        if (record.kind == RecordKind::Filemark) return CompleteWithCondition(r, FilemarkMet(count - i));
      }
      return kStatusDone;
    // Blocks are skipped without being counted; only filemarks count toward the target.
    case 1: {  // filemarks
      int32_t passed = 0;
      while (passed < count) {
        const Record record = RecordAt(position_);
        if (record.kind == RecordKind::EndOfData)
          return CompleteWithCondition(r, EndOfData(count - passed));
        if (record.kind == RecordKind::Damaged) return CompleteWithCondition(r, ReadError());
        Advance(record);
        if (record.kind == RecordKind::Filemark) ++passed;
      }
      return kStatusDone;
    }
    // Stops at the first end of data, where a following write appends.
    case 3:  // end of data
      for (;;) {
        const Record record = RecordAt(position_);
        if (record.kind == RecordKind::EndOfData) return kStatusDone;
        if (record.kind == RecordKind::Damaged) return CompleteWithCondition(r, ReadError());
        Advance(record);
      }
    default:
      // Codes 2 and 4..7 are refused.
      return CompleteWithCondition(r, InvalidFieldInCdb());
  }
}

uint8_t VirtualTapeDrive::LoadUnload(ExecuteRequest& r) {
  // Both load and unload rewind; an unload flushes and marks the drive not ready for reads, writes
  // and spaces.
  const bool load = r.cdb[4] & 0x01;
  RewindToStart();
  if (!load) ::fdatasync(fd_);  // the medium leaves the drive with everything on it
  loaded_ = load;
  return kStatusDone;
}

}  // namespace aspi
