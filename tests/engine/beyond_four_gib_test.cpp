// A set of more than 4 GiB, backed up, restored and verified: the log's figures and every
// statistic count the whole bytes, though the catalogue keeps each size's low 32 bits only.
// The large file is sparse, and zeros compress to almost nothing, so the cost is the engine's
// own passes over the bytes, not the disk.
#include <sys/stat.h>

#include "backup_support.h"
#include "engine/FileUtils.h"

using namespace backup_test;

namespace {

// Under a sanitizer every one of the million blocks costs many times more, for no more than the
// smaller sets' tests already show it: the figures are the point here, and they are plain sums.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr int64_t kSmall = 10000;
constexpr int64_t kHuge = (int64_t{4} << 30) + (1 << 20);  // the catalogue keeps 1 MiB of it
constexpr int64_t kHead = 263 + 4 + 3 * 150;                // header, count, three entries

std::string StatText(const std::string& file, int64_t size, int pct, int64_t total, int64_t read, int64_t written,
                     int64_t verified, int files) {
  return file + " size " + std::to_string(size) + " pct " + std::to_string(pct) + " total " + std::to_string(total) +
         " read " + std::to_string(read) + " written " + std::to_string(written) + " verified " +
         std::to_string(verified) + " files " + std::to_string(files);
}

std::string StatText(const TBackupStatistic& s) {
  return StatText(s.CurrentFile, s.CurrentFileSize, s.Percent, s.TotalBytes, s.BytesRead, s.BytesWritten,
                  s.BytesVerified, s.FilesDone);
}

// What a job reports after a file; none of these jobs verifies while it writes.
std::string StatText(const char* file, int64_t size, int pct, int64_t total, int64_t read, int64_t written,
                     int files) {
  return StatText(file, size, pct, total, read, written, 0, files);
}

// Per entry, the bytes its block sequence takes in the set (headers, data, closing header),
// walked by the layout alone.
std::vector<int64_t> SequenceLengths(const std::string& set, int entries) {
  std::vector<int64_t> lengths;
  size_t at = static_cast<size_t>(kHead);
  for (int i = 0; i < entries; ++i) {
    const size_t start = at;
    for (;;) {
      if (at + 10 > set.size()) throw std::runtime_error("set ends early");
      const int32_t stored = Le32(set, at + 4);
      at += 10 + static_cast<size_t>(stored);
      if (stored == 0) break;
    }
    lengths.push_back(static_cast<int64_t>(at - start));
  }
  return lengths;
}

class BeyondFourGiBTest : public BackupFixture {
 protected:
  void SetUp() override {
    BackupFixture::SetUp();
    if (kSanitized) GTEST_SKIP() << "a million blocks take minutes under a sanitizer";
    // The restored file and the verify's scratch copy are real bytes, not holes: on a machine
    // short of room the test would fail on a full disk, not on the figures.
    const uintmax_t need = 2 * static_cast<uintmax_t>(kHuge) + (uintmax_t{512} << 20);
    for (const fs::path& where : {fs::path(root_), fs::temp_directory_path()}) {
      std::error_code ec;
      const fs::space_info room = fs::space(where, ec);
      if (!ec && room.available < need)
        GTEST_SKIP() << "needs " << (need >> 20) << " MiB free in " << where << ", has " << (room.available >> 20);
    }
    Put("a.txt", Bytes(kSmall, 1, true));
    Put("z.txt", Bytes(kSmall, 2, true));
    WriteHost(Src("huge.bin"), "");
    fs::resize_file(Src("huge.bin"), static_cast<uintmax_t>(kHuge));
    UseLog();
    engine_->CompressData = CDM_QuickCompression;
    // A million blocks: two coding threads keep up with one reader, and more only wait on each
    // other, on a busy machine at length.
    engine_->CodingThreads = 2;
    // In this order in the catalogue: the large file between two small ones.
    for (const char* name : {"D:\\a.txt", "D:\\huge.bin", "D:\\z.txt"}) engine_->IncludeNames.Add(name);
    engine_->OnStatistic = [this](const TBackupStatistic& s, bool&) {
      seen_.push_back(StatText(s));
      tick_ += 10000;  // ten seconds a file
    };
  }

