// The catalogue read and the extraction of single entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/KestrumRun.h"
#include "engine/Extraction.h"
#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace {

// Tests the catalogue read of a backup set and the extraction of single entries from an open
// stream. Each test builds set bytes with SetBuilder, writes them under the host folder and points
// a TKestrum at them. ReadArchiveCatalog is checked for its return codes (0, 7, 8, 9), its
// parameter exceptions and spanned volumes. ExtractTest::Open leaves the shared stream at the
// first entry, and ExtractFile takes each entry's blocks from that stream, so entries must be
// extracted in catalogue order. Entries that are not wanted are passed over with an empty target.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The seed is spread by a multiply so that neighbouring seeds start the generator far apart;
  // each call with the same n and seed gives the same bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Every seventh byte is the top byte of the generator and the rest cycle through 13 letters.
    // For example, i=0 is noise and i=1 is 'b', so the content compresses only in part.
    s[i] = static_cast<char>((i % 7 == 0) ? (x >> 24) : 'a' + (i % 13));
  }
  return s;
}

class CatalogReadTest : public ReadingTest {};

TEST_F(CatalogReadTest, LoadsEveryEntryInStoredOrder) {
  SetBuilder b;
  b.Add("C:\\Data\\one.txt", "first", 44000.25, 0x21);
  b.Add("C:\\Data\\Sub\\two.bin", Pattern(5000, 1), 44001.5, 0x20);
  b.Add(std::string(140, 'x'), "", 44002.0, 0x22);
  WriteSet(b);

  TKestrum k;
  PointAtSet(k);
  ASSERT_EQ(k.ReadArchiveCatalog(), 0);
  ASSERT_EQ(k.Catalog.size(), 3u);
  EXPECT_EQ(k.Catalog[0]->FullName, "C:\\Data\\one.txt");
  EXPECT_EQ(k.Catalog[0]->Size, 5);
  EXPECT_EQ(k.Catalog[0]->CRC, StoredCRC("first"));
  EXPECT_EQ(k.Catalog[0]->Attr, 0x21);
  EXPECT_DOUBLE_EQ(k.Catalog[0]->Date, 44000.25);
  EXPECT_EQ(k.Catalog[1]->Size, 5000);
  EXPECT_EQ(k.Catalog[2]->FullName, std::string(128, 'x'));
  // RunStateOf exposes the run state, so the test can see that the read released its stream.
  EXPECT_FALSE(RunStateOf(k).Stream) << "the stream is freed before the read returns";
}

TEST_F(CatalogReadTest, WrongMagicGivesEightAndKeepsTheCatalogue) {
  SetBuilder good;
  good.Add("C:\\keep.txt", "k");
  WriteSet(good, "GOOD.BAK");
  SetBuilder bad;
  // Any magic other than the builder's default must make the read fail with code 8.
  bad.magic = 0xDDCCBB7Au;
  bad.Add("C:\\other.txt", "o");
  WriteSet(bad, "BAD.BAK");

  TKestrum k;
  PointAtSet(k, "GOOD.BAK");
  ASSERT_EQ(k.ReadArchiveCatalog(), 0);
  PointAtSet(k, "BAD.BAK");
  EXPECT_EQ(k.ReadArchiveCatalog(), 8);
  // The failed read leaves the catalogue from the earlier good read in place.
  ASSERT_EQ(k.Catalog.size(), 1u);
  EXPECT_EQ(k.Catalog[0]->FullName, "C:\\keep.txt");
}

TEST_F(CatalogReadTest, ParameterChecksReachTheCaller) {
  TKestrum k;
  EXPECT_THROW(k.ReadArchiveCatalog(), EKS_ParameterError);  // no location
  k.BackupDestination = "T:\\set";
  k.ArchiveBaseName = "SET.BAK";
  k.SpanDisks = true;
  // A base name with a dot is refused when SpanDisks is set.
  EXPECT_THROW(k.ReadArchiveCatalog(), EKS_ParameterError);
  k.BackupToTape = true;  // the dot check holds on tape too
  EXPECT_THROW(k.ReadArchiveCatalog(), EKS_ParameterError);
}

