// TDateTime: days since 1899-12-30 in local time, the fraction being the time of day.
#include <cmath>
#include <ctime>

#include "platform/sysutils.h"

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Days from 0001-01-01 to 1899-12-30, so day numbers can be worked out on the proleptic
// Gregorian calendar.
constexpr int64_t kDateDelta = 693594;

std::function<TDateTime()> nowSource;
std::function<uint32_t()> tickSource;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Values from a file can be anything. Outside years 1 to 9999 (NaN and infinities included)
// a value has no calendar date; it decodes as the zero date, 1899-12-30 00:00, so callers
// always get a real day and month and never an out-of-range conversion.
TDateTime Decodable(TDateTime value) {
  return std::isfinite(value) && value > -693594.0 && value < 2958466.0 ? value : 0.0;
}

// Whole days and milliseconds of the day; the time of a negative value counts forward from
// its day's midnight, as the class library has it.
void Split(TDateTime value, int64_t& days, int64_t& msec) {
  value = Decodable(value);
  double whole = std::trunc(value);
  days = static_cast<int64_t>(whole);
  msec = std::llround(std::fabs(value - whole) * static_cast<double>(kMSecsPerDay));
  if (msec >= kMSecsPerDay) {  // rounding carried into the next day
    msec -= kMSecsPerDay;
    days += value < 0 ? -1 : 1;
  }
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  int64_t y = year - 1;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  days += day - 1;
  result = static_cast<double>(days - kDateDelta + 1);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999)
    throw EConvertError("Invalid argument to time encode");
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) /
         static_cast<double>(kMSecsPerDay);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  int64_t days, msec;
  Split(value, days, msec);
  int64_t d = days + kDateDelta - 1;  // days since 0001-01-01
  if (d < 0) d = 0;  // the last millisecond before year 1 rounded down a day
  int64_t y400 = d / 146097;
  d %= 146097;
  int64_t y100 = d / 36524;
  if (y100 == 4) y100 = 3;
  d -= y100 * 36524;
  int64_t y4 = d / 1461;
  d %= 1461;
  int64_t y1 = d / 365;
  if (y1 == 4) y1 = 3;
  d -= y1 * 365;
  year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  month = 1;
  while (d >= DaysInMonth(year, month)) {
    d -= DaysInMonth(year, month);
    ++month;
  }
  day = static_cast<int>(d) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  int64_t days, ms;
  Split(value, days, ms);
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

TDateTime Now() {
  if (nowSource) return nowSource();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime FileDateToDateTime(int32_t dosDateTime) {
  uint32_t v = static_cast<uint32_t>(dosDateTime);
  int year = static_cast<int>((v >> 25) & 0x7F) + 1980;
  int month = static_cast<int>((v >> 21) & 0x0F);
  int day = static_cast<int>((v >> 16) & 0x1F);
  int hour = static_cast<int>((v >> 11) & 0x1F);
  int minute = static_cast<int>((v >> 5) & 0x3F);
  int second = static_cast<int>(v & 0x1F) * 2;
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
}

int32_t DateTimeToFileDate(TDateTime value) {
  if (Decodable(value) != value) return 0;
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  if (year < 1980 || year > 2107) return 0;
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return static_cast<int32_t>((date << 16) | time);
}

uint32_t GetTickCount() {
  if (tickSource) return tickSource();
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SetNowSourceForTests(std::function<TDateTime()> source) { nowSource = std::move(source); }
void SetTickSourceForTests(std::function<uint32_t()> source) { tickSource = std::move(source); }

int64_t Round(double value) {
  // The default floating-point rounding mode sends halves to the even neighbour.
  return static_cast<int64_t>(std::nearbyint(value));
}
