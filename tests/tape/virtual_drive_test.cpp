// The virtual drive at the SCSI level: CDBs in, status, data and sense out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aspi/virtual_tape.h"

namespace {

namespace fs = std::filesystem;
using aspi::ExecuteRequest;
using aspi::VirtualTapeDrive;
using Bytes = std::vector<uint8_t>;

// Decoded from fixed-format sense: byte 2 holds the sense key and the filemark and
// incorrect-length bits, and bytes 12 and 13 hold ASC and ASCQ. The top bit of byte 0 marks bytes
// 3 to 6 as a valid big-endian information field.
struct Answer {
  uint8_t status = 0;
  uint8_t senseByte2 = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool infoValid = false;
  int32_t info = 0;
};

// Each test gets a drive on tape.img in its own temporary directory. TearDown drops the drive
// before removing the directory.
class Drive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vintrel-drive-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    image_ = (dir_ / "tape.img").string();
    Reopen();
  }
  void TearDown() override {
    drive_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The old drive is released first, because a second drive on an image that is still held is
  // refused. Capacity defaults to 0.
  void Reopen(uint64_t capacity = 0) {
    drive_.reset();
    std::string error;
    drive_ = VirtualTapeDrive::Open({image_, capacity, 0, 0, {}}, error);
    ASSERT_NE(drive_, nullptr) << error;
  }

  // Returns the drive's own status with the sense decoded. The defaults, data-in with no buffer,
  // suit commands that move no data.
  Answer Run(Bytes cdb, uint8_t flags = aspi::kFlagDataIn, void* data = nullptr, uint32_t length = 0,
             uint8_t target = 0, uint8_t lun = 0) {
    ExecuteRequest r{};
    r.command = aspi::kExecuteScsiCommand;
    r.flags = flags;
    r.target = target;
    r.lun = lun;
    r.data = data;
    r.dataLength = length;
    r.senseLength = aspi::kDefaultSenseLength;
    r.cdbLength = static_cast<uint8_t>(cdb.size());
    std::memcpy(r.cdb, cdb.data(), cdb.size());
    Answer a;
    a.status = drive_->Execute(r);
    EXPECT_EQ(r.status, 0) << "the backend leaves the status byte to the manager";
    a.senseByte2 = r.sense[2];
    a.asc = r.sense[12];
    a.ascq = r.sense[13];
    a.infoValid = r.sense[0] & 0x80;
    a.info = static_cast<int32_t>((uint32_t{r.sense[3]} << 24) | (uint32_t{r.sense[4]} << 16) |
                                  (uint32_t{r.sense[5]} << 8) | r.sense[6]);
    return a;
  }
  // A 4-byte header whose byte 3 gives the 8-byte descriptor length, then one descriptor whose
  // last three bytes carry the block length big-endian: 4096 becomes 0x00, 0x10, 0x00.
  uint8_t SetBlockLength(uint32_t n) {
    uint8_t list[12] = {0, 0, 0x10, 8, 0, 0, 0, 0, 0, static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    return Run({0x15, 0, 0, 0, 12, 0}, aspi::kFlagDataOut, list, 12).status;
  }
  // Byte 1 set to 1 asks for fixed-length blocks and byte 4 counts one block. The buffer therefore
  // has to be exactly the current block length.
  uint8_t WriteFixed(uint8_t fill, uint32_t length = 4096) {
    Bytes block(length, fill);
    return Run({0x0A, 1, 0, 0, 1, 0}, aspi::kFlagDataOut, block.data(), length).status;
  }
  Answer ReadFixed(Bytes& block) {
    return Run({0x08, 1, 0, 0, 1, 0}, aspi::kFlagDataIn, block.data(), static_cast<uint32_t>(block.size()));
  }
  uint8_t Filemark() { return Run({0x10, 1, 0, 0, 1, 0}).status; }
  uint8_t Rewind() { return Run({0x01, 0, 0, 0, 0, 0}).status; }

  fs::path dir_;
  std::string image_;
  std::unique_ptr<VirtualTapeDrive> drive_;
};

// Peripheral type 1 with the top bit of byte 1 marks a removable sequential device. Any other
// target or LUN is no device, and the request that sets byte 1 and a page code gets sense key
// 0x05.
TEST_F(Drive, InquiryAnswersAsARemovableSequentialDevice) {
  uint8_t data[32];
  std::memset(data, 0xEE, sizeof data);
  ASSERT_EQ(Run({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, data, 32).status, aspi::kStatusDone);
  EXPECT_EQ(data[0], 0x01);
  EXPECT_EQ(data[1] & 0x80, 0x80);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 8), "VINTREL ");
  EXPECT_EQ(Run({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, data, 32, 1).status, aspi::kStatusNoDevice);
  EXPECT_EQ(Run({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, data, 32, 0, 1).status, aspi::kStatusNoDevice);
  EXPECT_EQ(Run({0x12, 1, 0x80, 0, 32, 0}, aspi::kFlagDataIn, data, 32).senseByte2, 0x05);
}

// Until mode select sets a block length, fixed reads and writes fail with key 0x05. Mode sense
// then reports the 8-byte descriptor and 4096 in bytes 9 to 11.
TEST_F(Drive, FixedTransfersNeedTheBlockLengthOfModeSelect) {
  Bytes block(4096);
  // The drive starts in variable-length mode.
  EXPECT_EQ(WriteFixed(1), aspi::kStatusError);
  EXPECT_EQ(ReadFixed(block).senseByte2, 0x05);
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  uint8_t sensed[12] = {};
  ASSERT_EQ(Run({0x1A, 0, 0, 0, 12, 0}, aspi::kFlagDataIn, sensed, 12).status, aspi::kStatusDone);
  EXPECT_EQ(sensed[3], 8);
  EXPECT_EQ((sensed[9] << 16) | (sensed[10] << 8) | sensed[11], 4096);
  EXPECT_EQ(WriteFixed(1), aspi::kStatusDone);
  // Variable-length writes do not mix with fixed-block mode.
  Bytes small(100, 2);
  EXPECT_EQ(Run({0x0A, 0, 0, 0, 100, 0}, aspi::kFlagDataOut, small.data(), 100).senseByte2, 0x05);
}

// The tape holds block 1, a filemark, then block 2. Meeting the mark fails the read but leaves the
// position behind it, so the next read returns block 2. Past that, reads report end of data and do
// not move.
TEST_F(Drive, ReadThatMeetsAFilemarkReportsItAndStandsBehindIt) {
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  ASSERT_EQ(WriteFixed(1), aspi::kStatusDone);
  ASSERT_EQ(Filemark(), aspi::kStatusDone);
  ASSERT_EQ(WriteFixed(2), aspi::kStatusDone);
  ASSERT_EQ(Rewind(), aspi::kStatusDone);
  Bytes block(4096);
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(block, Bytes(4096, 1));
  const Answer mark = ReadFixed(block);
  EXPECT_EQ(mark.status, aspi::kStatusError);
  EXPECT_EQ(mark.senseByte2, 0x80);  // filemark, sense key 0
  EXPECT_EQ(mark.asc, 0x00);
  EXPECT_EQ(mark.ascq, 0x01);
  EXPECT_TRUE(mark.infoValid);
  EXPECT_EQ(mark.info, 1);  // the one block asked for was not read
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(block, Bytes(4096, 2));
  const Answer end = ReadFixed(block);
  EXPECT_EQ(end.senseByte2, 0x08);  // blank check: end of data
  EXPECT_EQ(end.ascq, 0x05);
  EXPECT_EQ(ReadFixed(block).senseByte2, 0x08) << "end of data stays where it is";
}

// A 4096-byte block read under an 8192-byte block length sets the incorrect-length bit (0x20). It
// delivers the 4096 bytes it holds and moves past them, so the next read gets the second block.
TEST_F(Drive, BlockOfAnotherLengthIsAnIncorrectLength) {
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  ASSERT_EQ(WriteFixed(7), aspi::kStatusDone);
  ASSERT_EQ(WriteFixed(8), aspi::kStatusDone);
  ASSERT_EQ(Rewind(), aspi::kStatusDone);
  ASSERT_EQ(SetBlockLength(8192), aspi::kStatusDone);
  Bytes block(8192, 0);
  const Answer a = ReadFixed(block);
  EXPECT_EQ(a.senseByte2, 0x20);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 4096), Bytes(4096, 7));
  // The short block was passed; the next one follows.
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  block.resize(4096);
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(block, Bytes(4096, 8));
}

