/*
 * Checks TBlowFish against published ECB vectors and pins down its own rules: keys of 8 to 65
 * characters are scheduled and any other length is cleared and leaves the cipher unkeyed, zero
 * bytes and every one of 65 characters count, an unchanged key reuses its schedule, and
 * destruction wipes the stored key. Every check goes through the helpers in cipher_support.h,
 * which run one byte-array call on an instance and check the guard bytes past the output length.
 */
#include <cstring>
#include <new>

#include "cipher/Blowtable.h"
#include "cipher_support.h"

namespace {

// Published Blowfish ECB vectors, bytes in the published order: the set for 8-byte keys (those
// whose key holds no zero byte) and the variable-key-length set (plaintext FEDCBA9876543210, key
// F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677 cut to 8 .. 24 bytes).
struct Vector {
  // All three are hexadecimal text that FromHex turns into bytes in written order, so a 16-digit
  // field is one 8-byte block or key.
  const char* key;
  const char* plain;
  const char* cipher;
};

// Each row becomes one instance of the parameterised test; the variable-length rows grow the key
// by one byte, from 16 to 48 hex digits.
const Vector kVectors[] = {
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A5968778", "FEDCBA9876543210", "15750E7A4F4EC577"},
    {"F0E1D2C3B4A596877869", "FEDCBA9876543210", "122BA70B3AB64AE0"},
    {"F0E1D2C3B4A5968778695A", "FEDCBA9876543210", "3A833C9AFFC537F6"},
    {"F0E1D2C3B4A5968778695A4B", "FEDCBA9876543210", "9409DA87A90F6BF2"},
    {"F0E1D2C3B4A5968778695A4B3C", "FEDCBA9876543210", "884F80625060B8B4"},
    {"F0E1D2C3B4A5968778695A4B3C2D", "FEDCBA9876543210", "1F85031C19E11968"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E", "FEDCBA9876543210", "79D9373A714CA34F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00", "FEDCBA9876543210", "03429E838CE2D14B"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011", "FEDCBA9876543210", "A4299E27469FF67B"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F001122", "FEDCBA9876543210", "AFD5AED1C1BC96A8"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233", "FEDCBA9876543210", "10851C0E3858DA9F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344", "FEDCBA9876543210", "E6F51ED79B9DB21F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F001122334455", "FEDCBA9876543210", "64A6E14AFD36B46F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233445566", "FEDCBA9876543210", "80C7D7D45A5479AD"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

// Lets gtest name a failing row by its key and plaintext instead of dumping the struct's raw
// pointer bytes.
void PrintTo(const Vector& v, std::ostream* os) { *os << "key " << v.key << ", plain " << v.plain; }

class PublishedVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(PublishedVectors, EncryptAndDecryptInThePublishedByteOrder) {
  const Vector& v = GetParam();
  // The key goes in as a string of raw bytes, so each hex pair becomes exactly one key character.
  std::string key = AsText(FromHex(v.key));
  // ToHex writes upper-case digits, so its result can be compared directly with the table's
  // strings.
  EXPECT_EQ(ToHex(Encrypt(key, ECBMode, FromHex(v.plain))), v.cipher);
  EXPECT_EQ(ToHex(Decrypt(key, ECBMode, FromHex(v.cipher))), v.plain);
}

INSTANTIATE_TEST_SUITE_P(Ecb, PublishedVectors, ::testing::ValuesIn(kVectors));

TEST(BlowFish, InitialTableIsTheFractionOfPi) {
  // Spot checks at both ends; the vectors above check every word through the key schedule.
  EXPECT_EQ(BlowfishInitialWords[0], 0x243F6A88u);
  // Words 17 and 18 are the last P-array word and the first S-box word; the tables hold 18 + 1024
  // = 1042 words, the count later tests copy and compare.
  EXPECT_EQ(BlowfishInitialWords[17], 0x8979FB1Bu);
  EXPECT_EQ(BlowfishInitialWords[18], 0xD1310BA6u);
  EXPECT_EQ(BlowfishInitialWords[1041], 0x3AC372E6u);
}

TEST(BlowFish, KeyZeroBytesCountAsKeyBytes) {
  // Keys the wizard cannot produce; taken byte for byte, they give the published values too.
  const Vector zeroKeys[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
  };
  // AsText builds the key from the byte range, so its zero bytes stay in the string and the key
  // keeps all 8 bytes.
  for (const auto& v : zeroKeys)
    EXPECT_EQ(ToHex(Encrypt(AsText(FromHex(v.key)), ECBMode, FromHex(v.plain))), v.cipher) << v.key;
}

// The accepted range is 8 to 65 characters: 1, 7, 66 and 200 lie outside it, and 8 and 65 are its
// edges inside.
TEST(BlowFish, KeysOutsideEightToSixtyFiveCharactersLeaveTheCipherUnkeyed) {
  Bytes plain = FromHex("0123456789ABCDEFFEDCBA9876543210");
  // An empty key gives the unkeyed result, which still scrambles the data rather than copying it.
  Bytes unkeyed = Encrypt("", ECBMode, plain);
  EXPECT_NE(unkeyed, plain);
  for (size_t length : {size_t{1}, size_t{7}, size_t{66}, size_t{200}}) {
    TBlowFish bf;
    bf.Key = std::string(length, 'k');
    bf.CipherMode = ECBMode;
    // An out-of-range key gives the same output as the empty key, and the call clears the key
    // field.
    EXPECT_EQ(Crypt(bf, true, plain), unkeyed) << length;
    EXPECT_TRUE(bf.Key.empty()) << length;
    // Any other out-of-range or empty key reads it back.
    EXPECT_EQ(Decrypt(std::string(3, 'z'), ECBMode, unkeyed), plain) << length;
    EXPECT_EQ(Decrypt("", ECBMode, unkeyed), plain) << length;
  }
  for (size_t length : {size_t{8}, size_t{65}}) {
    TBlowFish bf;
    bf.Key = std::string(length, 'k');
    Bytes keyed = Crypt(bf, true, plain);
    // At both edges of the range the key stays as set and the output differs from the unkeyed one.
    EXPECT_EQ(bf.Key, std::string(length, 'k'));
    EXPECT_NE(keyed, unkeyed) << length;
  }
}

TEST(BlowFish, EveryCharacterOfASixtyFiveCharacterKeyCounts) {
  std::string key(65, 'a');
  // Characters '!' + i for i from 0 to 64 give 65 distinct printable characters, from '!' to 'a'.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>('!' + i);
  Bytes plain = FromHex("0011223344556677");
  Bytes base = Encrypt(key, ECBMode, plain);
  // Positions 55 and 56 lie on either side of the 56-byte key limit of the Blowfish standard, and
  // 64 is the last character, so characters beyond that limit must still change the result.
  for (size_t pos : {size_t{0}, size_t{55}, size_t{56}, size_t{64}}) {
    std::string other = key;
    // Flipping the lowest bit changes one character while keeping the length at 65, so the key
    // stays in range.
    other[pos] ^= 1;
    EXPECT_NE(Encrypt(other, ECBMode, plain), base) << pos;
  }
  EXPECT_EQ(Decrypt(key, ECBMode, base), plain);
}

TEST(BlowFish, AnUnchangedKeyReusesItsScheduleWithTheSameTables) {
  const std::string keyA = "first key", keyB = "second key";
  Bytes plain(4096);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);

  TBlowFish fresh;
  fresh.Key = keyA;
  Bytes expected = Crypt(fresh, true, plain);
  // Copies the 18 + 1024 words of the tables reached through PArray once keyA is scheduled, to
  // compare with the tables after switching keys back.
  std::vector<uint32_t> tablesA(fresh.PArray(), fresh.PArray() + 18 + 1024);

  TBlowFish bf;
  bf.Key = keyA;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Crypt(bf, true, plain), expected);
  // Five calls with the same key run the key schedule only once.
  EXPECT_EQ(bf.KeySchedulesRun(), 1u);

  bf.Key = keyB;
  EXPECT_NE(Crypt(bf, true, plain), expected);
  // Each key change, even back to a key used before, runs the schedule again: the count goes 2 and
  // then 3.
  EXPECT_EQ(bf.KeySchedulesRun(), 2u);
  bf.Key = keyA;
  EXPECT_EQ(Crypt(bf, true, plain), expected);
  EXPECT_EQ(bf.KeySchedulesRun(), 3u);
  // Returning to keyA rebuilds exactly the tables a fresh instance built for it.
  EXPECT_TRUE(std::equal(tablesA.begin(), tablesA.end(), bf.PArray()));

  // A change inside the key, same length, is a new key.
  bf.Key[3] = 'X';
  EXPECT_NE(Crypt(bf, true, plain), expected);
  EXPECT_EQ(bf.KeySchedulesRun(), 4u);

  // Out-of-range keys go back to the initial values.
  bf.Key = "short";
  Crypt(bf, true, plain);
  // "short" has 5 characters, so it is out of range and the tables are reset to the initial words.
  EXPECT_TRUE(std::equal(BlowfishInitialWords, BlowfishInitialWords + 1042, bf.PArray()));
}

TEST(BlowFish, DecryptionAfterEncryptionWithTheSameInstanceRoundTrips) {
  TBlowFish bf;
  bf.Key = "a password";
  Bytes plain(4096);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i ^ (i >> 8));
  // Three rounds of encrypting and then decrypting on one instance check that neither direction
  // leaves state that spoils the next call.
  for (int round = 0; round < 3; ++round) {
    Bytes c = Crypt(bf, true, plain);
    EXPECT_EQ(Crypt(bf, false, c), plain);
  }
}

