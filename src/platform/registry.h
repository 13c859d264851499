// The Windows registry's user hive on Linux. HKEY_CURRENT_USER is kept in one text file in the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config):
//
//   <config>/VintrelBackup/HKEY_CURRENT_USER.reg
//
//   [Software\Pellory\VintrelBackup]
//   "Path"="C:\\home\\user\\VintrelBackup"
//
// One section per key (full key path from the root, compared without case), one line per
// string value, names and data quoted with '\' escaping '\' and '"'; the file is UTF-8, the
// program's side Windows-1252. Every change rewrites the whole file through a temporary file
// and a rename, so a reader never sees half of it. Other root keys are not emulated: opening a
// key under them fails.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/sysutils.h"

using HKEY = uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

// A registry value could not be written or read.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry {
 public:
  TRegistry() = default;
  ~TRegistry() { CloseKey(); }
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey = HKEY_CURRENT_USER;

  // Opens a key: a path starting with '\' from the root, otherwise below the open key. With
  // canCreate the key is created when missing and opened for writing: false when the hive
  // cannot be written (its folder or file cannot be created or replaced). Without canCreate
  // false when the key does not exist.
  bool OpenKey(const std::string& key, bool canCreate);
  bool KeyExists(const std::string& key);
  void CloseKey();
  // The open key's path from the root, without a leading '\'; empty when none is open.
  const std::string& CurrentPath() const { return current_; }

  // Sets a string value of the open key; raises ERegistryException when no key is open or the
  // hive cannot be written.
  void WriteString(const std::string& name, const std::string& value);
  // The string value of the open key; empty when it is missing.
  std::string ReadString(const std::string& name);
  bool ValueExists(const std::string& name);

 private:
  bool Load();
  bool Save() const;
  std::string Resolve(const std::string& key) const;

  std::string current_;
  bool open_ = false;
  // Keys by their lower-case path; each keeps its spelling and its values in order of creation.
  struct Key {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;
  };
  std::map<std::string, Key> keys_;
};

// The host file (UTF-8 path) that holds HKEY_CURRENT_USER, from the environment at the moment
// of the call.
std::string RegistryHiveFile();
