/*
 * Exercises TBlowFish's ECB, CBC and CFB modes through byte-array and string input: published CBC
 * and CFB vectors, zero padding up to 8 bytes, and continuation across calls. A skip of 0 starts
 * the chain from IVector, and a non-zero skip continues from the register the previous call left.
 * The rest covers IV handling (an empty one is drawn at random, only its first 8 characters
 * count), the 16-bit InputLength limit, string input, and input and output sharing one buffer.
 * Crypt from cipher_support.h runs each call and reads back the updated InputLength as the output
 * size.
 */
#include <cstring>

#include "cipher_support.h"

namespace {

Bytes Pattern(size_t n, unsigned seed = 1) {
  Bytes b(n);
  // Each seed gives its own starting state, and every step keeps bits 16 to 23 of a linear
  // congruential state.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// The classic CBC and 64-bit CFB vectors: key 0123456789ABCDEFF0E1D2C3B4A59687, IV
// FEDCBA9876543210, data "7654321 Now is the time for " and its terminating zero (29 bytes).
const std::string kModeKey = AsText(FromHex("0123456789ABCDEFF0E1D2C3B4A59687"));
const std::string kModeIV = AsText(FromHex("FEDCBA9876543210"));
Bytes ModeData() {
  const char text[] = "7654321 Now is the time for ";
  // sizeof counts the terminating zero, which makes the 29 bytes of the vector's data.
  return Bytes(text, text + sizeof(text));
}

TEST(Modes, CbcGivesThePublishedVectorWithZeroPadding) {
  Bytes c = Encrypt(kModeKey, CBCMode, ModeData(), kModeIV);
  // 29 bytes padded with zeros to 32 give 64 hex digits.
  EXPECT_EQ(ToHex(c), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  Bytes padded = ModeData();
  padded.resize(32, 0);
  // Decryption gives back all 32 bytes, including the three zero pad bytes.
  EXPECT_EQ(Decrypt(kModeKey, CBCMode, c, kModeIV), padded);
}

TEST(Modes, CfbGivesThePublishedVectorAndKeepsTheLength) {
  Bytes c = Encrypt(kModeKey, CFBMode, ModeData(), kModeIV);
  // 58 hex digits are 29 bytes: CFB adds no padding.
  EXPECT_EQ(ToHex(c), "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3");
  EXPECT_EQ(Decrypt(kModeKey, CFBMode, c, kModeIV), ModeData());
}

TEST(Modes, EcbPadsWithZeroBytes) {
  Bytes plain = Pattern(10);
  TBlowFish bf;
  bf.Key = "ecb padding";
  Bytes c = Crypt(bf, true, plain);
  // Ten bytes are padded to 16, and the call writes the new length back into InputLength.
  EXPECT_EQ(c.size(), 16u);
  EXPECT_EQ(bf.InputLength, 16);
  Bytes padded = plain;
  padded.resize(16, 0);
  // Padding with zero bytes beforehand gives the same ciphertext, so the padding is exactly zeros.
  EXPECT_EQ(Encrypt("ecb padding", ECBMode, padded), c);
  EXPECT_EQ(Crypt(bf, false, c), padded);
}

TEST(Modes, EcbEncryptsEachBlockOnItsOwn) {
  for (size_t blocks : {size_t{2}, size_t{5}, size_t{512}}) {
    // 512 blocks make 4096 bytes, one whole piece.
    Bytes plain = Pattern(blocks * 8, 12);
    Bytes whole = Encrypt("block by block", ECBMode, plain);
    Bytes single;
    for (size_t b = 0; b < blocks; ++b)
      single = Concat(single, Encrypt("block by block", ECBMode, Slice(plain, b * 8, 8)));
    EXPECT_EQ(whole, single) << blocks;
    EXPECT_EQ(Decrypt("block by block", ECBMode, whole), plain) << blocks;
  }
}

TEST(Modes, EveryModeLeavesTheOutputAloneForEmptyInput) {
  for (TCipherMode mode : {ECBMode, CBCMode, CFBMode}) {
    TBlowFish bf;
    bf.Key = "empty input";
    bf.CipherMode = mode;
    bf.IVector = "12345678";
    Bytes none;
    EXPECT_TRUE(Crypt(bf, true, none).empty()) << mode;  // Run checks the guard bytes
    // Empty input stays empty: no padding block is added in any mode.
    EXPECT_EQ(bf.InputLength, 0) << mode;
  }
}

TEST(Modes, AFullPieceIsNotPadded) {
  for (TCipherMode mode : {ECBMode, CBCMode, CFBMode}) {
    Bytes plain = Pattern(4096, 9);
    TBlowFish bf;
    bf.Key = "full piece";
    bf.CipherMode = mode;
    bf.IVector = "ivivivIV";
    Bytes c = Crypt(bf, true, plain);
    // 4096 is a multiple of 8, so InputLength is unchanged in every mode.
    EXPECT_EQ(bf.InputLength, 4096) << mode;
    EXPECT_EQ(Decrypt("full piece", mode, c, "ivivivIV"), plain) << mode;
  }
}

TEST(Modes, CbcChainsAcrossCallsWithSkip) {
  Bytes plain = Pattern(48, 2);
  Bytes whole = Encrypt("chain key", CBCMode, plain, "initvec!");
  TBlowFish bf;
  bf.Key = "chain key";
  bf.CipherMode = CBCMode;
  bf.IVector = "initvec!";
  Bytes first = Crypt(bf, true, Slice(plain, 0, 16), 0);
  // Skip 1 continues from the last ciphertext block of the first call, so the two 16-byte parts
  // equal one 32-byte call.
  Bytes second = Crypt(bf, true, Slice(plain, 16, 32), 1);
  EXPECT_EQ(Concat(first, second), whole);

  TBlowFish dec;
  dec.Key = "chain key";
  dec.CipherMode = CBCMode;
  dec.IVector = "initvec!";
  Bytes p1 = Crypt(dec, false, Slice(whole, 0, 24), 0);
  // Decryption is split at 24 instead of 16, and skip 7 continues just as 1 does: any non-zero
  // skip chains.
  Bytes p2 = Crypt(dec, false, Slice(whole, 24, 24), 7);
  EXPECT_EQ(Concat(p1, p2), plain);

  // Skip 0 starts the chain afresh from IVector.
  EXPECT_EQ(Crypt(bf, true, Slice(plain, 0, 16), 0), first);
}

TEST(Modes, CfbContinuesFromTheShiftedRegister) {
  Bytes plain = Pattern(32, 3);
  TBlowFish bf;
  bf.Key = "cfb chain key";
  bf.CipherMode = CFBMode;
  bf.IVector = "ABCDEFGH";
  // 13 and 19 are not multiples of 8, so CFB has to carry a partly used register across the calls.
  Bytes first = Crypt(bf, true, Slice(plain, 0, 13), 0);
  ASSERT_EQ(first.size(), 13u);
  Bytes second = Crypt(bf, true, Slice(plain, 13, 19), 1);
  ASSERT_EQ(second.size(), 19u);
  // The first 8 bytes are plain CFB from the IV.
  EXPECT_EQ(Slice(first, 0, 8), Slice(Encrypt("cfb chain key", CFBMode, Slice(plain, 0, 8), "ABCDEFGH"), 0, 8));
  // After the 5-byte segment the register holds the last 8 ciphertext bytes, so the next call
  // runs like a fresh one whose IV is ciphertext bytes 5 to 12.
  EXPECT_EQ(second, Encrypt("cfb chain key", CFBMode, Slice(plain, 13, 19), AsText(Slice(first, 5, 8))));

  TBlowFish dec;
  dec.Key = "cfb chain key";
  dec.CipherMode = CFBMode;
  dec.IVector = "ABCDEFGH";
  Bytes p1 = Crypt(dec, false, first, 0);
  Bytes p2 = Crypt(dec, false, second, 1);
  // Decrypting in the same segment sizes, 13 then 19, restores all 32 bytes.
  EXPECT_EQ(Concat(p1, p2), plain);
}

TEST(Modes, AnEmptyIVectorGetsEightPrintableCharactersThatDecryptBack) {
  for (TCipherMode mode : {CBCMode, CFBMode}) {
    Bytes plain = Pattern(40, 4);
    TBlowFish bf;
    bf.Key = "random iv key";
    bf.CipherMode = mode;
    Bytes c = Crypt(bf, true, plain);
    // An empty IVector is filled on encryption with 8 characters whose codes lie from 33 to 125.
    ASSERT_EQ(bf.IVector.size(), 8u) << mode;
    for (char ch : bf.IVector) {
      EXPECT_GE(static_cast<unsigned char>(ch), 33) << mode;
      EXPECT_LE(static_cast<unsigned char>(ch), 125) << mode;
    }
    EXPECT_EQ(Decrypt("random iv key", mode, c, bf.IVector), plain) << mode;
    // Later calls with skip 0 keep that IV.
    std::string iv = bf.IVector;
    // The drawn IV stays in IVector, so a skip-0 call on the same instance repeats the same
    // ciphertext.
    EXPECT_EQ(Crypt(bf, true, plain), c) << mode;
    EXPECT_EQ(bf.IVector, iv) << mode;
  }
}

TEST(Modes, RandomIVsDiffer) {
  TBlowFish a, b;
  for (TBlowFish* bf : {&a, &b}) {
    bf->Key = "random iv key";
    bf->CipherMode = CBCMode;
    Crypt(*bf, true, Pattern(8));
  }
  // Two instances draw their IVs separately, and the two must differ.
  EXPECT_NE(a.IVector, b.IVector);
}

TEST(Modes, OnlyTheFirstEightIVCharactersCountAndMissingOnesAreZero) {
  Bytes plain = Pattern(24, 5);
  for (TCipherMode mode : {CBCMode, CFBMode}) {
    EXPECT_EQ(Encrypt("iv length key", mode, plain, "ABCDEFGHextra"),
              Encrypt("iv length key", mode, plain, "ABCDEFGH")) << mode;
    // "ABC" behaves like "ABC" followed by five zero bytes, and the 8th character still changes
    // the result.
    EXPECT_EQ(Encrypt("iv length key", mode, plain, "ABC"),
              Encrypt("iv length key", mode, plain, std::string("ABC\0\0\0\0\0", 8))) << mode;
    EXPECT_NE(Encrypt("iv length key", mode, plain, "ABCDEFGH"),
              Encrypt("iv length key", mode, plain, "ABCDEFGI")) << mode;
  }
}

TEST(Modes, EcbIgnoresTheIV) {
  TBlowFish bf;
  bf.Key = "ecb key!";
  bf.CipherMode = ECBMode;
  Crypt(bf, true, Pattern(16));
  // ECB draws no random IV, so IVector stays empty.
  EXPECT_TRUE(bf.IVector.empty());
}

TEST(Modes, InputsBeyondOnePieceGiveTheSameResultAsChainedPieces) {
  for (TCipherMode mode : {ECBMode, CBCMode, CFBMode}) {
    Bytes plain = Pattern(10001, 6);
    Bytes whole = Encrypt("long input", mode, plain, "longlong");
    // The last part holds 10001 - 8192 = 1809 bytes, which ECB and CBC pad to 1816, for 10008
    // bytes in all.
    EXPECT_EQ(whole.size(), mode == CFBMode ? 10001u : 10008u) << mode;
    TBlowFish bf;
    bf.Key = "long input";
    bf.CipherMode = mode;
    bf.IVector = "longlong";
    Bytes pieces;
    for (size_t at = 0; at < plain.size(); at += 4096) {
      size_t n = std::min<size_t>(4096, plain.size() - at);
      // The first piece uses skip 0 and the later pieces skip 1, so the pieces chain like one
      // call.
      pieces = Concat(pieces, Crypt(bf, true, Slice(plain, at, n), at == 0 ? 0 : 1));
    }
    EXPECT_EQ(whole, pieces) << mode;
    Bytes back = Decrypt("long input", mode, whole, "longlong");
    // Trimming back to 10001 drops the 7 zero pad bytes that ECB and CBC add.
    back.resize(plain.size());
    EXPECT_EQ(back, plain) << mode;
  }
}

TEST(Modes, InputsTooLongForTheLengthFieldAreRefused) {
  TBlowFish bf;
  bf.Key = "too long";
  bf.InputType = SourceString;
  // 70000 bytes exceed the 65535 that the 16-bit InputLength can hold.
  bf.InputString = std::string(70000, 'x');
  Bytes out(8, 0xA5);
  bf.OutputBuffer = out.data();
  EXPECT_THROW(bf.Encrypt(0), Exception);
  // The refusal comes before anything is written to the output.
  EXPECT_EQ(out, Bytes(8, 0xA5));
}

TEST(Modes, StringInputIsEncryptedLikeTheSameBytes) {
  for (TCipherMode mode : {ECBMode, CBCMode, CFBMode}) {
    // The text includes a byte above 127, to show string input is taken byte for byte.
    const std::string text = "The quick brown fox \xB4s tail";
    TBlowFish bf;
    bf.Key = "string key";
    bf.CipherMode = mode;
    bf.IVector = "stringiv";
    bf.InputType = SourceString;
    bf.InputString = text;
    Bytes out(text.size() + 8, 0);
    bf.OutputBuffer = out.data();
    bf.Encrypt(0);
    out.resize(bf.InputLength);
    EXPECT_EQ(out, Encrypt("string key", mode, Bytes(text.begin(), text.end()), "stringiv")) << mode;
    // InputBuffer is set back to null so it does not point at the released temporary copy.
    EXPECT_EQ(bf.InputBuffer, nullptr) << mode;  // the temporary copy is not left behind
  }
}

TEST(Modes, DecryptingAStringChangesNothing) {
  TBlowFish bf;
  bf.Key = "short";  // would be emptied by a set-up
  bf.CipherMode = CBCMode;
  bf.InputType = SourceString;
  bf.InputString = "some text";
  bf.InputLength = 77;
  Bytes out(16, 0xA5);
  bf.OutputBuffer = out.data();
  // With string input, decryption does nothing: no output, no key check, no IV drawn, and
  // InputLength stays 77.
  bf.Decrypt(0);
  EXPECT_EQ(out, Bytes(16, 0xA5));
  EXPECT_EQ(bf.Key, "short");
  EXPECT_TRUE(bf.IVector.empty());
  EXPECT_EQ(bf.InputLength, 77);
}

TEST(Modes, InputAndOutputMayShareABuffer) {
  Bytes plain = Pattern(100, 8);
  Bytes expected = Encrypt("in place!", CBCMode, plain, "inplace!");
  TBlowFish bf;
  bf.Key = "in place!";
  bf.CipherMode = CBCMode;
  bf.IVector = "inplace!";
  Bytes buffer = plain;
  // Four spare bytes leave room for padding 100 bytes to 104 in place.
  buffer.resize(104);
  bf.InputType = SourceByteArray;
  bf.InputBuffer = buffer.data();
  bf.OutputBuffer = buffer.data();
  bf.InputLength = 100;
  bf.Encrypt(0);
  EXPECT_EQ(buffer, expected);
}

TEST(Modes, ChainedCallWithoutASetUpStillHasAnIV) {
  // Skip non-zero as the very first call: the IV comes from IVector rather than from nowhere.
  TBlowFish bf;
  bf.Key = "first call";
  bf.CipherMode = CBCMode;
  bf.IVector = "12345678";
  Bytes plain = Pattern(16, 11);
  Bytes c = Crypt(bf, true, plain, 1);
  TBlowFish dec;
  // dec sets no key, yet it reads the ciphertext back, so bf's ten-character key was never
  // scheduled on a skip-1 first call.
  dec.CipherMode = CBCMode;
  dec.IVector = "12345678";
  EXPECT_EQ(Crypt(dec, false, c, 1), plain);  // both unkeyed, same IV
}

}  // namespace
