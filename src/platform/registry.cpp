/*
 * Emulates the current-user hive with one text file, which Load rereads into keys_ before each
 * lookup or change and Save rewrites whole after each change. keys_ is a map keyed by folded path,
 * so lookups ignore case while each Key keeps the spelling it was first seen with. Values are name
 * and data pairs in order, held as Windows-1252 in memory and as UTF-8 in the file. OpenKey
 * resolves a path into current_ and sets open_, and the value methods then act on that key.
 */
#include "platform/registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace {

// Lower case for key and value names, Windows-1252 letters included, so names compare as the
// registry compares them.
std::string Folded(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    // ASCII capitals move up by 32; a few fixed byte ranges of the code page are mapped by fixed
    // offsets as well.
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u + 32);
    else if ((u >= 0xC0 && u <= 0xDE && u != 0xD7)) u = static_cast<unsigned char>(u + 32);
    else if (u == 0x8A || u == 0x8C || u == 0x8E) u = static_cast<unsigned char>(u + 16);
    else if (u == 0x9F) u = 0xFF;
    c = static_cast<char>(u);
  }
  return out;
}

// Drops repeated, leading and trailing backslashes: "\Software\\Pellory\" -> "Software\Pellory".
std::string Normalised(const std::string& key) {
  std::string out;
  for (char c : key) {
    // Skips a backslash at the start or right after another one; the trailing one is dropped
    // below.
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    // A newline is written as \n so that every value stays on one line; Unquote reverses this.
    if (c == '\n') { out += "\\n"; continue; }
    out += c;
  }
  return out + "\"";
}

// Reads a quoted text starting at pos (at the opening quote); advances pos past it.
bool Unquote(const std::string& line, size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  out.clear();
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    // A backslash followed by any character other than n yields that character. A backslash as the
    // last character is kept, and the loop then ends without a closing quote, so the result is
    // false.
    if (c == '\\' && pos + 1 < line.size()) {
      c = line[++pos];
      if (c == 'n') c = '\n';
    }
    out += c;
  }
  return false;
}

std::string ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An absolute XDG_CONFIG_HOME is used as the folder itself; only the HOME, password-entry and
  // /tmp fallbacks get "/.config" appended.
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is ignored, as the XDG rules say
  const char* home = std::getenv("HOME");
  std::string h = home && home[0] ? home : "";
  if (h.empty()) {
    if (passwd* pw = getpwuid(getuid())) h = pw->pw_dir ? pw->pw_dir : "";
  }
  if (h.empty()) h = "/tmp";
  return h + "/.config";
}

