// The set's bytes: header, catalogue entries, block sequences, compression and encryption.
#include "backup_support.h"
#include "cipher/Blowunit.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/KestrumRun.h"
#include "engine/BlockCoder.h"
#include "engine/FileUtils.h"

using namespace backup_test;

namespace {

// Fixture for tests that run one backup through the shared engine and then inspect the bytes of
// the set it wrote.
class ArchiveFormatTest : public BackupFixture {
 protected:
  // Replaces the include list with one pattern and runs the backup, returning the engine's result
  // code, which every caller expects to be 0. The default pattern takes every file at the root of
  // D:.
  int Backup(const std::string& include = "D:\\*.*") {
    engine_->IncludeNames.Clear();
    engine_->IncludeNames.Add(include);
    return engine_->ExecuteBackup();
  }
};

// With spanning on, the set gets a volume number, so it is read back as SET.001.
TEST_F(ArchiveFormatTest, SpannedHeaderWithoutOptionsIsMagicFlagsAndZeros) {
  Put("e.txt", "");
  engine_->SpanDisks = true;
  ASSERT_EQ(Backup(), 0);
  std::string set = Set("SET.001");
  // Bytes 0 to 3 are the magic, byte 4 the compression flag, byte 5 the encryption flag and byte 6
  // the spanning flag. Byte 7 is the comment length, which is zero here.
  const std::string expected("\xDD\xCC\xBB\x7A\x00\x00\x01\x00", 8);
  EXPECT_EQ(set.substr(0, 8), expected);
  // The comment field is 255 bytes wide however short the comment is, so the entry count always
  // sits at 8 + 255 = 263.
  EXPECT_EQ(set.substr(8, 255), std::string(255, '\0'));
  EXPECT_EQ(Le32(set, 263), 1);  // the entry count follows at once
}

TEST_F(ArchiveFormatTest, OneEmptyFileIs427BytesInOneBlock) {
  Put("e.txt", "");
  ASSERT_EQ(Backup(), 0);
  std::string set = Set();
  // The stream writes whole 4096-byte blocks only, so a 427-byte set still fills one block.
  ASSERT_EQ(set.size(), 4096u);
  ParsedSet parsed = ParseSet(set, false);
  // 263 header + 4 count + 150 for the one entry = 417, plus the 10-byte closing block header =
  // 427.
  EXPECT_EQ(parsed.logicalLength, 427u);
  EXPECT_EQ(set.substr(417, 10), std::string(10, '\0'));  // the closing header 0, 0, 0, 0
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_TRUE(parsed.entries[0].blocks.empty());
  // BytesWritten counts the padding of the block (4096), not the 427 logical bytes.
  EXPECT_EQ(engine_->Statistic.BytesWritten, 4096);
  EXPECT_EQ(set[4], 0);  // not compressed
  EXPECT_EQ(set[6], 0);  // not spanned
}

TEST_F(ArchiveFormatTest, CommentIsCutTo255AndEntryFieldsLieAtTheirOffsets) {
  Put("f.txt", "abc");
  // A fixed date and time, so the entry's stored date can be compared exactly below.
  FileSetDate("D:\\f.txt", DateTimeToFileDate(EncodeDate(2020, 2, 29) + EncodeTime(13, 14, 16, 0)));
  ASSERT_EQ(FileSetAttr("D:\\f.txt", faReadOnly | faArchive), 0);
  engine_->Comment = std::string(300, 'c');
  engine_->CompressData = CDM_QuickCompression;
  engine_->BackupOpenFiles = true;  // a read-only file fails the read-write probe
  ASSERT_EQ(Backup(), 0);
  std::string set = Set();
  // The length byte is capped at 255 even though the comment has 300 characters.
  EXPECT_EQ(static_cast<uint8_t>(set[7]), 255);
  EXPECT_EQ(set.substr(8, 255), std::string(255, 'c'));
  // The flag follows the option that was asked for, even though no block below ends up compressed.
  EXPECT_EQ(set[4], 1);
  ParsedSet parsed = ParseSet(set, false);
  ASSERT_EQ(parsed.entries.size(), 1u);
  const ParsedEntry& e = parsed.entries[0];
  EXPECT_EQ(e.name, "D:\\f.txt");
  // The name is a length byte followed by a 128-byte field whose unused tail is zero. For the
  // 8-character name, 120 zero bytes start at 263 + 4 + 1 + 8 = 276.
  EXPECT_EQ(set.substr(263 + 4 + 1 + e.name.size(), 128 - e.name.size()), std::string(128 - e.name.size(), '\0'));
  EXPECT_EQ(e.size, 3);
  EXPECT_EQ(e.crc, 0xCADBBE3Du);
  EXPECT_EQ(e.attr, faReadOnly | faArchive);
  EXPECT_DOUBLE_EQ(e.date, EncodeDate(2020, 2, 29) + EncodeTime(13, 14, 16, 0));
  EXPECT_EQ(e.skip, 0);
  // Three bytes never shrink: stored as read.
  ASSERT_EQ(e.blocks.size(), 1u);
  // When compression does not make a block shorter, it is stored raw with the flag 0 and stored
  // length equal to the original.
  EXPECT_EQ(e.blocks[0].compressed, 0);
  EXPECT_EQ(e.blocks[0].stored, 3);
  EXPECT_EQ(e.blocks[0].data, "abc");
}

TEST_F(ArchiveFormatTest, BlocksFollowTheFileAndCompressOnlyWhenShorter) {
  // The third argument of Bytes picks compressible content (true) or noise (false), as the
  // assertions on compression show.
  const std::string text = Bytes(5000, 1, true);
  const std::string noise = Bytes(4096, 2, false);
  Put("1text.txt", text);
  Put("2noise.bin", noise);
  // Exactly one block's worth of data, to show that a file of 4096 bytes gets no trailing empty
  // block.
  Put("3exact.txt", Bytes(4096, 3, true));
  engine_->CompressData = CDM_MaxCompression;
  ASSERT_EQ(Backup(), 0);
  ParsedSet parsed = ParseSet(Set(), false);
  ASSERT_EQ(parsed.entries.size(), 3u);
  std::map<std::string, const ParsedEntry*> byName;
  for (const auto& e : parsed.entries) byName[e.name] = &e;
  const ParsedEntry& t = *byName["D:\\1text.txt"];
  // 5000 bytes split into a full 4096-byte block and a 904-byte remainder.
  ASSERT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(t.blocks[0].original, 4096);
  EXPECT_EQ(t.blocks[1].original, 904);
  for (const auto& b : t.blocks) {
    EXPECT_EQ(b.compressed, 1);
    // A block is marked compressed only when its stored form is strictly shorter than the
    // original.
    EXPECT_LT(b.stored, b.original);
  }
  EXPECT_EQ(Content(t), text);  // zlib's own inflater reads every block
  const ParsedEntry& n = *byName["D:\\2noise.bin"];
  ASSERT_EQ(n.blocks.size(), 1u);
  EXPECT_EQ(n.blocks[0].compressed, 0);
  // Noise does not shrink, so it is stored whole at 4096 bytes with the flag 0.
  EXPECT_EQ(n.blocks[0].stored, 4096);
  EXPECT_EQ(Content(n), noise);
  EXPECT_EQ(byName["D:\\3exact.txt"]->blocks.size(), 1u);
}

TEST_F(ArchiveFormatTest, EncryptedBlocksAreRoundedToEightAndDecipherWithTheKey) {
  Put("13.txt", "thirteen byte");
  const std::string big = Bytes(4095, 5, false);
  Put("4095.bin", big);
  engine_->EncryptData = true;
  engine_->EncryptKey = "secret-key";
  ASSERT_EQ(Backup(), 0);
  std::string set = Set();
  // Byte 5 of the header is the encryption flag.
  EXPECT_EQ(set[5], 1);
  // Parsed with encryption on, so each block's data is read at its length rounded up to a multiple
  // of eight, not at the stored length.
  ParsedSet parsed = ParseSet(set, true);
  ASSERT_EQ(parsed.entries.size(), 2u);
  for (const auto& e : parsed.entries) {
    ASSERT_EQ(e.blocks.size(), 1u);
    const ParsedBlock& b = e.blocks[0];
    // The stored length keeps the real size, while the data occupies the next multiple of 8: 13
    // becomes 16, and 4095 becomes 4096.
    EXPECT_EQ(b.data.size(), b.stored == 13 ? 16u : 4096u);
    TBlowFish fish;
    fish.Key = "secret-key";
    fish.InputType = SourceByteArray;
    fish.CipherMode = ECBMode;
    std::string plain(b.data.size(), '\0');
    // The block is decrypted with the same key in ECB mode, as the engine enciphers each block on
    // its own.
    fish.InputBuffer = const_cast<char*>(b.data.data());
    fish.OutputBuffer = plain.data();
    // InputLength is 16 bits wide; the largest block, 4096 bytes, fits.
    fish.InputLength = static_cast<uint16_t>(b.data.size());
    fish.Decrypt(0);
    // Only the first stored bytes are compared; the padding after them is not checked.
    EXPECT_EQ(plain.substr(0, b.stored), b.stored == 13 ? std::string("thirteen byte") : big);
  }
}

TEST_F(ArchiveFormatTest, PathOf140CharactersIsStoredAsItsFirst128) {
  TCatalogEntry entry;
  entry.FullName = std::string(140, 'p');
  // A negative size is encoded as it stands, with no range check in the encoder.
  entry.Size = -5;
  uint8_t raw[EntrySize];
  EncodeCatalogEntry(entry, raw);
  // The length byte is capped at 128, and only the first 128 characters of the 140-character name
  // are kept.
  EXPECT_EQ(raw[0], 128);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 1), 128), std::string(128, 'p'));
  // The size field follows the 1 + 128 bytes of the name, at offset 129, little-endian.
  EXPECT_EQ(Le32(std::string(reinterpret_cast<char*>(raw), EntrySize), 129), -5);
}

