#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ctime>

#include "platform/files.h"
#include "platform/sysutils.h"

TEST(DateTime, EncodeAndDecodeKnownDays) {
  struct {
    int y, m, d;
    double serial;
  } cases[] = {{1899, 12, 30, 0}, {1900, 1, 1, 2}, {1980, 1, 1, 29221}, {2000, 2, 29, 36585},
               {2024, 3, 7, 45358}, {2107, 12, 31, 75971}, {1899, 12, 29, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  TDateTime r;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, r));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, r));
  EXPECT_THROW(EncodeDate(2024, 4, 31), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DateTime, TimeOfDayDecodesToTheMillisecond) {
  int h, n, s, ms;
  DecodeTime(EncodeDate(2024, 1, 1) + EncodeTime(23, 59, 58, 999), h, n, s, ms);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235958999);
  DecodeTime(EncodeTime(12, 0, 0, 0), h, n, s, ms);
  EXPECT_EQ(h, 12);
}

TEST(DateTime, DosDateTimeConversionsAtTwoSecondSteps) {
  struct {
    int y, m, d, h, n, s;
    uint32_t dos;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x00210000u},
      {2024, 3, 7, 14, 5, 8, (44u << 25) | (3u << 21) | (7u << 16) | (14u << 11) | (5u << 5) | 4u},
      {2107, 12, 31, 23, 59, 58, 0xFF9FBF7Du},
  };
  for (const auto& c : cases) {
    TDateTime t = EncodeDate(c.y, c.m, c.d) + EncodeTime(c.h, c.n, c.s, 0);
    EXPECT_EQ(static_cast<uint32_t>(DateTimeToFileDate(t)), c.dos);
    EXPECT_EQ(FileDateToDateTime(static_cast<int32_t>(c.dos)), t);
  }
  // An odd second is dropped to the even one below.
  TDateTime odd = EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 9, 0);
  EXPECT_EQ(FileDateToDateTime(DateTimeToFileDate(odd)), EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 8, 0));
  EXPECT_EQ(DateTimeToFileDate(EncodeDate(1979, 12, 31)), 0);
  EXPECT_EQ(DateTimeToFileDate(EncodeDate(2108, 1, 1)), 0);
  EXPECT_THROW(FileDateToDateTime(0), EConvertError);  // month 0
}

// A date read from a file can be any double. Without a calendar day it decodes as the zero
// date and has no DOS form; formatting it must not index past the day and month names.
TEST(DateTime, ValuesWithoutACalendarDayDecodeAsTheZeroDate) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct {
    double value;
    int ymd;         // DecodeDate as yyyymmdd
    int hms;         // DecodeTime as hhnnss
    const char* shown;  // nullptr: not formatted here
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 18991230, 0, "1899 Dec 30 Sat 00 00 00"},
      {-std::numeric_limits<double>::quiet_NaN(), 18991230, 0, "1899 Dec 30 Sat 00 00 00"},
      {kInf, 18991230, 0, "1899 Dec 30 Sat 00 00 00"},
      {-kInf, 18991230, 0, "1899 Dec 30 Sat 00 00 00"},
      {1e300, 18991230, 0, "1899 Dec 30 Sat 00 00 00"},
      {-1e300, 18991230, 0, "1899 Dec 30 Sat 00 00 00"},
      {2958466.0, 18991230, 0, "1899 Dec 30 Sat 00 00 00"},   // 10000-01-01
      {-693594.0, 18991230, 0, "1899 Dec 30 Sat 00 00 00"},   // 0000-12-31
      {2958465.5, 99991231, 120000, "9999 Dec 31 Fri 12 00 00"},
      {-693593.0, 10101, 0, nullptr},
  };
  for (const auto& c : cases) {
    int y = -1, m = -1, d = -1, h = -1, n = -1, s = -1, ms = -1;
    DecodeDate(c.value, y, m, d);
    DecodeTime(c.value, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.ymd) << c.value;
    EXPECT_EQ(h * 10000 + n * 100 + s, c.hms) << c.value;
    EXPECT_EQ(ms, 0) << c.value;
    if (c.shown) {
      EXPECT_EQ(FormatDateTime("yyyy mmm dd ddd hh nn ss", c.value), c.shown) << c.value;
    }
    EXPECT_EQ(DateTimeToFileDate(c.value), 0) << c.value;
  }
  // Just short of year 1, the time rounds up to midnight of a day before year 1: it stays a
  // real day rather than month 0.
  int y, m, d;
  DecodeDate(-693593.99999999999, y, m, d);
  EXPECT_GE(m, 1);
  EXPECT_LE(m, 12);
  EXPECT_GE(d, 1);
}

