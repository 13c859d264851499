// Round trips on real trees: a copy of /usr/include and /usr/share/doc is backed up with each
// compression, with and without a password, into one file, across small capacity-limited
// volumes and onto the virtual tape; restored below another folder and compared byte for byte,
// with dates and attributes; verified; then damaged on disk and verified again.
//
// The tree is copied once per run: `e2e_tests --copy-tree DIR` copies it into DIR (ctest runs this
// first, as a fixture), and each test process given VINTREL_E2E_TREE=DIR links that copy's files
// into a folder of its own. Without VINTREL_E2E_TREE a process copies the tree itself.
// VINTREL_E2E_TREES overrides the source folders (colon-separated host paths), taken in order;
// VINTREL_E2E_MAX_MB caps the copied bytes (default 160: /usr/include whole and a part of
// /usr/share/doc here, and no more however large the machine's image grows).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FileUtils.h"
#include "engine/kestrum.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace {

struct TreeFile {
  std::string rel;  // relative host path below the source root, '/' separated
  uintmax_t size;
};

// The copied tree, shared by every test of this process.
struct SourceTree {
  std::string base;  // host folder holding src/ (drive E:)
  std::vector<TreeFile> files;
  uintmax_t bytes = 0;
};

SourceTree* g_tree = nullptr;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> SourceFolders() {
  std::vector<std::string> out;
  const char* env = std::getenv("VINTREL_E2E_TREES");
  std::string list = env ? env : "/usr/include:/usr/share/doc";
  std::stringstream s(list);
  std::string item;
  while (std::getline(s, item, ':'))
    if (!item.empty()) out.push_back(item);
  return out;
}

// Whether a file below E:\src can be backed up, by the README's "What it does not do": every
// name on its path fits Windows-1252 and holds none of \ : * ? " < > | or a control character,
// none ends in a dot or a blank, no folder on the way starts with a dot, and the whole Windows
// path has at most 128 characters.
bool Saveable(const std::string& rel) {
  std::string windows = "E:\\src";
  std::stringstream parts(rel);
  std::string name;
  std::vector<std::string> names;
  while (std::getline(parts, name, '/')) names.push_back(name);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    std::string w = Utf8ToCp1252(n);
    if (n.empty() || Cp1252ToUtf8(w) != n) return false;
    for (char c : w)
      if (static_cast<unsigned char>(c) < 0x20 || std::string("\\:*?\"<>|").find(c) != std::string::npos) return false;
    if (w.back() == '.' || w.back() == ' ') return false;
    if (i + 1 < names.size() && w[0] == '.') return false;
    windows += "\\" + w;
  }
  return windows.size() <= 128;
}

// Files of one folder whose names differ only in case.
size_t CasePairs(const std::vector<TreeFile>& files) {
  std::map<std::string, int> seen;
  size_t pairs = 0;
  for (const TreeFile& f : files) {
    std::string lower = f.rel;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (seen[lower]++ > 0) ++pairs;
  }
  return pairs;
}

// The output of diff -r between two host folders.
std::string DiffR(const std::string& a, const std::string& b) {
  std::string out = a + ".diff";
  std::string cmd = "diff -r '" + a + "' '" + b + "' > '" + out + "' 2>&1";
  int rc = std::system(cmd.c_str());
  (void)rc;
  std::string text = ReadAll(out);
  fs::remove(out);
  return text;
}

