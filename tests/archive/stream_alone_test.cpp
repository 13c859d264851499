// TArchiveStream with options, a disk prompt and counters of the test's own, no engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "platform/TempDrive.h"

namespace {

std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<char>(seed >> 24);
  }
  return s;
}

class StreamAlone : public TempDrive {
 protected:
  TStreamCounters Counters() { return {&written, &read}; }
  int64_t written = 0;
  int64_t read = 0;
};

TEST_F(StreamAlone, WritesWholeBlocksAndCountsThePadding) {
  {
    TArchiveStream s("T:\\one", true, {}, nullptr, Counters());
    s.WriteData("x", 1);
    s.Close();
  }
  EXPECT_EQ(ReadHost("one").size(), 4096u);
  EXPECT_EQ(written, 4096);
  EXPECT_EQ(read, 0);
}

TEST_F(StreamAlone, SpannedWriteAsksThroughItsPromptUntilANewDiskIsIn) {
  Map("", ":10000");  // T: holds 10000 bytes: two blocks and a part of the third
  TArchiveStreamOptions options;
  options.SpanDisks = true;
  std::vector<int> asked;
  const std::string shelf = root + ".shelf";  // off the drive, as a disk taken out would be
  auto prompt = [&](int disk) {
    asked.push_back(disk);
    if (asked.size() == 2) std::filesystem::rename(Host("SET.001"), shelf);
    // The first time the full disk is still in: asked again.
    return asked.size() < 5 ? AW_IGNORE : AW_ABORT;
  };
  const std::string data = Noise(3 * 4096, 3);
  {
    TArchiveStream s("T:\\SET.BAK", true, options, prompt, Counters());  // the extension goes
    s.WriteData(data.data(), static_cast<int32_t>(data.size()));
    s.Close();
  }
  std::ifstream in(shelf, std::ios::binary);
  const std::string first((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(shelf);
  EXPECT_EQ(asked, (std::vector<int>{2, 2}));
  EXPECT_EQ(first.substr(0, 8192), data.substr(0, 8192));
  EXPECT_EQ(ReadHost("SET.002"), data.substr(8192));
  EXPECT_EQ(written, 3 * 4096);
}

TEST_F(StreamAlone, WithoutAPromptAFurtherVolumeEndsAsAnAbort) {
  Map("", ":5000");
  TArchiveStreamOptions options;
  options.SpanDisks = true;
  TArchiveStream s("T:\\SET", true, options, nullptr, Counters());
  const std::string data = Noise(2 * 4096, 4);
  try {
    s.WriteData(data.data(), static_cast<int32_t>(data.size()));
    FAIL() << "no abort";
  } catch (const EKS_UserAbortion& e) {
    EXPECT_EQ(e.Message, "Terminated by user during disk change");
  }
}

TEST_F(StreamAlone, ReadsVolumesInOneFolderWithoutAsking) {
  TArchiveStreamOptions options;
  options.SpanDisks = true;
  WriteHost("SET.001", std::string(4096, '1') + "partial");
  WriteHost("SET.002", std::string(4096, '2'));
  int prompts = 0;
  TArchiveStream s("T:\\SET", false, options, [&](int) { ++prompts; return AW_IGNORE; }, Counters());
  std::string got(8192, '\0');
  s.ReadData(got.data(), 8192);
  EXPECT_EQ(got, std::string(4096, '1') + std::string(4096, '2'));
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(read, 8192);
}

// A set in memory: the format's readers walk it as they would a file; its end is an early end.
TEST_F(StreamAlone, ReadsASetHeldInMemory) {
  std::string bytes(HeaderSize, '\0');
  TArchiveHeader header;
  header.Comment = "in memory";
  EncodeArchiveHeader(header, reinterpret_cast<uint8_t*>(bytes.data()));
  bytes += std::string("\x01\x00\x00\x00", 4);
  TCatalogEntry entry;
  entry.FullName = "C:\\x.txt";
  entry.Size = 3;
  std::string raw(EntrySize, '\0');
  EncodeCatalogEntry(entry, reinterpret_cast<uint8_t*>(raw.data()));
  bytes += raw;
  bytes.resize(4096, '\0');  // one whole block

  TArchiveStream s(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), Counters());
  EXPECT_EQ(ReadArchiveHeader(s).Comment, "in memory");
  TCatalogList catalog;
  EXPECT_EQ(ReadCatalogEntries(s, catalog), 1);
  ASSERT_EQ(catalog.size(), 1u);
  EXPECT_EQ(catalog[0]->FullName, "C:\\x.txt");
  EXPECT_EQ(read, HeaderSize + 4 + EntrySize);
  char rest[4096];
  try {
    s.ReadData(rest, sizeof rest);
    FAIL() << "read past the end";
  } catch (const EKS_BackupReadError& e) {
    EXPECT_EQ(e.Message, "Early end of file detected");
  }
}

}  // namespace