TEST(DateTime, TickCountAndNowSeams) {
  SetTickSourceForTests([] { return 0xFFFFFFF0u; });
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  SetTickSourceForTests(nullptr);
  uint32_t a = GetTickCount();
  uint32_t b = GetTickCount();
  EXPECT_LE(static_cast<uint32_t>(b - a), 1000u);
  SetNowSourceForTests([] { return 45358.5; });
  EXPECT_EQ(Now(), 45358.5);
  EXPECT_EQ(Date(), 45358.0);
  SetNowSourceForTests(nullptr);
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

namespace {

// Runs the test body in a zone with daylight-saving time, then restores the zone.
class BerlinTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadZone = tz != nullptr;
    if (tz) savedZone = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone) setenv("TZ", savedZone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static FILETIME Utc(int y, int m, int d, int h, int n, int s) {
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = n;
    t.tm_sec = s;
    FILETIME ft;
    ft.Value = static_cast<uint64_t>(timegm(&t) + 11644473600LL) * 10000000ull;
    return ft;
  }
  static uint32_t Dos(int y, int m, int d, int h, int n, int s) {
    return (static_cast<uint32_t>(y - 1980) << 25) | (m << 21) | (d << 16) | (h << 11) | (n << 5) | (s / 2);
  }
  static bool ToDos(const FILETIME& utc, uint32_t& dos) {
    FILETIME local;
    WORD d, t;
    if (!FileTimeToLocalFileTime(utc, local) || !FileTimeToDosDateTime(local, d, t)) return false;
    dos = (static_cast<uint32_t>(d) << 16) | t;
    return true;
  }
  static bool ToUtc(uint32_t dos, FILETIME& utc) {
    FILETIME local;
    return DosDateTimeToFileTime(static_cast<WORD>(dos >> 16), static_cast<WORD>(dos), local) &&
           LocalFileTimeToFileTime(local, utc);
  }
  bool hadZone = false;
  std::string savedZone;
};

}  // namespace

// Clocks went forward on 2024-03-31 at 01:00 UTC (02:00 -> 03:00 local) and back on
// 2024-10-27 at 01:00 UTC (03:00 -> 02:00 local).
TEST_F(BerlinTime, UtcToDosUsesTheOffsetOfThatInstant) {
  struct {
    FILETIME utc;
    uint32_t dos;
  } cases[] = {
      {Utc(2024, 3, 31, 0, 59, 58), Dos(2024, 3, 31, 1, 59, 58)},
      {Utc(2024, 3, 31, 1, 0, 0), Dos(2024, 3, 31, 3, 0, 0)},
      {Utc(2024, 1, 15, 12, 0, 0), Dos(2024, 1, 15, 13, 0, 0)},
      {Utc(2024, 7, 15, 12, 0, 0), Dos(2024, 7, 15, 14, 0, 0)},
      {Utc(2024, 10, 27, 0, 30, 0), Dos(2024, 10, 27, 2, 30, 0)},  // first 02:30
      {Utc(2024, 10, 27, 1, 30, 0), Dos(2024, 10, 27, 2, 30, 0)},  // second 02:30
      {Utc(2024, 10, 27, 2, 0, 0), Dos(2024, 10, 27, 3, 0, 0)},
  };
  for (const auto& c : cases) {
    uint32_t dos = 0;
    ASSERT_TRUE(ToDos(c.utc, dos));
    EXPECT_EQ(dos, c.dos) << std::hex << c.dos;
  }
}

