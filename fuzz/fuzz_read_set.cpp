// Feeds damaged backup sets to the archive stream and the format's readers straight from
// memory, then to the catalogue read, the restore and the verify. The input's first byte picks
// options; the rest is the set as it lies on disk (one file, or split into two volumes of a
// spanned set). Everything happens on a drive of its own (T:) with no other
// drive mapped, so no stored name can reach a file outside the scratch folder; the restore
// writes to the stored names or below T:\out, and the verify then compares what it wrote.
//
// Any result code is fine, and so are the exceptions a run passes on by design (the
// compression library's, the file layer's). A crash, a hang, a leak or an ASan report is not,
// and neither is a run that goes to its end without accounting for an entry: a restore that
// ends with 0 and a verify that ends with 0 or 98 name every entry they read in a line of their
// log (restored, verified, or an error), so no damage to a catalogue loses a file silently.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/LogFile.h"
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
  // The drive goes with the process, so replays and fuzzing leave nothing in /tmp.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_root, ec);
  });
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
  // Every run keeps a log, which the check below reads: a new one, or one appended to.
  k.LogFileMode = (flags & 16) ? LFM_CreateNew : LFM_Append;
  // A missing further volume ends the run instead of waiting for a disk.
  k.OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
}

// Header, catalogue and every entry's blocks, passed over as a restore passes over an entry it
// skips, read by the stream from the input itself.
void ReadFromMemory(const uint8_t* data, size_t size) {
  int64_t written = 0, read = 0;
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
int Guarded(F&& run) {
  try {
    return run();
  } catch (const Exception&) {
    // Passed on by design: compression library, file layer, the catalogue read's own classes.
    return -1;
  }
}

std::string ReadLog(const std::string& host) {
  std::ifstream f(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The log names the entry, as a log line shows a name (or as it stands).
bool LogNames(const std::string& log, const std::string& before, const std::string& name, const std::string& after) {
  const std::string shown = LogLineText(name);
  return log.find(before + name + after) != std::string::npos || log.find(before + shown + after) != std::string::npos;
}

// A run that went to its end named every entry it read; aborts (a finding) when one is missing.
void CheckAccounted(const TKestrum& k, const std::string& logHost, bool restore) {
  const std::string log = ReadLog(logHost);
  for (const auto& e : k.Catalog) {
    const std::string& n = e->FullName;
    bool named;
    if (restore) {
      if (e->Skip != 0 && !n.empty()) continue;  // not selected
      named = LogNames(log, "\n", n, " successfully restored to ") ||
              LogNames(log, ") occured during restore of ", n, "\r\n");
    } else {
      named = LogNames(log, "\n", n, " verified ok\r\n") || LogNames(log, "\n", n, " error during verification\r\n") ||
              LogNames(log, "\n", n, " file missing or locked during verification\r\n") ||
              LogNames(log, "\n", n, " differs from file on backup\r\n") ||
              LogNames(log, "Error during verification of ", n, "\r\n") ||
              LogNames(log, ") occured during verifcation of ", n, "\r\n") ||
              LogNames(log, ") occured during verification of ", n, "\r\n");
    }
    if (!named) {
      std::fprintf(stderr, "%s ended as complete without a line for the entry '%s'\n",
                   restore ? "restore" : "verify", n.c_str());
      std::abort();
    }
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
    Guarded([&] { return k.ReadArchiveCatalog(); });
  }
  {
    TKestrum k;
    Configure(k, flags);
    k.RedirectRestore = flags & 0x20;
    k.FlatRestore = flags & 0x40;
    k.RestoreTo = "T:\\out";
    k.IncludeNames.Add("*");
    k.LogFileName = "T:\\restore.log";
    if (Guarded([&] { return k.ExecuteRestore(); }) == 0) CheckAccounted(k, g_root + "/restore.log", true);
  }
  {
    TKestrum k;
    Configure(k, flags);
    k.LogFileName = "T:\\verify.log";
    const int result = Guarded([&] { return k.ExecuteVerify(); });
    if (result == 0 || result == 98) CheckAccounted(k, g_root + "/verify.log", false);
  }
  return 0;
}
