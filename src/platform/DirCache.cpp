// Names of recently searched folders, so looking up names without case does not read a large
// folder once per file. A listing is read once per folder and job and is valid while the
// folder's modification time is the one it was read at; the layer's own creations, renames and
// removals update it in place, so filling a folder with new files through the layer never reads
// it again, and a folder the layer made starts with an empty listing, never read at all. A
// change by another program moves the folder's time, and the next lookup that the exact name
// does not answer reads the folder afresh. (The folder's time is taken right after each change
// of the layer's own, so another program's change in between passes for part of it. On file
// systems with coarse change times, another program's change in the same tick as the layer's
// own would go unseen until the folder changes again; kernels that stamp a change finely after
// its time was looked at, as Linux does since 6.13 on the common file systems, leave no such
// instant.)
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

void Drop(const std::string& entry, std::vector<std::string>& names) {
  for (auto n = names.begin(); n != names.end(); ++n) {
    if (*n == entry) {
      names.erase(n);
      return;
    }
  }
}

// Applies a change the layer just made to one folder (an entry gone, one added, or both for a
// rename within it), if the listing was current before it; otherwise the listing is dropped and
// read afresh when next needed. The folder's time is taken after the change: on file systems
// that stamp a change after a look at the time finely, the next change by anyone then moves it.
// folderFd, when not -1, is a handle on the folder the change was made in (its status is taken
// through it, without walking the path again).
void Update(const std::string& folder, const timespec& before, const std::string* gone, const std::string* added,
            int folderFd = -1) {
  auto it = Find(folder);
  if (it == listings.end()) return;
  struct stat now {};
  if (!Same(it->mtime, before) ||
      (folderFd >= 0 ? fstat(folderFd, &now) : stat(folder.c_str(), &now)) != 0) {
    listings.erase(it);
    return;
  }
  if (gone) {
    const std::string key = Key(Utf8ToCp1252(*gone));
    auto found = it->byKey.find(key);
    if (found != it->byKey.end()) {
      Drop(*gone, found->second);
      if (found->second.empty()) it->byKey.erase(found);
    }
  }
  if (added) {
    std::vector<std::string>& names = it->byKey[Key(Utf8ToCp1252(*added))];
    bool present = false;
    for (const std::string& n : names) present = present || n == *added;
    if (!present) names.push_back(*added);  // a name replaced in place keeps its place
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

void Created(const std::string& folder, const timespec& before, const std::string& entry, int folderFd) {
  Update(folder, before, nullptr, &entry, folderFd);
}

void Removed(const std::string& folder, const timespec& before, const std::string& entry) {
  Update(folder, before, &entry, nullptr);
}

void Renamed(const std::string& fromFolder, const timespec& fromBefore, const std::string& fromEntry,
             const std::string& toFolder, const timespec& toBefore, const std::string& toEntry) {
  if (fromFolder != toFolder) {
    Update(fromFolder, fromBefore, &fromEntry, nullptr);
    Update(toFolder, toBefore, nullptr, &toEntry);
  } else if (Same(fromBefore, toBefore)) {
    Update(toFolder, toBefore, &fromEntry, &toEntry);
  } else {
    Forget(toFolder);  // the two looks at the folder saw it at different times
  }
}

void MadeEmpty(const std::string& folder, const struct stat& st) {
  Forget(folder);
  Listing l;
  l.folder = folder;
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime = st.st_mtim;
  listings.push_front(std::move(l));
  if (listings.size() > kMaxListings) listings.pop_back();
}

void Forget(const std::string& folder) {
  auto it = Find(folder);
  if (it != listings.end()) listings.erase(it);
}

void Clear() { listings.clear(); }

}  // namespace hostfs::dircache
