// FormatSettings from the host locale (LC_TIME, LC_NUMERIC).
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "platform/LocaleFormats.h"
#include "platform/files.h"

// Replaced as a whole by LoadFormatSettingsFromLocale; until that runs it holds what
// TFormatSettings is built with.
TFormatSettings FormatSettings;

namespace localeformats {

namespace {

// Expands the composite conversions into the ones they stand for.
std::string Expand(const std::string& f) {
  std::string r;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size()) {
      char c = f[i + 1];
      // Only these five composites are rewritten, so "%T" becomes "%H:%M:%S" before Convert sees
      // it; a '%' at the very end is copied as it stands.
      const char* with = c == 'T' ? "%H:%M:%S" : c == 'R' ? "%H:%M" : c == 'r' ? "%I:%M:%S %p"
                       : c == 'D' ? "%m/%d/%y" : c == 'F' ? "%Y-%m-%d" : nullptr;
      if (with) {
        r += with;
        // Skips the composite's letter, which the expansion replaced.
        ++i;
        continue;
      }
    }
    r += f[i];
  }
  return r;
}

// strftime conversions to picture letters; anything else is copied, quoted when it is a
// letter so it cannot be read as one.
std::string Convert(const std::string& format, char& separator) {
  std::string f = Expand(format);
  std::string r;
  // The separator is the first ASCII character outside conversions that is neither a space nor a
  // digit: "%d.%m.%Y" gives '.' and "dd.MM.yyyy".
  separator = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%' || i + 1 >= f.size()) {
      char c = f[i];
      bool ascii = static_cast<unsigned char>(c) < 0x80;
      if (!separator && ascii && c != ' ' && !(c >= '0' && c <= '9')) separator = c;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) r += std::string("\"") + c + "\"";
      else r += c;
      continue;
    }
    char c = f[++i];
    while ((c == '-' || c == '_' || c == '0' || c == 'E' || c == 'O') && i + 1 < f.size()) c = f[++i];
    switch (c) {
      case 'd': r += "dd"; break;
      case 'e': r += "d"; break;
      case 'm': r += "MM"; break;
      case 'b': case 'h': r += "MMM"; break;
      case 'B': r += "MMMM"; break;
      // Every year form becomes four digits, so "%y" shows as "yyyy".
      case 'y': case 'Y': case 'C': r += "yyyy"; break;
      case 'H': r += "HH"; break;
      case 'k': r += "H"; break;
      case 'I': r += "hh"; break;
      case 'l': r += "h"; break;
      case 'M': r += "mm"; break;
      case 'S': r += "ss"; break;
      case 'p': case 'P': r += "AMPM"; break;
      case 'a': r += "ddd"; break;
      case 'A': r += "dddd"; break;
      case '%': r += '%'; break;
      // Conversions with no picture letter, such as "%Z", are dropped.
      default: break;
    }
    // "%C%y" is one four-digit year: the following "%y" is consumed so "yyyy" is not written
    // twice.
    if (c == 'C' && i + 2 < f.size() && f[i + 1] == '%' && f[i + 2] == 'y') i += 2;  // "%C%y"
  }
  return r;
}

}  // namespace

TFormatSettings FromHostLocale(const HostLocale& host) {
  TFormatSettings s;  // the defaults stand where the host gives nothing usable
  char sep = 0;
  if (!host.dateFormat.empty()) {
    std::string p = Utf8ToCp1252(Convert(host.dateFormat, sep));
    if (!p.empty()) s.ShortDateFormat = p;
    // Convert resets sep on each call, so the time format's separator never comes from the date
    // format.
    if (sep) s.DateSeparator = sep;
  }
  if (!host.timeFormat.empty()) {
    std::string p = Utf8ToCp1252(Convert(host.timeFormat, sep));
    if (!p.empty()) s.LongTimeFormat = p;
    if (sep) s.TimeSeparator = sep;
  }
  if (!host.am.empty()) s.TimeAMString = host.am;
  if (!host.pm.empty()) s.TimePMString = host.pm;
  // Only one-byte separators are taken; an empty or longer thousands separator falls back to the
  // opposite of the decimal one, so ',' gives '.'.
  if (host.radix.size() == 1) s.DecimalSeparator = host.radix[0];
  if (host.thousands.size() == 1) s.ThousandSeparator = host.thousands[0];
  else s.ThousandSeparator = s.DecimalSeparator == ',' ? '.' : ',';
  return s;
}

}  // namespace localeformats

void LoadFormatSettingsFromLocale() {
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  // Without a locale FormatSettings keeps its present values.
  if (!loc) return;
  // The C and POSIX locales carry no national conventions: keep the defaults, which are the
  // forms an English Windows shows.
  const char* timeName = getenv("LC_ALL");
  if (!timeName || !*timeName) timeName = getenv("LC_TIME");
  if (!timeName || !*timeName) timeName = getenv("LANG");
  std::string n = timeName ? timeName : "";
  // "C.UTF-8" counts as plain too; the name is the first non-empty of LC_ALL, LC_TIME, LANG.
  bool plain = n.empty() || n == "C" || n == "POSIX" || n.rfind("C.", 0) == 0;
  localeformats::HostLocale host;
  if (!plain) {
    host.dateFormat = nl_langinfo_l(D_FMT, loc);
    host.timeFormat = nl_langinfo_l(T_FMT, loc);
    host.am = Utf8ToCp1252(nl_langinfo_l(AM_STR, loc));
    host.pm = Utf8ToCp1252(nl_langinfo_l(PM_STR, loc));
  }
  // Numbers are read even for a plain locale, whose empty thousands separator then falls back to
  // ','.
  host.radix = nl_langinfo_l(RADIXCHAR, loc);
  host.thousands = nl_langinfo_l(THOUSEP, loc);
  // The strings were copied into host, so the locale can be freed here.
  freelocale(loc);
  FormatSettings = localeformats::FromHostLocale(host);
}