bool MakeFolders(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // The search starts at pos + 1, so a leading '/' produces no empty prefix. For "/a/b" the
    // prefixes are "/a" and then "/a/b", because npos takes the whole path.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    // An existing entry is accepted only if stat shows it is a directory.
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

std::string RegistryHiveFile() { return ConfigFolder() + "/VintrelBackup/HKEY_CURRENT_USER.reg"; }

bool TRegistry::Load() {
  keys_.clear();
  std::ifstream in(RegistryHiveFile(), std::ios::binary);
  if (!in) return true;  // no file yet: an empty hive
  std::string line;
  Key* key = nullptr;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    // A repeated header merges into the same Key, which keeps the first spelling, and its values
    // are appended.
    if (line[0] == '[' && line.back() == ']') {
      std::string path = Normalised(Utf8ToCp1252(line.substr(1, line.size() - 2)));
      Key& k = keys_[Folded(path)];
      if (k.path.empty()) k.path = path;
      key = &k;
      continue;
    }
    size_t pos = 0;
    std::string name, value;
    // Value lines before any header, or lines that do not match "name"="data", are skipped.
    if (!key || !Unquote(line, pos, name) || pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    if (!Unquote(line, pos, value)) continue;
    key->values.emplace_back(Utf8ToCp1252(name), Utf8ToCp1252(value));
  }
  return true;
}

bool TRegistry::Save() const {
  std::string file = RegistryHiveFile();
  std::string folder = file.substr(0, file.rfind('/'));
  if (!MakeFolders(folder)) return false;
  std::ostringstream text;
  text << "; HKEY_CURRENT_USER of the programs that use this emulation\n";
  // The map order puts keys in the file sorted by folded path, not in the order they were created.
  for (const auto& [folded, key] : keys_) {
    text << "\n[" << Cp1252ToUtf8(key.path) << "]\n";
    for (const auto& [name, value] : key.values)
      text << Quoted(Cp1252ToUtf8(name)) << '=' << Quoted(Cp1252ToUtf8(value)) << '\n';
  }
  // The process id keeps temporary names of different processes apart. On any failure the
  // temporary file is removed and the hive is left as it was.
  std::string temp = file + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text.str();
    out.flush();
    if (!out) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::string TRegistry::Resolve(const std::string& key) const {
  if (!key.empty() && key[0] == '\\') return Normalised(key);
  if (open_ && !current_.empty()) return Normalised(current_ + "\\" + key);
  return Normalised(key);
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  if (RootKey != HKEY_CURRENT_USER) return false;
  // Resolve runs before CloseKey, so a relative path is taken below the key that is still open.
  std::string path = Resolve(key);
  Load();
  std::string folded = Folded(path);
  // KeyExists also accepts a parent of a stored key, so such a key opens without canCreate even
  // though keys_ holds no entry for it; its values then read as empty.
  bool exists = path.empty() || keys_.count(folded) != 0 || KeyExists("\\" + path);
  if (!exists && !canCreate) return false;
  if (canCreate) {
    // The hive is saved even when the key already exists.
    if (!path.empty() && keys_.count(folded) == 0) keys_[folded].path = path;
    // Opening for writing proves that the hive can be written.
    if (!Save()) return false;
  }
  CloseKey();
  current_ = path;
  open_ = true;
  return true;
}

bool TRegistry::KeyExists(const std::string& key) {
  if (RootKey != HKEY_CURRENT_USER) return false;
  std::string folded = Folded(Resolve(key));
  Load();
  // An empty path is the root, which always exists.
  if (folded.empty()) return true;
  for (const auto& [k, unused] : keys_) {
    if (k == folded) return true;
    if (k.size() > folded.size() && k.compare(0, folded.size(), folded) == 0 && k[folded.size()] == '\\')
      return true;  // a parent of a stored key
  }
  return false;
}

void TRegistry::CloseKey() {
  current_.clear();
  open_ = false;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  if (!open_) throw ERegistryException("Failed to set data for '" + name + "'");
  Load();
  // Because Load ran just before, the change is applied to the hive as the file holds it now. If
  // Save fails, keys_ keeps the change only until the next Load.
  Key& key = keys_[Folded(current_)];
  if (key.path.empty()) key.path = current_;
  bool found = false;
  for (auto& [n, v] : key.values) {
    // Only the first value whose folded name matches is replaced.
    if (Folded(n) == Folded(name)) {
      v = value;
      found = true;
      break;
    }
  }
  if (!found) key.values.emplace_back(name, value);
  if (!Save()) throw ERegistryException("Failed to set data for '" + name + "'");
}

std::string TRegistry::ReadString(const std::string& name) {
  if (!open_) return "";
  Load();
  auto it = keys_.find(Folded(current_));
  if (it == keys_.end()) return "";
  for (const auto& [n, v] : it->second.values)
    if (Folded(n) == Folded(name)) return v;
  return "";
}

bool TRegistry::ValueExists(const std::string& name) {
  if (!open_) return false;
  Load();
  auto it = keys_.find(Folded(current_));
  if (it == keys_.end()) return false;
  for (const auto& [n, v] : it->second.values)
    if (Folded(n) == Folded(name)) return true;
  return false;
}