std::string Windows(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

// Copies the trees below base/src, following links to files, names that differ only in case
// included; names that cannot be backed up (Saveable) are left out. Some files are made
// read-only and hidden, so attributes travel too.
void CopyTrees(SourceTree& t) {
  const char* cap = std::getenv("VINTREL_E2E_MAX_MB");
  const uintmax_t maxBytes = (cap && *cap ? std::strtoull(cap, nullptr, 10) : 160) << 20;
  for (const std::string& src : SourceFolders()) {
    if (!fs::is_directory(src)) continue;
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(src, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
      std::error_code ec;
      if (it->is_regular_file(ec)) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
      std::string rel = fs::path(src).relative_path().string() + "/" + p.lexically_relative(src).string();  // the link's own name
      if (!Saveable(rel)) continue;
      std::error_code ec;
      uintmax_t size = fs::file_size(p, ec);
      if (ec || t.bytes + size > maxBytes) continue;
      fs::path dst = fs::path(t.base) / "src" / rel;
      fs::create_directories(dst.parent_path());
      if (!fs::copy_file(p, dst, fs::copy_options::overwrite_existing, ec)) continue;
      t.files.push_back({rel, size});
      t.bytes += size;
    }
  }
  // Dates spread over the years, at odd seconds too (restore keeps them to two seconds).
  for (size_t i = 0; i < t.files.size(); ++i) {
    std::string host = t.base + "/src/" + t.files[i].rel;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = 1000000000 + static_cast<time_t>(i) * 86413;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, host.c_str(), ts, 0);
  }
  // A few attributes to carry: every 97th file read-only, every 89th hidden.
  SetDriveMap("C=/;E=" + t.base);
  for (size_t i = 0; i < t.files.size(); ++i) {
    std::string win = "E:\\src\\" + Windows(t.files[i].rel);
    DWORD a = GetFileAttributes(win);
    if (i % 97 == 5) a |= FILE_ATTRIBUTE_READONLY;
    if (i % 89 == 7) a |= FILE_ATTRIBUTE_HIDDEN;
    SetFileAttributes(win, a);
  }
}

// The list of a copied tree's files, beside its src folder: "size<TAB>relative path" per line.
void WriteList(const SourceTree& t) {
  std::ofstream list(t.base + "/files.txt", std::ios::trunc);
  for (const TreeFile& f : t.files) list << f.size << '\t' << f.rel << '\n';
}

bool ReadList(const std::string& base, SourceTree& t) {
  std::ifstream list(base + "/files.txt");
  if (!list) return false;
  for (std::string line; std::getline(list, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    t.files.push_back({line.substr(tab + 1), std::strtoull(line.c_str(), nullptr, 10)});
    t.bytes += t.files.back().size;
  }
  return true;
}

// The shared copy's files as hard links below t.base/src: no bytes copied, and dates and
// attributes are the copy's. A test that changes a source file renames it away and writes a new
// one, so the shared files stay as they are.
void LinkTree(const std::string& shared, SourceTree& t) {
  for (const TreeFile& f : t.files) {
    const fs::path from = fs::path(shared) / "src" / f.rel;
    const fs::path to = fs::path(t.base) / "src" / f.rel;
    fs::create_directories(to.parent_path());
    if (::link(from.c_str(), to.c_str()) != 0) {
      ASSERT_EQ(errno, EXDEV) << from << ": " << std::strerror(errno);
      fs::copy_file(from, to);  // another file system: a copy keeps bytes and mode, not dates
      struct stat st;
      ASSERT_EQ(::stat(from.c_str(), &st), 0);
      struct timespec ts[2] = {st.st_atim, st.st_mtim};
      utimensat(AT_FDCWD, to.c_str(), ts, 0);
    }
  }
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/vintrel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_tree = new SourceTree;
    g_tree->base = pattern;
    const char* shared = std::getenv("VINTREL_E2E_TREE");
    if (shared && *shared) {
      ASSERT_TRUE(ReadList(shared, *g_tree)) << "no tree in " << shared << " (e2e_tree_copy makes it)";
      LinkTree(shared, *g_tree);
    } else {
      CopyTrees(*g_tree);
    }
    SetDriveMap("C=/;E=" + g_tree->base);
    ASSERT_GT(g_tree->files.size(), 1000u) << "the round trips need real trees";
    std::printf("[ tree ] %zu files, %.1f MB, %zu of them named like another but for case\n", g_tree->files.size(),
                g_tree->bytes / 1048576.0, CasePairs(g_tree->files));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(g_tree->base, ec);
    delete g_tree;
  }
};