TEST_F(CatalogReadTest, SetShorterThanItsCatalogueGivesNine) {
  SetBuilder b;
  for (int i = 0; i < 40; ++i) b.Add("C:\\f" + std::to_string(i), "x");
  std::string bytes = b.Build();
  // Only the first 4096 bytes are written, while 40 entries need a catalogue longer than that, so
  // the read runs out and gives 9.
  WriteHost("set/SET.BAK", bytes.substr(0, 4096));  // the catalogue runs past the first block
  TKestrum k;
  PointAtSet(k);
  EXPECT_EQ(k.ReadArchiveCatalog(), 9);
}

TEST_F(CatalogReadTest, HugeDamagedEntryCountEndsWithACode) {
  SetBuilder b;
  b.Add("C:\\a", "a");
  std::string bytes = b.Build();
  // Four bytes of the built set are overwritten to damage the entry count; the read must end with
  // code 9 rather than an exception.
  bytes[263] = '\xFF';
  bytes[264] = '\xFF';
  bytes[265] = '\xFF';
  bytes[266] = '\x7F';
  WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  TKestrum k;
  PointAtSet(k);
  EXPECT_EQ(k.ReadArchiveCatalog(), 9);
}

TEST_F(CatalogReadTest, MissingSetGivesSeven) {
  TKestrum k;
  PointAtSet(k, "NONE.BAK");
  EXPECT_EQ(k.ReadArchiveCatalog(), 7);
}

TEST_F(CatalogReadTest, MissingFirstVolumeAbortedRaisesWrongMedium) {
  TKestrum k;
  k.BackupDestination = "T:\\set";
  k.ArchiveBaseName = "SPAN";
  k.SpanDisks = true;
  int asked = 0;
  // The handler must be asked once, for disk 1; answering AW_ABORT turns into EKS_WrongMedium.
  k.OnNextDisk = [&](int disk, TReaction& r) {
    ++asked;
    EXPECT_EQ(disk, 1);
    r = AW_ABORT;
  };
  EXPECT_THROW(k.ReadArchiveCatalog(), EKS_WrongMedium);
  EXPECT_EQ(asked, 1);
}

TEST_F(CatalogReadTest, SpannedSetIsReadAcrossVolumes) {
  SetBuilder b;
  for (int i = 0; i < 60; ++i) b.Add("C:\\dir\\file" + std::to_string(i) + ".txt", "x");
  std::string bytes = SetBuilder::Padded(b.Build());
  ASSERT_GT(bytes.size(), 8192u);
  // The first volume holds the first 4096 bytes plus a tail shorter than a block, which the reader
  // drops, and the second volume continues at offset 4096.
  WriteHost("set/SPAN.001", bytes.substr(0, 4096) + "partial");  // a short tail is dropped
  WriteHost("set/SPAN.002", bytes.substr(4096));
  TKestrum k;
  k.BackupDestination = "T:\\set";
  k.ArchiveBaseName = "SPAN";
  k.SpanDisks = true;
  ASSERT_EQ(k.ReadArchiveCatalog(), 0);
  ASSERT_EQ(k.Catalog.size(), 60u);
  EXPECT_EQ(k.Catalog[59]->FullName, "C:\\dir\\file59.txt");
}

// ---------------------------------------------------------------------------------------------
// ExtractFile on an open stream.

class ExtractTest : public ReadingTest {
 protected:
  // Opens the set and reads header and catalogue, so the stream stands at the first entry.
  bool Open(TKestrum& k, SetBuilder& b, std::string bytes = {}) {
    // An empty argument means the builder's own bytes; tests that damage a set pass the altered
    // bytes instead.
    if (bytes.empty()) bytes = b.Build();
    WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
    PointAtSet(k);
    k.EncryptKey = b.key;
    // The cipher is prepared with the builder's key before the stream is opened, so encrypted
    // blocks decipher as they are read.
    RunStateOf(k).PrepareCipher(k.EncryptKey);
    RunStateOf(k).Stream = OpenArchiveStream(k, "T:\\set\\SET.BAK", false);
    TArchiveHeader h;
    h = ReadArchiveHeader(*RunStateOf(k).Stream);
    // The header's flag is what the tests pass on to ExtractFile as its encrypted argument.
    encrypted = h.Encrypted != 0;
    ReadCatalogEntries(*RunStateOf(k).Stream, k.Catalog);
    return true;
  }
  bool encrypted = false;
};