// The reader's side over hand-made sets.
class ArchiveReadTest : public BackupFixture {
 protected:
  // Pads the hand-made set to a multiple of 4096 with 0xEE filler, so the stream sees whole
  // blocks; for example, 267 bytes becomes 4096. It then opens the set for reading and installs
  // the stream in the run state that the read functions use.
  void OpenSet(const std::string& bytes) {
    std::string padded = bytes;
    padded.resize((bytes.size() + 4095) / 4096 * 4096, '\xEE');
    WriteHost(Dst("SET"), padded);
    RunStateOf(*engine_).Stream = OpenArchiveStream(*engine_, "A:\\SET", false);
  }
  // Builds a 263-byte header with the magic little-endian in bytes 0 to 3 and every other byte
  // zero: no flags and an empty comment.
  static std::string Header(uint32_t magic) {
    std::string h(263, '\0');
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(magic >> (8 * i));
    return h;
  }
  // Encodes a little-endian int32, as the count and the lengths are stored. Going through uint32
  // gives negative values their two's-complement bytes, so -3 becomes FD FF FF FF.
  static std::string Int(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return s;
  }
};

TEST_F(ArchiveReadTest, MagicDecidesWhateverTheFlagsSay) {
  std::string h = Header(ArchiveMagic);
  // The compression byte is set to 7, outside 0 and 1. The header is still accepted, because only
  // the magic decides whether the set is valid.
  h[4] = 7;
  h[5] = 1;
  OpenSet(h + Int(0));
  TArchiveHeader header;
  header = ReadArchiveHeader(*RunStateOf(*engine_).Stream);
  EXPECT_EQ(header.Encrypted, 1);
  // A count of 0 reads no entries and returns 0.
  EXPECT_EQ(ReadCatalogEntries(*RunStateOf(*engine_).Stream, engine_->Catalog), 0);

  // The same four bytes in the other order are not the magic and are rejected.
  OpenSet(Header(0xDDCCBB7Au));
  try {
    header = ReadArchiveHeader(*RunStateOf(*engine_).Stream);
    FAIL();
  } catch (const EKS_NoProperBackup& e) {
    EXPECT_STREQ(e.what(), "Magic number not found");
  }
}

