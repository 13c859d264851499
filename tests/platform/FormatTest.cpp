/*
 * Tests the formatting and parsing calls from sysutils (Format, FormatFloat, Round,
 * FormatDateTime, DateToStr, StrToDate) against the global FormatSettings. Two rounding rules
 * stand side by side: Format and FormatFloat round halves away from zero on the decimal value,
 * while Round sends halves to the even neighbour.
 */
#include <gtest/gtest.h>

#include "platform/sysutils.h"

namespace {

// Pins the settings for one test and puts the defaults back afterwards.
class FormatTest : public ::testing::Test {
 protected:
  // FormatSettings is global, so it is reset before each test and again after it. That way a test
  // that changes separators, even one that fails partway, leaves nothing for the next test.
  void SetUp() override { FormatSettings = TFormatSettings{}; }
  void TearDown() override { FormatSettings = TFormatSettings{}; }
};

// One row of a table: the format or picture, the value, and the exact text expected. Both Format
// and FormatFloat use it.
struct FloatCase {
  const char* format;
  double value;
  const char* shown;
};

}  // namespace

TEST_F(FormatTest, FixedDecimalsRoundHalvesAwayFromZero) {
  const FloatCase cases[] = {
      {"%6.1f", 2304.0 / 1024, "   2.3"},  // 2.25: printf would give 2.2
      {"%6.1f", 2816.0 / 1024, "   2.8"},  // 2.75
      {"%6.1f", 2048.0 / 1024, "   2.0"},
      {"%6.1f", 1536000.0 / 1024, "1500.0"},
      {"%6.1f", 2097151.0 / 1024, "2048.0"},
      {"%6.1f", 2147483647.0 / 1048576, "2048.0"},
      {"%6.1f", -2.25, "  -2.3"},
      {"%6.0f", 2047.0, "  2047"},
      {"%6.0f", 0.0, "     0"},
      {"%6.0f", -1.0, "    -1"},
      {"%6.0f", 0.5, "     1"},
      {"%6.0f", 2.5, "     3"},
      {"%4.1f", 0.15, " 0.2"},  // decimal 0.15, not the binary value just below it
      {"%4.1f", 99.95, "100.0"},
      {"%3.1f", 9.96, "10.0"},
      {"%.2f", 1.005, "1.01"},
      {"%f", 3.14159, "3.14"},
      {"%-6.1f|", 2.25, "2.3   |"},
  };
  // The widths are minimums only: 99.95 under %4.1f gives the five characters 100.0. A %f with no
  // precision shows two decimals, as 3.14159 gives 3.14.
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, {c.value}), c.shown) << c.format << " " << c.value;
}

TEST_F(FormatTest, DecimalSeparatorComesFromSettings) {
  FormatSettings.DecimalSeparator = ',';
  // The separator replaces the point in Format and in FormatFloat pictures, while the %% stays a
  // literal percent sign.
  EXPECT_EQ(Format("%6.1f", {2304.0 / 1024}), "   2,3");
  EXPECT_EQ(Format("%4.1f%%", {12.345}), "12,3%");
  EXPECT_EQ(FormatFloat("0.00", 1.005), "1,01");
}

TEST_F(FormatTest, IntegersStringsAndHex) {
  EXPECT_EQ(Format("%d", {int64_t{42}}), "42");
  EXPECT_EQ(Format("%5d|%-5d|", {int64_t{-7}, int64_t{7}}), "   -7|7    |");
  EXPECT_EQ(Format("%.3d", {int64_t{7}}), "007");
  EXPECT_EQ(Format("%x", {int64_t{255}}), "FF");
  // A negative integer under %x or %u is read as 32 bits unsigned: -1 gives FFFFFFFF and
  // 4294967295. "%1:s" picks an argument by index, "%*d" takes its width from the argument list,
  // and %e shows fifteen significant digits with a three-digit exponent.
  EXPECT_EQ(Format("%.8x", {int64_t{-1}}), "FFFFFFFF");
  EXPECT_EQ(Format("%u", {int64_t{-1}}), "4294967295");
  EXPECT_EQ(Format("%s and %s", {std::string("this"), std::string("that")}), "this and that");
  EXPECT_EQ(Format("%.2s", {std::string("abc")}), "ab");
  EXPECT_EQ(Format("%1:s%0:s", {std::string("a"), std::string("b")}), "ba");
  EXPECT_EQ(Format("%*d", {int64_t{4}, int64_t{1}}), "   1");
  EXPECT_EQ(Format("100%%", {}), "100%");
  EXPECT_EQ(Format("%n", {1234567.891}), "1,234,567.89");
  EXPECT_EQ(Format("%e", {1234.5}), "1.23450000000000E+003");
  EXPECT_EQ(Format("%g", {0.5}), "0.5");
}

