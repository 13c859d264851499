// Loading a dynamic library by its Windows name and looking up its entry points.
// "wnaspi32.dll" becomes libwnaspi32.so, looked for beside the program first, then on the
// library path.
#pragma once

#include <string>

using HMODULE = void*;

HMODULE LoadLibrary(const std::string& windowsName);  // nullptr when it cannot be loaded
void* GetProcAddress(HMODULE module, const std::string& name);
bool FreeLibrary(HMODULE module);
// The host file name a Windows library name maps to ("wnaspi32.dll" -> "libwnaspi32.so").
std::string HostLibraryName(const std::string& windowsName);
// The folder of the running program (host path), where its own libraries and files lie.
std::string ProgramHostFolder();
