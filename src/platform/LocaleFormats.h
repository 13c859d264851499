// Turns the host locale's strftime-style formats into the Windows-style pictures that
// FormatSettings holds. Kept apart so tests can feed it any locale's strings.
#pragma once

#include <string>

#include "platform/sysutils.h"

namespace localeformats {

struct HostLocale {
  std::string dateFormat;  // D_FMT, e.g. "%d.%m.%Y"
  std::string timeFormat;  // T_FMT, e.g. "%H:%M:%S" or "%I:%M:%S %p"
  std::string am, pm;      // AM_STR, PM_STR
  std::string radix;       // RADIXCHAR
  std::string thousands;   // THOUSEP
};

TFormatSettings FromHostLocale(const HostLocale& host);

}  // namespace localeformats