TEST_F(ArchiveReadTest, NegativeCountReadsNoEntriesAndAnEarlyEndKeepsWhatWasRead) {
  // A pre-filled entry shows that reading the catalogue first empties it.
  engine_->Catalog.push_back(std::make_unique<TCatalogEntry>());
  OpenSet(Header(ArchiveMagic) + Int(-3));
  TArchiveHeader header;
  header = ReadArchiveHeader(*RunStateOf(*engine_).Stream);
  // A negative count is returned as it stands, no entry is read, and the old catalogue is still
  // cleared.
  EXPECT_EQ(ReadCatalogEntries(*RunStateOf(*engine_).Stream, engine_->Catalog), -3);
  EXPECT_TRUE(engine_->Catalog.empty());

  // A count far beyond the set: the entries present are read, then the set ends.
  TCatalogEntry e;
  e.FullName = "C:\\x";
  uint8_t raw[EntrySize];
  EncodeCatalogEntry(e, raw);
  std::string one(reinterpret_cast<char*>(raw), EntrySize);
  // The count claims 2^30 entries, while only two real ones follow.
  std::string set = Header(ArchiveMagic) + Int(1 << 30) + one + one;
  // 8092 bytes: the first block is whole, and the second is 3996 bytes long, short of a block.
  // resize fills with zero bytes, so the zero-filled bytes after the two real entries read as
  // further entries.
  set.resize(4096 * 2 - 100);  // ends in the middle of the padding of a short last block
  WriteHost(Dst("SET"), set);
  RunStateOf(*engine_).Stream = OpenArchiveStream(*engine_, "A:\\SET", false);
  header = ReadArchiveHeader(*RunStateOf(*engine_).Stream);
  // The entry that crosses into the short block cannot be read, so an early end is raised.
  EXPECT_THROW(ReadCatalogEntries(*RunStateOf(*engine_).Stream, engine_->Catalog), EKS_BackupReadError);
  // (4096 − 267) / 150 = 25 with 79 left over, so 25 entries lie whole in block 0: two real ones
  // and 23 zero-filled ones.
  EXPECT_EQ(engine_->Catalog.size(), 25u);  // the entries that lie whole in the one whole block
}

