// The drive path of a host folder for the bench drivers, which cannot go on without one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"

inline std::string Windows(const std::string& host) {
  std::string w = WindowsPathOf(host);
  if (w.empty()) {
    std::fprintf(stderr, "no drive holds %s\n", host.c_str());
    std::exit(2);
  }
  return w;
}
