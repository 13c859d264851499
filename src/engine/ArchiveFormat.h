// The bytes of a backup set. All integers are little-endian; nothing is aligned.
//
//   header (263) | entry count (int32) | n entries (150 each) |
//   per entry: { block header (10) + data }* closing block header (StoredLength 0)
//
// Block data: StoredLength bytes, or, in an encrypted set, StoredLength rounded up to a
// multiple of 8 (the extension bytes mean nothing; a reader drops them). Compressed blocks are
// one complete zlib stream each, kept only when strictly shorter than the block.
#pragma once

#include <cstdint>
#include <string>

#include "engine/KestrumTypes.h"

class TArchiveStream;

constexpr int ArchiveBlockSize = 4096;  // file bytes per block; also the medium's block length
constexpr uint32_t ArchiveMagic = 0x7ABBCCDDu;

// ---- Header, 263 bytes
constexpr int HeaderSize = 263;
constexpr int HeaderMagicOffset = 0;          // 4: ArchiveMagic
constexpr int HeaderCompressedOffset = 4;     // 1: CompressData was not CDM_NoCompression
constexpr int HeaderEncryptedOffset = 5;      // 1: EncryptData
constexpr int HeaderSpannedOffset = 6;        // 1: SpanDisks
constexpr int HeaderCommentLenOffset = 7;     // 1: 0..255
constexpr int HeaderCommentOffset = 8;        // 255: comment, zero-filled
constexpr int HeaderCommentMax = 255;

// ---- Entry count
constexpr int EntryCountSize = 4;

// ---- Catalogue entry, 150 bytes
constexpr int EntrySize = 150;
constexpr int EntryNameLenOffset = 0;   // 1: 0..128
constexpr int EntryNameOffset = 1;      // 128: FullName, zero-filled
constexpr int EntryNameMax = 128;
constexpr int EntrySizeOffset = 129;    // 4: Size
constexpr int EntryCRCOffset = 133;     // 4: CRC
constexpr int EntryAttrOffset = 137;    // 4: Attr
constexpr int EntryDateOffset = 141;    // 8: Date, IEEE 754 double
constexpr int EntrySkipOffset = 149;    // 1: Skip, 0 in every set

// ---- Block header, 10 bytes
constexpr int BlockHeaderSize = 10;
constexpr int BlockOriginalOffset = 0;    // 4: file bytes in the block, 0..4096
constexpr int BlockStoredOffset = 4;      // 4: stored bytes, 0..4096; 0 closes the sequence
constexpr int BlockCompressedOffset = 8;  // 1: the stored bytes are a zlib stream
constexpr int BlockReservedOffset = 9;    // 1: written 0, never read

struct TArchiveHeader {
  uint32_t Magic = ArchiveMagic;
  uint8_t Compressed = 0;
  uint8_t Encrypted = 0;
  uint8_t Spanned = 0;
  std::string Comment;  // at most 255 characters are stored
};

struct TBlockHeader {
  int32_t OriginalLength = 0;
  int32_t StoredLength = 0;
  uint8_t Compressed = 0;
  uint8_t Reserved = 0;
};

void EncodeArchiveHeader(const TArchiveHeader& header, uint8_t out[HeaderSize]);
TArchiveHeader DecodeArchiveHeader(const uint8_t in[HeaderSize]);

// FullName is cut to its first 128 characters.
void EncodeCatalogEntry(const TCatalogEntry& entry, uint8_t out[EntrySize]);
// A stored length byte above 128 is taken as 128.
void DecodeCatalogEntry(const uint8_t in[EntrySize], TCatalogEntry& entry);

void EncodeBlockHeader(const TBlockHeader& header, uint8_t out[BlockHeaderSize]);
TBlockHeader DecodeBlockHeader(const uint8_t in[BlockHeaderSize]);

// Both lengths lie in 0..4096.
inline bool BlockHeaderInRange(const TBlockHeader& h) {
  return h.OriginalLength >= 0 && h.OriginalLength <= ArchiveBlockSize && h.StoredLength >= 0 &&
         h.StoredLength <= ArchiveBlockSize;
}

// Bytes that follow a block header in the set: StoredLength, rounded up to 8 when encrypted.
inline int32_t StoredDataLength(int32_t storedLength, bool encrypted) {
  return encrypted ? ((storedLength + 7) & ~7) : storedLength;
}

// A catalogue that a set's data does not match: a negative entry count, or data behind the
// last entry's blocks (entries lost from the count).
inline constexpr const char* CatalogDamagedText = "Catalog damaged: the set holds more than its catalog lists";

// Reads one block header from the stream; raises EKS_BackupReadError "Blockheader damaged"
// when a length lies outside 0..4096 (the closing header is checked too).
TBlockHeader ReadBlockHeader(TArchiveStream& stream);

// The 263-byte header; reading raises EKS_NoProperBackup "Magic number not found" when the
// magic number is wrong.
void WriteArchiveHeader(TArchiveStream& stream, const TArchiveHeader& header);
TArchiveHeader ReadArchiveHeader(TArchiveStream& stream);
// The entry count and the entries. Reading empties the list first and returns the stored count.
void WriteCatalog(TArchiveStream& stream, const TCatalogList& catalog);
int ReadCatalogEntries(TArchiveStream& stream, TCatalogList& catalog);