// The tape holds blocks 1, 1, a mark, blocks 2, 2, a mark. Spacing three blocks stops behind the
// first mark with information 3 - 2 = 1. Spacing five filemarks over the two present reaches end
// of data with information 5 - 2 = 3.
TEST_F(Drive, SpaceOverBlocksFilemarksAndToEndOfData) {
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  for (uint8_t f : {1, 2}) {
    ASSERT_EQ(WriteFixed(f), aspi::kStatusDone);
    ASSERT_EQ(WriteFixed(f), aspi::kStatusDone);
    ASSERT_EQ(Filemark(), aspi::kStatusDone);
  }
  ASSERT_EQ(Rewind(), aspi::kStatusDone);
  // Three blocks forward meets the filemark after two: reported, and behind it.
  const Answer blocks = Run({0x11, 0, 0, 0, 3, 0});
  EXPECT_EQ(blocks.senseByte2, 0x80);
  EXPECT_EQ(blocks.info, 1);
  Bytes block(4096);
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(block, Bytes(4096, 2));
  // Spacing over more filemarks than there are ends at end of data.
  ASSERT_EQ(Rewind(), aspi::kStatusDone);
  const Answer marks = Run({0x11, 1, 0, 0, 5, 0});
  EXPECT_EQ(marks.senseByte2, 0x08);
  EXPECT_EQ(marks.info, 3);
  // Backwards and unknown kinds of spacing are refused.
  EXPECT_EQ(Run({0x11, 1, 0xFF, 0xFF, 0xFF, 0}).senseByte2, 0x05);
  EXPECT_EQ(Run({0x11, 2, 0, 0, 1, 0}).senseByte2, 0x05);
  // To end of data, where a write appends.
  ASSERT_EQ(Rewind(), aspi::kStatusDone);
  EXPECT_EQ(Run({0x11, 3, 0, 0, 0, 0}).status, aspi::kStatusDone);
  ASSERT_EQ(WriteFixed(3), aspi::kStatusDone);
  ASSERT_EQ(Rewind(), aspi::kStatusDone);
  EXPECT_EQ(Run({0x11, 1, 0, 0, 2, 0}).status, aspi::kStatusDone);
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(block, Bytes(4096, 3));
}

