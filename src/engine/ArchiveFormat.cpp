// The set's header, catalogue and block headers: their byte forms, the engine's writers and
// readers of them.
#include "engine/ArchiveFormat.h"

#include <algorithm>
#include <cstring>

#include "engine/ArchiveStream.h"
#include "platform/sysutils.h"

namespace {

// Stores v least significant byte first, so 0x12345678 becomes 78 56 34 12 on any host, the set's
// little-endian order.
void PutInt32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Reassembles the four bytes in the order PutInt32 wrote them, so 78 56 34 12 reads back as
// 0x12345678.
uint32_t GetInt32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// memcpy moves the double's bit pattern into a 64-bit integer without breaking aliasing rules; its
// low word goes first, giving eight little-endian bytes.
void PutDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  PutInt32(p, static_cast<uint32_t>(bits));
  PutInt32(p + 4, static_cast<uint32_t>(bits >> 32));
}

double GetDouble(const uint8_t* p) {
  uint64_t bits = GetInt32(p) | static_cast<uint64_t>(GetInt32(p + 4)) << 32;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

}  // namespace

void EncodeArchiveHeader(const TArchiveHeader& header, uint8_t out[HeaderSize]) {
  // Zeroing first leaves every byte behind the comment at 0, so the same header always encodes to
  // the same 263 bytes.
  std::memset(out, 0, HeaderSize);
  PutInt32(out + HeaderMagicOffset, header.Magic);
  out[HeaderCompressedOffset] = header.Compressed;
  out[HeaderEncryptedOffset] = header.Encrypted;
  out[HeaderSpannedOffset] = header.Spanned;
  // A longer comment is cut, so a 300-character comment stores 255 characters with length byte
  // 255; the cap keeps the cast to one byte from wrapping.
  size_t len = std::min<size_t>(header.Comment.size(), HeaderCommentMax);
  out[HeaderCommentLenOffset] = static_cast<uint8_t>(len);
  std::memcpy(out + HeaderCommentOffset, header.Comment.data(), len);
}

TArchiveHeader DecodeArchiveHeader(const uint8_t in[HeaderSize]) {
  TArchiveHeader h;
  h.Magic = GetInt32(in + HeaderMagicOffset);
  h.Compressed = in[HeaderCompressedOffset];
  h.Encrypted = in[HeaderEncryptedOffset];
  h.Spanned = in[HeaderSpannedOffset];
  // A length byte can be at most 255, the comment field's width, so the copy stays inside the
  // header.
  h.Comment.assign(reinterpret_cast<const char*>(in + HeaderCommentOffset),
                   in[HeaderCommentLenOffset]);
  return h;
}

void EncodeCatalogEntry(const TCatalogEntry& entry, uint8_t out[EntrySize]) {
  std::memset(out, 0, EntrySize);
  // A 200-character name stores its first 128 characters and length byte 128.
  size_t len = std::min<size_t>(entry.FullName.size(), EntryNameMax);
  out[EntryNameLenOffset] = static_cast<uint8_t>(len);
  std::memcpy(out + EntryNameOffset, entry.FullName.data(), len);
  // The casts here and in the decoder keep the bit pattern, so an int32 value such as -1 is stored
  // as FF FF FF FF and reads back as -1.
  PutInt32(out + EntrySizeOffset, static_cast<uint32_t>(entry.Size));
  PutInt32(out + EntryCRCOffset, entry.CRC);
  PutInt32(out + EntryAttrOffset, static_cast<uint32_t>(entry.Attr));
  PutDouble(out + EntryDateOffset, entry.Date);
  out[EntrySkipOffset] = entry.Skip;
}

void DecodeCatalogEntry(const uint8_t in[EntrySize], TCatalogEntry& entry) {
  // A damaged length byte can reach 255; the clamp keeps the copy inside the 128-byte name field.
  size_t len = std::min<size_t>(in[EntryNameLenOffset], EntryNameMax);
  entry.FullName.assign(reinterpret_cast<const char*>(in + EntryNameOffset), len);
  entry.Size = static_cast<int32_t>(GetInt32(in + EntrySizeOffset));
  entry.CRC = GetInt32(in + EntryCRCOffset);
  entry.Attr = static_cast<int32_t>(GetInt32(in + EntryAttrOffset));
  entry.Date = GetDouble(in + EntryDateOffset);
  entry.Skip = in[EntrySkipOffset];
}