struct RoundTrip {
  const char* name;
  TCompressData compress;
  const char* key;     // empty: no encryption
  int volumeMB;        // >0: spanned over volumes of about this many MB (fewer for small trees)
  bool tape;
};

void PrintTo(const RoundTrip& r, std::ostream* os) { *os << r.name; }

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {
 protected:
  void SetUp() override {
    work = g_tree->base + "/" + GetParam().name;
    fs::remove_all(work);
    fs::create_directories(work + "/out");
    fs::create_directories(work + "/vols");
    fs::create_directories(work + "/tmp");
    std::string floppy = work + "/floppy";
    fs::create_directories(floppy);
    std::string map = "C=/;E=" + g_tree->base + ";R=" + work + "/out;V=" + work + "/vols;W=" + work;
    if (GetParam().volumeMB > 0) {
      // Small volumes for the tree at hand, so the set always spans several of them.
      uintmax_t capacity = std::max<uintmax_t>(static_cast<uintmax_t>(GetParam().volumeMB) << 20, g_tree->bytes / 40);
      capacity = std::min<uintmax_t>(capacity, g_tree->bytes / 16) / 4096 * 4096;
      map += ";A=" + floppy + ":" + std::to_string(std::max<uintmax_t>(capacity, 64 * 4096));
    } else {
      map += ";A=" + work + "/vols";
    }
    SetDriveMap(map);
    setenv("TMP", (work + "/tmp").c_str(), 1);
    SetCurrentDirectory("W:\\");  // the log's "COPYTMP.TMP", apart from other test processes
    if (GetParam().tape) setenv("VINTREL_TAPE", (work + "/tape.img").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VINTREL_TAPE");
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  void Location(TKestrum& k, bool reading) {
    const RoundTrip& p = GetParam();
    k.BackupToTape = p.tape;
    k.SpanDisks = p.volumeMB > 0;
    k.BackupDestination = reading ? "V:\\" : "A:\\";
    k.ArchiveBaseName = k.SpanDisks ? "SET" : "SET.BAK";
    k.EncryptData = *p.key != 0;
    k.EncryptKey = p.key;
  }

  // The backup, with a disk change that moves each full volume aside.
  void Backup() {
    TKestrum k;
    Location(k, false);
    k.CompressData = GetParam().compress;
    k.BackupHiddenSysFiles = true;
    k.BackupOpenFiles = true;
    k.KeepArchiveFlags = true;
    k.IncludeNames.Add("E:\\src\\*.* /S");
    volumes = 0;
    k.OnNextDisk = [&](int disk, TReaction& r) {
      if (disk > 1) MoveVolumesAside();
      r = AW_IGNORE;
    };
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(k.ExecuteBackup(), 0);
    backupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    MoveVolumesAside();
    if (GetParam().volumeMB > 0) {
      EXPECT_GE(volumes, 2) << "the set spans several volumes";
    }
  }
  void MoveVolumesAside() {
    if (GetParam().volumeMB <= 0) return;
    for (auto& e : fs::directory_iterator(work + "/floppy")) {
      fs::rename(e.path(), work + "/vols/" + e.path().filename().string());
      ++volumes;
    }
  }

  int Restore(TRestoreMode mode = RM_All) {
    TKestrum k;
    Location(k, true);
    k.RedirectRestore = true;
    k.RestoreTo = "R:\\";
    k.RestoreMode = mode;
    k.RestoreAttributes = true;
    k.IncludeNames.Add("*");
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "W:\\restore.log";
    return k.ExecuteRestore();
  }

  int Verify(std::vector<std::string>* log = nullptr) {
    TKestrum k;
    Location(k, true);
    k.RestoreAttributes = true;
    k.LogFileMode = LFM_CreateNew;
    k.LogFileName = "W:\\verify.log";
    int r = k.ExecuteVerify();
    if (log) {
      std::string text = ReadAll(work + "/verify.log");
      std::stringstream s(text);
      std::string line;
      while (std::getline(s, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        log->push_back(line);
      }
    }
    return r;
  }

  // Every file below R:\src matches its source in bytes, date (two seconds) and attributes.
  void CompareRestored() {
    size_t checked = 0;
    for (const TreeFile& f : g_tree->files) {
      std::string src = g_tree->base + "/src/" + f.rel;
      std::string dst = work + "/out/src/" + f.rel;
      ASSERT_TRUE(fs::exists(dst)) << f.rel;
      ASSERT_EQ(fs::file_size(dst), f.size) << f.rel;
      ASSERT_TRUE(ReadAll(src) == ReadAll(dst)) << "content differs: " << f.rel;
      struct stat a, b;
      ASSERT_EQ(stat(src.c_str(), &a), 0);
      ASSERT_EQ(stat(dst.c_str(), &b), 0);
      ASSERT_LT(std::abs(static_cast<long>(a.st_mtime - b.st_mtime)), 2) << f.rel;
      std::string rel = Windows(f.rel);
      DWORD sa = GetFileAttributes("E:\\src\\" + rel) & 0x07;
      DWORD da = GetFileAttributes("R:\\src\\" + rel) & 0x07;
      ASSERT_EQ(sa, da) << f.rel;
      ++checked;
    }
    size_t present = 0;
    for (auto& e : fs::recursive_directory_iterator(work + "/out"))
      if (e.is_regular_file()) ++present;
    EXPECT_EQ(present, checked) << "nothing else was written below RestoreTo";
    EXPECT_EQ(DiffR(g_tree->base + "/src", work + "/out/src"), "");
  }

  std::string work;
  int volumes = 0;
  double backupSeconds = 0;
};

TEST_P(RoundTripTest, BackupRestoreVerify) {
  Backup();
  if (HasFatalFailure()) return;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Restore(), 0);
  double restoreSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  CompareRestored();
  t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Verify(), 0);
  double verifySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[ %s ] %zu files, %.1f MB: backup %.1fs, restore %.1fs, verify %.1fs\n", GetParam().name,
              g_tree->files.size(), g_tree->bytes / 1048576.0, backupSeconds, restoreSeconds, verifySeconds);

  // One byte changed in one file, another file deleted: 98 with the summary's lines.
  const TreeFile& changed = g_tree->files[g_tree->files.size() / 3];
  const TreeFile& deleted = g_tree->files[g_tree->files.size() / 2];
  ASSERT_GT(changed.size, 0u);
  // Both are renamed aside and put back after, so the files (hard links to the run's one copy)
  // stay as they are for the other tests.
  std::string host = g_tree->base + "/src/" + changed.rel;
  std::string bytes = ReadAll(host);
  bytes[bytes.size() / 2] ^= 0x20;
  fs::rename(host, work + "/changed.kept");
  { std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes; }
  std::string deletedHost = g_tree->base + "/src/" + deleted.rel;
  fs::rename(deletedHost, work + "/deleted.kept");

  std::vector<std::string> log;
  int r = Verify(&log);
  fs::rename(work + "/changed.kept", host);
  fs::rename(work + "/deleted.kept", deletedHost);

  EXPECT_EQ(r, 98);
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[0].rfind("Verify ended at ", 0), 0u);
  EXPECT_EQ(log[1], std::to_string(g_tree->files.size() - 2) + " File(s) did verify successfully");
  EXPECT_EQ(log[2], "2 file(s) did *not* verify successfully due to following reason(s):");
  EXPECT_EQ(log[3], "   1 File(s) were missing on harddisk");
  EXPECT_EQ(log[4], "   1 File(s) differed from original files");
  EXPECT_EQ(log[5], "");
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RoundTripTest,
    ::testing::Values(RoundTrip{"stored", CDM_NoCompression, "", 0, false},
                      RoundTrip{"quick", CDM_QuickCompression, "", 0, false},
                      RoundTrip{"max", CDM_MaxCompression, "", 0, false},
                      RoundTrip{"stored_encrypted", CDM_NoCompression, "round trip key", 0, false},
                      RoundTrip{"quick_encrypted", CDM_QuickCompression, "round trip key", 0, false},
                      RoundTrip{"max_encrypted", CDM_MaxCompression, "another key, longer one", 0, false},
                      RoundTrip{"spanned", CDM_QuickCompression, "", 8, false},
                      RoundTrip{"spanned_encrypted", CDM_MaxCompression, "spanned key", 8, false},
                      RoundTrip{"tape", CDM_QuickCompression, "", 0, true},
                      RoundTrip{"tape_encrypted", CDM_MaxCompression, "tape password", 0, true}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// ---- Restore modes on a restored tree, and tape reading only what is selected.

class ModesTest : public RoundTripTest {};

TEST_P(ModesTest, NewerAndNewOnlyTouchWhatTheyShould) {
  Backup();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Restore(), 0);
  const TreeFile& older = g_tree->files[10];
  const TreeFile& newer = g_tree->files[20];
  const TreeFile& missing = g_tree->files[30];
  std::string olderHost = work + "/out/src/" + older.rel;
  std::string newerHost = work + "/out/src/" + newer.rel;
  chmod(olderHost.c_str(), 0644);
  chmod(newerHost.c_str(), 0644);
  { std::ofstream(olderHost, std::ios::trunc) << "older"; }
  { std::ofstream(newerHost, std::ios::trunc) << "newer"; }
  struct timespec old[2] = {{100000000, 0}, {100000000, 0}};  // 1973
  utimensat(AT_FDCWD, olderHost.c_str(), old, 0);
  fs::remove(work + "/out/src/" + missing.rel);

  ASSERT_EQ(Restore(RM_Newer), 0);
  EXPECT_EQ(fs::file_size(olderHost), older.size) << "an older file is restored";
  EXPECT_EQ(ReadAll(newerHost), "newer") << "a newer file is left alone";
  EXPECT_FALSE(fs::exists(work + "/out/src/" + missing.rel)) << "RM_Newer creates nothing";

  ASSERT_EQ(Restore(RM_NewerAndNew), 0);
  EXPECT_TRUE(fs::exists(work + "/out/src/" + missing.rel));
  EXPECT_EQ(ReadAll(newerHost), "newer");
}

