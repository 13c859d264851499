// Feeds damaged backup sets to the catalogue read, the restore and the verify. The input's
// first byte picks options; the rest is the set as it lies on disk (one file, or split into
// two volumes of a spanned set). Everything happens on a drive of its own (T:) with no other
// drive mapped, and a restore is always redirected below T:\out, so no input can reach a file
// outside the scratch folder.
//
// Any result code is fine, and so are the exceptions a run passes on by design (the
// compression library's, the file layer's). A crash, a hang, a leak or an ASan report is not.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace {

std::string g_root;

void Setup() {
  char pattern[] = "/tmp/vintrel-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_root = pattern;
  SetDriveMap("T=" + g_root);
  setenv("TMP", (g_root + "/tmp").c_str(), 1);
  unsetenv("TEMP");
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Configure(TKestrum& k, uint8_t flags) {
  k.BackupDestination = "T:\\set";
  k.SpanDisks = flags & 1;
  k.ArchiveBaseName = k.SpanDisks ? "SET" : "SET.BAK";
  k.EncryptData = flags & 2;
  k.EncryptKey = (flags & 4) ? "fuzzing password" : "another password";
  k.RestoreAttributes = flags & 8;
  k.LogFileMode = (flags & 16) ? LFM_CreateNew : LFM_NoLog;
  // A missing further volume ends the run instead of waiting for a disk.
  k.OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
}

template <typename F>
void Guarded(F&& run) {
  try {
    run();
  } catch (const Exception&) {
    // Passed on by design: compression library, file layer, the catalogue read's own classes.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_root.empty()) Setup();
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;

  std::error_code ec;
  fs::remove_all(g_root + "/set", ec);
  fs::remove_all(g_root + "/out", ec);
  fs::create_directories(g_root + "/set");
  fs::create_directories(g_root + "/tmp");
  if (flags & 1) {
    // Spanned: the first volume ends at a 4096-byte boundary (plus a partial tail when the
    // input says so); the second holds the rest.
    size_t cut = std::min(size, static_cast<size_t>(((flags >> 5) + 1) * 4096));
    if (flags & 0x80) cut = std::min(size, cut + 100);
    WriteFile(g_root + "/set/SET.001", data, cut);
    if (cut < size) WriteFile(g_root + "/set/SET.002", data + cut, size - cut);
  } else {
    WriteFile(g_root + "/set/SET.BAK", data, size);
  }

  {
    TKestrum k;
    Configure(k, flags);
    Guarded([&] { k.ReadArchiveCatalog(); });
  }
  {
    TKestrum k;
    Configure(k, flags);
    k.RedirectRestore = true;
    k.RestoreTo = "T:\\out";
    k.IncludeNames.Add("*");
    k.LogFileName = "T:\\restore.log";
    Guarded([&] { k.ExecuteRestore(); });
  }
  {
    TKestrum k;
    Configure(k, flags);
    k.LogFileName = "T:\\verify.log";
    Guarded([&] { k.ExecuteVerify(); });
  }
  return 0;
}