TEST(BlowFish, FreeingTheCipherWipesTheStoredKey) {
  // A short key stays inside the object itself, so its bytes can be looked at after the
  // destructor has run on storage this test owns.
  alignas(TBlowFish) unsigned char storage[sizeof(TBlowFish)];
  // Placement new into a stack buffer keeps the object's bytes readable after its destructor has
  // run.
  auto* bf = new (storage) TBlowFish;
  bf->Key = "Secret8!";
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(bf->Key.data());
  ASSERT_GE(keyBytes, storage);
  ASSERT_LT(keyBytes, storage + sizeof(storage));  // held in place, not on the heap
  // The offset of the key's characters inside the object, which is checked again after
  // destruction.
  size_t offset = static_cast<size_t>(keyBytes - storage);
  Bytes plain(16, 1);
  Crypt(*bf, true, plain);  // the schedule keeps a copy of the key too
  std::string kept = bf->Key;  // a copy elsewhere is not touched
  bf->~TBlowFish();
  // The 8 bytes where the key was held are zero after destruction.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(storage[offset + i], 0) << i;
  // The key text is found nowhere in the object's storage, which also covers the copy kept by the
  // schedule.
  EXPECT_EQ(std::search(storage, storage + sizeof(storage), kept.begin(), kept.end()), storage + sizeof(storage));
  // A copy made before destruction keeps its value.
  EXPECT_EQ(kept, "Secret8!");
}

}  // namespace
