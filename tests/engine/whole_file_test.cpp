// What a restore puts under a file's real name: only what the set holds, whole and checked, and
// only once it is complete and dated. A file that stood there keeps its content whenever the
// set's copy is refused; a verify never vouches for what the set does not hold.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/FileUtils.h"
#include "engine/kestrum.h"
#include "platform/HostFiles.h"
#include "reading_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string CRCLine = "Error (CRC checksum is different from original file and data most likely damaged) occured during restore of ";
const std::string NotInSetLine = "Error (File is not in this set: the backup could not read it) occured during restore of ";
const std::string AppearedLine = "Error (A file appeared at the target meanwhile and was left as it is) occured during restore of ";

class WholeFileTest : public ReadingTest {
 protected:
  // The names in a host folder, sorted.
  std::vector<std::string> Names(const std::string& rel) const {
    std::vector<std::string> names;
    if (!fs::exists(Host(rel))) return names;
    for (const auto& e : fs::directory_iterator(Host(rel))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void TearDown() override {
    SetFileFaultHook(nullptr);
    ReadingTest::TearDown();
  }
};

// ---- An entry the backup could not read: a size, the checksum of empty content, no blocks

struct NeverSavedCase {
  const char* what;
  const char* before;  // the target's content before the restore; nullptr: no file
};

class NeverSavedRestoreTest : public WholeFileTest, public ::testing::WithParamInterface<NeverSavedCase> {};

TEST_P(NeverSavedRestoreTest, LeavesTheTargetAsItIsWithAnErrorLine) {
  const NeverSavedCase& c = GetParam();
  SetBuilder b;
  b.Add("T:\\d\\locked.txt", "").sizeGiven = 25;
  b.Add("T:\\d\\empty.txt", "");
  WriteSet(b);
  if (c.before) WriteHost("out/d/locked.txt", c.before);
  ASSERT_EQ(Restore(), 0);
  if (c.before) {
    EXPECT_EQ(ReadHost("out/d/locked.txt"), c.before);
    EXPECT_EQ(Names("out/d"), (std::vector<std::string>{"empty.txt", "locked.txt"}));
  } else {
    EXPECT_EQ(Names("out/d"), std::vector<std::string>{"empty.txt"});
  }
  // An entry of size 0 is an empty file, and is one again.
  EXPECT_EQ(ReadHost("out/d/empty.txt"), "");
  const std::vector<std::string> log = LogLines("restore.log");
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[3], NotInSetLine + "T:\\d\\locked.txt");
  EXPECT_EQ(log[4], "T:\\d\\empty.txt successfully restored to T:\\out\\d\\empty.txt");
}

INSTANTIATE_TEST_SUITE_P(Targets, NeverSavedRestoreTest,
                         ::testing::Values(NeverSavedCase{"over_the_file", "the 25 bytes of the file"},
                                           NeverSavedCase{"over_an_empty_file", ""},
                                           NeverSavedCase{"no_file", nullptr}),
                         [](const auto& info) { return std::string(info.param.what); });

struct NeverSavedVerifyCase {
  const char* what;
  const char* onDisk;  // the file at the stored path now
};

class NeverSavedVerifyTest : public WholeFileTest, public ::testing::WithParamInterface<NeverSavedVerifyCase> {};

// Whatever the file holds now, the set holds nothing of it: not verified.
TEST_P(NeverSavedVerifyTest, CountsAsNotVerified) {
  const NeverSavedVerifyCase& c = GetParam();
  SetBuilder b;
  b.Add("T:\\d\\locked.txt", "").sizeGiven = 25;
  b.Add("T:\\d\\empty.txt", "");
  WriteSet(b);
  WriteHost("d/locked.txt", c.onDisk);
  WriteHost("d/empty.txt", "");
  TKestrum k;
  PointAtSet(k);
  k.LogFileMode = LFM_CreateNew;
  k.LogFileName = "T:\\verify.log";
  EXPECT_EQ(k.ExecuteVerify(), 98);
  const std::vector<std::string> log = LogLines("verify.log");
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[1], "1 File(s) did verify successfully");
  EXPECT_EQ(log[2], "1 file(s) did *not* verify successfully due to following reason(s):");
  EXPECT_EQ(log[3], "   1 File(s) had other errors or were locked while being compared");
  EXPECT_EQ(log[7], "Error (File is not in this set: the backup could not read it) occured during verification of "
                    "T:\\d\\locked.txt");
  EXPECT_EQ(log[8], "T:\\d\\empty.txt verified ok");
}

