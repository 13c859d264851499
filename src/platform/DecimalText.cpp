/*
 * Turns a double into a digit string and a decimal exponent, rounds it at a decimal place or at a
 * count of significant digits, and renders the integer and fraction digits, with optional
 * grouping. Callers take FromDouble first, then at most one rounding step, then read the parts
 * from the same Digits. Every rounding goes through KeepDigits, which trims trailing zeros, so the
 * digits never end in '0'.
 */
#include "platform/DecimalText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace decimal {

Digits FromDouble(double value) {
  Digits d;
  d.negative = std::signbit(value);
  double a = std::fabs(value);
  // Zero, the infinities and NaN give empty digits, with the sign kept.
  if (a == 0 || !std::isfinite(a)) return d;
  char buf[40];
  // 0.15 prints as "1.50000000000000e-01", which gives digits "15" and exponent -1 + 1 = 0.
  std::snprintf(buf, sizeof buf, "%.14e", a);  // "d.dddddddddddddde+XX"
  std::string s(buf);
  size_t e = s.find('e');
  d.digits = s.substr(0, 1) + s.substr(2, e - 2);
  d.exp = std::atoi(s.c_str() + e + 1) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

namespace {

// Keeps `keep` leading digits; rounds up when the first dropped digit is 5 or more.
void KeepDigits(Digits& d, int keep) {
  if (keep >= static_cast<int>(d.digits.size())) return;
  // A place before the first digit clears the value to zero: 0.05 at zero decimals has exp -1, so
  // keep is -1.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  bool up = d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') d.digits[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++d.digits[static_cast<size_t>(i)];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exp;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

}  // namespace

void RoundAtDecimals(Digits& d, int decimals) {
  if (d.digits.empty()) return;
  KeepDigits(d, d.exp + decimals);
}

void RoundAtSignificant(Digits& d, int count) { KeepDigits(d, count); }

std::string IntegerPart(const Digits& d) {
  if (d.digits.empty() || d.exp <= 0) return "0";
  std::string r;
  // Missing digits are filled with zeros: digits "12" with exp 4 give "1200".
  for (int i = 0; i < d.exp; ++i)
    r += i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(i)] : '0';
  return r;
}

std::string FractionPart(const Digits& d, int decimals) {
  std::string r;
  for (int i = 0; i < decimals; ++i) {
    int pos = d.exp + i;  // index into digits of the (i+1)th decimal
    // Negative positions are leading zeros: 0.05 (digits "5", exp -1) gives "05" for two decimals.
    r += pos >= 0 && pos < static_cast<int>(d.digits.size()) ? d.digits[static_cast<size_t>(pos)] : '0';
  }
  return r;
}

std::string GroupThousands(const std::string& integerDigits, char separator) {
  std::string r;
  int n = static_cast<int>(integerDigits.size());
  for (int i = 0; i < n; ++i) {
    // The separator goes before each digit that has a multiple of three digits left: "1234567"
    // gives "1,234,567".
    if (i > 0 && (n - i) % 3 == 0) r += separator;
    r += integerDigits[static_cast<size_t>(i)];
  }
  return r;
}

}  // namespace decimal
