// Decimal digits of a double for the text formats: rounded the way the class library shows
// numbers, halves away from zero at the last shown digit.
#pragma once

#include <string>

namespace decimal {

// |value| as significant digits "d1d2...dn" and an exponent, value = 0.d1d2...dn * 10^exp;
// the digits are those of the value rounded to 15 significant digits (the precision a double
// carries), so 0.15 counts as fifteen hundredths and not as the binary value below it.
struct Digits {
  std::string digits;  // no leading zeros; empty for zero
  int exp = 0;
  bool negative = false;
};

Digits FromDouble(double value);
// Keeps the digits down to the given place (decimals after the point), rounding halves away
// from zero.
void RoundAtDecimals(Digits& d, int decimals);
// Keeps the given number of significant digits, rounding halves away from zero.
void RoundAtSignificant(Digits& d, int count);
// The integer part's digits ("0" when none) and exactly `decimals` fraction digits.
std::string IntegerPart(const Digits& d);
std::string FractionPart(const Digits& d, int decimals);
// Inserts the separator every three digits from the right.
std::string GroupThousands(const std::string& integerDigits, char separator);

}  // namespace decimal
