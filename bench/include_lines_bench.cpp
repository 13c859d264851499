// A restore that names every file by one include line, as the wizard hands over a fully ticked
// tree, against a restore of "*.*" over the same set:
//   include_lines_bench WORKDIR [FILES [FOLDERS [RUNS]]]
// Writes FILES small files spread over FOLDERS folders below WORKDIR/tree, backs them up without
// compression into WORKDIR/set, then restores the whole set below WORKDIR/out both ways, RUNS
// times each (the fastest run counts). Prints both times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/kestrum.h"
#include "platform/files.h"
#include "bench_paths.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace {

void MakeTree(const fs::path& tree, int files, int folders) {
  std::string body;
  for (int f = 0; f < files; ++f) {
    fs::path dir = tree / ("Folder" + std::to_string(f % folders));
    if (f < folders) fs::create_directories(dir);
    std::ofstream out(dir / ("File" + std::to_string(f) + ".txt"), std::ios::binary);
    body.assign(64 + f % 448, static_cast<char>('a' + f % 26));
    out << body;
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One restore of the set below out with the given include lines; seconds, or exits on failure.
double Restore(const fs::path& set, const fs::path& out, const std::vector<std::string>& lines) {
  fs::remove_all(out);
  fs::create_directories(out);
  TKestrum k;
  k.BackupDestination = Windows(set.string());
  k.ArchiveBaseName = "BENCH";
  k.RedirectRestore = true;
  k.RestoreTo = Windows(out.string());
  k.RestoreAttributes = true;
  for (const std::string& line : lines) k.IncludeNames.Add(line);
  auto t0 = std::chrono::steady_clock::now();
  int result = k.ExecuteRestore();
  double s = Seconds(t0);
  if (result != 0) {
    std::fprintf(stderr, "restore ended with code %d\n", result);
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [FILES [FOLDERS [RUNS]]]\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 50000;
  const int folders = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  MakeTree(work / "tree", files, folders);
  fs::create_directories(work / "set");

  TKestrum backup;
  backup.IncludeNames.Add(IncludeTrailingBackslash(Windows((work / "tree").string())) + "*.* /S");
  backup.BackupDestination = Windows((work / "set").string());
  backup.ArchiveBaseName = "BENCH";
  backup.CompressData = CDM_NoCompression;
  backup.KeepArchiveFlags = true;
  backup.OnNextDisk = [](int, TReaction&) {};
  if (int result = backup.ExecuteBackup(); result != 0) {
    std::fprintf(stderr, "backup ended with code %d\n", result);
    return 1;
  }

  // The wizard's hand-over: every stored path once, sorted without case.
  std::vector<std::string> every;
  for (const auto& entry : backup.Catalog) every.push_back(entry->FullName);
  std::sort(every.begin(), every.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });

  double lines = 1e300, all = 1e300;
  for (int r = 0; r < runs; ++r) {
    all = std::min(all, Restore(work / "set", work / "out", {"*.*"}));
    lines = std::min(lines, Restore(work / "set", work / "out", every));
  }
  std::printf("files %d in %d folders, best of %d runs\n", files, folders, runs);
  std::printf("restore of \"*.*\"             %8.3f s\n", all);
  std::printf("restore, one line per file   %8.3f s\n", lines);
  std::printf("  lines / \"*.*\"              %8.2fx\n", lines / all);
  return 0;
}
