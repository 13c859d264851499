// Feeds damaged backup sets to the archive stream and the format's readers straight from
// memory, then to the catalogue read, the restore and the verify. The input's first byte picks
// options; the rest is the set as it lies on disk (one file, or split into two volumes of a
// spanned set). Everything happens on a drive of its own (T:) with no other
// drive mapped, so no stored name can reach a file outside the scratch folder; the restore
// writes to the stored names or below T:\out, and the verify then compares what it wrote.
//
// Any result code is fine, and so are the exceptions a run passes on by design (the
// compression library's, the file layer's). A crash, a hang, a leak or an ASan report is not.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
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

// Header, catalogue and every entry's blocks, passed over as a restore passes over an entry it
// skips, read by the stream from the input itself.
void ReadFromMemory(const uint8_t* data, size_t size) {
  int32_t written = 0, read = 0;
  TArchiveStream stream(data, size, {&written, &read});
  try {
    const bool encrypted = ReadArchiveHeader(stream).Encrypted != 0;
    TCatalogList catalog;
    ReadCatalogEntries(stream, catalog);
    uint8_t block[ArchiveBlockSize + 8];
    for (size_t i = 0; i < catalog.size(); ++i) {
      for (;;) {
        TBlockHeader h = ReadBlockHeader(stream);
        if (h.StoredLength == 0) break;
        stream.ReadData(block, StoredDataLength(h.StoredLength, encrypted));
      }
    }
  } catch (const Exception&) {
    // The engine's own classes: a damaged or short set.
  }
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
  ReadFromMemory(data, size);

  // A fresh drive: whatever the last input restored goes.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(g_root, ec)) {
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(e.path(), ec);
  }
  fs::create_directories(g_root + "/set");
  fs::create_directories(g_root + "/tmp");
  if (flags & 1) {
    // Spanned: the first volume ends at a block boundary, or one block later with a partial
    // tail of the next block; the second holds the rest.
    size_t cut = std::min(size, (flags & 0x80) ? size_t{8192 + 100} : size_t{4096});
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
    k.RedirectRestore = flags & 0x20;
    k.FlatRestore = flags & 0x40;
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
