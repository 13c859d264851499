// A volume that a backup is writing: a second job on it is refused, and the first goes on.
#include <gtest/gtest.h>

#include "backup_support.h"

namespace backup_test {
namespace {

// The job started on the volume while the first backup is still writing it.
enum class Second { Backup, BackupErasing, Restore, Verify, Catalog };

struct InUseCase {
  const char* what;
  Second second;
  bool spanned;
  // 7 for every case, whatever the job or spanning.
  int result;  // the second job's
};

// Test names show the case's label.
void PrintTo(const InUseCase& c, std::ostream* os) { *os << c.what; }

class VolumeInUseTest : public BackupFixture, public ::testing::WithParamInterface<InUseCase> {
 protected:
  void PointAtSet(TKestrum& k) const {
    k.BackupDestination = "A:\\";
    k.SpanDisks = GetParam().spanned;
    // A spanned set is named by its base name; a single set by its full file name.
    k.ArchiveBaseName = GetParam().spanned ? "SET" : "SET.BAK";
  }
  int RunSecond() {
    const InUseCase& c = GetParam();
    // A separate engine pointed at the same set as the running backup.
    TKestrum k;
    PointAtSet(k);
    // Aborts any disk prompt, so a refused job cannot wait for a disk.
    k.OnNextDisk = [](int, TReaction& r) { r = AW_ABORT; };
    switch (c.second) {
      case Second::Backup:
      case Second::BackupErasing:
        k.EraseTargetDir = c.second == Second::BackupErasing;
        // A folder the first backup does not include, so the second job's files differ from the
        // first's.
        k.IncludeNames.Add("D:\\other\\*.*");
        return k.ExecuteBackup();
      case Second::Restore:
        k.IncludeNames.Add("*");
        k.RedirectRestore = true;
        k.RestoreTo = "L:\\out";
        return k.ExecuteRestore();
      case Second::Verify: return k.ExecuteVerify();
      case Second::Catalog: return k.ReadArchiveCatalog();
    }
    // Reached only for a value outside the enum.
    return -1;
  }
};

TEST_P(VolumeInUseTest, SecondJobIsRefusedAndTheFirstGoesOnUndisturbed) {
  const int files = 6;
  // Six files from 5000 to 20000 bytes in steps of 3000, so the backup is still running after the
  // second file.
  for (int i = 0; i < files; ++i) Put("src/f" + std::to_string(i), Bytes(5000 + 3000 * i, i, i % 2 == 0));
  Put("other/x", Bytes(20000, 99, false));
  PointAtSet(*engine_);
  engine_->IncludeNames.Add("D:\\src\\*.*");
  // The first backup ignores disk prompts and runs to its end.
  engine_->OnNextDisk = [](int, TReaction& r) { r = AW_IGNORE; };
  int second = -1;
  engine_->OnStatistic = [&](const TBackupStatistic& s, bool&) {
    // Starts the second job from inside the first backup's callback, while it still holds the
    // volume.
    if (s.FilesDone == 2) second = RunSecond();
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(second, GetParam().result);

  // The first backup's set holds every file whole.
  TKestrum check;
  PointAtSet(check);
  check.LogFileMode = LFM_CreateNew;
  check.LogFileName = "L:\\verify.log";
  // Verifying afterwards shows that the second job left the first set whole.
  EXPECT_EQ(check.ExecuteVerify(), 0);
  ASSERT_EQ(check.Catalog.size(), static_cast<size_t>(files));
  EXPECT_FALSE(fs::exists(root_ + "/l/out/src/f0")) << "the refused restore wrote nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, VolumeInUseTest,
    ::testing::Values(InUseCase{"backup", Second::Backup, false, 7},
                      InUseCase{"backup_erasing_the_folder", Second::BackupErasing, false, 7},
                      InUseCase{"spanned_backup_erasing_the_folder", Second::BackupErasing, true, 7},
                      InUseCase{"restore", Second::Restore, false, 7},
                      InUseCase{"spanned_restore", Second::Restore, true, 7},
                      InUseCase{"verify", Second::Verify, false, 7},
                      InUseCase{"catalogue_read", Second::Catalog, false, 7}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace backup_test
