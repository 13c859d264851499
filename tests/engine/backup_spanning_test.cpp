// A set larger than its disk: numbered volumes, the prompt for the next disk, the block that
// did not fit written whole on the next volume.
#include "backup_support.h"
#include "engine/ArchiveStream.h"

using namespace backup_test;

namespace {

class SpanningTest : public BackupFixture {};

TEST_F(SpanningTest, FillsTheDiskPromptsAndGoesOnInTheNextVolume) {
  MapDrives("200000");
  const std::string f1 = Bytes(150000, 1, false), f2 = Bytes(120000, 2, false), f3 = Bytes(50000, 3, false);
  Put("big/1.bin", f1);
  Put("big/2.bin", f2);
  Put("big/3.bin", f3);
  engine_->IncludeNames.Add("D:\\big\\1.bin");
  engine_->IncludeNames.Add("D:\\big\\2.bin");
  engine_->IncludeNames.Add("D:\\big\\3.bin");
  engine_->SpanDisks = true;
  engine_->EraseTargetDir = true;
  fs::create_directories(root_ + "/shelf");
  std::vector<std::string> prompts;
  engine_->OnNextDisk = [&](int disk, TReaction& r) {
    prompts.push_back(std::to_string(disk) + (fs::exists(Dst("SET.001")) ? " full disk in" : " empty disk in"));
    if (prompts.size() == 1) return;  // answers "in place" while the full disk is still there
    if (prompts.size() == 2) {
      r = AW_RETRY;  // asks again
      return;
    }
    fs::rename(Dst("SET.001"), root_ + "/shelf/SET.001");  // the user changes disks
    WriteHost(Dst("stale.txt"), "left on the new disk");
  };
  ASSERT_EQ(engine_->ExecuteBackup(), 0);
  EXPECT_EQ(prompts, (std::vector<std::string>{"2 full disk in", "2 full disk in", "2 full disk in"}));
  EXPECT_FALSE(fs::exists(Dst("stale.txt")));  // the new disk was erased before volume 2

  const std::string v1 = ReadHost(root_ + "/shelf/SET.001");
  const std::string v2 = ReadHost(Dst("SET.002"));
  ASSERT_FALSE(fs::exists(Dst("SET.003")));
  const size_t whole = v1.size() / 4096 * 4096;
  EXPECT_EQ(whole, 48u * 4096);  // as many blocks as fit below 200000 bytes
  EXPECT_EQ(v2.size() % 4096, 0u);
  // Whatever the failed write left behind is a prefix of the block volume 2 starts with.
  EXPECT_EQ(v1.substr(whole), v2.substr(0, v1.size() - whole));
  ParsedSet parsed = ParseSet(v1.substr(0, whole) + v2, false);
  ASSERT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(Content(parsed.entries[0]), f1);
  EXPECT_EQ(Content(parsed.entries[1]), f2);
  EXPECT_EQ(Content(parsed.entries[2]), f3);
  EXPECT_EQ(engine_->Statistic.BytesWritten, static_cast<int32_t>(whole + v2.size()));

  // The reading side takes the volumes in turn without asking when they lie in one folder.
  fs::rename(root_ + "/shelf/SET.001", Dst("SET.001"));
  MapDrives("");
  int readPrompts = 0;
  engine_->OnNextDisk = [&](int, TReaction&) { ++readPrompts; };
  TArchiveStream in(engine_.get(), "A:\\SET", false);
  std::string all(parsed.logicalLength, '\0');
  in.ReadData(all.data(), static_cast<int32_t>(all.size()));
  EXPECT_EQ(all, (v1.substr(0, whole) + v2).substr(0, parsed.logicalLength));
  EXPECT_EQ(readPrompts, 0);
}

TEST_F(SpanningTest, WithoutSpanningAFullDiskEndsTheRun) {
  MapDrives("100000");
  Put("big.bin", Bytes(150000, 4, false));
  engine_->IncludeNames.Add("D:\\big.bin");
  EXPECT_EQ(engine_->ExecuteBackup(), 2);
}

}  // namespace