struct CodingCase {
  int level;
  const char* key;
};

void PrintTo(const CodingCase& c, std::ostream* os) {
  *os << "level " << c.level << (*c.key ? ", encrypted" : "");
}

class ExtractCodingTest : public ExtractTest, public ::testing::WithParamInterface<CodingCase> {};

TEST_P(ExtractCodingTest, WritesEveryFileBackExactly) {
  SetBuilder b;
  b.level = GetParam().level;
  b.key = GetParam().key;
  // The contents are chosen to cover the block edges: empty, short, exactly 4096, just over,
  // several blocks, and one byte short of 4096.
  std::vector<std::string> contents = {"", "abc", Pattern(4096, 2), Pattern(5000, 3),
                                       std::string(20000, 'z'), Pattern(4095, 4)};
  for (size_t i = 0; i < contents.size(); ++i) b.Add("C:\\f" + std::to_string(i), contents[i]);
  TKestrum k;
  Open(k, b);
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string target = "T:\\out\\f" + std::to_string(i);
    k.ExtractFile(*k.Catalog[i], *RunStateOf(k).Stream, target, encrypted);
    EXPECT_EQ(ReadHost("out/f" + std::to_string(i)), contents[i]) << i;
  }
  // Nothing but the targets was left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host("out")), {}),
            static_cast<long>(contents.size()));
}

INSTANTIATE_TEST_SUITE_P(Codings, ExtractCodingTest,
                         ::testing::Values(CodingCase{0, ""}, CodingCase{1, ""}, CodingCase{9, ""},
                                           CodingCase{0, "password1"}, CodingCase{9, "a key of 20 chars!!"}));

TEST_F(ExtractTest, EncryptedBlockOf13StoredBytesTakes16) {
  SetBuilder b;
  b.key = "12345678";
  b.Add("C:\\a", Pattern(13, 5));
  b.Add("C:\\b", "second");
  std::string bytes = b.Build();
  // The data after a 13-byte block's header is 16 bytes long; the next header follows it.
  ASSERT_EQ(bytes.size(), b.firstBlockAt[1] + 10 + 8 + 10);
  // The first entry takes a 10-byte header, its 13 bytes rounded up to 16, and then its closing
  // header.
  ASSERT_EQ(b.firstBlockAt[1] - b.firstBlockAt[0], 10u + 16u + 10u);
  TKestrum k;
  Open(k, b, bytes);
  // Passing over still reads the entry's padded block, so the second entry starts at its own
  // header.
  k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "", encrypted);  // pass over
  k.ExtractFile(*k.Catalog[1], *RunStateOf(k).Stream, "T:\\b", encrypted);
  EXPECT_EQ(ReadHost("b"), "second");
}

struct HeaderCase {
  int32_t original, stored;
  bool damaged;
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << "original " << c.original << ", stored " << c.stored << (c.damaged ? ", damaged" : "");
}

class BlockHeaderRangeTest : public ExtractTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(BlockHeaderRangeTest, OutOfRangeLengthsAreDamage) {
  SetBuilder b;
  b.Add("C:\\a", "");
  b.Add("C:\\b", "next");
  std::string bytes = b.Build();
  // Replace the closing header of the first (empty) file.
  std::string h;
  // The third argument is the compressed flag, so the replacement header describes a stored block.
  SetBuilder::AppendHeader(h, GetParam().original, GetParam().stored, 0);
  // The empty file's only block is its 10-byte closing header at firstBlockAt[0].
  bytes.replace(b.firstBlockAt[0], 10, h);
  TKestrum k;
  Open(k, b, bytes);
  if (GetParam().damaged) {
    try {
      k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\a", false);
      FAIL() << "no exception";
    } catch (const EKS_BackupReadError& e) {
      EXPECT_EQ(e.Message, "Blockheader damaged");
    }
    // A damaged header leaves no target behind.
    EXPECT_FALSE(HostExists("a"));
  } else {
    k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\a", false);
    EXPECT_EQ(ReadHost("a"), "");
    k.ExtractFile(*k.Catalog[1], *RunStateOf(k).Stream, "T:\\b", false);
    EXPECT_EQ(ReadHost("b"), "next");
  }
}

