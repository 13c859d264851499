// An engine used as a library, with no user interface installed and no OnNextDisk handler: the
// built-in disk prompt cannot be answered, so a medium that is missing or stays in place ends
// the job as an Abort would, instead of asking for ever.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "backup_support.h"
#include "reading_fixture.h"

namespace {

constexpr int kHung = -1;

// Runs job in a child process without any user interface and gives its result, or kHung when
// it has not ended within the deadline (an alarm ends the child), so a job that asks for ever
// fails the test instead of stopping the suite.
int RunWithoutInterface(const std::function<int()>& job) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(120);
    Application->Install(AppUserInterface{});
    int code = 200;
    try {
      code = job();
    } catch (const EKS_WrongMedium&) {
      code = 100 + RC_WrongMedium;
    } catch (...) {
      code = 201;
    }
    _exit(code);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return kHung;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kHung;
}

struct MissingFirstVolume {
  const char* job;
  std::function<int(TKestrum&)> run;
  int code;              // the run's result; 113 stands for EKS_WrongMedium passed on
  const char* lastLine;  // of the log, or nullptr when the job writes none
};

void PrintTo(const MissingFirstVolume& c, std::ostream* os) { *os << c.job; }

class FirstVolumeWithoutInterface : public ReadingTest,
                                    public ::testing::WithParamInterface<MissingFirstVolume> {};

TEST_P(FirstVolumeWithoutInterface, EndsAsTheUsersAbort) {
  const MissingFirstVolume& c = GetParam();
  std::filesystem::create_directories(Host("set"));  // the folder is there, SET.001 is not
  const int code = RunWithoutInterface([&] {
    TKestrum k;
    k.BackupDestination = "T:\\set";
    k.ArchiveBaseName = "SET";
    k.SpanDisks = true;
    k.IncludeNames.Add("*");
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "T:\\run.log";
    return c.run(k);
  });
  ASSERT_NE(code, kHung) << "the prompt asked for ever";
  EXPECT_EQ(code, c.code);
  if (c.lastLine) {
    std::vector<std::string> lines = LogLines("run.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, FirstVolumeWithoutInterface,
    ::testing::Values(
        MissingFirstVolume{"restore", [](TKestrum& k) { return k.ExecuteRestore(); }, RC_WrongMedium,
                           "Failed to detect first medium"},
        MissingFirstVolume{"verify", [](TKestrum& k) { return k.ExecuteVerify(); }, RC_WrongMedium,
                           "Failed to detect first medium"},
        MissingFirstVolume{"catalogue", [](TKestrum& k) { return k.ReadArchiveCatalog(); },
                           100 + RC_WrongMedium, nullptr}),
    [](const ::testing::TestParamInfo<MissingFirstVolume>& info) { return std::string(info.param.job); });

class FullVolumeWithoutInterface : public backup_test::BackupFixture {};

TEST_F(FullVolumeWithoutInterface, SpannedBackupWhoseFullDiskStaysEndsAsTheUsersAbort) {
  MapDrives("100000");
  Put("big.bin", backup_test::Bytes(150000, 4, false));
  engine_->IncludeNames.Add("D:\\big.bin");
  engine_->SpanDisks = true;
  UseLog();
  const int code = RunWithoutInterface([&] { return engine_->ExecuteBackup(); });
  ASSERT_NE(code, kHung) << "the prompt asked for ever";
  EXPECT_EQ(code, RC_UserAbortion);
  std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Backup aborted due to Cancelled by user");
}

}  // namespace
