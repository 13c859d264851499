/*
 * Tests, on the fixture's temporary drive T, how Windows paths reach host files: lookup without
 * case that prefers an exact name, "." and ".." collapsed but never above a drive root, current
 * folders kept per drive, the drive map text, host paths turned back into drive paths, names
 * crossing between Windows-1252 and UTF-8, refused names, and the pure path-splitting helpers. The
 * last two tests check that name lookups stay right while the folder changes, whether through the
 * layer or from outside it, and that every route through links and case gives the same answer.
 * Host gives the host path of a name relative to the drive's folder.
 */
#include <sys/stat.h>

#include "TempDrive.h"
#include "platform/HostFiles.h"
#include "platform/sysutils.h"

using PathTest = TempDrive;

// Separators are mixed and "." and ".." are collapsed before lookup; a last name that is not there
// keeps the caller's spelling while the folders above it take the case found on disk.
TEST_F(PathTest, WindowsPathResolvesCaseInsensitivelyToTheHostFile) {
  MkdirHost("Data");
  MkdirHost("Data/Old");
  WriteHost("Data/Old/Report.TXT", "x");
  struct {
    const char* windows;
    const char* host;
  } cases[] = {
      {"T:\\Data\\Old\\Report.TXT", "Data/Old/Report.TXT"},
      {"t:\\data\\old\\report.txt", "Data/Old/Report.TXT"},
      {"T:/DATA/old/REPORT.txt", "Data/Old/Report.TXT"},
      {"T:\\Data\\.\\Old\\..\\Old\\report.txt", "Data/Old/Report.TXT"},
      {"T:\\data\\old\\new.txt", "Data/Old/new.txt"},  // a new name keeps the caller's case
  };
  for (const auto& c : cases) EXPECT_EQ(HostPathOf(c.windows), Host(c.host)) << c.windows;
  EXPECT_TRUE(FileExists("T:\\DATA\\OLD\\REPORT.TXT"));
  EXPECT_TRUE(DirectoryExists("t:\\data\\OLD"));
  // FileExists answers false for a folder even though the name resolves.
  EXPECT_FALSE(FileExists("t:\\data\\OLD"));
}

TEST_F(PathTest, ExactNameWinsOverOtherCase) {
  WriteHost("readme.txt", "lower");
  WriteHost("README.TXT", "upper");
  WriteHost("ReadMe.Txt", "mixed");
  EXPECT_EQ(HostPathOf("T:\\README.TXT"), Host("README.TXT"));
  EXPECT_EQ(HostPathOf("T:\\readme.txt"), Host("readme.txt"));
  EXPECT_EQ(HostPathOf("T:\\ReadMe.Txt"), Host("ReadMe.Txt"));
  // With no exact match any of the three names may come back, so the check accepts all of them.
  std::string other = HostPathOf("T:\\README.txt");  // no exact match: one of the three
  EXPECT_TRUE(other == Host("readme.txt") || other == Host("README.TXT") || other == Host("ReadMe.Txt"));
}