// These cases accept an original length from 0 to 4096 with nothing stored, and reject one above
// 4096, a negative one, a stored length of 9000 and a negative stored length.
INSTANTIATE_TEST_SUITE_P(Headers, BlockHeaderRangeTest,
                         ::testing::Values(HeaderCase{5000, 0, true}, HeaderCase{7, 0, false},
                                           HeaderCase{4096, 0, false}, HeaderCase{4097, 0, true},
                                           HeaderCase{-1, 0, true}, HeaderCase{0, 9000, true},
                                           HeaderCase{0, -5, true}));

TEST_F(ExtractTest, ReadOnlyTargetIsReplacedAndEndsReadOnly) {
  SetBuilder b;
  b.Add("C:\\r.txt", "new content", 45000.5, 0x21);
  WriteHost("r.txt", "old");
  // The old target is read-only, so the extraction has to replace it anyway.
  ASSERT_TRUE(SetFileAttributes("T:\\r.txt", FILE_ATTRIBUTE_READONLY));
  TKestrum k;
  k.RestoreAttributes = true;
  Open(k, b);
  k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\r.txt", false);
  EXPECT_EQ(ReadHost("r.txt"), "new content");
  // With RestoreAttributes set, the recorded attribute makes the new file read-only again.
  EXPECT_TRUE(GetFileAttributes("T:\\r.txt") & FILE_ATTRIBUTE_READONLY);
}

TEST_F(ExtractTest, MissingFolderLevelsAreCreated) {
  SetBuilder b;
  b.Add("C:\\x", "deep");
  TKestrum k;
  Open(k, b);
  k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\New\\Sub\\a.txt", false);
  EXPECT_EQ(ReadHost("New/Sub/a.txt"), "deep");
}

TEST_F(ExtractTest, UncreatableTargetPassesOverAndNextEntryReadsItsOwnBlocks) {
  SetBuilder b;
  b.Add("C:\\a", Pattern(9000, 6));
  b.Add("C:\\b", "bee");
  // A file stands where the target path needs a folder, so the temporary file cannot be created.
  WriteHost("blocker", "a file where a folder should be");
  TKestrum k;
  Open(k, b);
  try {
    k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\blocker\\a.txt", false);
    FAIL() << "no exception";
  } catch (const EKS_FileWriteError& e) {
    // Only the fixed parts of the message are checked, because the error number between them
    // varies.
    EXPECT_EQ(e.Message.rfind("File I/O error (#", 0), 0u) << e.Message;
    EXPECT_NE(e.Message.find(") during creation of temporary file"), std::string::npos) << e.Message;
  }
  // Despite the failure, the stream has passed over the first entry's 9000 bytes of blocks and
  // stands at the second entry.
  k.ExtractFile(*k.Catalog[1], *RunStateOf(k).Stream, "T:\\b", false);
  EXPECT_EQ(ReadHost("b"), "bee");
}

// A compressed block must inflate to exactly its recorded length: shorter is as damaged as
// longer.
class InflatedLengthTest : public ExtractTest, public ::testing::WithParamInterface<int> {};

TEST_P(InflatedLengthTest, OtherThanRecordedIsAZipError) {
  SetBuilder b;
  b.level = 9;
  b.Add("C:\\a", std::string(4000, 'a'));
  std::string bytes = b.Build();
  // The recorded length is off by -1, +1 or +96 bytes from what the block inflates to.
  const int32_t recorded = 4000 + GetParam();
  // The first four bytes of the first block header are overwritten.
  std::memcpy(bytes.data() + b.firstBlockAt[0], &recorded, 4);  // OriginalLength, little-endian
  TKestrum k;
  Open(k, b, bytes);
  try {
    k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\a", false);
    ADD_FAILURE() << "no error for a block recorded as " << recorded << " bytes";
  } catch (const EKS_ZipError& e) {
    EXPECT_EQ(e.Message, "Decompressed block has not the right length");
  }
  EXPECT_FALSE(HostExists("a"));
}

