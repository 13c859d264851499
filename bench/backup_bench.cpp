// Backup throughput driver.
//   backup_bench generate <host folder> [megabytes]    writes the benchmark tree
//   backup_bench small <host folder> <files> <folders> writes files of 0.2 to 3 KB of text,
//                                                      spread evenly over that many folders
//   backup_bench backup <host source> <host target> <none|quick|max> [key]
// The backup prints one line: seconds, source bytes, archive bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/kestrum.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 33);
  }
};

const char* const kWords[] = {"backup", "volume", "archive", "the",    "of",     "and",   "a",
                              "file",   "block",  "data",    "disk",   "tape",   "engine", "log",
                              "to",     "in",     "is",      "with",   "catalog", "entry", "size",
                              "error",  "restore", "verify", "compress", "stream", "header", "for"};

std::string Text(Rng& r, size_t n) {
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    s += kWords[r.Next() % (sizeof(kWords) / sizeof(kWords[0]))];
    s += (r.Next() % 12 == 0) ? "\n" : " ";
    if (r.Next() % 50 == 0) s += std::to_string(r.Next() % 100000);
  }
  s.resize(n);
  return s;
}

// Binary: records of small integers and floats, with stretches of noise (as in media or
// already compressed files).
std::string Binary(Rng& r, size_t n) {
  std::string s(n, '\0');
  size_t i = 0;
  while (i < n) {
    size_t run = 4096 + r.Next() % 65536;
    bool noise = r.Next() % 3 == 0;
    for (size_t k = 0; k < run && i < n; ++k, ++i) {
      if (noise) s[i] = static_cast<char>(r.Next() >> 7);
      else s[i] = static_cast<char>((k % 16 < 4) ? (i / 4096) & 0xFF : (k % 16 < 8 ? r.Next() % 8 : 0));
    }
  }
  return s;
}

void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

int Generate(const fs::path& root, size_t megabytes) {
  Rng r{20261216};
  const size_t total = megabytes << 20;
  size_t written = 0;
  // Small files: a quarter of the bytes, 1 KB to 64 KB each, text and binary, in nested folders.
  for (int i = 0; written < total / 4; ++i) {
    size_t n = 1024 + r.Next() % 65536;
    char dir[32], sub[32], name[48];
    std::snprintf(dir, sizeof dir, "small%d", i % 7);
    std::snprintf(sub, sizeof sub, "d%d", i % 31);
    std::snprintf(name, sizeof name, "f%d.%s", i, i % 2 ? "txt" : "bin");
    fs::path p = root / dir / sub / name;
    Put(p, i % 2 ? Text(r, n) : Binary(r, n));
    written += n;
  }
  // Large files: the rest, 8 MB to 24 MB each.
  for (int i = 0; written < total; ++i) {
    size_t n = std::min<size_t>((8u << 20) + r.Next() % (16u << 20), total - written);
    char name[48];
    std::snprintf(name, sizeof name, "big%d.%s", i, i % 2 ? "log" : "dat");
    Put(root / "large" / name, i % 2 ? Text(r, n) : Binary(r, n));
    written += n;
  }
  std::printf("%zu\n", written);
  return 0;
}

// Many small text files, as source trees and documentation hold them.
int GenerateSmall(const fs::path& root, int files, int folders) {
  Rng r{20261217};
  size_t written = 0;
  for (int d = 0; d < folders; ++d) fs::create_directories(root / ("dir" + std::to_string(d)));
  for (int i = 0; i < files; ++i) {
    size_t n = 200 + r.Next() % (3072 - 200 + 1);
    char name[48];
    std::snprintf(name, sizeof name, "file%05d.%s", i, i % 3 == 0 ? "h" : i % 3 == 1 ? "c" : "txt");
    std::ofstream(root / ("dir" + std::to_string(i % folders)) / name, std::ios::binary | std::ios::trunc)
        << Text(r, n);
    written += n;
  }
  std::printf("%zu\n", written);
  return 0;
}

int Backup(const std::string& source, const std::string& target, const std::string& mode, const std::string& key) {
  SetDriveMap("C=/;S=" + fs::absolute(source).string() + ";B=" + fs::absolute(target).string());
  TKestrum engine;
  engine.IncludeNames.Add("S:\\*.* /S");
  engine.BackupDestination = "B:\\";
  engine.ArchiveBaseName = "BENCH.VBK";
  engine.BackupHiddenSysFiles = true;
  engine.KeepArchiveFlags = true;
  engine.CompressData = mode == "quick" ? CDM_QuickCompression : mode == "max" ? CDM_MaxCompression : CDM_NoCompression;
  if (!key.empty()) {
    engine.EncryptData = true;
    engine.EncryptKey = key;
  }
  auto start = std::chrono::steady_clock::now();
  int rc = engine.ExecuteBackup();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "backup failed: %d %s\n", rc, TKestrum::ErrorText(rc).c_str());
    return 1;
  }
  uintmax_t archive = fs::file_size(fs::path(target) / "BENCH.VBK");
  uintmax_t sourceBytes = 0;
  for (const auto& e : engine.Catalog) sourceBytes += static_cast<uint32_t>(e->Size);
  std::printf("%.3f %ju %ju\n", seconds, sourceBytes, archive);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 2 && a[0] == "generate") return Generate(a[1], a.size() > 2 ? std::stoul(a[2]) : 300);
  if (a.size() >= 4 && a[0] == "small") return GenerateSmall(a[1], std::stoi(a[2]), std::stoi(a[3]));
  if (a.size() >= 4 && a[0] == "backup") return Backup(a[1], a[2], a[3], a.size() > 4 ? a[4] : "");
  std::fprintf(stderr, "usage: backup_bench generate <dir> [MB] | small <dir> <files> <folders> | backup <src> <dst> <none|quick|max> [key]\n");
  return 2;
}