// A type that does not fit the conversion, or too few arguments, throws EConvertError instead of
// printing something.
TEST_F(FormatTest, MismatchedOrMissingArgumentRaises) {
  EXPECT_THROW(Format("%d", {2.5}), EConvertError);
  EXPECT_THROW(Format("%s", {int64_t{1}}), EConvertError);
  EXPECT_THROW(Format("%d %d", {int64_t{1}}), EConvertError);
  EXPECT_THROW(Format("%f", {std::string("x")}), EConvertError);
}

TEST_F(FormatTest, FormatFloatPictures) {
  const FloatCase cases[] = {
      {"0.0", 2.25, "2.3"},   {"0.0", -2.25, "-2.3"}, {"0.00", 0.0, "0.00"},
      {"#,##0", 1234567.0, "1,234,567"}, {"#,##0", 12.5, "13"}, {"#,##0", 0.0, "0"},
      {"0.##", 1.5, "1.5"},   {"0.##", 2.0, "2"},     {"0.0 k", 3.25, "3.3 k"},
      {"0;(0)", -5.0, "(5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.shown) << c.format;
}

TEST(RoundTest, HalvesGoToTheEvenNeighbour) {
  struct {
    double value;
    int64_t rounded;
  } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
               {2.4999, 2}, {2.5001, 3}, {99.5, 100}, {100.5, 100}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.value), c.rounded) << c.value;
}

TEST_F(FormatTest, DateTimePictures) {
  TDateTime t = EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 9, 0);
  TDateTime midnight = EncodeDate(2024, 3, 7);
  struct {
    const char* picture;
    TDateTime value;
    const char* shown;
  } cases[] = {
      {"c", t, "3/7/2024 2:05:09 PM"},
      {"c", midnight, "3/7/2024"},
      {"hh:mm:ss", t, "14:05:09"},
      {"mm-dd-yyyy hh-mm-ss", t, "03-07-2024 14-05-09"},
      {"mm-dd-yyyy hh-mm-ss", EncodeDate(1999, 12, 31) + EncodeTime(0, 0, 0, 0), "12-31-1999 00-00-00"},
      {"d.m.yy", t, "7.3.24"},
      {"h:nn am/pm", t, "2:05 pm"},
      {"h:nn a/p", EncodeTime(0, 30, 0, 0), "12:30 a"},
      {"dddd, mmmm d", t, "Thursday, March 7"},
      {"yyyy/mm/dd", t, "2024/03/07"},
      {"\"at\" hh:nn", t, "at 14:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.picture, c.value), c.shown) << c.picture;
}

TEST_F(FormatTest, DateTimeFollowsSettings) {
  FormatSettings.ShortDateFormat = "dd.MM.yyyy";
  FormatSettings.LongTimeFormat = "HH:mm:ss";
  FormatSettings.DateSeparator = '.';
  TDateTime t = EncodeDate(2024, 3, 7) + EncodeTime(9, 5, 0, 0);
  // "c" joins ShortDateFormat and LongTimeFormat with one blank, giving 07.03.2024 09:05:00.
  EXPECT_EQ(FormatDateTime("c", t), "07.03.2024 09:05:00");
  EXPECT_EQ(DateToStr(t), "07.03.2024");
  EXPECT_EQ(DateTimeToStr(t), "07.03.2024 09:05:00");
}

TEST_F(FormatTest, StrToDateReadsByShortDateFormat) {
  // The clock is fixed at 2026-06-01, so "3/7" takes the year 2026, "24" reads as 2024, and "99"
  // reads as 1999.
  SetNowSourceForTests([] { return EncodeDate(2026, 6, 1); });
  EXPECT_EQ(StrToDate("3/7/2024"), EncodeDate(2024, 3, 7));
  EXPECT_EQ(StrToDate(" 12/31/1999 "), EncodeDate(1999, 12, 31));
  EXPECT_EQ(StrToDate("3/7"), EncodeDate(2026, 3, 7));
  EXPECT_EQ(StrToDate("3/7/24"), EncodeDate(2024, 3, 7));
  EXPECT_EQ(StrToDate("3/7/99"), EncodeDate(1999, 3, 7));
  FormatSettings.ShortDateFormat = "dd.MM.yyyy";
  FormatSettings.DateSeparator = '.';
  EXPECT_EQ(StrToDate("07.03.2024"), EncodeDate(2024, 3, 7));
  // The reset makes the bad texts be judged under the default m/d/yyyy format, where "3-7-2024"
  // fails only because of its separator.
  FormatSettings = TFormatSettings{};
  const char* bad[] = {"", "2/30/2024", "13/1/2024", "a/b/c", "3/7/2024 x", "3-7-2024", "1/2/3/4"};
  for (const char* text : bad) {
    try {
      StrToDate(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const EConvertError& e) {
      // The message quotes the input exactly, including the empty string.
      EXPECT_EQ(e.Message, std::string("'") + text + "' is not a valid date");
    }
  }
  // Restores the real clock, so no later test sees the fixed date.
  SetNowSourceForTests(nullptr);
}
