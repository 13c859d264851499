#include "cipher/Blowunit.h"

#include <string.h>  // explicit_bzero

#include <cstring>

#include "cipher/Blowtable.h"

namespace {

constexpr size_t kWords = 18 + 4 * 256;

inline uint32_t LoadBig(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBig(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// F(x) = ((S0[a] + S1[b]) ^ S2[c]) + S3[d], a the most significant byte of x.
inline uint32_t F(const uint32_t* s, uint32_t x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) + s[768 + (x & 0xFF)];
}

// t (p, s) is P-array and S-boxes; the halves are exchanged at the end.
inline void EncryptCore(const uint32_t* t, uint32_t& left, uint32_t& right) {
  const uint32_t* s = t + 18;
  uint32_t l = left ^ t[0];
  uint32_t r = right;
  for (int k = 1; k <= 15; k += 2) {
    r ^= F(s, l) ^ t[k];
    l ^= F(s, r) ^ t[k + 1];
  }
  r ^= t[17];
  left = r;
  right = l;
}

inline void DecryptCore(const uint32_t* t, uint32_t& left, uint32_t& right) {
  const uint32_t* s = t + 18;
  uint32_t l = left ^ t[17];
  uint32_t r = right;
  for (int k = 16; k >= 2; k -= 2) {
    r ^= F(s, l) ^ t[k];
    l ^= F(s, r) ^ t[k - 1];
  }
  r ^= t[0];
  left = r;
  right = l;
}

}  // namespace

TBlowFish::TBlowFish() : TCrypto(8), tables_(new uint32_t[kWords]) {
  // Unkeyed Blowfish until the first set-up, so a call that skips the set-up is still defined.
  ResetBoxes();
}

TBlowFish::~TBlowFish() {
  // The tables and the remembered key both give the key away; they go with the object.
  explicit_bzero(tables_.get(), kWords * sizeof(uint32_t));
  if (!scheduledKey_.empty()) explicit_bzero(scheduledKey_.data(), scheduledKey_.size());
}

void TBlowFish::ResetBoxes() {
  std::memcpy(tables_.get(), BlowfishInitialWords, sizeof(BlowfishInitialWords));
}

void TBlowFish::SetupKey() {
  if (Key.size() < MinKeyLength || Key.size() > MaxKeyLength) {
    if (!Key.empty()) explicit_bzero(Key.data(), Key.size());  // no stray copy of a password
    Key.clear();
  }
  // The tables depend on the key alone, so an unchanged key keeps the tables it built.
  if (valid_ && scheduledKey_ == Key) return;
  valid_ = false;
  ResetBoxes();
  if (!Key.empty()) KeySchedule();
  if (!scheduledKey_.empty()) explicit_bzero(scheduledKey_.data(), scheduledKey_.size());
  scheduledKey_ = Key;
  valid_ = true;
}

void TBlowFish::KeySchedule() {
  ++schedulesRun_;
  uint32_t* t = tables_.get();
  const size_t n = Key.size();
  const auto* key = reinterpret_cast<const uint8_t*>(Key.data());
  size_t i = 0;
  for (int j = 0; j < 18; ++j) {
    uint32_t word = (uint32_t{key[i % n]} << 24) | (uint32_t{key[(i + 1) % n]} << 16) |
                    (uint32_t{key[(i + 2) % n]} << 8) | uint32_t{key[(i + 3) % n]};
    t[j] ^= word;
    i = (i + 4) % n;
  }
  uint32_t l = 0, r = 0;
  for (size_t w = 0; w < kWords; w += 2) {
    EncryptCore(t, l, r);
    t[w] = l;
    t[w + 1] = r;
  }
}

void TBlowFish::EncipherBlock() {
  uint32_t l = LoadBig(BlockBuffer), r = LoadBig(BlockBuffer + 4);
  EncryptCore(tables_.get(), l, r);
  StoreBig(BlockBuffer, l);
  StoreBig(BlockBuffer + 4, r);
}

void TBlowFish::DecipherBlock() {
  uint32_t l = LoadBig(BlockBuffer), r = LoadBig(BlockBuffer + 4);
  DecryptCore(tables_.get(), l, r);
  StoreBig(BlockBuffer, l);
  StoreBig(BlockBuffer + 4, r);
}

namespace {

// Two independent blocks at a time: one block's rounds form a single dependency chain, so
// interleaving a second keeps the processor busy while the first waits for its table loads.
template <bool Encrypt>
void CryptBlocks(const uint32_t* t, const uint8_t* in, uint8_t* out, size_t blocks) {
  const uint32_t* s = t + 18;
  size_t b = 0;
  for (; b + 2 <= blocks; b += 2, in += 16, out += 16) {
    uint32_t l0 = LoadBig(in), r0 = LoadBig(in + 4);
    uint32_t l1 = LoadBig(in + 8), r1 = LoadBig(in + 12);
    if constexpr (Encrypt) {
      l0 ^= t[0];
      l1 ^= t[0];
      for (int k = 1; k <= 15; k += 2) {
        r0 ^= F(s, l0) ^ t[k];
        r1 ^= F(s, l1) ^ t[k];
        l0 ^= F(s, r0) ^ t[k + 1];
        l1 ^= F(s, r1) ^ t[k + 1];
      }
      r0 ^= t[17];
      r1 ^= t[17];
    } else {
      l0 ^= t[17];
      l1 ^= t[17];
      for (int k = 16; k >= 2; k -= 2) {
        r0 ^= F(s, l0) ^ t[k];
        r1 ^= F(s, l1) ^ t[k];
        l0 ^= F(s, r0) ^ t[k - 1];
        l1 ^= F(s, r1) ^ t[k - 1];
      }
      r0 ^= t[0];
      r1 ^= t[0];
    }
    StoreBig(out, r0);
    StoreBig(out + 4, l0);
    StoreBig(out + 8, r1);
    StoreBig(out + 12, l1);
  }
  if (b < blocks) {
    uint32_t l = LoadBig(in), r = LoadBig(in + 4);
    if constexpr (Encrypt)
      EncryptCore(t, l, r);
    else
      DecryptCore(t, l, r);
    StoreBig(out, l);
    StoreBig(out + 4, r);
  }
}

}  // namespace

void TBlowFish::EncipherBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  CryptBlocks<true>(tables_.get(), in, out, blocks);
}

void TBlowFish::DecipherBlocks(const uint8_t* in, uint8_t* out, size_t blocks) {
  CryptBlocks<false>(tables_.get(), in, out, blocks);
}