  std::vector<std::string> seen_;
};

TEST_F(BeyondFourGiBTest, BackupRestoreAndVerifyCountTheWholeBytes) {
  // ----- Backup: the scan knows every whole size.
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  const std::string set = Set();
  const std::vector<int64_t> seq = SequenceLengths(set, 3);
  const int64_t total = kHuge + 2 * kSmall;
  const int64_t setLength = static_cast<int64_t>(set.size());
  EXPECT_EQ(engine_->Statistic.BytesWritten, setLength);
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       StatText("D:\\a.txt", kSmall, 0, total, kSmall, kHead + seq[0], 1),
                       StatText("D:\\huge.bin", kHuge, 100, total, kSmall + kHuge, kHead + seq[0] + seq[1], 2),
                       StatText("D:\\z.txt", kSmall, 100, total, total, kHead + seq[0] + seq[1] + seq[2], 3),
                   }));
  // Thirty seconds for 4097 MiB: 8194 MiB a minute.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Start backup to A:\\SET at 3/14/2026 3:09:26 PM",
                            "Full backup performed",
                            "Backup ended at 3/14/2026 3:09:26 PM",
                            "No Errors during backup",
                            "Backed up 3 files",
                            "4097.0M read",
                            FormatSize(setLength) + " written",
                            "Compression : 1:" + Format("%4.1f", {static_cast<double>(total) / setLength}),
                            "Backed up at 8194.0M per Minute",
                            "File D:\\a.txt backed up successfully",
                            "File D:\\huge.bin backed up successfully",
                            "File D:\\z.txt backed up successfully",
                        }));
  // The catalogue keeps the low 32 bits, as it always has.
  EXPECT_EQ(Le32(set, 263 + 4 + 150 + 129), 1 << 20);

  // ----- Restore: the catalogue tells 1 MiB for the large file; its bytes tell the rest, and the
  // total grows by them, so the percentage neither passes 100 nor falls.
  seen_.clear();
  engine_->IncludeNames.Clear();
  engine_->IncludeNames.Add("D:\\*.*");
  engine_->RedirectRestore = true;
  engine_->RestoreTo = "D:\\back";
  ASSERT_EQ(engine_->ExecuteRestore(), 0);
  const int64_t listed = 2 * kSmall + (1 << 20);
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       StatText("D:\\a.txt", kSmall, 1, listed, seq[0], kSmall, 1),
                       StatText("D:\\huge.bin", kHuge, 100, total, seq[0] + seq[1], kSmall + kHuge, 2),
                       StatText("D:\\z.txt", kSmall, 100, total, seq[0] + seq[1] + seq[2], total, 3),
                   }));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Start restore from A:\\ at 3/14/2026 3:09:26 PM",
                            "Restore to D:\\back instead of original locations",
                            "",
                            "D:\\a.txt successfully restored to D:\\back\\a.txt",
                            "D:\\huge.bin successfully restored to D:\\back\\huge.bin",
                            "D:\\z.txt successfully restored to D:\\back\\z.txt",
                            "",
                            "Restore ended at 3/14/2026 3:09:26 PM",
                        }));
  struct stat st {};
  ASSERT_EQ(stat(Src("back/huge.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kHuge);
  fs::remove(Src("back/huge.bin"));  // 4 GiB written out in full: give the disk back at once

  // ----- Verify: the same counts, every entry.
  seen_.clear();
  ASSERT_EQ(engine_->ExecuteVerify(), 0);
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       StatText("D:\\a.txt", kSmall, 1, listed, seq[0], kSmall, 1),
                       StatText("D:\\huge.bin", kHuge, 100, total, seq[0] + seq[1], kSmall + kHuge, 2),
                       StatText("D:\\z.txt", kSmall, 100, total, seq[0] + seq[1] + seq[2], total, 3),
                   }));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Verify ended at 3/14/2026 3:09:26 PM",
                            "3 File(s) did verify successfully",
                            "Start verification from A:\\ at 3/14/2026 3:09:26 PM",
                            "",
                            "D:\\a.txt verified ok",
                            "D:\\huge.bin verified ok",
                            "D:\\z.txt verified ok",
                        }));
}

}  // namespace
