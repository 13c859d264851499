// Mounts whose driver damages a folder when it renames an entry: fusefat rewrites an entry whose
// long name runs across the end of a folder's cluster at the wrong place, into whatever file
// follows on the disk, and leaves a stray short name behind. Creating, writing and removing are
// sound there. The driver is told by the mount table, once per device.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/HostFiles.h"

namespace {

std::mutex knownMutex;
std::map<dev_t, bool> known;

bool MountTableSaysRenamesDamage(dev_t dev) {
  FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (!table) return false;
  char want[32];
  std::snprintf(want, sizeof want, "%u:%u", major(dev), minor(dev));
  bool found = false;
  char line[4096];
  while (!found && std::fgets(line, sizeof line, table)) {
    // "id parent major:minor root mount-point options [optional fields] - type source ..."
    char id[16], parent[16], device[32];
    if (std::sscanf(line, "%15s %15s %31s", id, parent, device) != 3 || std::strcmp(device, want) != 0) continue;
    const char* dash = std::strstr(line, " - ");
    found = dash && std::strncmp(dash + 3, "fuse.fusefat ", 13) == 0;
  }
  std::fclose(table);
  return found;
}

}  // namespace

namespace hostfs {

bool RenamesDamageFolders(dev_t dev) {
  std::lock_guard<std::mutex> lock(knownMutex);
  auto it = known.find(dev);
  if (it != known.end()) return it->second;
  const bool damage = MountTableSaysRenamesDamage(dev);
  known.emplace(dev, damage);
  return damage;
}

}  // namespace hostfs
