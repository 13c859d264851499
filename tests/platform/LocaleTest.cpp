/*
 * Checks that localeformats::FromHostLocale turns host strftime-style date and time conventions
 * into Windows-style format pictures and separators, that those settings then drive
 * FormatDateTime, StrToDate and Format, and that a plain C locale brings back the English
 * defaults. The tests change the global FormatSettings, and one also changes LC_ALL, so each saves
 * both first and restores them at its end to leave later tests unaffected.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/LocaleFormats.h"

// A two-digit host year still becomes "yyyy", an empty thousands separator beside ',' yields '.',
// a picture separated only by blanks keeps '/' as the date separator, and all-empty host fields
// fall back to "M/d/yyyy" and "AM".
TEST(LocaleFormats, HostConventionsBecomeWindowsPictures) {
  struct {
    localeformats::HostLocale host;
    const char* shortDate;
    char dateSep;
    const char* longTime;
    char timeSep;
    char decimal;
    char thousands;
    const char* am;
  } cases[] = {
      {{"%m/%d/%Y", "%r", "AM", "PM", ".", ","}, "MM/dd/yyyy", '/', "hh:mm:ss AMPM", ':', '.', ',', "AM"},
      {{"%d.%m.%Y", "%T", "", "", ",", "."}, "dd.MM.yyyy", '.', "HH:mm:ss", ':', ',', '.', "AM"},
      {{"%d/%m/%y", "%H:%M:%S", "", "", ".", ","}, "dd/MM/yyyy", '/', "HH:mm:ss", ':', '.', ',', "AM"},
      {{"%Y-%m-%d", "%H.%M.%S", "", "", ",", ""}, "yyyy-MM-dd", '-', "HH.mm.ss", '.', ',', '.', "AM"},
      {{"%e %b %Y", "%l:%M %p", "am", "pm", ".", ","}, "d MMM yyyy", '/', "h:mm AMPM", ':', '.', ',', "am"},
      {{"", "", "", "", "", ""}, "M/d/yyyy", '/', "h:mm:ss AMPM", ':', '.', ',', "AM"},
  };
  for (const auto& c : cases) {
    TFormatSettings s = localeformats::FromHostLocale(c.host);
    EXPECT_EQ(s.ShortDateFormat, c.shortDate) << c.host.dateFormat;
    EXPECT_EQ(s.DateSeparator, c.dateSep) << c.host.dateFormat;
    EXPECT_EQ(s.LongTimeFormat, c.longTime) << c.host.timeFormat;
    EXPECT_EQ(s.TimeSeparator, c.timeSep) << c.host.timeFormat;
    EXPECT_EQ(s.DecimalSeparator, c.decimal);
    EXPECT_EQ(s.ThousandSeparator, c.thousands);
    EXPECT_EQ(s.TimeAMString, c.am);
  }
}

TEST(LocaleFormats, PicturesFormatAsTheHostWouldShow) {
  TFormatSettings saved = FormatSettings;
  FormatSettings = localeformats::FromHostLocale({"%d.%m.%Y", "%T", "", "", ",", "."});
  TDateTime t = EncodeDate(2024, 3, 7) + EncodeTime(9, 5, 3, 0);
  EXPECT_EQ(FormatDateTime("c", t), "07.03.2024 09:05:03");
  // The "dd.MM.yyyy" picture still reads a day and month written without leading zeros.
  EXPECT_EQ(StrToDate("7.3.2024"), EncodeDate(2024, 3, 7));
  // The host's ',' reaches Format: 2.25 rounds to "2,3", padded to six characters.
  EXPECT_EQ(Format("%6.1f", {2.25}), "   2,3");
  FormatSettings = localeformats::FromHostLocale({"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H:%M:%S", "", "", ".", ","});
  // The picture's non-ASCII literal parts come out as '?'.
  EXPECT_EQ(FormatDateTime("ddddd", t), "2024?03?07?");
  FormatSettings = saved;
}

TEST(LocaleFormats, PlainCLocaleKeepsTheEnglishForms) {
  TFormatSettings saved = FormatSettings;
  const char* all = getenv("LC_ALL");
  // The value is copied because setenv may change the string getenv pointed to.
  std::string keep = all ? all : "";
  setenv("LC_ALL", "C", 1);
  // Both fields are set away from their defaults so the check proves LoadFormatSettingsFromLocale
  // wrote them.
  FormatSettings.ShortDateFormat = "changed";
  FormatSettings.DecimalSeparator = ',';
  LoadFormatSettingsFromLocale();
  EXPECT_EQ(FormatSettings.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(FormatSettings.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(FormatSettings.DecimalSeparator, '.');
  if (all) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");
  FormatSettings = saved;
}