TEST_P(ModesTest, OnlySelectedFilesAreRead) {
  Backup();
  if (HasFatalFailure()) return;
  const TreeFile& a = g_tree->files[g_tree->files.size() / 4];
  const TreeFile& b = g_tree->files[g_tree->files.size() * 3 / 4];
  TKestrum k;
  Location(k, true);
  k.RedirectRestore = true;
  k.RestoreTo = "R:\\";
  k.IncludeNames.Add("E:\\src\\" + Windows(a.rel));
  k.IncludeNames.Add("E:\\src\\" + Windows(b.rel));
  int64_t bytesRead = 0;
  k.OnStatistic = [&](const TBackupStatistic& s, bool&) { bytesRead = s.BytesRead; };
  ASSERT_EQ(k.ExecuteRestore(), 0);
  EXPECT_EQ(ReadAll(work + "/out/src/" + a.rel), ReadAll(g_tree->base + "/src/" + a.rel));
  EXPECT_EQ(ReadAll(work + "/out/src/" + b.rel), ReadAll(g_tree->base + "/src/" + b.rel));
  // The catalogue plus the two files' blocks, not the whole tree.
  uintmax_t catalogue = 267 + 150 * g_tree->files.size();
  uintmax_t bound = catalogue + 2 * (a.size + b.size) + 64 * 1024;
  if (GetParam().tape) {
    EXPECT_LT(static_cast<uintmax_t>(bytesRead), bound) << "the rest of the tape is spaced over";
  } else {
    EXPECT_GT(static_cast<uintmax_t>(bytesRead), bound) << "on disk every block up to the last file is read";
  }
}

