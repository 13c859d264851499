// A SCSI sequential-access drive whose medium is an image file, for everyone without a real
// drive and for every test.
//
// Image layout: a 16-byte header ("VINTRELTAPE", a zero byte, format version 1 as a
// little-endian 32-bit word), then one record after another from the beginning of the medium:
// a little-endian 32-bit word that is either FFFFFFFF hex (a filemark) or the length of a block
// (1 to FFFFFF hex) followed by that many data bytes. The end of the file is the end of data; a
// record cut short (a program stopped in the middle of a write) also reads as end of data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "aspi/backend.h"

namespace aspi {

struct VirtualTapeOptions {
  std::string imagePath;
  uint64_t capacity = 0;  // bytes of block data the medium holds; 0 for no limit
  int target = 0;         // target id the drive answers on; outside 0..7 the adapter is empty
  unsigned delayMs = 0;   // extra time taken by rewinding, spacing, loading and flushing
  // For tests: rewinding, spacing, loading and flushing first read one byte from this file (a
  // FIFO), so they stay pending until the test writes it.
  std::string holdPath;
};

// Reads the settings: tape is "path" or "path:capacity" (capacity in bytes, digits only after
// the last colon), target and delay are decimal numbers. Null arguments are unset.
VirtualTapeOptions ParseVirtualTapeOptions(const char* tape, const char* target, const char* delay);

class VirtualTapeDrive : public Backend {
 public:
  // Opens (or creates) the image and locks it against other users. Null, with the reason in
  // error, when the image cannot be opened or locked or is not a tape image.
  static std::unique_ptr<VirtualTapeDrive> Open(const VirtualTapeOptions& options,
                                                std::string& error);
  ~VirtualTapeDrive() override;
  VirtualTapeDrive(const VirtualTapeDrive&) = delete;
  VirtualTapeDrive& operator=(const VirtualTapeDrive&) = delete;

  uint8_t Execute(ExecuteRequest& request) override;
  bool RunsInBackground(const ExecuteRequest& request) const override;

  static constexpr uint32_t kMaxBlockLength = 0xFFFFFF;  // what 24 bits of a CDB can ask for
  static constexpr uint64_t kHeaderSize = 16;

 private:
  enum class RecordKind { Block, Filemark, EndOfData, Damaged };
  struct Record {
    RecordKind kind = RecordKind::EndOfData;
    uint32_t length = 0;  // of a block
  };

  VirtualTapeDrive(const VirtualTapeOptions& options, int fd, uint64_t fileEnd);
  // Waits for a byte from holdPath.
  void HoldUntilReleased() const;

  Record RecordAt(uint64_t offset) const;
  void Advance(const Record& record);
  void RewindToStart();
  bool TruncateAtPosition();
  bool AppendRecord(uint32_t marker, const uint8_t* data, uint32_t length);

  uint8_t Inquiry(ExecuteRequest& r);
  uint8_t ModeSelect(ExecuteRequest& r);
  uint8_t ModeSense(ExecuteRequest& r);
  uint8_t Read(ExecuteRequest& r);
  uint8_t Write(ExecuteRequest& r);
  uint8_t WriteFilemarks(ExecuteRequest& r);
  uint8_t Space(ExecuteRequest& r);
  uint8_t LoadUnload(ExecuteRequest& r);

  VirtualTapeOptions options_;
  int fd_;
  uint64_t fileEnd_;
  uint64_t position_ = kHeaderSize;  // offset of the next record
  uint64_t dataBefore_ = 0;          // block bytes between the beginning and position_
  uint32_t blockLength_ = 0;         // 0: variable-length mode, as the drive starts
  bool loaded_ = true;
};

}  // namespace aspi