// All 10 bytes are written, so no zeroing is needed here.
void EncodeBlockHeader(const TBlockHeader& header, uint8_t out[BlockHeaderSize]) {
  PutInt32(out + BlockOriginalOffset, static_cast<uint32_t>(header.OriginalLength));
  PutInt32(out + BlockStoredOffset, static_cast<uint32_t>(header.StoredLength));
  out[BlockCompressedOffset] = header.Compressed;
  out[BlockReservedOffset] = header.Reserved;
}

// Decodes without any range check; ReadBlockHeader does the checking.
TBlockHeader DecodeBlockHeader(const uint8_t in[BlockHeaderSize]) {
  TBlockHeader h;
  h.OriginalLength = static_cast<int32_t>(GetInt32(in + BlockOriginalOffset));
  h.StoredLength = static_cast<int32_t>(GetInt32(in + BlockStoredOffset));
  h.Compressed = in[BlockCompressedOffset];
  h.Reserved = in[BlockReservedOffset];
  return h;
}

TBlockHeader ReadBlockHeader(TArchiveStream& stream) {
  uint8_t raw[BlockHeaderSize];
  stream.ReadData(raw, BlockHeaderSize);
  TBlockHeader h = DecodeBlockHeader(raw);
  // The check runs before either length sizes a read, so a damaged StoredLength of 5000 or -1
  // raises here.
  if (!BlockHeaderInRange(h)) throw EKS_BackupReadError("Blockheader damaged");
  return h;
}

// ---------------------------------------------------------------------------------------------
// Header and catalogue through a stream

void WriteArchiveHeader(TArchiveStream& stream, const TArchiveHeader& header) {
  uint8_t raw[HeaderSize];
  EncodeArchiveHeader(header, raw);
  stream.WriteData(raw, HeaderSize);
}

TArchiveHeader ReadArchiveHeader(TArchiveStream& stream) {
  uint8_t raw[HeaderSize];
  stream.ReadData(raw, HeaderSize);
  TArchiveHeader header = DecodeArchiveHeader(raw);
  // A file shorter than 263 bytes never gets here, since ReadData raises first.
  if (header.Magic != ArchiveMagic) throw EKS_NoProperBackup("Magic number not found");
  return header;
}

void WriteCatalog(TArchiveStream& stream, const TCatalogList& catalog) {
  uint8_t raw[EntryCountSize];
  // The count goes straight before the entries, each written as 150 bytes through the stream's
  // buffer.
  PutInt32(raw, static_cast<uint32_t>(catalog.size()));
  stream.WriteData(raw, EntryCountSize);
  for (const auto& entry : catalog) stream.WriteEntry(*entry);
}

int ReadCatalogEntries(TArchiveStream& stream, TCatalogList& catalog) {
  uint8_t raw[EntryCountSize];
  stream.ReadData(raw, EntryCountSize);
  // A stored count of 0x80000000 or more turns negative; the loop then runs zero times and the
  // value is returned as it is.
  int32_t count = static_cast<int32_t>(GetInt32(raw));
  // Emptied first, so a raise partway through leaves only the entries of this read in the list.
  catalog.clear();
  // Records are made only as their bytes arrive, so a damaged count costs no more memory than
  // the medium holds: the stream raises when the set runs out.
  for (int32_t i = 0; i < count; ++i) {
    auto entry = std::make_unique<TCatalogEntry>();
    stream.ReadEntry(*entry);
    catalog.push_back(std::move(entry));
  }
  // For a count of 0 or more this equals catalog.size().
  return count;
}

// Entries pass through the stream's block buffer, so one entry may straddle two blocks or volumes.
void TArchiveStream::WriteEntry(const TCatalogEntry& Entry) {
  uint8_t raw[EntrySize];
  EncodeCatalogEntry(Entry, raw);
  WriteData(raw, EntrySize);
}

void TArchiveStream::ReadEntry(TCatalogEntry& Entry) {
  uint8_t raw[EntrySize];
  ReadData(raw, EntrySize);
  DecodeCatalogEntry(raw, Entry);
}
