// The job the layer works for: what it created or replaced, which links it may follow, and
// the folder it is confined to.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <unordered_set>
#include <utility>

#include "platform/HostFiles.h"

namespace {

struct Job {
  bool active = false;
  std::unordered_set<std::string> claimed;  // host folder + '/' + entry
  bool confined = false;
  hostfs::WinPath confineTo;
  int confineFd = -1;
  std::string confineHost;
  std::map<std::pair<dev_t, ino_t>, bool> defaultAcl;  // folders looked at, by identity
};

Job current;

std::string Key(const std::string& folder, const std::string& entry) {
  return folder == "/" ? "/" + entry : folder + "/" + entry;
}

void CloseConfinement() {
  if (current.confineFd >= 0) close(current.confineFd);
  current.confineFd = -1;
  current.confineHost.clear();
}

}  // namespace

namespace hostfs {

FdHolder::~FdHolder() {
  if (owned && fd >= 0) close(fd);
}

int Resolved::At() const { return dirFd ? dirFd->fd : AT_FDCWD; }

std::string Resolved::AtName() const { return dirFd ? dircache::LastName(host) : host; }

namespace job {

bool Active() { return current.active; }

bool Claimed(const std::string& folder, const std::string& entry) {
  return current.active && !current.claimed.empty() && current.claimed.count(Key(folder, entry)) != 0;
}

void Claim(const std::string& folder, const std::string& entry) {
  if (current.active) current.claimed.insert(Key(folder, entry));
}

bool MayFollow(const struct stat& linkSt, const struct stat* targetSt) {
  if (linkSt.st_uid == geteuid() || linkSt.st_uid == 0) return true;
  // Another user's link could lead anywhere that user cannot reach. Reading may go where the
  // link's owner owns what it points to (nothing there that owner could not read anyway);
  // a job writes only through its own links and root's.
  return !current.active && targetSt && targetSt->st_uid == linkSt.st_uid;
}

bool DefaultAclIn(const Resolved& r) {
  const auto folder = std::make_pair(r.parentSt.st_dev, r.parentSt.st_ino);
  if (current.active) {
    auto known = current.defaultAcl.find(folder);
    if (known != current.defaultAcl.end()) return known->second;
  }
  // Through the handle the lookup went through where there is one (an O_PATH handle serves
  // by its /proc name), so the folder asked is the folder the name was found in.
  const std::string path = r.lookIn ? "/proc/self/fd/" + std::to_string(r.lookIn->fd) : r.parent;
  const bool has = getxattr(path.c_str(), "system.posix_acl_default", nullptr, 0) > 0;
  if (current.active) current.defaultAcl.emplace(folder, has);
  return has;
}

void FolderMade(const Resolved& r, const struct stat& madeSt) {
  if (!current.active) return;
  // A new folder takes its parent's default ACL as its own, so its answer is the parent's.
  const bool has = DefaultAclIn(r);
  current.defaultAcl.emplace(std::make_pair(madeSt.st_dev, madeSt.st_ino), has);
}

const WinPath* Confinement() { return current.active && current.confined ? &current.confineTo : nullptr; }

int ConfinementFd(std::string& host) {
  if (current.confineFd >= 0) {
    host = current.confineHost;
    return current.confineFd;
  }
  if (host.empty()) return -1;
  int fd = open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  current.confineFd = fd;
  current.confineHost = host;
  return fd;
}

}  // namespace job
}  // namespace hostfs

void BeginFileJob(const std::string& confineTo) {
  EndFileJob();
  current.active = true;
  DWORD error;
  current.confined = !confineTo.empty() && hostfs::ParsePath(confineTo, current.confineTo, error);
}

void EndFileJob() {
  CloseConfinement();
  current = Job{};
  hostfs::dircache::Clear();
  hostfs::DropHeldFolders();
}
