// Names of recently searched folders, so looking up names without case does not read a large
// folder once per file. A listing is valid while the folder's modification time is the one it
// was read at; the layer's own creations and removals update it in place, so filling a folder
// with new files through the layer does not read the folder again for every file. (A change
// by another program in the instant between the layer's own change and its look at the
// folder's time would go unseen until the folder changes again; file systems with
// fine-grained change times leave no such instant.)
#include <dirent.h>
#include <sys/stat.h>

#include <list>
#include <unordered_map>
#include <vector>

#include "platform/HostFiles.h"
#include "platform/sysutils.h"

namespace {

struct Listing {
  std::string folder;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  std::unordered_map<std::string, std::vector<std::string>> byKey;  // folded name -> host names
};

constexpr size_t kMaxListings = 32;
std::list<Listing> listings;  // most recently used first

bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string Key(const std::string& windowsName) { return AnsiLowerCase(windowsName); }

std::list<Listing>::iterator Find(const std::string& folder) {
  for (auto it = listings.begin(); it != listings.end(); ++it)
    if (it->folder == folder) return it;
  return listings.end();
}

// Applies a change the layer just made, if the listing was current before it; otherwise the
// listing is dropped and read afresh when next needed.
void Update(const std::string& folder, const timespec& before, const std::string& entry, bool add) {
  auto it = Find(folder);
  if (it == listings.end()) return;
  struct stat now {};
  if (!Same(it->mtime, before) || stat(folder.c_str(), &now) != 0) {
    listings.erase(it);
    return;
  }
  std::vector<std::string>& names = it->byKey[Key(Utf8ToCp1252(entry))];
  if (add) {
    names.push_back(entry);
  } else {
    for (auto n = names.begin(); n != names.end(); ++n) {
      if (*n == entry) {
        names.erase(n);
        break;
      }
    }
    if (names.empty()) it->byKey.erase(Key(Utf8ToCp1252(entry)));
  }
  it->mtime = now.st_mtim;
}

}  // namespace

namespace hostfs::dircache {

std::string FindNoCase(const std::string& folder, const struct stat& folderSt, const std::string& name) {
  auto it = Find(folder);
  if (it != listings.end() && (it->dev != folderSt.st_dev || it->ino != folderSt.st_ino ||
                               !Same(it->mtime, folderSt.st_mtim))) {
    listings.erase(it);
    it = listings.end();
  }
  if (it == listings.end()) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return "";
    Listing l;
    l.folder = folder;
    l.dev = folderSt.st_dev;
    l.ino = folderSt.st_ino;
    l.mtime = folderSt.st_mtim;  // taken before reading, so a change meanwhile shows later
    while (dirent* e = readdir(dir)) {
      std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      l.byKey[Key(Utf8ToCp1252(entry))].push_back(entry);  // the first in folder order wins
    }
    closedir(dir);
    listings.push_front(std::move(l));
    if (listings.size() > kMaxListings) listings.pop_back();
    it = listings.begin();
  } else if (it != listings.begin()) {
    listings.splice(listings.begin(), listings, it);
    it = listings.begin();
  }
  auto found = it->byKey.find(Key(name));
  if (found == it->byKey.end()) return "";
  // What the job itself wrote under another name is that name's own file.
  for (const std::string& entry : found->second)
    if (!job::Claimed(folder, entry)) return entry;
  return "";
}

void Created(const std::string& folder, const timespec& before, const std::string& entry) {
  Update(folder, before, entry, true);
}

void Removed(const std::string& folder, const timespec& before, const std::string& entry) {
  Update(folder, before, entry, false);
}

void Forget(const std::string& folder) {
  auto it = Find(folder);
  if (it != listings.end()) listings.erase(it);
}

}  // namespace hostfs::dircache
