// What this machine has mounted where, for tests that need a file system of a given type.
#pragma once

#include <fstream>
#include <string>

// The type of the file system mounted last at a host path ("" when nothing is mounted there).
inline std::string MountedAt(const std::string& point) {
  std::ifstream table("/proc/self/mounts");
  std::string source, at, type, rest, found;
  while (table >> source >> at >> type && std::getline(table, rest))
    if (at == point) found = type;
  return found;
}
