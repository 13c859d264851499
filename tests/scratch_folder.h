// The one scratch drive every test suite builds on: a fresh host folder for one test, mapped as
// drives, with everything the file layer keeps for the whole process put back when it goes
// (drive map and current folders, fault hook, Windows folder, TMP), and the folder removed,
// read-only files included. No test framework and no Qt, so each suite wraps it as it likes.
// While it lives, an archive mark holds however long a busy machine stalls the thread between
// the mark's clock reading and its write (the tests of that window set their own).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/files.h"

class ScratchFolder {
 public:
  // Makes /tmp/vintrel-<tag>-XXXXXX.
  explicit ScratchFolder(const std::string& tag) {
    std::string pattern = "/tmp/vintrel-" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
    root_ = pattern;
    SetArchiveMarkWindowForTests(ArchiveMarkWindow{kNoStallReaches, kNoStallReaches});
  }
  ~ScratchFolder() {
    SetArchiveMarkWindowForTests(std::nullopt);
    SetFileFaultHook(nullptr);
    SetWindowsDirectory("");
    ResetDriveMapFromEnvironment();
    if (tmp_) {
      if (tmp_->empty())
        unsetenv("TMP");
      else
        setenv("TMP", tmp_->c_str(), 1);
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Root() const { return root_; }
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  // Replaces the drive map; "{root}" in the text stands for the scratch folder.
  void Map(std::string mapText) const {
    for (size_t at; (at = mapText.find("{root}")) != std::string::npos;) mapText.replace(at, 6, root_);
    SetDriveMap(mapText);
  }
  // Points TMP at a folder below the scratch folder (made here) until the scratch folder goes.
  void PointTmpAt(const std::string& relative) {
    if (!tmp_) {
      const char* old = getenv("TMP");
      tmp_ = old ? old : "";
    }
    MakeFolder(relative);
    setenv("TMP", Host(relative).c_str(), 1);
  }

  void MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(Host(relative));
  }
  void Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(Host(relative), ec));
  }

 private:
  static constexpr int64_t kNoStallReaches = 600'000'000'000;  // ten minutes
  std::string root_;
  std::optional<std::string> tmp_;  // TMP as it was, "" for unset, once it was changed
};
