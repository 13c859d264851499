// Files the restore writes in place: a restored file whose name was free must end as the file
// written beside and renamed into place would: content, date, attributes, permissions; a failed
// or rejected one leaves nothing; a name that turns out to be taken, or a link, is handled as
// before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/Extraction.h"
#include "engine/KestrumRun.h"
#include "engine/kestrum.h"
#include "reading_fixture.h"

namespace fs = std::filesystem;

namespace {

const TDateTime EntryDate = 45000.5;  // 3/15/2023 12:00:00

// A default ACL that grants everyone everything: a file created below it gets 0666 whatever
// the umask says. (Binary form of system.posix_acl_default: version 2, then tag, permissions,
// id per entry.)
bool GiveDefaultAcl(const std::string& folder) {
  const uint16_t tags[] = {0x01, 0x04, 0x20};  // owner, owning group, others
  std::string acl;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (uint16_t tag : tags) {
    put(tag, 2);
    put(7, 2);
    put(0xFFFFFFFFu, 4);
  }
  return setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

class InPlaceTest : public ReadingTest {
 protected:
  // Every entry below T:\out, attributes restored.
  int Restore(const std::function<void(TKestrum&)>& more = nullptr) {
    return ReadingTest::Restore([&](TKestrum& k) {
      k.RestoreAttributes = true;
      if (more) more(k);
    });
  }

  // The first entry of the set written to target as an existing target is: beside it, then
  // renamed into place, attributes and date as the restore gives them.
  void ExtractBeside(const std::string& target) {
    TKestrum k;
    PointAtSet(k);
    k.RestoreAttributes = true;
    TKestrumRun& run = RunStateOf(k);
    run.PrepareCipher("");
    run.Stream = OpenArchiveStream(k, "T:\\set\\SET.BAK", false);
    const bool encrypted = ReadArchiveHeader(*run.Stream).Encrypted != 0;
    ReadCatalogEntries(*run.Stream, k.Catalog);
    TExtraction x;
    ExtractEntry(k, *run.Stream, target, encrypted, x, true, DateTimeToFileDate(k.Catalog[0]->Date),
                 TExtractInto::Beside);
    ASSERT_EQ(x.CRC, k.Catalog[0]->CRC);
    ASSERT_FALSE(x.Partial.empty());
    CommitExtraction(k, x, *k.Catalog[0]);
    run.Stream.reset();
  }

  // What an observer sees of a file: content, attributes as the layer reads them,
  // permissions, modification time, and the extended attributes other than the archive
  // stamp (which names the file's inode).
  std::string Look(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(lstat(Host(rel).c_str(), &st), 0) << rel;
    char line[160];
    std::snprintf(line, sizeof line, "attr %02x mode %04o mtime %lld.%09ld dos ",
                  GetFileAttributes(WindowsPathOf(Host(rel))) & 0x3Fu, st.st_mode & 07777u,
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    char dos[64] = {};
    ssize_t n = getxattr(Host(rel).c_str(), "user.DOSATTRIB", dos, sizeof dos - 1);
    return line + std::string(n > 0 ? dos : "-") + " content " + ReadHost(rel);
  }

  // The entries written beside their target (partial files) that were opened.
  int OpenedBeside() const { return besideOpens; }
  void CountBesideOpens() {
    SetFileFaultHook([this](FileOp op, const std::string& path) -> DWORD {
      if (op == FileOp::Open && path.find("\\.~") != std::string::npos) ++besideOpens;
      return 0;
    });
  }
  void TearDown() override {
    SetFileFaultHook(nullptr);
    ReadingTest::TearDown();
  }

  int besideOpens = 0;
};

// ---- A restored file whose name was free

struct NewFileCase {
  const char* what;
  int attr;
  bool defaultAcl;
};

class NewFileTest : public InPlaceTest, public ::testing::WithParamInterface<NewFileCase> {};

TEST_P(NewFileTest, EndsAsAFileRenamedIntoPlace) {
  const NewFileCase& c = GetParam();
  SetBuilder b;
  b.Add("T:\\d\\f.txt", "restored content", EntryDate, c.attr);
  WriteSet(b);
  if (c.defaultAcl) {
    const mode_t mask = umask(022);
    umask(mask);
    if (!(mask & 0022)) GTEST_SKIP() << "with this umask a default ACL gives the same permissions";
    fs::create_directories(Host("out/d"));
    fs::create_directories(Host("ref/d"));
    if (!GiveDefaultAcl(Host("out/d")) || !GiveDefaultAcl(Host("ref/d")))
      GTEST_SKIP() << "no ACLs on this file system";
  }
  CountBesideOpens();
  ASSERT_EQ(Restore(), 0);
  EXPECT_EQ(OpenedBeside(), 0) << "the new file is written in place";
  ExtractBeside("T:\\ref\\d\\f.txt");
  EXPECT_EQ(Look("out/d/f.txt"), Look("ref/d/f.txt"));
  EXPECT_EQ(FileDateToDateTime(FileAge("T:\\out\\d\\f.txt")), EntryDate);
  EXPECT_EQ(LogLines("restore.log")[3], "T:\\d\\f.txt successfully restored to T:\\out\\d\\f.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, NewFileTest,
    ::testing::Values(NewFileCase{"archive", 0x20, false}, NewFileCase{"archive_cleared", 0x00, false},
                      NewFileCase{"read_only", 0x21, false}, NewFileCase{"hidden_system", 0x26, false},
                      NewFileCase{"all", 0x07, false}, NewFileCase{"default_acl", 0x20, true},
                      NewFileCase{"default_acl_read_only", 0x21, true}),
    [](const auto& info) { return std::string(info.param.what); });

// A restore without attributes leaves a new file writable and plain, as before.
TEST_F(InPlaceTest, WithoutRestoreAttributesANewFileIsPlainAndDated) {
  SetBuilder b;
  b.Add("T:\\d\\f.txt", "x", EntryDate, 0x27);
  WriteSet(b);
  ASSERT_EQ(Restore([](TKestrum& k) { k.RestoreAttributes = false; }), 0);
  EXPECT_EQ(GetFileAttributes("T:\\out\\d\\f.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(FileDateToDateTime(FileAge("T:\\out\\d\\f.txt")), EntryDate);
}

struct FailCase {
  const char* what;
  int result;
  const char* line;  // the entry's log line
  bool kept = false;  // the file stays, whole, with that line: a checksum that differs
};

class FailedNewFileTest : public InPlaceTest, public ::testing::WithParamInterface<FailCase> {};

// The file is larger than the extraction gathers before writing, so part of it is on disk when
// the failure comes: the created file must go again. Only a file whose checksum differs is kept
// whole, since no file stood at its name (it most likely changed while it was saved).
TEST_P(FailedNewFileTest, LeavesNoFileOrAWholeOne) {
  const FailCase& c = GetParam();
  const std::string what = c.what;
  std::string data(300 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  SetBuilder b;
  SetFile& f = b.Add("T:\\d\\big.bin", data, EntryDate, 0x21);
  if (what == "checksum") {
    f.crcGiven = true;
    f.crc = 0x12345678;
  }
  b.Add("T:\\d\\next.txt", "next");
  std::string bytes = b.Build();
  if (what == "damaged_block") {  // block 70 of the stored (uncompressed) blocks
    std::string h;
    SetBuilder::AppendHeader(h, 4096, 9000, 0);
    bytes.replace(b.firstBlockAt[0] + 70 * (10 + 4096), 10, h);
  }
  WriteHost("set/SET.BAK", SetBuilder::Padded(bytes));
  int writes = 0;
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    if (op != FileOp::Write || path.find("big.bin") == std::string::npos) return 0;
    return what == "write" && ++writes == 2 ? ERROR_DISK_FULL : 0;
  });
  EXPECT_EQ(Restore(), c.result);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(HostExists("out/d/big.bin"), c.kept);
  if (c.kept) {
    EXPECT_EQ(ReadHost("out/d/big.bin"), data);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Host("out/d"))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  if (c.kept) {
    EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "next.txt"}));
  } else if (c.result == 0) {
    EXPECT_EQ(left, std::vector<std::string>{"next.txt"});
  } else {
    EXPECT_TRUE(left.empty());
  }
  EXPECT_EQ(LogLines("restore.log")[3], std::string(c.line) + " occured during restore of T:\\d\\big.bin");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedNewFileTest,
    ::testing::Values(
        FailCase{"checksum", 0, "Error (CRC checksum is different from original file and data most likely damaged)",
                 true},
        FailCase{"write", 0, "Error (Error writing data file couldn\xB4\xB4t write all bytes)"},
        FailCase{"damaged_block", 9, "Error (Blockheader damaged)"}),
    [](const auto& info) { return std::string(info.param.what); });

struct TakenCase {
  const char* what;
  const char* existing;  // host name below out/d that holds the name when the file is created
  bool meanwhile;        // put there only as the file is being created
};

class TakenNameTest : public InPlaceTest, public ::testing::WithParamInterface<TakenCase> {};

// The name taken by the time the file is created: the old file is replaced as any existing
// target is, keeping its spelling and its permissions.
TEST_P(TakenNameTest, IsReplacedAsAnExistingTarget) {
  const TakenCase& c = GetParam();
  SetBuilder b;
  b.Add("T:\\d\\f.txt", "restored", EntryDate, 0x20);
  WriteSet(b);
  const std::string old = std::string("out/d/") + c.existing;
  auto plant = [&] {
    WriteHost(old, "someone else's");
    chmod(Host(old).c_str(), 0640);
  };
  fs::create_directories(Host("out/d"));
  if (c.meanwhile) {
    SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
      if (op == FileOp::Open && path == "T:\\out\\d\\f.txt" && !HostExists(old)) plant();
      return 0;
    });
  } else {
    plant();
  }
  ASSERT_EQ(Restore(), 0);
  SetFileFaultHook(nullptr);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Host("out/d"))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{c.existing});
  EXPECT_EQ(ReadHost(old), "restored");
  struct stat st {};
  ASSERT_EQ(stat(Host(old).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's permissions";
  EXPECT_EQ(FileDateToDateTime(FileAge("T:\\out\\d\\f.txt")), EntryDate);
}

INSTANTIATE_TEST_SUITE_P(Names, TakenNameTest,
                         ::testing::Values(TakenCase{"meanwhile", "f.txt", true},
                                           TakenCase{"case_variant", "F.TXT", false},
                                           TakenCase{"case_variant_meanwhile", "F.txt", true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