INSTANTIATE_TEST_SUITE_P(Recorded, InflatedLengthTest, ::testing::Values(-1, 1, 96),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // A negative delta means the block inflates to one byte more than
                           // recorded.
                           return info.param < 0 ? std::string("InflatesOneMore")
                                                 : "Inflates" + std::to_string(info.param) + "Short";
                         });

TEST_F(ExtractTest, WrongKeyOnCompressedSetFailsAndKeepsThePreviousTarget) {
  SetBuilder b;
  b.level = 9;
  b.key = "the right key";
  b.Add("C:\\a", std::string(3000, 'q') + Pattern(1000, 7));
  std::string bytes = b.Build();
  WriteHost("keep.txt", "previous");
  TKestrum k;
  Open(k, b, bytes);
  // The wrong key is prepared after Open, so the stored bytes decipher into garbage that zlib or
  // the length check must reject.
  k.EncryptKey = "the wrong key";
  RunStateOf(k).PrepareCipher(k.EncryptKey);
  bool failed = false;
  try {
    k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\keep.txt", true);
  } catch (const EZlibError&) {
    failed = true;
  } catch (const EKS_ZipError& e) {
    failed = true;
    // Garbage can inflate cleanly to the wrong length, so either exception counts as failure.
    EXPECT_EQ(e.Message, "Decompressed block has not the right length");
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(ReadHost("keep.txt"), "previous");
  // Only the set folder, the temporary folder and the untouched target remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), 3)  // set, tmp, keep.txt
      << "no partial file stays behind";
}

TEST_F(ExtractTest, FailedWriteKeepsPreviousTargetAndStreamReachesNextEntry) {
  SetBuilder b;
  b.Add("C:\\a", Pattern(12000, 8));
  b.Add("C:\\b", "after");
  WriteHost("a", "old a");
  TKestrum k;
  Open(k, b);
  int writes = 0;
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    // Only writes to paths containing "\.~" fail, which are the temporary files the extraction
    // writes before replacing the target.
    if (op == FileOp::Write && path.find("\\.~") != std::string::npos) {
      ++writes;
      return ERROR_DISK_FULL;
    }
    return 0;
  });
  try {
    k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\a", false);
    ADD_FAILURE() << "no exception";
  } catch (const EKS_FileWriteError& e) {
    // The expected text must stay exactly as the engine raises it.
    EXPECT_EQ(e.Message, "Error writing data file couldn\xB4\xB4t write all bytes");
  }
  SetFileFaultHook(nullptr);
  EXPECT_GT(writes, 0);
  // The failed temporary file never replaced the old target.
  EXPECT_EQ(ReadHost("a"), "old a");
  k.ExtractFile(*k.Catalog[1], *RunStateOf(k).Stream, "T:\\b", false);
  EXPECT_EQ(ReadHost("b"), "after");
}

TEST_F(ExtractTest, TargetThatIsASymlinkIsReplacedNotFollowed) {
  SetBuilder b;
  b.Add("C:\\a", "payload");
  WriteHost("victim", "untouched");
  // The link points at another file that must stay unchanged.
  ASSERT_EQ(symlink(Host("victim").c_str(), Host("link").c_str()), 0);
  TKestrum k;
  Open(k, b);
  k.ExtractFile(*k.Catalog[0], *RunStateOf(k).Stream, "T:\\link", false);
  EXPECT_EQ(ReadHost("victim"), "untouched");
  // The target is replaced by a regular file rather than written through the link.
  EXPECT_FALSE(std::filesystem::is_symlink(Host("link")));
  EXPECT_EQ(ReadHost("link"), "payload");
}

}  // namespace
