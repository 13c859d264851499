// Format and FormatFloat: the class library's text formatting, with its decimal rounding
// (halves away from zero) and the decimal separator of FormatSettings.
#include <cmath>
#include <cstdio>

#include "platform/DecimalText.h"
#include "platform/sysutils.h"

namespace {

// Every malformed spec, missing argument or argument of the wrong kind ends here, with the whole
// format string in the message.
[[noreturn]] void BadFormat(const std::string& format) {
  throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
}

std::string Fixed(double value, int decimals, bool thousands) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  decimal::Digits d = decimal::FromDouble(value);
  decimal::RoundAtDecimals(d, decimals);
  std::string integer = decimal::IntegerPart(d);
  if (thousands) integer = decimal::GroupThousands(integer, FormatSettings.ThousandSeparator);
  std::string r = d.negative && !d.digits.empty() ? "-" : "";
  r += integer;
  if (decimals > 0) {
    r += FormatSettings.DecimalSeparator;
    r += decimal::FractionPart(d, decimals);
  }
  return r;
}

// The sign is always written and the digits are zero-padded to minDigits: e = -5 with 3 gives
// "E-005", and with 0 gives "E-5".
std::string Exponent(int e, int minDigits) {
  std::string digits = std::to_string(e < 0 ? -e : e);
  while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), '0');
  return std::string(e < 0 ? "E-" : "E+") + digits;
}

// "d.dddE+ddd" with `significant` digits.
std::string Scientific(double value, int significant) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Clamps `significant` to 1..18, so a requested 0 shows one digit.
  if (significant < 1) significant = 1;
  if (significant > 18) significant = 18;
  decimal::Digits d = decimal::FromDouble(value);
  decimal::RoundAtSignificant(d, significant);
  std::string digits = d.digits.empty() ? "0" : d.digits;
  // Pads with zeros to exactly `significant` digits, or cuts to it: 1.5 with 4 gives "1500".
  digits.resize(static_cast<size_t>(significant), '0');
  // The value is 0.digits × 10^exp, so one digit before the point needs exp - 1: 1234.5 has digits
  // "12345" and exp 4, giving "1.2345E+003". Zero gives E+000.
  int e = d.digits.empty() ? 0 : d.exp - 1;
  std::string r = d.negative && !d.digits.empty() ? "-" : "";
  r += digits[0];
  if (significant > 1) {
    r += FormatSettings.DecimalSeparator;
    r += digits.substr(1);
  }
  return r + Exponent(e, 3);
}

// The shortest form with up to `precision` significant digits, fixed unless the exponent is
// out of the range that form shows well.
std::string General(double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Any precision outside 1..15, including the default -1, becomes 15.
  if (precision < 1 || precision > 15) precision = 15;
  decimal::Digits d = decimal::FromDouble(value);
  decimal::RoundAtSignificant(d, precision);
  if (d.digits.empty()) return "0";
  std::string sign = d.negative ? "-" : "";
  // 0.0001 is 0.1 × 10^-3 (exp -3), so it stays fixed as "0.0001". 0.00001 has exp -4 and gives
  // "1E-5". With precision 15, 1e15 has exp 16 and gives "1E+15".
  if (d.exp > precision || d.exp < -3) {
    std::string r = sign + d.digits.substr(0, 1);
    if (d.digits.size() > 1) r += FormatSettings.DecimalSeparator + d.digits.substr(1);
    return r + Exponent(d.exp - 1, 0);
  }
  // Counts the digits past the point: "125" with exp 2 gives 12.5 (1 decimal). "12" with exp 4
  // gives -2, which becomes 0, so 1200 prints with no point.
  int decimals = static_cast<int>(d.digits.size()) - d.exp;
  if (decimals < 0) decimals = 0;
  std::string r = sign + decimal::IntegerPart(d);
  if (decimals > 0) r += FormatSettings.DecimalSeparator + decimal::FractionPart(d, decimals);
  return r;
}

// The do-while makes 0 give "0". Digits are uppercase, zero-padded on the left to `precision`.
std::string Hex(uint64_t v, int precision) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  do {
    r.insert(r.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  while (static_cast<int>(r.size()) < precision) r.insert(r.begin(), '0');
  return r;
}

// Pads after any minus sign, counting digits only: "-5" with 3 gives "-005". A precision of -1
// leaves the number as it is.
std::string ZeroPad(const std::string& number, int precision) {
  bool negative = !number.empty() && number[0] == '-';
  std::string digits = negative ? number.substr(1) : number;
  while (static_cast<int>(digits.size()) < precision) digits.insert(digits.begin(), '0');
  return negative ? "-" + digits : digits;
}

}  // namespace

