// Helpers for the cipher tests: hexadecimal text, and one-call wrappers around TBlowFish.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/Blowunit.h"
#include "platform/sysutils.h"

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs one byte-array call; the output buffer has room for the padded length plus a guard
// pattern, which the result must leave alone beyond InputLength.
inline Bytes Crypt(TBlowFish& bf, bool encrypt, const Bytes& input, uint8_t skip = 0) {
  Bytes out(input.size() + 64, 0xA5);
  bf.InputType = SourceByteArray;
  bf.InputBuffer = input.data();
  bf.OutputBuffer = out.data();
  bf.InputLength = static_cast<uint16_t>(input.size());
  if (encrypt)
    bf.Encrypt(skip);
  else
    bf.Decrypt(skip);
  for (size_t i = bf.InputLength; i < out.size(); ++i) {
    EXPECT_EQ(out[i], 0xA5) << "written past the output length at " << i;
    if (out[i] != 0xA5) break;
  }
  out.resize(bf.InputLength);
  return out;
}

inline Bytes Encrypt(const std::string& key, TCipherMode mode, const Bytes& input,
                     const std::string& iv = "") {
  TBlowFish bf;
  bf.Key = key;
  bf.CipherMode = mode;
  bf.IVector = iv;
  return Crypt(bf, true, input);
}

inline Bytes Decrypt(const std::string& key, TCipherMode mode, const Bytes& input,
                     const std::string& iv = "") {
  TBlowFish bf;
  bf.Key = key;
  bf.CipherMode = mode;
  bf.IVector = iv;
  return Crypt(bf, false, input);
}