// A 16-byte header comes first. The 4-byte record follows as its length in four little-endian
// bytes, then its data. The filemark is four 0xFF bytes.
TEST_F(Drive, ImageLayoutIsHeaderThenRecords) {
  ASSERT_EQ(SetBlockLength(4), aspi::kStatusDone);
  uint8_t data[4] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(Run({0x0A, 1, 0, 0, 1, 0}, aspi::kFlagDataOut, data, 4).status, aspi::kStatusDone);
  ASSERT_EQ(Filemark(), aspi::kStatusDone);
  drive_.reset();
  std::ifstream in(image_, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes expected = {'V', 'I', 'N', 'T', 'R', 'E', 'L', 'T', 'A', 'P', 'E', 0, 1, 0, 0, 0,
                          4, 0, 0, 0, 'a', 'b', 'c', 'd', 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(bytes, expected);
}

// Cutting 100 bytes leaves the second record incomplete, so after reopening it reads as end of
// data. The next write starts where it began, so block 3 follows block 1 and end of data comes
// right after.
TEST_F(Drive, RecordCutShortReadsAsEndOfDataAndIsOverwritten) {
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  ASSERT_EQ(WriteFixed(1), aspi::kStatusDone);
  ASSERT_EQ(WriteFixed(2), aspi::kStatusDone);
  drive_.reset();
  fs::resize_file(image_, fs::file_size(image_) - 100);  // stopped in the middle of a write
  Reopen();
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  Bytes block(4096);
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(ReadFixed(block).senseByte2, 0x08);
  ASSERT_EQ(WriteFixed(3), aspi::kStatusDone);
  ASSERT_EQ(Rewind(), aspi::kStatusDone);
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(block, Bytes(4096, 3));
  EXPECT_EQ(ReadFixed(block).senseByte2, 0x08);
}

// Four zero bytes appended to the image form a record the drive cannot use. Both a read and a
// space over it report key 0x03.
TEST_F(Drive, DamagedRecordIsAMediumError) {
  drive_.reset();
  {
    std::ofstream out(image_, std::ios::binary | std::ios::app);
    const char zeroLength[4] = {0, 0, 0, 0};
    out.write(zeroLength, 4);
  }
  Reopen();
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  Bytes block(4096);
  EXPECT_EQ(ReadFixed(block).senseByte2, 0x03);
  EXPECT_EQ(Run({0x11, 1, 0, 0, 1, 0}).senseByte2, 0x03);
}

// Each case disagrees with its CDB in direction or in length, such as 4095 bytes for one 4096-byte
// block or 8 bytes for a 12-byte list. Each is refused with invalid request rather than a sense
// key, and the final read shows that no write reached the image.
TEST_F(Drive, RequestsWhoseBufferDoesNotFitTheCommandAreRefused) {
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  Bytes block(4096, 1);
  struct Case {
    const char* what;
    Bytes cdb;
    uint8_t flags;
    uint32_t length;
  } cases[] = {
      {"write with data in", {0x0A, 1, 0, 0, 1, 0}, aspi::kFlagDataIn, 4096},
      {"write of a short buffer", {0x0A, 1, 0, 0, 1, 0}, aspi::kFlagDataOut, 4095},
      {"write of two blocks from one", {0x0A, 1, 0, 0, 2, 0}, aspi::kFlagDataOut, 4096},
      {"read into a short buffer", {0x08, 1, 0, 0, 2, 0}, aspi::kFlagDataIn, 4096},
      {"read with data out", {0x08, 1, 0, 0, 1, 0}, aspi::kFlagDataOut, 4096},
      {"inquiry with data out", {0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataOut, 32},
      {"mode select longer than the buffer", {0x15, 0, 0, 0, 12, 0}, aspi::kFlagDataOut, 8},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Run(c.cdb, c.flags, block.data(), c.length).status, aspi::kStatusInvalidRequest)
        << c.what;
  }
  ASSERT_EQ(Rewind(), aspi::kStatusDone);
  EXPECT_EQ(ReadFixed(block).senseByte2, 0x08) << "nothing was written";
}

// A 2-byte list shorter than its header and an 8-byte descriptor with no room left both give ASC
// 0x1A. A 4-byte descriptor length and a 16-byte one, which means two descriptors, both give 0x26.
TEST_F(Drive, ModeSelectChecksItsParameterList) {
  struct Case {
    const char* what;
    Bytes list;
    uint8_t asc;
  } cases[] = {
      {"shorter than its header", {0, 0}, 0x1A},
      {"descriptor beyond the list", {0, 0, 0x10, 8, 0, 0, 0, 0}, 0x1A},
      {"descriptor of 4 bytes", {0, 0, 0x10, 4, 0, 0, 0, 0}, 0x26},
      {"two descriptors", {0, 0, 0x10, 16, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x26},
  };
  for (auto& c : cases) {
    const Answer a = Run({0x15, 0, 0, 0, static_cast<uint8_t>(c.list.size()), 0}, aspi::kFlagDataOut,
                         c.list.data(), static_cast<uint32_t>(c.list.size()));
    EXPECT_EQ(a.senseByte2, 0x05) << c.what;
    EXPECT_EQ(a.asc, c.asc) << c.what;
  }
}

// 0x1B with byte 4 of 0 unloads. Every command in the list and a read then report not ready, key
// 0x02 with ASC 0x3A, while inquiry still answers. Byte 4 of 1 loads again at the beginning, so
// block 5 is read.
TEST_F(Drive, UnloadedDriveIsNotReadyUntilLoaded) {
  ASSERT_EQ(SetBlockLength(4096), aspi::kStatusDone);
  ASSERT_EQ(WriteFixed(5), aspi::kStatusDone);
  EXPECT_EQ(Run({0x00, 0, 0, 0, 0, 0}).status, aspi::kStatusDone);
  EXPECT_EQ(Run({0x1B, 0, 0, 0, 0, 0}).status, aspi::kStatusDone);
  Bytes block(4096);
  for (const Bytes& cdb : {Bytes{0x00, 0, 0, 0, 0, 0}, Bytes{0x01, 0, 0, 0, 0, 0},
                           Bytes{0x11, 1, 0, 0, 1, 0}, Bytes{0x10, 1, 0, 0, 1, 0}}) {
    const Answer a = Run(cdb);
    EXPECT_EQ(a.senseByte2, 0x02) << std::hex << int{cdb[0]};
    EXPECT_EQ(a.asc, 0x3A);
  }
  EXPECT_EQ(ReadFixed(block).senseByte2, 0x02);
  uint8_t inquiry[32];
  EXPECT_EQ(Run({0x12, 0, 0, 0, 32, 0}, aspi::kFlagDataIn, inquiry, 32).status, aspi::kStatusDone);
  // Loading puts the medium back at its beginning.
  EXPECT_EQ(Run({0x1B, 0, 0, 0, 1, 0}).status, aspi::kStatusDone);
  EXPECT_EQ(ReadFixed(block).status, aspi::kStatusDone);
  EXPECT_EQ(block, Bytes(4096, 5));
}

// The sense is fixed format (0x70) with 10 additional bytes, 18 in all. Only the 14 asked for are
// written, so bytes 14 and 15 keep their 0xEE fill.
TEST_F(Drive, SenseStopsAtTheLengthAskedFor) {
  ExecuteRequest r{};
  r.command = aspi::kExecuteScsiCommand;
  r.senseLength = 14;
  r.cdbLength = 6;
  r.cdb[0] = 0x08;
  r.cdb[1] = 1;
  r.cdb[4] = 1;
  std::memset(r.sense, 0xEE, sizeof r.sense);
  Bytes block(4096);
  r.data = block.data();
  r.dataLength = 4096;
  r.flags = aspi::kFlagDataIn;
  EXPECT_EQ(drive_->Execute(r), aspi::kStatusError);  // no block length yet
  EXPECT_EQ(r.targetStatus, 2);
  EXPECT_EQ(r.sense[0], 0x70);
  EXPECT_EQ(r.sense[7], 10);
  EXPECT_EQ(r.sense[13], 0x00);
  EXPECT_EQ(r.sense[14], 0xEE);
  EXPECT_EQ(r.sense[15], 0xEE);
}

// Rewind, 0x1B and 0x10 run in the background only while byte 1 is 0; with byte 1 set to 1 they do
// not. Space runs in the background, and reads, writes, inquiry and mode select never do.
TEST_F(Drive, SlowCommandsAreTheOnesThatWind) {
  struct Case {
    Bytes cdb;
    bool background;
  } cases[] = {
      {{0x01, 0, 0, 0, 0, 0}, true},  {{0x01, 1, 0, 0, 0, 0}, false},
      {{0x11, 1, 0, 0, 1, 0}, true},  {{0x1B, 0, 0, 0, 0, 0}, true},
      {{0x1B, 1, 0, 0, 0, 0}, false}, {{0x10, 0, 0, 0, 0, 0}, true},
      {{0x10, 1, 0, 0, 0, 0}, false}, {{0x10, 1, 0, 0, 1, 0}, false},
      {{0x08, 1, 0, 0, 1, 0}, false}, {{0x0A, 1, 0, 0, 1, 0}, false},
      {{0x12, 0, 0, 0, 32, 0}, false}, {{0x15, 0, 0, 0, 12, 0}, false},
  };
  for (const auto& c : cases) {
    ExecuteRequest r{};
    std::memcpy(r.cdb, c.cdb.data(), c.cdb.size());
    r.cdbLength = 6;
    EXPECT_EQ(drive_->RunsInBackground(r), c.background)
        << std::hex << int{c.cdb[0]} << " " << int{c.cdb[1]};
  }
}

// The fixture's drive still holds the image, so a second Open fails and its error says the image
// is in use.
TEST_F(Drive, SecondDriveOnTheSameImageIsRefused) {
  std::string error;
  EXPECT_EQ(VirtualTapeDrive::Open({image_, 0, 0, 0, {}}, error), nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

// Capacity is taken only when everything after the last colon is digits; otherwise, as with "12k"
// or a trailing colon, the whole string stays the path. An unset or empty target gives 0, while
// "8" or "-1" gives -1, and a delay that is empty or not a number gives 0.
TEST(VirtualTapeSettings, CapacityIsDigitsAfterTheLastColon) {
  struct Case {
    const char* tape;
    const char* target;
    const char* delay;
    std::string path;
    uint64_t capacity;
    int targetId;
    unsigned delayMs;
  } cases[] = {
      {"/tmp/t.img", nullptr, nullptr, "/tmp/t.img", 0, 0, 0},
      {"/tmp/t.img:1457664", nullptr, nullptr, "/tmp/t.img", 1457664, 0, 0},
      {"/tmp/a:b/t.img", "3", "25", "/tmp/a:b/t.img", 0, 3, 25},
      {"/tmp/t.img:12k", "7", "x", "/tmp/t.img:12k", 0, 7, 0},
      {"/tmp/t.img:", "8", "", "/tmp/t.img:", 0, -1, 0},
      {"/tmp/t.img", "", nullptr, "/tmp/t.img", 0, 0, 0},
      {"/tmp/t.img", "-1", nullptr, "/tmp/t.img", 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tape);
    const auto o = aspi::ParseVirtualTapeOptions(c.tape, c.target, c.delay);
    EXPECT_EQ(o.imagePath, c.path);
    EXPECT_EQ(o.capacity, c.capacity);
    EXPECT_EQ(o.target, c.targetId);
    EXPECT_EQ(o.delayMs, c.delayMs);
  }
}

}  // namespace