INSTANTIATE_TEST_SUITE_P(Media, ModesTest,
                         ::testing::Values(RoundTrip{"modes_disk", CDM_QuickCompression, "", 0, false},
                                           RoundTrip{"modes_tape", CDM_QuickCompression, "", 0, true}),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// ---- Names the README lists as not backed up are the only difference after a round trip.

TEST(OddNamesTest, OnlyTheNamesTheReadmeListsAreMissing) {
  const std::string work = g_tree->base + "/odd";
  auto put = [&](const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(work + "/src/" + rel).parent_path());
    std::ofstream(work + "/src/" + rel, std::ios::binary) << content;
  };
  put("pair/xt_CONNMARK.h", "upper");
  put("pair/xt_connmark.h", "lower");
  put("pair/Index.html", "I");
  put("pair/index.html", "i");
  put(".hidden-file", "saved: only folders starting with a dot are passed over");
  const std::vector<std::string> unsaved = {
      "\xE5\xA0\xB1\xE5\x91\x8A.txt",  // not in Windows-1252
      "a\\b.txt", "colon:name", "star*", "query?", "quote\"", "less<", "greater>", "bar|", "tab\tname",
      "dot.", "blank ", ".config/settings.ini", std::string(130, 'l') + ".txt"};
  for (const auto& rel : unsaved) put(rel, "not saved: " + rel);
  for (const auto& rel : unsaved) EXPECT_FALSE(Saveable("odd/" + rel)) << rel;
  ASSERT_EQ(mkfifo((work + "/src/pipe").c_str(), 0644), 0);  // no regular file: not saved
  fs::create_directories(work + "/set");
  fs::create_directories(work + "/out");
  SetDriveMap("C=/;O=" + work);
  SetCurrentDirectory("O:\\");
  {
    TKestrum k;
    k.BackupDestination = "O:\\set";
    k.ArchiveBaseName = "SET.BAK";
    k.BackupHiddenSysFiles = true;
    k.IncludeNames.Add("O:\\src\\*.* /S");
    k.OnCantOpenFile = [](const std::string&, TReaction& r) { r = AW_IGNORE; };
    ASSERT_EQ(k.ExecuteBackup(), 0);
  }
  {
    TKestrum k;
    k.BackupDestination = "O:\\set";
    k.ArchiveBaseName = "SET.BAK";
    k.RedirectRestore = true;
    k.RestoreTo = "O:\\out";
    k.IncludeNames.Add("*");
    ASSERT_EQ(k.ExecuteRestore(), 0);
  }
  std::set<std::string> expected;
  for (const auto& rel : unsaved) {
    std::string first = rel.substr(0, rel.find('/'));
    expected.insert("Only in " + work + "/src: " + first);
  }
  expected.insert("Only in " + work + "/src: pipe");
  std::set<std::string> got;
  std::stringstream diff(DiffR(work + "/src", work + "/out/src"));
  for (std::string line; std::getline(diff, line);) got.insert(line);
  EXPECT_EQ(got, expected);
  fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--copy-tree") {
    // The run's one copy of the tree, for the tests' VINTREL_E2E_TREE.
    SourceTree t;
    t.base = argv[2];
    std::error_code ec;
    fs::remove_all(t.base, ec);
    fs::create_directories(t.base);
    CopyTrees(t);
    WriteList(t);
    std::printf("[ tree ] %zu files, %.1f MB copied into %s\n", t.files.size(), t.bytes / 1048576.0, t.base.c_str());
    return t.files.empty() ? 1 : 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return RUN_ALL_TESTS();
}