INSTANTIATE_TEST_SUITE_P(Disk, NeverSavedVerifyTest,
                         ::testing::Values(NeverSavedVerifyCase{"emptied_since", ""},
                                           NeverSavedVerifyCase{"as_it_was", "the 25 bytes of the file"}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- An entry whose bytes are not what its catalogue says

struct MismatchCase {
  const char* what;
  bool wrongCRC;    // the catalogue's checksum is not that of the stored bytes
  int32_t size;     // the catalogue's size; -1: the stored bytes' length
  const char* before;  // the target's content before the restore; nullptr: no file
};

class MismatchTest : public WholeFileTest, public ::testing::WithParamInterface<MismatchCase> {};

// A new target keeps what the set holds (most likely a file that changed while it was saved);
// a file that stood there keeps its content. Either way the checksum's line.
TEST_P(MismatchTest, KeepsWhatTheSetHoldsOnlyWhereNoFileStood) {
  const MismatchCase& c = GetParam();
  const std::string stored = std::string(9000, 'n') + "appended while the backup ran";
  SetBuilder b;
  SetFile& f = b.Add("T:\\d\\grown.log", stored, 45000.5);
  if (c.wrongCRC) {
    f.crcGiven = true;
    f.crc = StoredCRC(std::string(9000, 'n'));
  }
  f.sizeGiven = c.size;
  b.Add("T:\\d\\next.txt", "next");
  WriteSet(b);
  if (c.before) WriteHost("out/d/grown.log", c.before);
  ASSERT_EQ(Restore(), 0);
  if (c.before) {
    EXPECT_EQ(ReadHost("out/d/grown.log"), c.before);
  } else {
    EXPECT_EQ(ReadHost("out/d/grown.log"), stored);
    EXPECT_EQ(FileDateToDateTime(FileAge("T:\\out\\d\\grown.log")), 45000.5);
  }
  EXPECT_EQ(Names("out/d"), (std::vector<std::string>{"grown.log", "next.txt"}));
  const std::vector<std::string> log = LogLines("restore.log");
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[3], CRCLine + "T:\\d\\grown.log");
  EXPECT_EQ(log[4], "T:\\d\\next.txt successfully restored to T:\\out\\d\\next.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MismatchTest,
    ::testing::Values(MismatchCase{"checksum_new_target", true, 9000, nullptr},
                      MismatchCase{"checksum_existing_target", true, 9000, "the old file"},
                      MismatchCase{"length_new_target", false, 9000, nullptr},
                      MismatchCase{"length_existing_target", false, 9000, "the old file"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- A file appears under its real name only complete and dated

struct InterruptedCase {
  const char* what;
  const char* before;  // the target's content before the restore; nullptr: no file
  bool noUnnamedFiles;  // the file system cannot hold a file without a name
  bool abort;           // the user aborts at the prompt for the second volume
};

class InterruptedRestoreTest : public WholeFileTest, public ::testing::WithParamInterface<InterruptedCase> {};

// A 300 KB file spans the two volumes of a set: at the prompt for the second, the target's name
// shows nothing of it yet; an abort there leaves nothing of it behind, and going on gives the
// whole file.
TEST_P(InterruptedRestoreTest, ShowsNoCutFileUnderTheRealName) {
  const InterruptedCase& c = GetParam();
  std::string data(300 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  SetBuilder b;
  b.Add("T:\\d\\big.bin", data, 45000.5);
  const std::string bytes = SetBuilder::Padded(b.Build());
  const size_t cut = 40 * 4096;  // inside the file's blocks
  WriteHost("set/SPAN.001", bytes.substr(0, cut));
  if (c.before) WriteHost("out/d/big.bin", c.before);
  if (c.noUnnamedFiles) {
    SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
      return op == FileOp::Open && path == "T:\\out\\d\\big.bin" ? ERROR_NOT_SUPPORTED : 0;
    });
  }
  int prompts = 0;
  std::vector<std::string> atPrompt;
  std::string contentAtPrompt;
  const int result = Restore([&](TKestrum& k) {
    k.BackupDestination = "T:\\set";
    k.ArchiveBaseName = "SPAN";
    k.SpanDisks = true;
    k.OnNextDisk = [&](int disk, TReaction& r) {
      if (disk != 2) return;
      ++prompts;
      atPrompt = Names("out/d");
      if (HostExists("out/d/big.bin")) contentAtPrompt = ReadHost("out/d/big.bin");
      if (c.abort) {
        r = AW_ABORT;
      } else {  // the second disk in place of the first
        fs::remove(Host("set/SPAN.001"));
        WriteHost("set/SPAN.002", bytes.substr(cut));
      }
    };
  });
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(result, c.abort ? 12 : 0);
  // At the prompt: the old file, or no file, under the name; at most one partial beside it.
  if (c.before) {
    EXPECT_EQ(contentAtPrompt, c.before);
  } else {
    EXPECT_EQ(std::count(atPrompt.begin(), atPrompt.end(), "big.bin"), 0) << "a cut file under the real name";
  }
  const size_t partials = c.noUnnamedFiles || c.before ? 1 : 0;
  EXPECT_EQ(atPrompt.size(), partials + (c.before ? 1 : 0));
  if (c.abort) {
    EXPECT_EQ(Names("out/d"), c.before ? std::vector<std::string>{"big.bin"} : std::vector<std::string>{});
    if (c.before) {
      EXPECT_EQ(ReadHost("out/d/big.bin"), c.before);
    }
  } else {
    EXPECT_EQ(Names("out/d"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(ReadHost("out/d/big.bin"), data);
    EXPECT_EQ(FileDateToDateTime(FileAge("T:\\out\\d\\big.bin")), 45000.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, InterruptedRestoreTest,
    ::testing::Values(InterruptedCase{"new_aborted", nullptr, false, true},
                      InterruptedCase{"new_completed", nullptr, false, false},
                      InterruptedCase{"new_aborted_without_unnamed_files", nullptr, true, true},
                      InterruptedCase{"new_completed_without_unnamed_files", nullptr, true, false},
                      InterruptedCase{"existing_aborted", "the old file", false, true}),
    [](const auto& info) { return std::string(info.param.what); });

class AppearedTest : public WholeFileTest, public ::testing::WithParamInterface<bool> {};

// A file put under the target's name while the restore writes the new one is never replaced.
TEST_P(AppearedTest, AFileThatAppearedMeanwhileIsLeftAsItIs) {
  const bool noUnnamedFiles = GetParam();
  SetBuilder b;
  b.Add("T:\\d\\f.txt", "restored");
  b.Add("T:\\d\\next.txt", "next");
  WriteSet(b);
  fs::create_directories(Host("out/d"));
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    if (op == FileOp::Open && path == "T:\\out\\d\\f.txt" && noUnnamedFiles) return ERROR_NOT_SUPPORTED;
    // The first write of the new file, wherever it is written.
    if (op == FileOp::Write && !HostExists("out/d/f.txt") &&
        (path == "T:\\out\\d\\f.txt" || path.find("T:\\out\\d\\.~") == 0))
      WriteHost("out/d/f.txt", "someone else's");
    return 0;
  });
  ASSERT_EQ(Restore(), 0);
  SetFileFaultHook(nullptr);
  EXPECT_EQ(ReadHost("out/d/f.txt"), "someone else's");
  EXPECT_EQ(Names("out/d"), (std::vector<std::string>{"f.txt", "next.txt"}));
  const std::vector<std::string> log = LogLines("restore.log");
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[3], AppearedLine + "T:\\d\\f.txt");
  EXPECT_EQ(log[4], "T:\\d\\next.txt successfully restored to T:\\out\\d\\next.txt");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, AppearedTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "without_unnamed_files" : "with_unnamed_files"; });

// ---- File systems that keep no modes, rename only by replacing, or hold no links (FAT, and many
// FUSE mounts): what a restore puts there still comes back whole, and a new file still takes
// only a free name.

struct PoorFileSystemCase {
  const char* what;
  int renameRefusal;  // renaming without replacing
  int linkRefusal;
  int claimRefusal;   // creating the new file's name exclusively
  int modeRefusal;    // the mode change of the complete file
  bool renameDates;   // a renamed file gets the time of the rename
  const char* newFileLine;  // the new file's error text; nullptr: restored
};

void PrintTo(const PoorFileSystemCase& c, std::ostream* os) { *os << c.what; }

class PoorFileSystemTest : public WholeFileTest, public ::testing::WithParamInterface<PoorFileSystemCase> {
 protected:
  void TearDown() override {
    hostfs::SetNamingRefusal(nullptr);
    WholeFileTest::TearDown();
  }
};

TEST_P(PoorFileSystemTest, RestoresNewAndExistingFiles) {
  const PoorFileSystemCase& c = GetParam();
  SetBuilder b;
  b.Add("T:\\d\\new.txt", "a new file", 45000.5);
  b.Add("T:\\d\\old.txt", "over an old one", 45000.5);
  WriteSet(b);
  WriteHost("out/d/old.txt", "old");
  ASSERT_EQ(chmod(Host("out/d/old.txt").c_str(), 0644), 0);
  // Neither holds files without a name.
  SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
    return op == FileOp::Open && path == "T:\\out\\d\\new.txt" ? ERROR_NOT_SUPPORTED : 0;
  });
  const std::string out = Host("out/");
  hostfs::SetNamingRefusal([&](hostfs::NamingCall call, const std::string& hostTarget) {
    if (hostTarget.rfind(out, 0) != 0) return 0;
    switch (call) {
      case hostfs::NamingCall::RenameNoReplace: return c.renameRefusal;
      case hostfs::NamingCall::Link: return c.linkRefusal;
      case hostfs::NamingCall::Claim: return c.claimRefusal;
      case hostfs::NamingCall::RenameOverClaim:
      case hostfs::NamingCall::RenamesDamage: return 0;
      case hostfs::NamingCall::ChangeMode: return c.modeRefusal;
      case hostfs::NamingCall::Renamed:
        if (c.renameDates) {
          EXPECT_EQ(utimensat(AT_FDCWD, hostTarget.c_str(), nullptr, 0), 0);
        }
        return 0;
    }
    return 0;
  });
  ASSERT_EQ(Restore([](TKestrum& k) { k.RestoreAttributes = true; }), 0);
  hostfs::SetNamingRefusal(nullptr);
  SetFileFaultHook(nullptr);

  const std::vector<std::string> log = LogLines("restore.log");
  ASSERT_GE(log.size(), 7u);
  EXPECT_EQ(log[4], "T:\\d\\old.txt successfully restored to T:\\out\\d\\old.txt");
  EXPECT_EQ(ReadHost("out/d/old.txt"), "over an old one");
  EXPECT_EQ(FileDateToDateTime(GetFileDate("T:\\out\\d\\old.txt")), 45000.5);
  struct stat st {};
  // The complete file keeps the permissions it was written with where no others can be given:
  // owner-only, never wider.
  const mode_t keptOrGiven = c.modeRefusal ? 0600 : 0644;
  ASSERT_EQ(stat(Host("out/d/old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, keptOrGiven);
  if (c.newFileLine) {
    EXPECT_EQ(log[3], std::string("Error (") + c.newFileLine + ") occured during restore of T:\\d\\new.txt");
    EXPECT_EQ(Names("out/d"), std::vector<std::string>{"old.txt"}) << "no empty claim and no partial stays";
    return;
  }
  EXPECT_EQ(log[3], "T:\\d\\new.txt successfully restored to T:\\out\\d\\new.txt");
  EXPECT_EQ(Names("out/d"), (std::vector<std::string>{"new.txt", "old.txt"}));
  EXPECT_EQ(ReadHost("out/d/new.txt"), "a new file");
  EXPECT_EQ(FileDateToDateTime(GetFileDate("T:\\out\\d\\new.txt")), 45000.5);
  ASSERT_EQ(stat(Host("out/d/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.modeRefusal ? 0600 : hostfs::NewFileMode());
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, PoorFileSystemTest,
    ::testing::Values(PoorFileSystemCase{"no_modes", 0, 0, 0, ENOSYS, false, nullptr},
                      PoorFileSystemCase{"modes_refused_to_the_owner", 0, 0, 0, EPERM, false, nullptr},
                      PoorFileSystemCase{"no_renames_without_replacing_nor_links", EINVAL, EPERM, 0, 0, false, nullptr},
                      PoorFileSystemCase{"renames_change_the_date", 0, 0, 0, 0, true, nullptr},
                      PoorFileSystemCase{"fuse_fat", EINVAL, EPERM, 0, ENOSYS, true, nullptr},
                      PoorFileSystemCase{"claiming_refused", EINVAL, EPERM, EACCES, 0, false,
                                         "File I/O error (#5) while the complete file took its name"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- A restore killed between claiming a new file's name and renaming the complete file over
// the claim leaves the claim: it must never pass for an up-to-date file, and the restore that
// follows gives the file a new file's permissions. The claim is never held open at that rename
// (FUSE would hide it, and fusefat then damages the folder).

// Whether this process holds the file with that status open: a descriptor that is not a mere
// path (O_PATH reaches no file system, so FUSE never counts it as an opening).
bool HeldByThisProcess(const struct stat& file) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool held = false;
  while (dirent* e = readdir(fds)) {
    struct stat st {};
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(fds)) continue;
    if (fstatat(dirfd(fds), e->d_name, &st, 0) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
    const int flags = fcntl(std::atoi(e->d_name), F_GETFL);
    if (flags != -1 && !(flags & O_PATH)) held = true;
  }
  closedir(fds);
  return held;
}

struct KilledAtClaimCase {
  const char* what;
  TRestoreMode mode;
};

void PrintTo(const KilledAtClaimCase& c, std::ostream* os) { *os << c.what; }

class KilledAtClaimTest : public WholeFileTest, public ::testing::WithParamInterface<KilledAtClaimCase> {
 protected:
  void TearDown() override {
    hostfs::SetNamingRefusal(nullptr);
    WholeFileTest::TearDown();
  }
};

TEST_P(KilledAtClaimTest, TheLeftClaimIsRestoredOverInEveryMode) {
  SetBuilder b;
  b.Add("T:\\d\\new.txt", "a new file", 45000.5);
  WriteSet(b);
  SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
    return op == FileOp::Open && path == "T:\\out\\d\\new.txt" ? ERROR_NOT_SUPPORTED : 0;
  });
  const std::string target = Host("out/d/new.txt");
  bool atRename = false, heldOpen = false;
  struct stat claim {};
  hostfs::SetNamingRefusal([&](hostfs::NamingCall call, const std::string& hostTarget) {
    if (hostTarget != target) return 0;
    if (call == hostfs::NamingCall::RenameNoReplace) return EINVAL;
    if (call == hostfs::NamingCall::Link) return EPERM;
    if (call == hostfs::NamingCall::RenameOverClaim) {
      atRename = stat(target.c_str(), &claim) == 0;
      heldOpen = atRename && HeldByThisProcess(claim);
    }
    return 0;
  });
  ASSERT_EQ(Restore(), 0);
  hostfs::SetNamingRefusal(nullptr);
  SetFileFaultHook(nullptr);
  ASSERT_TRUE(atRename) << "the claim route was not taken";
  EXPECT_FALSE(heldOpen) << "the claim is open at the rename over it";
  ASSERT_EQ(ReadHost("out/d/new.txt"), "a new file");

  // What a run killed at that rename leaves: the claim, as it was then.
  ASSERT_EQ(unlink(target.c_str()), 0);
  WriteHost("out/d/new.txt", "");
  ASSERT_EQ(chmod(target.c_str(), claim.st_mode & 07777), 0);
  const struct timespec times[2] = {claim.st_atim, claim.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);

  ASSERT_EQ(Restore([&](TKestrum& k) { k.RestoreMode = GetParam().mode; }), 0);
  const std::vector<std::string> log = LogLines("restore.log");
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], "T:\\d\\new.txt successfully restored to T:\\out\\d\\new.txt");
  EXPECT_EQ(ReadHost("out/d/new.txt"), "a new file");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, hostfs::NewFileMode()) << "the claim's owner-only mode stayed";
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledAtClaimTest,
                         ::testing::Values(KilledAtClaimCase{"all", RM_All}, KilledAtClaimCase{"newer", RM_Newer},
                                           KilledAtClaimCase{"newer_and_new", RM_NewerAndNew}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- A mount whose renames damage folders (fusefat): a new file is copied into its claim and
// nothing is renamed; a file over an existing one is not replaced, and says so.

class RenamesDamageTest : public WholeFileTest {
 protected:
  void TearDown() override {
    hostfs::SetNamingRefusal(nullptr);
    WholeFileTest::TearDown();
  }
};

TEST_F(RenamesDamageTest, NewFilesAreCopiedIntoTheirClaimAndOldOnesStay) {
  SetBuilder b;
  b.Add("T:\\d\\new.txt", std::string(600 * 1024, 'n'), 45000.5);
  b.Add("T:\\d\\old.txt", "over an old one", 45000.5);
  WriteSet(b);
  WriteHost("out/d/old.txt", "old");
  SetFileFaultHook([](FileOp op, const std::string& path) -> DWORD {
    return op == FileOp::Open && path == "T:\\out\\d\\new.txt" ? ERROR_NOT_SUPPORTED : 0;
  });
  const std::string out = Host("out/");
  std::vector<hostfs::NamingCall> renames;
  hostfs::SetNamingRefusal([&](hostfs::NamingCall call, const std::string& hostTarget) {
    if (hostTarget.rfind(out, 0) != 0) return 0;
    switch (call) {
      case hostfs::NamingCall::RenameNoReplace: return EINVAL;
      case hostfs::NamingCall::Link: return EPERM;
      case hostfs::NamingCall::RenamesDamage: return 1;
      case hostfs::NamingCall::RenameOverClaim:
        renames.push_back(call);
        return 0;
      default: return 0;
    }
  });
  ASSERT_EQ(Restore(), 0);
  hostfs::SetNamingRefusal(nullptr);
  SetFileFaultHook(nullptr);
  EXPECT_TRUE(renames.empty()) << "a file was renamed over its claim";
  const std::vector<std::string> log = LogLines("restore.log");
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[3], "T:\\d\\new.txt successfully restored to T:\\out\\d\\new.txt");
  EXPECT_EQ(log[4], "Error (File I/O error (#50) during creation of temporary file) occured during restore of "
                    "T:\\d\\old.txt");
  EXPECT_EQ(ReadHost("out/d/new.txt"), std::string(600 * 1024, 'n'));
  EXPECT_EQ(FileDateToDateTime(GetFileDate("T:\\out\\d\\new.txt")), 45000.5);
  struct stat st {};
  ASSERT_EQ(stat(Host("out/d/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, hostfs::NewFileMode());
  EXPECT_EQ(ReadHost("out/d/old.txt"), "old");
  EXPECT_EQ(Names("out/d"), (std::vector<std::string>{"new.txt", "old.txt"})) << "a partial stayed";
}

}  // namespace