TEST_F(BerlinTime, RoundTripsKeepTwoSecondResolutionAcrossTheChanges) {
  // Every two seconds... sampled around both changes: local DOS -> UTC -> local DOS is exact
  // for every reading that exists (02:xx on the spring day does not).
  const struct {
    int m, d;
  } days[] = {{3, 31}, {10, 27}};
  for (const auto& day : days) {
    for (int minutes = 60; minutes < 240; minutes += 7) {
      for (int second : {0, 2, 58}) {
        int h = minutes / 60, n = minutes % 60;
        if (day.m == 3 && h == 2) continue;  // skipped hour
        uint32_t dos = Dos(2024, day.m, day.d, h, n, second);
        FILETIME utc;
        ASSERT_TRUE(ToUtc(dos, utc));
        uint32_t back = 0;
        ASSERT_TRUE(ToDos(utc, back));
        EXPECT_EQ(back, dos) << day.m << "/" << day.d << " " << h << ":" << n << ":" << second;
      }
    }
  }
  // UTC -> DOS -> UTC is exact to the even second, the repeated hour's second pass excepted
  // (its readings name the first pass).
  for (int64_t s = -7200; s <= 7200; s += 2) {
    for (FILETIME change : {Utc(2024, 3, 31, 1, 0, 0), Utc(2024, 10, 27, 1, 0, 0)}) {
      FILETIME utc;
      utc.Value = change.Value + static_cast<uint64_t>(s * 10000000LL);
      bool secondPass = change.Value == Utc(2024, 10, 27, 1, 0, 0).Value && s >= 0 && s < 3600;
      if (secondPass) continue;
      uint32_t dos;
      ASSERT_TRUE(ToDos(utc, dos));
      FILETIME back;
      ASSERT_TRUE(ToUtc(dos, back));
      EXPECT_EQ(back.Value, utc.Value) << s;
    }
  }
  FILETIME utc;
  ASSERT_TRUE(ToUtc(Dos(2024, 10, 27, 2, 30, 0), utc));
  EXPECT_EQ(utc.Value, Utc(2024, 10, 27, 0, 30, 0).Value);  // the repeated hour reads as the first
}

// Local to UTC gives what the C library's own rule gives (mktime, with the daylight-saving
// reading preferred in a repeated hour) for every quarter hour of a year, in zones north and
// south, with half-hour changes, and without any.
TEST_F(BerlinTime, LocalToUtcAgreesWithTheLibraryRuleAllYear) {
  auto reference = [](int64_t localSeconds) {
    time_t t = static_cast<time_t>(localSeconds);
    tm parts{};
    gmtime_r(&t, &parts);
    parts.tm_isdst = -1;
    tm copy = parts;
    time_t u = mktime(&copy);
    tm dst = parts;
    dst.tm_isdst = 1;
    time_t ud = mktime(&dst);
    if (ud != static_cast<time_t>(-1) && ud != u) {
      tm check{};
      localtime_r(&ud, &check);
      if (check.tm_hour == parts.tm_hour && check.tm_min == parts.tm_min && ud < u) u = ud;
    }
    return static_cast<int64_t>(u);
  };
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Australia/Lord_Howe", "UTC"}) {
    setenv("TZ", zone, 1);
    tzset();
    tm first{};
    first.tm_year = 124;  // 2024
    first.tm_mday = 1;
    const int64_t start = timegm(&first);
    int differences = 0;
    for (int64_t local = start; local < start + 366 * 86400; local += 900) {
      FILETIME lf, utc;
      lf.Value = static_cast<uint64_t>((local + 11644473600LL) * 10000000LL);
      ASSERT_TRUE(LocalFileTimeToFileTime(lf, utc));
      const int64_t got = static_cast<int64_t>(utc.Value / 10000000ull) - 11644473600LL;
      if (got != reference(local) && ++differences <= 3) ADD_FAILURE() << zone << " local " << local;
    }
    EXPECT_EQ(differences, 0) << zone;
  }
}

TEST_F(BerlinTime, OutOfRangeAndInvalidDosValuesFail) {
  WORD d, t;
  FILETIME local = Utc(1979, 12, 31, 23, 59, 58);
  EXPECT_FALSE(FileTimeToDosDateTime(local, d, t));
  local = Utc(2108, 1, 1, 0, 0, 0);
  EXPECT_FALSE(FileTimeToDosDateTime(local, d, t));
  EXPECT_FALSE(DosDateTimeToFileTime(static_cast<WORD>((44 << 9) | (2 << 5) | 30), 0, local));  // Feb 30
  EXPECT_FALSE(DosDateTimeToFileTime(static_cast<WORD>((44 << 9) | (1 << 5) | 1), static_cast<WORD>(24 << 11), local));
}
