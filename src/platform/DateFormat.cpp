// FormatDateTime, DateToStr, DateTimeToStr and StrToDate by FormatSettings.
#include <cctype>
#include <cmath>

#include "platform/sysutils.h"

namespace {

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                                 "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Bytes are cast to unsigned char before std::tolower, so bytes above 0x7F in a signed char are
// not passed as negative values.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only the text is folded, so `word` must be given in lower case; a text that ends before the word
// does gives false.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* word) {
  for (size_t k = 0; word[k]; ++k)
    if (pos + k >= s.size() || Lower(s[pos + k]) != word[k]) return false;
  return true;
}

std::string Two(int v) {
  std::string r = std::to_string(v);
  return r.size() < 2 ? "0" + r : r;
}

// True when the picture holds an AM/PM marker outside quotes: hours then count 1..12.
bool HasAmPm(const std::string& p) {
  char q = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (q) {
      if (p[i] == q) q = 0;
    } else if (p[i] == '"' || p[i] == '\'') {
      q = p[i];
    } else if (StartsWithNoCase(p, i, "ampm") || StartsWithNoCase(p, i, "am/pm") ||
               StartsWithNoCase(p, i, "a/p")) {
      return true;
    }
  }
  return false;
}

// floor rather than trunc puts a negative fraction on the day before: -0.5 is day -1, ((-1 + 6) %
// 7 + 7) % 7 = 5, a Friday, while day 0 gives 6, the Saturday. The extra + 7 keeps the remainder
// non-negative.
int DayOfWeek(TDateTime value) {  // 0 = Sunday; 1899-12-30 was a Saturday
  // No calendar day outside years 1 to 9999; such a value formats as the zero date, as it
  // decodes.
  if (!(std::isfinite(value) && value > -693594.0 && value < 2958466.0)) value = 0.0;
  int64_t days = static_cast<int64_t>(std::floor(value));
  return static_cast<int>(((days + 6) % 7 + 7) % 7);
}

// The picture is walked token by token: `run` counts the repeats of the current letter, and each
// case sets `run` to the characters it consumed, which are then skipped. `depth` stops the nested
// formats pulled in by c, ddddd and t after two levels, so a format that names itself cannot
// recurse without end.
void Append(std::string& out, const std::string& picture, TDateTime value, int depth) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  bool twelve = HasAmPm(picture);
  char last = 0;  // the previous letter token, so "m" after "h" counts minutes
  size_t i = 0;
  while (i < picture.size()) {
    char c = picture[i];
    char lc = Lower(c);
    size_t run = 1;
    while (i + run < picture.size() && Lower(picture[i + run]) == lc) ++run;
    switch (lc) {
      case '"':
      case '\'': {
        // Quoted text is copied as it stands; an unclosed quote takes the rest of the picture.
        size_t end = picture.find(c, i + 1);
        if (end == std::string::npos) end = picture.size();
        out += picture.substr(i + 1, end - i - 1);
        i = end + 1;
        continue;
      }
      // Only one 'c' is consumed per step, so "cc" writes the date twice. The time follows only
      // when it is not exactly midnight.
      case 'c':
        if (depth < 2) {
          Append(out, FormatSettings.ShortDateFormat, value, depth + 1);
          if (hour || minute || second || msec) {
            out += ' ';
            Append(out, FormatSettings.LongTimeFormat, value, depth + 1);
          }
        }
        i += 1;
        continue;
      case 'd':
        // Five or more d's give the short date. The run is capped at six, so a seventh 'd' starts
        // a new token and writes the day number.
        if (run == 1) out += std::to_string(day);
        else if (run == 2) out += Two(day);
        else if (run == 3) out += kShortDays[DayOfWeek(value)];
        else if (run == 4) out += kLongDays[DayOfWeek(value)];
        else if (depth < 2) Append(out, FormatSettings.ShortDateFormat, value, depth + 1);
        if (run > 6) run = 6;
        last = 'd';
        break;
      case 'm':
        if (run > 4) run = 4;
        // Separators and literal text leave `last` alone, so in "h:mm" the m's still follow 'h'
        // and give minutes; three or four m's always name the month.
        if (last == 'h' && run <= 2) out += run == 1 ? std::to_string(minute) : Two(minute);
        else if (run == 1) out += std::to_string(month);
        else if (run == 2) out += Two(month);
        else if (run == 3) out += kShortMonths[month - 1];
        else out += kLongMonths[month - 1];
        last = 'm';
        break;
      case 'y':
        // One or two y's give the year modulo 100, padded: 2005 gives "05". Longer runs are not
        // capped and are consumed whole.
        if (run <= 2) out += Two(year % 100);
        else out += std::to_string(year);
        last = 'y';
        break;
      case 'h': {
        if (run > 2) run = 2;
        int h = hour;
        // On the twelve-hour clock, 0 becomes 12 and 13 becomes 1.
        if (twelve) {
          h = hour % 12;
          if (h == 0) h = 12;
        }
        out += run == 1 ? std::to_string(h) : Two(h);
        last = 'h';
        break;
      }
      case 'n':
        if (run > 2) run = 2;
        out += run == 1 ? std::to_string(minute) : Two(minute);
        last = 'n';
        break;
      case 's':
        if (run > 2) run = 2;
        out += run == 1 ? std::to_string(second) : Two(second);
        last = 's';
        break;
      case 'z': {
        std::string ms = std::to_string(msec);
        // Three or more z's pad the milliseconds to three digits and consume three letters; a
        // shorter run writes them unpadded and consumes one.
        if (run >= 3) {
          while (ms.size() < 3) ms = "0" + ms;
          run = 3;
        } else {
          run = 1;
        }
        out += ms;
        last = 'z';
        break;
      }
      case 't':
        if (depth < 2) {
          // "tt" gives the long time format. A single 't' gives the short form, with AM/PM only
          // when the enclosing picture has a marker.
          if (run >= 2) Append(out, FormatSettings.LongTimeFormat, value, depth + 1);
          else Append(out, twelve ? "h:mm AMPM" : "hh:mm", value, depth + 1);
        }
        if (run > 2) run = 2;
        last = 't';
        break;
      case 'a':
        if (StartsWithNoCase(picture, i, "ampm")) {
          out += hour < 12 ? FormatSettings.TimeAMString : FormatSettings.TimePMString;
          run = 4;
        } else if (StartsWithNoCase(picture, i, "am/pm")) {
          // am/pm and a/p copy the picture's own letters, keeping their case: "AM/PM" at 14:00
          // gives "PM", and "a/p" gives "p".
          std::string word = picture.substr(hour < 12 ? i : i + 3, 2);
          out += word;
          run = 5;
        } else if (StartsWithNoCase(picture, i, "a/p")) {
          out += picture[hour < 12 ? i : i + 2];
          run = 3;
        } else {
          out += c;
          run = 1;
        }
        break;
      case '/':
        out += FormatSettings.DateSeparator;
        run = 1;
        break;
      case ':':
        out += FormatSettings.TimeSeparator;
        run = 1;
        break;
      default:
        out += c;
        run = 1;
        break;
    }
    i += run;
  }
}

}  // namespace

