// The drive map: letters to host folders, from VINTREL_DRIVES or the defaults.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/HostFiles.h"

namespace {

// Install keeps the map sorted by letter; `loaded` stays false until the first Install.
std::vector<hostfs::Drive> drives;
bool loaded = false;
// The program's own drive: one host folder of its own (the temporary folder) that no mapped
// drive holds. Never listed; a new map forgets it.
hostfs::Drive ownDrive;

std::string HomeFolder() {
  const char* home = getenv("HOME");
  // HOME is used only when it is an absolute path; otherwise the password entry is used, and
  // failing that /tmp.
  if (home && *home == '/') return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::vector<hostfs::Drive> Defaults() {
  hostfs::Drive a{'A', HomeFolder() + "/VintrelBackup/A", -1, true};
  hostfs::Drive c{'C', "/", -1, false};
  return {a, c};
}

// "A=/media/stick;C=/;D=/srv/data:1457664"; entries that do not parse are passed over.
std::vector<hostfs::Drive> Parse(const std::string& mapText) {
  std::vector<hostfs::Drive> result;
  size_t start = 0;
  // `<=` lets the text after the last ';' be read as an entry; the loop ends once start passes the
  // end.
  while (start <= mapText.size()) {
    size_t end = mapText.find(';', start);
    if (end == std::string::npos) end = mapText.size();
    std::string entry = TrimBlanks(mapText.substr(start, end - start));
    start = end + 1;
    if (entry.size() < 3 || entry[1] != '=') continue;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
    if (letter < 'A' || letter > 'Z') continue;
    std::string root = TrimBlanks(entry.substr(2));
    int64_t capacity = -1;
    // A trailing colon followed by 1 to 18 digits is the capacity; the limit keeps stoll from
    // overflowing. "/srv/data:1457664" gives the root "/srv/data", while a colon with anything
    // else after it stays in the path.
    size_t colon = root.rfind(':');
    if (colon != std::string::npos && colon + 1 < root.size() &&
        root.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
        root.size() - colon - 1 <= 18) {
      capacity = std::stoll(root.substr(colon + 1));
      root = TrimBlanks(root.substr(0, colon));
    }
    if (root.empty() || root[0] != '/') continue;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // A later entry for the same letter replaces the earlier one.
    result.erase(std::remove_if(result.begin(), result.end(),
                                [&](const hostfs::Drive& d) { return d.letter == letter; }),
                 result.end());
    result.push_back({letter, root, capacity, false});
  }
  return result;
}

void Install(std::vector<hostfs::Drive> map) {
  std::sort(map.begin(), map.end(),
            [](const hostfs::Drive& x, const hostfs::Drive& y) { return x.letter < y.letter; });
  drives = std::move(map);
  loaded = true;
  // A new map forgets the own drive and the remembered current folders, which may no longer match
  // the new drives.
  ownDrive = hostfs::Drive{};
  hostfs::ForgetCurrentFolders();
}

void EnsureLoaded() {
  if (!loaded) ResetDriveMapFromEnvironment();
}

}  // namespace

void SetDriveMap(const std::string& mapText) {
  // Blank text gives the defaults; text with no valid entry gives an empty map.
  Install(TrimBlanks(mapText).empty() ? Defaults() : Parse(mapText));
}

void ResetDriveMapFromEnvironment() {
  const char* env = getenv("VINTREL_DRIVES");
  SetDriveMap(env ? env : "");
}

std::vector<std::string> GetLogicalDriveStrings() {
  EnsureLoaded();
  std::vector<std::string> r;
  for (const auto& d : drives) r.push_back(std::string(1, d.letter) + ":\\");
  return r;
}

namespace hostfs {

const Drive* FindDrive(char letter) {
  EnsureLoaded();
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto& d : drives)
    if (d.letter == letter) return &d;
  // The own drive is checked only after the mapped drives, so a mapped drive with the same letter
  // wins.
  if (letter == kOwnDrive && ownDrive.letter == kOwnDrive) return &ownDrive;
  return nullptr;
}

void SetOwnDrive(const std::string& hostFolder) {
  EnsureLoaded();
  if (hostFolder.empty()) {
    ownDrive = Drive{};
    return;
  }
  ownDrive = Drive{kOwnDrive, hostFolder, -1, false};
}

// The reference stays valid only until the next Install replaces the vector.
const std::vector<Drive>& Drives() {
  EnsureLoaded();
  return drives;
}

}  // namespace hostfs
