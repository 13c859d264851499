// Case and number helpers over Windows-1252 text.
#include <cerrno>
#include <cstdlib>

#include "platform/sysutils.h"

namespace {

// Upper-cases single bytes. The a..z and 0xE0..0xFE blocks (0xF7 skipped) shift down by 32. Four
// letters whose capitals lie outside that block are mapped one by one.
unsigned char Upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

// Mirrors Upper exactly, so a byte taken through Upper and then Lower comes back as it was.
unsigned char Lower(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

}  // namespace

// Compares the lower-case forms byte by byte, so punctuation sorts ahead of the letters and
// "Abc" and "abc" are equal.
int AnsiCompareText(const std::string& a, const std::string& b) {
  // Compares only up to the shorter length, so "ab" against "abc" gets past the loop and returns
  // -1 below.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = Lower(static_cast<unsigned char>(a[i]));
    int cb = Lower(static_cast<unsigned char>(b[i]));
    // Returns the difference of the lower-case bytes: "a" against "C" compares 97 with 99 and
    // gives -2.
    if (ca != cb) return ca - cb;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(const std::string& a, const std::string& b) {
  // The size test comes first, so strings of unequal length never reach the byte loop.
  return a.size() == b.size() && AnsiCompareText(a, b) == 0;
}

std::string AnsiUpperCase(const std::string& s) {
  std::string r = s;
  for (auto& c : r) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
  return r;
}

std::string AnsiLowerCase(const std::string& s) {
  std::string r = s;
  for (auto& c : r) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
  return r;
}

// Removes blanks and control characters at both ends, as the class library does.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

namespace {

// Decimal or "$"-prefixed hexadecimal, optional sign, surrounding blanks allowed; the result
// must fit 32 bits.
bool TryStrToInt(const std::string& text, int& value) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  size_t i = 0;
  bool negative = false;
  // A sign is taken before the base prefix, so "-$10" gives -16 and "$-10" fails.
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "$", fails here.
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    // Capping at 32 bits on each digit keeps the 64-bit accumulator from overflowing on long
    // input.
    if (v > 0xFFFFFFFFll) return false;
  }
  if (negative) v = -v;
  if (base == 10 && (v > INT32_MAX || v < INT32_MIN)) return false;
  // Unsigned hexadecimal above INT32_MAX wraps as two's complement: "$FFFFFFFF" gives -1.
  if (base == 16 && !negative && v > INT32_MAX) v = static_cast<int32_t>(static_cast<uint32_t>(v));
  // A negated hexadecimal value such as "-$80000001" falls below INT32_MIN and is rejected.
  if (v < INT32_MIN) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

int StrToInt(const std::string& s) {
  int v;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + s + "' is not a valid integer value");
  return v;
}

int StrToIntDef(const std::string& s, int fallback) {
  int v;
  return TryStrToInt(s, v) ? v : fallback;
}