std::string FormatDateTime(const std::string& picture, TDateTime value) {
  std::string out;
  // An empty picture formats like "c".
  Append(out, picture.empty() ? "c" : picture, value, 0);
  return out;
}

std::string DateToStr(TDateTime value) { return FormatDateTime("ddddd", value); }
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

TDateTime StrToDate(const std::string& text) {
  // The lambda is declared to return TDateTime so that `return fail();` compiles, although it
  // always throws.
  auto fail = [&]() -> TDateTime { throw EConvertError("'" + text + "' is not a valid date"); };
  // The order of day, month and year as the short date format has them.
  std::string order;
  // The first d, m and y letters fix the order: "dd/mm/yyyy" gives "dmy". A format that lacks any
  // of the three falls back to "mdy".
  for (char c : FormatSettings.ShortDateFormat) {
    char l = Lower(c);
    if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) order += l;
  }
  if (order.size() != 3) order = "mdy";

  std::vector<int> numbers;
  std::vector<int> lengths;
  size_t i = 0;
  const std::string& s = text;
  auto skipBlanks = [&]() {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  skipBlanks();
  while (true) {
    size_t start = i;
    int64_t v = 0;
    // At most nine digits are read per number, so the value fits in an int. A tenth digit is then
    // left unread and makes the check at the end fail.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 9)
      v = v * 10 + (s[i++] - '0');
    if (i == start) return fail();
    numbers.push_back(static_cast<int>(v));
    lengths.push_back(static_cast<int>(i - start));
    skipBlanks();
    if (numbers.size() == 3 || i >= s.size() || s[i] != FormatSettings.DateSeparator) break;
    ++i;
    skipBlanks();
  }
  skipBlanks();
  // All of the text must be consumed, and a year alone is not a date.
  if (i != s.size() || numbers.size() < 2) return fail();

  int y, m, d;
  int yearLength = 4;
  int currentYear, cm, cd;
  DecodeDate(Now(), currentYear, cm, cd);
  // With the year removed from the order, "dmy" leaves "dm", so "5/3" reads as day 5, month 3.
  if (numbers.size() == 2) {  // no year: this year
    y = currentYear;
    std::string dm = order;
    dm.erase(dm.find('y'), 1);
    m = dm[0] == 'm' ? numbers[0] : numbers[1];
    d = dm[0] == 'm' ? numbers[1] : numbers[0];
  } else {
    y = numbers[order.find('y')];
    yearLength = lengths[order.find('y')];
    m = numbers[order.find('m')];
    d = numbers[order.find('d')];
  }
  // A year of at most two digits is placed within the window from 50 years before the current year
  // to 49 after. With 2024 the window starts at 1974: 30 gives 1930, which is below 1974 and so
  // becomes 2030, while 80 gives 1980. Written as "0030", the year stays 30.
  if (y <= 99 && yearLength <= 2) {
    int century = currentYear - 50;
    y += century / 100 * 100;
    if (y < century) y += 100;
  }
  TDateTime result;
  // Out-of-range parts such as 31/2 are rejected here.
  if (!TryEncodeDate(y, m, d, result)) return fail();
  return result;
}