// For "T:\\a\\..\\..\\..\\b" the first ".." removes a and the two extra ones are dropped at the
// root, leaving "T:\\b"; the drive C is clamped the same way.
TEST_F(PathTest, DotDotNeverClimbsAboveTheDriveRoot) {
  WriteHost("inside.txt", "x");
  struct {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"T:\\..\\..\\inside.txt", "T:\\inside.txt"},
      {"T:\\a\\..\\..\\..\\b", "T:\\b"},
      {"T:\\..", "T:\\"},
      {"T:/../x/./y/..", "T:\\x"},
      {"C:\\tmp\\..\\..\\..", "C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandFileName(c.path), c.expanded) << c.path;
  EXPECT_EQ(HostPathOf("T:\\..\\..\\inside.txt"), Host("inside.txt"));
  EXPECT_TRUE(FileExists("T:\\..\\..\\..\\inside.txt"));
}

TEST_F(PathTest, RelativePathsUseTheCurrentFolders) {
  MkdirHost("Work");
  MkdirHost("Work/Sub");
  // The current folder is kept as spelled, with only the drive letter upper-cased.
  ASSERT_TRUE(SetCurrentDirectory("t:\\work"));
  EXPECT_EQ(GetCurrentDirectory(), "T:\\work");
  EXPECT_EQ(GetDriveCurrentDirectory('T'), "T:\\work");
  // A drive with no current folder set answers with its root.
  EXPECT_EQ(GetDriveCurrentDirectory('Q'), "Q:\\");
  struct {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"x.txt", "T:\\work\\x.txt"},      {"Sub\\..\\y", "T:\\work\\y"},
      {"\\top.txt", "T:\\top.txt"},      {"T:rel.txt", "T:\\work\\rel.txt"},
      {"Q:rel.txt", "Q:\\rel.txt"},      {"T:\\Work\\Sub\\", "T:\\Work\\Sub\\"},
      {"*.txt", "T:\\work\\*.txt"},      {"name. ", "T:\\work\\name"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandFileName(c.path), c.expanded) << c.path;
  EXPECT_EQ(ExpandFileName(""), "");
  // A failed change reports ERROR_FILE_NOT_FOUND and leaves the current folder as it was.
  EXPECT_FALSE(SetCurrentDirectory("T:\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetCurrentDirectory(), "T:\\work");
}

TEST_F(PathTest, DriveMappedToMissingFolderIsNotReady) {
  // Entries are separated by ';', each "letter=folder" with an optional ":capacity"; neither
  // folder exists.
  Map("M=" + root + "/gone;N=" + root + "/alsogone:1000");
  EXPECT_EQ(CreateFile("M:\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(GetFileAttributes("N:\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  TSearchRec rec;
  // FindFirst hands back the error code as its result instead of setting a last error.
  EXPECT_EQ(FindFirst("M:\\*.*", faAnyFile, rec), static_cast<int>(ERROR_NOT_READY));
  EXPECT_FALSE(CreateDirectory("M:\\dir"));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_FALSE(ForceDirectories("M:\\a\\b"));
  // An unmapped letter is a path that does not exist.
  EXPECT_EQ(GetFileAttributes("Q:\\x"), INVALID_FILE_ATTRIBUTES);
  // An unmapped letter gives ERROR_PATH_NOT_FOUND, whereas a mapped drive whose folder is missing
  // gives ERROR_NOT_READY.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(PathTest, DriveMapTextAndLogicalDrives) {
  // Letters are upper-cased (d becomes D); "bad", "1=/x" and "E=relative" are left out of the
  // drive list; A's trailing slash is dropped; a drive given no capacity reports -1.
  SetDriveMap("d=/srv/data:1457664; C=/ ;bad;1=/x;E=relative;A=/media/stick/");
  EXPECT_EQ(GetLogicalDriveStrings(), (std::vector<std::string>{"A:\\", "C:\\", "D:\\"}));
  const hostfs::Drive* d = hostfs::FindDrive('D');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->root, "/srv/data");
  EXPECT_EQ(d->capacity, 1457664);
  EXPECT_EQ(hostfs::FindDrive('A')->root, "/media/stick");
  EXPECT_EQ(hostfs::FindDrive('A')->capacity, -1);
  SetDriveMap("");
  // An empty map still lists A and C, with C rooted at "/".
  EXPECT_EQ(GetLogicalDriveStrings(), (std::vector<std::string>{"A:\\", "C:\\"}));
  EXPECT_EQ(hostfs::FindDrive('C')->root, "/");
}

TEST_F(PathTest, HostPathsTurnIntoDrivePaths) {
  Map("U=" + root + "/inner");
  struct {
    std::string host;
    std::string windows;
  } cases[] = {
      {"/etc/passwd", "C:\\etc\\passwd"},
      {root + "/a/b.txt", "T:\\a\\b.txt"},
      {root + "/inner/c", "U:\\c"},  // the longest root wins
      {root + "/inner", "U:\\"},
      {root + "/innerx", "T:\\innerx"},
      {"/", "C:\\"},
      {root + "/x/../y//z/.", "T:\\y\\z"},
      {"relative/path", ""},
  };
  // The mapped root must end at a name boundary, so root+"/innerx" stays on T; the host path is
  // normalised first, and a relative host path gives "".
  for (const auto& c : cases) EXPECT_EQ(WindowsPathOf(c.host), c.windows) << c.host;
  // With only T mapped, nothing covers "/etc", so the answer is empty.
  SetDriveMap("T=" + root);
  EXPECT_EQ(WindowsPathOf("/etc"), "");
}

TEST_F(PathTest, NamesCrossBetweenWindows1252AndUtf8) {
  // "Müller €.txt" in Windows-1252, and its UTF-8 form on the host.
  ASSERT_TRUE(CreateDirectory("T:\\M\xFCller \x80"));
  struct stat st {};
  EXPECT_EQ(stat(Host("M\xC3\xBCller \xE2\x82\xAC").c_str(), &st), 0);
  // The same name is found again when written in another case.
  EXPECT_TRUE(DirectoryExists("T:\\m\xDCLLER \x80"));
  // A host name Windows-1252 cannot hold shows with '?', and that name opens nothing: it could
  // name any file whose name differs only in such characters.
  WriteHost("\xCE\xA9mega.txt", "greek");  // capital omega
  TSearchRec rec;
  ASSERT_EQ(FindFirst("T:\\*mega.txt", faAnyFile, rec), 0);
  EXPECT_EQ(rec.Name, "?mega.txt");
  FindClose(rec);
  EXPECT_FALSE(FileExists("T:\\?mega.txt"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(Cp1252ToUtf8("\x80\x9F\xA0\xFF"), "\xE2\x82\xAC\xC5\xB8\xC2\xA0\xC3\xBF");
  EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC\xC5\xB8\xC2\xA0\xC3\xBF"), "\x80\x9F\xA0\xFF");
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD|\xF0\x9F\x98\x80|\xFF"), "?|?|?");
  for (int b = 0; b < 256; ++b) {  // every byte survives the trip out and back
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(one)), one) << b;
  }
}

// Characters Windows forbids, a colon after the drive part, and a UNC server path are each refused
// with ERROR_INVALID_NAME.
TEST_F(PathTest, InvalidNamesAreRefused) {
  for (const char* bad : {"T:\\a<b", "T:\\a|b", "T:\\a\"b", "T:\\a*b", "T:\\a:b", "\\\\server\\share\\x"}) {
    EXPECT_EQ(CreateFile(bad, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
  }
}

// These helpers only work on text and need no drive: the folder keeps its backslash only at a
// drive root, the extension is taken from the last name only, and a UNC path's drive is
// "\\\\srv\\share".
TEST(PathText, HelpersSplitAndJoinAsTheClassLibraryDoes) {
  struct {
    const char* path;
    const char* filePath;
    const char* dir;
    const char* name;
    const char* ext;
    const char* drive;
  } cases[] = {
      {"C:\\Data\\a.txt", "C:\\Data\\", "C:\\Data", "a.txt", ".txt", "C:"},
      {"C:\\a.txt", "C:\\", "C:\\", "a.txt", ".txt", "C:"},
      {"C:a.b.c", "C:", "C:", "a.b.c", ".c", "C:"},
      {"C:\\dir.x\\name", "C:\\dir.x\\", "C:\\dir.x", "name", "", "C:"},
      {"plain", "", "", "plain", "", ""},
      {"\\\\srv\\share\\f.doc", "\\\\srv\\share\\", "\\\\srv\\share", "f.doc", ".doc", "\\\\srv\\share"},
      {"C:\\", "C:\\", "C:\\", "", "", "C:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath) << c.path;
    EXPECT_EQ(ExtractFileDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ExtractFileDrive(c.path), c.drive) << c.path;
  }
  EXPECT_EQ(ChangeFileExt("C:\\a\\b.001", ".002"), "C:\\a\\b.002");
  // With no extension present, ChangeFileExt appends one; an empty extension removes it.
  EXPECT_EQ(ChangeFileExt("C:\\a.d\\b", ".LOG"), "C:\\a.d\\b.LOG");
  EXPECT_EQ(ChangeFileExt("x.txt", ""), "x");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\a"), "C:\\a\\");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\"), "C:\\");
  EXPECT_EQ(ExcludeTrailingBackslash("C:\\a\\"), "C:\\a");
  EXPECT_EQ(ExcludeTrailingBackslash("C:\\a"), "C:\\a");
}

// Name lookups without case keep folder listings; changes by other programs and by the layer
// must both show at once.
TEST_F(PathTest, LookupsSeeEveryChangeToAFolder) {
  MkdirHost("box");
  EXPECT_FALSE(FileExists("T:\\box\\abc.txt"));  // a miss reads the folder
  // A file made from outside after that miss must show at once, so a listing read earlier cannot
  // hide it.
  WriteHost("box/ABC.TXT", "by another program");
  EXPECT_TRUE(FileExists("T:\\box\\abc.txt"));
  EXPECT_EQ(HostPathOf("T:\\box\\abc.txt"), Host("box/ABC.TXT"));
  unlink(Host("box/ABC.TXT").c_str());
  EXPECT_FALSE(FileExists("T:\\box\\abc.txt"));

  for (const char* name : {"T:\\box\\One.txt", "T:\\box\\TWO.txt", "T:\\box\\three.TXT"}) {
    HANDLE h = CreateFile(name, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    CloseHandle(h);
  }
  ASSERT_TRUE(CreateDirectory("T:\\box\\Sub"));
  // Names made through the layer are found at once in any case.
  EXPECT_EQ(HostPathOf("T:\\box\\one.TXT"), Host("box/One.txt"));
  EXPECT_EQ(HostPathOf("T:\\box\\two.TXT"), Host("box/TWO.txt"));
  EXPECT_TRUE(DirectoryExists("T:\\box\\SUB"));
  // Opening "one.txt" anew must not make a second file beside "One.txt".
  HANDLE h = CreateFile("T:\\box\\one.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  TSearchRec rec;
  int count = 0;
  // Attribute 0 asks for no special entries; one match means CREATE_ALWAYS reused "One.txt".
  for (int r = FindFirst("T:\\box\\one.txt", 0, rec); r == 0; r = FindNext(rec)) ++count;
  FindClose(rec);
  EXPECT_EQ(count, 1);

  ASSERT_TRUE(DeleteFile("T:\\box\\ONE.TXT"));
  EXPECT_FALSE(FileExists("T:\\box\\one.txt"));
  WriteHost("box/one.TXT", "again, from outside");
  // After the deletion, a file made from outside in another case is the one the lookup returns.
  EXPECT_EQ(HostPathOf("T:\\box\\ONE.txt"), Host("box/one.TXT"));
  ASSERT_TRUE(MoveFile("T:\\box\\two.txt", "T:\\box\\Renamed.txt"));
  EXPECT_EQ(HostPathOf("T:\\box\\renamed.TXT"), Host("box/Renamed.txt"));
  EXPECT_FALSE(FileExists("T:\\box\\two.txt"));
  ASSERT_TRUE(RemoveDirectory("T:\\box\\sub"));
  EXPECT_FALSE(DirectoryExists("T:\\box\\Sub"));
  // A folder removed and made again in new case is found in the new case.
  ASSERT_TRUE(CreateDirectory("T:\\box\\sub"));
  EXPECT_EQ(HostPathOf("T:\\box\\SUB"), Host("box/sub"));
}

// Paths whose folders are all there in the given case take a shorter route than the name by
// name walk; every other kind of path must still get the walk's answer.
TEST_F(PathTest, LinksCaseAndLoopsResolveAlikeOnEveryRoute) {
  MkdirHost("real");
  WriteHost("real/f.txt", "f");
  ASSERT_EQ(symlink(Host("real").c_str(), Host("link").c_str()), 0);
  // This link leads back to the drive root, so paths through it can reach the root twice.
  ASSERT_EQ(symlink(root.c_str(), Host("real/up").c_str()), 0);  // back to the drive root
  ASSERT_EQ(symlink(Host("real/none").c_str(), Host("real/dangle").c_str()), 0);
  struct {
    const char* path;
    DWORD attributesOrError;  // attributes when found, else the error
    bool found;
  } cases[] = {
      {"T:\\real\\f.txt", FILE_ATTRIBUTE_ARCHIVE, true},
      {"T:\\REAL\\f.txt", FILE_ATTRIBUTE_ARCHIVE, true},
      {"T:\\real\\F.TXT", FILE_ATTRIBUTE_ARCHIVE, true},
      {"T:\\link\\f.txt", FILE_ATTRIBUTE_ARCHIVE, true},
      {"T:\\real\\up\\link\\f.txt", ERROR_PATH_NOT_FOUND, false},  // the root reached twice
      {"T:\\real\\up\\real\\f.txt", ERROR_PATH_NOT_FOUND, false},
      {"T:\\real\\missing.txt", ERROR_FILE_NOT_FOUND, false},
      {"T:\\real\\dangle", ERROR_FILE_NOT_FOUND, false},
      {"T:\\real\\f.txt\\x", ERROR_PATH_NOT_FOUND, false},
  };
  for (const auto& c : cases) {
    // Cleared first so that an error left over from the row before cannot pass the check.
    SetLastError(0);
    DWORD a = GetFileAttributes(c.path);
    if (c.found) {
      // FILE_ATTRIBUTE_NORMAL is masked off so the check holds whether or not it is reported.
      EXPECT_EQ(a & ~FILE_ATTRIBUTE_NORMAL, c.attributesOrError) << c.path;
    } else {
      EXPECT_EQ(a, INVALID_FILE_ATTRIBUTES) << c.path;
      EXPECT_EQ(GetLastError(), c.attributesOrError) << c.path;
    }
  }
  EXPECT_EQ(HostPathOf("T:\\real\\F.TXT"), Host("real/f.txt"));
  EXPECT_EQ(HostPathOf("T:\\real\\New.txt"), Host("real/New.txt"));
  HANDLE h = CreateFile("T:\\real\\New.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // After the creation, CREATE_NEW in other case must see the new file and fail with
  // ERROR_FILE_EXISTS.
  EXPECT_EQ(CreateFile("T:\\REAL\\NEW.TXT", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}
