// Regular files this process holds open without a name, as the kernel lists them: where the
// verify's scratch file lies while a verify runs, and with what permissions.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

// A regular file this process holds open although it has no name (made without one, or its
// name went): the folder the kernel gives for it, and its status.
struct UnnamedOpenFile {
  std::string folder;
  struct stat st {};
};

inline std::vector<UnnamedOpenFile> UnnamedOpenFiles() {
  const std::string deleted = " (deleted)";
  std::vector<UnnamedOpenFile> found;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (ec || target.empty() || target[0] != '/' || target.size() <= deleted.size() ||
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) != 0)
      continue;
    UnnamedOpenFile f;
    if (stat(fd.path().c_str(), &f.st) != 0 || !S_ISREG(f.st.st_mode)) continue;
    f.folder = std::filesystem::path(target.substr(0, target.size() - deleted.size())).parent_path().string();
    found.push_back(f);
  }
  return found;
}

// Those of them that were not open yet when `before` was taken: what a run made, whatever an
// earlier test of the process left open (a tape image its drive still holds).
inline std::vector<UnnamedOpenFile> UnnamedOpenFilesBut(const std::vector<UnnamedOpenFile>& before) {
  std::vector<UnnamedOpenFile> made;
  for (const UnnamedOpenFile& f : UnnamedOpenFiles()) {
    bool old = false;
    for (const UnnamedOpenFile& b : before) old = old || (b.st.st_dev == f.st.st_dev && b.st.st_ino == f.st.st_ino);
    if (!old) made.push_back(f);
  }
  return made;
}