// One row of the block-header table: the two lengths written, and whether the reader must reject
// them.
struct BlockHeaderCase {
  int32_t original, stored;
  bool damaged;
};

// Names each case in test output by its two lengths.
void PrintTo(const BlockHeaderCase& c, std::ostream* os) { *os << c.original << "/" << c.stored; }

class BlockHeaderTable : public ArchiveReadTest, public ::testing::WithParamInterface<BlockHeaderCase> {};

TEST_P(BlockHeaderTable, ChecksBothLengths) {
  const auto& c = GetParam();
  // A block header is two int32 lengths followed by two more bytes, which are zero here.
  OpenSet(Int(c.original) + Int(c.stored) + std::string(2, '\0'));
  if (c.damaged) {
    try {
      ReadBlockHeader(*RunStateOf(*engine_).Stream);
      FAIL();
    } catch (const EKS_BackupReadError& e) {
      EXPECT_STREQ(e.what(), "Blockheader damaged");
    }
  } else {
    TBlockHeader h = ReadBlockHeader(*RunStateOf(*engine_).Stream);
    EXPECT_EQ(h.OriginalLength, c.original);
    EXPECT_EQ(h.StoredLength, c.stored);
  }
}

// Each length must lie within 0..4096. For example, 4097 on either side fails, −1 on either side
// fails, 5000 with a stored length of 0 fails on the original alone, and 4096/4096 is accepted as
// the upper bound.
INSTANTIATE_TEST_SUITE_P(Ranges, BlockHeaderTable,
                         ::testing::Values(BlockHeaderCase{4097, 10, true}, BlockHeaderCase{10, 4097, true},
                                           BlockHeaderCase{-1, 0, true}, BlockHeaderCase{0, -1, true},
                                           BlockHeaderCase{7, 0, false}, BlockHeaderCase{4096, 4096, false},
                                           BlockHeaderCase{5000, 0, true}));

// The reused deflate stream gives the bytes a fresh initialisation per block gives.
TEST(BlockCompressorTest, SameBytesAsAFreshStreamPerBlock) {
  // One compressor is reused for 180 blocks and across level changes 1, 9, 1, so any state carried
  // over from an earlier block or level would change its output.
  TBlockCompressor compressor;
  int kept = 0, refused = 0;
  for (int level : {1, 9, 1}) {
    for (int i = 0; i < 60; ++i) {
      // Every third block is a full 4096 bytes. The others have lengths spread over 1..4096 by
      // (i·997) mod 4096 + 1; for example, i = 1 gives 998.
      size_t n = i % 3 == 0 ? 4096 : static_cast<size_t>(1 + (i * 997) % 4096);
      // Blocks where i % 4 == 1 are noise, and the others are compressible.
      std::string in = Bytes(n, i, i % 4 != 1);
      // Every fifth block has its first half replaced by noise, which mixes content inside one
      // block.
      if (i % 5 == 0) in.replace(0, n / 2, Bytes(n / 2, i + 99, false));  // half noise
      uint8_t* fresh = nullptr;
      int32_t freshLen = 0;
      // CompressBlock allocates its output with new[], and the caller frees it.
      CompressBlock(in.data(), static_cast<int32_t>(n), level, fresh, freshLen);
      std::string expected(reinterpret_cast<char*>(fresh), freshLen);
      delete[] fresh;
      int32_t got = compressor.Compress(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(n), level);
      // Compress returns 0 when the deflated form is not shorter than the input. Otherwise it
      // returns the length, and Output holds the same bytes as the one-shot result.
      if (freshLen < static_cast<int32_t>(n)) {
        ++kept;
        ASSERT_EQ(got, freshLen) << "level " << level << " block " << i;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(compressor.Output), got), expected);
      } else {
        ++refused;
        EXPECT_EQ(got, 0) << "a form not shorter than the block is never kept";
      }
    }
  }
  // Both branches must have run, so neither assertion path is left untested.
  EXPECT_GT(kept, 0);
  EXPECT_GT(refused, 0);
}

TEST(CompressBlockTest, GivesOneCompleteZlibStream) {
  std::string in = Bytes(4096, 7, true);
  uint8_t* out = nullptr;
  int32_t outLen = 0;
  // The output must be a complete zlib stream, so the library's one-call uncompress restores all
  // 4096 bytes.
  CompressBlock(in.data(), 4096, 9, out, outLen);
  std::string plain(4096, '\0');
  uLongf len = 4096;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &len, out, outLen), Z_OK);
  delete[] out;
  EXPECT_EQ(plain, in);
}

}  // namespace
