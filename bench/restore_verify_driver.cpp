// Runs one engine job on host folders for the benchmark scripts:
//   restore_verify_driver backup  TREE SETDIR [LEVEL [KEY]]   (LEVEL 0, 1 or 9)
//   restore_verify_driver restore SETDIR OUTDIR [KEY]   (VINTREL_BENCH_RESTORE_MODE: newer, newerandnew)
//   restore_verify_driver verify  SETDIR [KEY]
// Host paths go through the drive map (C: is the host root unless VINTREL_DRIVES says else).
// Prints the job's result code and seconds; the exit status is 0 only for result 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/kestrum.h"
#include "platform/files.h"
#include "bench_paths.h"

namespace {

void Key(TKestrum& k, int argc, char** argv, int at) {
  if (argc > at && *argv[at]) {
    k.EncryptData = true;
    k.EncryptKey = argv[at];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s backup|restore|verify ...\n", argv[0]);
    return 2;
  }
  std::string job = argv[1];
  TKestrum k;
  // The benchmark's thread setting (bench/trees.sh: BENCH_THREADS); empty keeps the engine's
  // default, one per core.
  if (const char* threads = std::getenv("VINTREL_BENCH_THREADS"); threads && *threads)
    k.CodingThreads = std::atoi(threads);
  k.BackupOpenFiles = true;
  k.BackupHiddenSysFiles = true;
  k.OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
  // BENCH_LOG names a host file for the job's log, to see why a job did not end with 0.
  if (const char* log = std::getenv("BENCH_LOG"); log && *log) {
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = Windows(log);
  }
  // BENCH_EVENTS names a host file that gets every event of the job, one line each, to compare
  // two builds' runs (bench/compare_builds.sh); no figure that depends on the clock.
  std::FILE* events = nullptr;
  if (const char* path = std::getenv("BENCH_EVENTS"); path && *path) events = std::fopen(path, "w");
  if (events) {
    k.OnNextBlock = [events](const std::string& name, int done, int total) {
      std::fprintf(events, "block %s %d/%d\n", name.c_str(), done, total);
    };
    k.OnStatistic = [events](const TBackupStatistic& s, bool&) {
      std::fprintf(events, "stat %s %d %lld %lld %lld %lld %d\n", s.CurrentFile.c_str(), s.Percent,
                   static_cast<long long>(s.TotalBytes), static_cast<long long>(s.BytesRead),
                   static_cast<long long>(s.BytesWritten), static_cast<long long>(s.BytesVerified), s.FilesDone);
    };
    k.OnScanNextFile = [events](const std::string& name, TReaction&) { std::fprintf(events, "scan %s\n", name.c_str()); };
    k.OnCantOpenFile = [events](const std::string& name, TReaction& r) {
      std::fprintf(events, "cantopen %s\n", name.c_str());
      r = AW_IGNORE;
    };
    k.OnCantReadFromFile = [events](const std::string& name, TReaction& r) {
      std::fprintf(events, "cantread %s\n", name.c_str());
      r = AW_IGNORE;
    };
  }
  auto t0 = std::chrono::steady_clock::now();
  int result;
  try {
    if (job == "backup" && argc >= 4) {
      k.IncludeNames.Add(IncludeTrailingBackslash(Windows(argv[2])) + "*.* /S");
      k.BackupDestination = Windows(argv[3]);
      k.ArchiveBaseName = "BENCH.BAK";
      int level = argc > 4 ? std::atoi(argv[4]) : 1;
      k.CompressData = level == 0 ? CDM_NoCompression : level == 9 ? CDM_MaxCompression : CDM_QuickCompression;
      // The archive attributes stay, so every run backs up the same; VINTREL_BENCH_RESET_ARCHIVE=1
      // clears them as the wizard's full backup does (a full backup reads them not).
      const char* reset = std::getenv("VINTREL_BENCH_RESET_ARCHIVE");
      k.KeepArchiveFlags = !(reset && *reset == '1');
      Key(k, argc, argv, 5);
      result = k.ExecuteBackup();
    } else if (job == "restore" && argc >= 4) {
      k.BackupDestination = Windows(argv[2]);
      k.ArchiveBaseName = "BENCH.BAK";
      k.RedirectRestore = true;
      k.RestoreTo = Windows(argv[3]);
      k.RestoreAttributes = true;
      k.IncludeNames.Add("*");
      // VINTREL_BENCH_RESTORE_MODE: "newer" or "newerandnew" in place of restoring every file.
      if (const char* mode = std::getenv("VINTREL_BENCH_RESTORE_MODE"); mode && *mode)
        k.RestoreMode = std::string(mode) == "newer" ? RM_Newer : std::string(mode) == "newerandnew" ? RM_NewerAndNew : RM_All;
      Key(k, argc, argv, 4);
      result = k.ExecuteRestore();
      // What the wizard's end box would count as not restored.
      if (k.RestoreErrorCount() > 0) std::fprintf(stderr, "files not restored: %d\n", k.RestoreErrorCount());
    } else if (job == "verify") {
      k.BackupDestination = Windows(argv[2]);
      k.ArchiveBaseName = "BENCH.BAK";
      k.RestoreAttributes = true;  // as the wizard's verify has it
      Key(k, argc, argv, 3);
      result = k.ExecuteVerify();
    } else {
      std::fprintf(stderr, "unknown job or missing arguments\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", job.c_str(), e.what());
    return 1;
  }
  if (events) std::fclose(events);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s %d %.3f\n", job.c_str(), result, seconds);
  return result == 0 ? 0 : 1;
}