// Specs take arguments in order through `next`. An index prefix moves `next`, and later specs
// continue from there. Arguments left over are not checked.
std::string Format(const std::string& format, std::initializer_list<TVarRec> args) {
  std::vector<TVarRec> list(args);
  size_t next = 0;
  std::string out;
  size_t i = 0;
  auto takeArg = [&]() -> const TVarRec& {
    if (next >= list.size()) BadFormat(format);
    return list[next++];
  };
  // '*' takes the number from the next argument, which must be an int64_t. Without '*' or digits
  // the value becomes 0, so "%.f" means precision 0, not the default.
  auto takeNumber = [&](int& value) {  // digits or '*'
    if (i < format.size() && format[i] == '*') {
      const TVarRec& a = takeArg();
      if (!std::holds_alternative<int64_t>(a)) BadFormat(format);
      value = static_cast<int>(std::get<int64_t>(a));
      ++i;
      return true;
    }
    bool any = false;
    value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      value = value * 10 + (format[i++] - '0');
      any = true;
    }
    return any;
  };
  while (i < format.size()) {
    char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    // A lone '%' at the end of the format throws.
    if (i >= format.size()) BadFormat(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"] ["-"] [width] ["." precision] type
    size_t digitsEnd = i;
    while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9') ++digitsEnd;
    // Only digits followed by ':' are an index: "%1:s" sets `next` to 1. Plain digits are left for
    // the width.
    if (digitsEnd > i && digitsEnd < format.size() && format[digitsEnd] == ':') {
      next = static_cast<size_t>(std::stoul(format.substr(i, digitsEnd - i)));
      i = digitsEnd + 1;
    }
    bool left = false;
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0, precision = -1;
    takeNumber(width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      takeNumber(precision);
    }
    if (i >= format.size()) BadFormat(format);
    // Setting bit 0x20 lowercases the letter, so "%D" works as "%d".
    char type = static_cast<char>(format[i++] | 0x20);
    // The value is taken after any '*' arguments, so width and precision arguments come before it.
    const TVarRec& arg = takeArg();
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (!std::holds_alternative<int64_t>(arg)) BadFormat(format);
        int64_t v = std::get<int64_t>(arg);
        if (type == 'd') {
          // For d, precision is the least number of digits.
          text = ZeroPad(std::to_string(v), precision);
        } else {
          // Negative values show as the 32-bit pattern they have in an Integer.
          uint64_t u = v < 0 && v >= INT32_MIN ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
          text = type == 'u' ? ZeroPad(std::to_string(u), precision) : Hex(u, precision);
        }
        break;
      }
      case 'f':
      case 'n':
      case 'm':
      case 'e':
      case 'g': {
        double v;
        if (std::holds_alternative<double>(arg)) v = std::get<double>(arg);
        else BadFormat(format);
        // f, n and m default to 2 decimals. e and g default to 15 digits.
        if (type == 'f') text = Fixed(v, precision < 0 ? 2 : precision, false);
        else if (type == 'n') text = Fixed(v, precision < 0 ? 2 : precision, true);
        else if (type == 'm') {
          // The sign is formatted apart from the number. "-$" appears only when the text holds a
          // character other than '0', '.' or ',', so -0.001 gives "$0.00".
          std::string n = Fixed(std::fabs(v), precision < 0 ? 2 : precision, true);
          text = (v < 0 && n.find_first_not_of("0.,") != std::string::npos ? "-$" : "$") + n;
        } else if (type == 'e') text = Scientific(v, precision < 0 ? 15 : precision);
        else text = General(v, precision < 0 ? 15 : precision);
        break;
      }
      case 's': {
        if (!std::holds_alternative<std::string>(arg)) BadFormat(format);
        text = std::get<std::string>(arg);
        // A precision shorter than the string cuts it. A longer precision has no effect.
        if (precision >= 0 && static_cast<size_t>(precision) < text.size())
          text.resize(static_cast<size_t>(precision));
        break;
      }
      default:
        BadFormat(format);
    }
    // Pads to the width with spaces, on the left unless '-' was given. Longer text is never cut.
    if (static_cast<int>(text.size()) < width) {
      std::string pad(static_cast<size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    out += text;
  }
  return out;
}

