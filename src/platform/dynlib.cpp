/*
 * Maps Windows library names to host shared objects and runs LoadLibrary, GetProcAddress and
 * FreeLibrary on dlopen, dlsym and dlclose. HostLibraryName drops the folder, lowercases the name,
 * strips ".dll" and wraps it as "lib…so". LoadLibrary tries ProgramHostFolder's folder first, then
 * the loader's search path.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

std::string HostLibraryName(const std::string& windowsName) {
  std::string base = windowsName;
  auto slash = base.find_last_of("\\/");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  std::string lower = base;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The size check keeps a bare ".dll" whole, which gives "lib.dll.so".
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
    lower.resize(lower.size() - 4);
  return "lib" + lower + ".so";
}

std::string ProgramHostFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the length comes from n; a failure falls back to ".".
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  auto slash = path.find_last_of('/');
  // A program at the root, "/prog", has its slash at 0 and gets "/" rather than an empty text.
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

HMODULE LoadLibrary(const std::string& windowsName) {
  const std::string file = HostLibraryName(windowsName);
  // Beside the program first, as Windows looks in the program's folder first.
  if (void* h = dlopen((ProgramHostFolder() + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE module, const std::string& name) {
  if (!module) return nullptr;
  return dlsym(module, name.c_str());
}

bool FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }
