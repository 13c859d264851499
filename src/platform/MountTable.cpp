// The type of the mount a device number names, as the mount table gives it ("devtmpfs",
// "fuse.fusefat", ...), for the kinds that statfs cannot tell apart. A device number names the
// same mount for as long as the process runs, as far as these lookups care: each is read once.
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/HostFiles.h"

namespace {

std::mutex knownMutex;
std::map<dev_t, std::string> known;

std::string MountTableTypeOf(dev_t dev) {
  FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (!table) return std::string();  // no /proc: nothing is known of the mount
  char want[32];
  std::snprintf(want, sizeof want, "%u:%u", major(dev), minor(dev));
  std::string type;
  char line[4096];
  while (type.empty() && std::fgets(line, sizeof line, table)) {
    // "id parent major:minor root mount-point options [optional fields] - type source ..."
    char id[16], parent[16], device[32];
    if (std::sscanf(line, "%15s %15s %31s", id, parent, device) != 3 || std::strcmp(device, want) != 0) continue;
    const char* dash = std::strstr(line, " - ");
    if (!dash) continue;
    const char* start = dash + 3;
    type.assign(start, std::strcspn(start, " \n"));
  }
  std::fclose(table);
  return type;
}

}  // namespace

namespace hostfs {

std::string MountTypeOf(dev_t dev) {
  std::lock_guard<std::mutex> lock(knownMutex);
  auto it = known.find(dev);
  if (it != known.end()) return it->second;
  std::string type = MountTableTypeOf(dev);
  known.emplace(dev, type);
  return type;
}

// fusefat rewrites an entry whose long name runs across the end of a folder's cluster at the
// wrong place, into whatever file follows on the disk, and leaves a stray short name behind.
// Creating, writing and removing are sound there.
bool RenamesDamageFolders(dev_t dev) { return MountTypeOf(dev) == "fuse.fusefat"; }

}  // namespace hostfs