// Picture strings: up to three sections (positive;negative;zero) of '0' and '#' digit
// places, one '.', ',' for thousands, quoted literals; other characters are copied.
std::string FormatFloat(const std::string& picture, double value) {
  // Splits at ';' outside quotes. The quote characters stay in the section text for the later
  // passes.
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char c : picture) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  // NaN and infinities ignore the picture.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";

  // Integer places count from the first '0' on, so "#,##0" gives minInt 1 and "0#0" gives 3. After
  // the point, ".0#0#" gives maxDec 4 and minDec 3, the place of the last '0'. A ',' counts only
  // before the '.'.
  auto analyse = [](const std::string& s, int& minInt, int& minDec, int& maxDec, bool& group,
                    bool& any) {
    minInt = minDec = maxDec = 0;
    group = any = false;
    bool afterPoint = false, seenZero = false;
    char q = 0;
    for (char c : s) {
      if (q) {
        if (c == q) q = 0;
        continue;
      }
      if (c == '"' || c == '\'') q = c;
      else if (c == '.') afterPoint = true;
      else if (c == ',') group = !afterPoint ? true : group;
      else if (c == '0' || c == '#') {
        any = true;
        if (afterPoint) {
          ++maxDec;
          if (c == '0') minDec = maxDec;
        } else {
          if (c == '0') seenZero = true;
          if (seenZero) ++minInt;
        }
      }
    }
  };

  int minInt, minDec, maxDec;
  bool group, any;
  size_t which = 0;
  // The section is chosen by the value as rounded with the first section's decimals. The zero
  // section is used only when that rounding leaves no digits.
  analyse(sections[0], minInt, minDec, maxDec, group, any);
  decimal::Digits d = decimal::FromDouble(value);
  decimal::RoundAtDecimals(d, maxDec);
  bool negative = d.negative && !d.digits.empty();
  if (d.digits.empty() && sections.size() >= 3 && !sections[2].empty()) which = 2;
  else if (negative && sections.size() >= 2 && !sections[1].empty()) which = 1;
  const std::string& sec = sections[which];
  // Another section is re-analysed and the value rounded again with that section's own decimals.
  if (which != 0) {
    analyse(sec, minInt, minDec, maxDec, group, any);
    d = decimal::FromDouble(value);
    decimal::RoundAtDecimals(d, maxDec);
  }
  if (!any) {  // a picture without digit places: the literal text alone
    std::string r;
    for (char c : sec)
      if (c != '"' && c != '\'') r += c;
    return r;
  }
  std::string integer = decimal::IntegerPart(d);
  // Drops a lone "0" so that "#.##" shows 0.5 as ".5". minInt puts back any zeros the picture asks
  // for.
  if (integer == "0") integer.clear();
  while (static_cast<int>(integer.size()) < minInt) integer.insert(integer.begin(), '0');
  if (group) integer = decimal::GroupThousands(integer, FormatSettings.ThousandSeparator);
  std::string fraction = decimal::FractionPart(d, maxDec);
  while (static_cast<int>(fraction.size()) > minDec && fraction.back() == '0') fraction.pop_back();
  std::string number = integer;
  if (!fraction.empty()) {
    number += FormatSettings.DecimalSeparator;
    number += fraction;
  }
  if (number.empty()) number.push_back('0');
  // Only the first section adds '-'. A negative section writes whatever sign text it holds.
  if (negative && which == 0) number.insert(number.begin(), '-');

  // Literal text before the first and after the last digit place stays around the number.
  std::string prefix, suffix;
  // Each digit place clears `suffix`, so only text after the last place is kept. Literal text
  // between places is dropped, and quote characters are stripped.
  bool seenDigit = false;
  char q = 0;
  for (char c : sec) {
    if (q) {
      if (c == q) q = 0;
      else (seenDigit ? suffix : prefix) += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      q = c;
    } else if (c == '0' || c == '#' || c == '.' || c == ',') {
      seenDigit = true;
      suffix.clear();
    } else {
      (seenDigit ? suffix : prefix) += c;
    }
  }
  return prefix + number + suffix;
}
