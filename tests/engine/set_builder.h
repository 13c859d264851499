// Builds backup sets byte by byte for the reading side's tests, independently of the engine's
// own writers, so a test can also damage any field it likes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cipher/Blowunit.h"

struct SetFile {
  std::string name;
  std::string data;
  double date = 45000.5;  // a local date-time at two-second resolution
  int32_t attr = 0x20;
  bool crcGiven = false;
  uint32_t crc = 0;
  int32_t sizeGiven = -1;  // catalogue size; -1: the data's length
};

// A block's stored bytes as an encrypted set holds them: rounded up to 8 with zeros, then
// Blowfish ECB with the key.
inline std::string EncipherStored(const std::string& stored, const std::string& key) {
  size_t rounded = (stored.size() + 7) & ~size_t{7};
  std::string plain = stored;
  plain.resize(rounded, '\0');
  std::string cipher(rounded, '\0');
  TBlowFish bf;
  bf.Key = key;
  bf.InputType = SourceByteArray;
  bf.CipherMode = ECBMode;
  bf.InputBuffer = plain.data();
  bf.OutputBuffer = cipher.data();
  bf.InputLength = static_cast<uint16_t>(rounded);
  bf.Encrypt(0);
  return cipher;
}

// The CRC-32 register without the final inversion, as catalogues store it.
inline uint32_t StoredCRC(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                     static_cast<uInt>(data.size()))) ^
         0xFFFFFFFFu;
}

class SetBuilder {
 public:
  int level = 0;        // zlib level, 0: blocks stored as read
  std::string key;      // non-empty: blocks enciphered with this Blowfish key
  std::vector<SetFile> files;
  uint32_t magic = 0x7ABBCCDDu;

  // Filled by Build: where each file's first block header starts in the sequence.
  std::vector<size_t> firstBlockAt;

  SetFile& Add(const std::string& name, const std::string& data, double date = 45000.5,
               int32_t attr = 0x20) {
    SetFile f;
    f.name = name;
    f.data = data;
    f.date = date;
    f.attr = attr;
    files.push_back(f);
    return files.back();
  }

  // The logical byte sequence of the set.
  std::string Build() {
    std::string out;
    firstBlockAt.clear();
    Put32(out, magic);
    out.push_back(level ? 1 : 0);
    out.push_back(key.empty() ? 0 : 1);
    out.push_back(0);
    out.push_back(0);
    out.append(255, '\0');
    Put32(out, static_cast<uint32_t>(files.size()));
    for (const SetFile& f : files) {
      std::string name = f.name.substr(0, 128);
      out.push_back(static_cast<char>(name.size()));
      out += name;
      out.append(128 - name.size(), '\0');
      Put32(out, static_cast<uint32_t>(f.sizeGiven >= 0 ? f.sizeGiven : f.data.size()));
      Put32(out, f.crcGiven ? f.crc : StoredCRC(f.data));
      Put32(out, static_cast<uint32_t>(f.attr));
      char date[8];
      std::memcpy(date, &f.date, 8);
      out.append(date, 8);
      out.push_back(0);
    }
    for (const SetFile& f : files) {
      firstBlockAt.push_back(out.size());
      for (size_t pos = 0; pos < f.data.size(); pos += 4096) AppendBlock(out, f.data.substr(pos, 4096));
      AppendHeader(out, 0, 0, 0);
    }
    return out;
  }

  static void AppendHeader(std::string& out, int32_t original, int32_t stored, uint8_t compressed) {
    Put32(out, static_cast<uint32_t>(original));
    Put32(out, static_cast<uint32_t>(stored));
    out.push_back(static_cast<char>(compressed));
    out.push_back(0);
  }

  // Pads the sequence to whole 4096-byte blocks.
  static std::string Padded(std::string bytes) {
    bytes.append((4096 - bytes.size() % 4096) % 4096, '\x55');
    return bytes;
  }

  // The set as the virtual tape drive's image holds it: header, catalogue and the first
  // file's blocks, then each further file's blocks, each padded to whole 4096-byte tape blocks
  // and followed by a filemark. Call after Build with its bytes.
  std::string TapeImage(const std::string& bytes) const {
    std::string image = std::string("VINTRELTAPE") + '\0';
    Put32(image, 1);
    std::vector<size_t> cuts(firstBlockAt.begin(), firstBlockAt.end());
    if (!cuts.empty()) cuts.erase(cuts.begin());
    cuts.push_back(bytes.size());
    size_t from = 0;
    for (size_t cut : cuts) {
      std::string file = bytes.substr(from, cut - from);
      file.append((4096 - file.size() % 4096) % 4096, '\xFF');
      for (size_t pos = 0; pos < file.size(); pos += 4096) {
        Put32(image, 4096);
        image += file.substr(pos, 4096);
      }
      Put32(image, 0xFFFFFFFFu);
      from = cut;
    }
    return image;
  }

  static void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }

 private:
  void AppendBlock(std::string& out, const std::string& block) {
    std::string stored = block;
    uint8_t compressed = 0;
    if (level) {
      uLongf len = compressBound(block.size());
      std::string z(len, '\0');
      compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(block.data()),
                block.size(), level);
      if (len < block.size()) {
        stored = z.substr(0, len);
        compressed = 1;
      }
    }
    AppendHeader(out, static_cast<int32_t>(block.size()), static_cast<int32_t>(stored.size()), compressed);
    if (key.empty()) {
      out += stored;
      return;
    }
    out += EncipherStored(stored, key);
  }
};
