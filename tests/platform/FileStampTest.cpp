// A file's stamp by its name: that of the file an opening of the name finds, and different
// after any change of that file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "TempDrive.h"

namespace {

class FileStampTest : public TempDrive {};

// Whatever stands at the name, the stamp is that of the file a read opening of an existing file
// opens, by either route to it; where that opening fails, the stamp fails with the same error.
TEST_F(FileStampTest, ByNameIsThatOfTheFileAnOpeningFinds) {
  MkdirHost("dir");
  MkdirHost("dir/sub");
  WriteHost("dir/f.txt", "file");
  WriteHost("dir/g.txt", "another");
  ASSERT_EQ(mkfifo(Host("dir/fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink(Host("dir/g.txt").c_str(), Host("dir/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Host("dir/none").c_str(), Host("dir/dangling").c_str()), 0);
  ASSERT_EQ(symlink(Host("dir").c_str(), Host("linkdir").c_str()), 0);
  for (const char* path : {"T:\\dir\\f.txt", "T:\\DIR\\F.TXT", "T:\\dir\\link.txt", "T:\\linkdir\\g.txt",
                           "T:\\dir\\sub", "T:\\dir\\fifo", "T:\\dir\\dangling", "T:\\dir\\none.txt",
                           "T:\\nodir\\f.txt", "T:\\dir\\f.txt\\x", "T:\\", "T:\\dir\\bad?.txt"}) {
    SCOPED_TRACE(path);
    TFileStamp byName;
    const bool found = GetFileStampByName(path, byName);
    const DWORD error = GetLastError();
    THandle h(CreateFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    ASSERT_EQ(found, h.Valid());
    if (!found) {
      EXPECT_EQ(error, GetLastError());
      continue;
    }
    TFileStamp opened;
    ASSERT_TRUE(GetFileStampAsOpened(h.Get(), opened));
    EXPECT_TRUE(byName == opened);
  }
  // Two files are told apart.
  TFileStamp f, g;
  ASSERT_TRUE(GetFileStampByName("T:\\dir\\f.txt", f));
  ASSERT_TRUE(GetFileStampByName("T:\\dir\\link.txt", g));
  EXPECT_FALSE(f == g);
}

// Any change of the file, or another file in its place, shows in the stamp by name.
TEST_F(FileStampTest, ByNameShowsEveryChange) {
  struct {
    const char* name;
    std::function<void(const std::string& host)> change;
  } cases[] = {
      {"appended", [](const std::string& f) { std::ofstream(f, std::ios::app) << "+"; }},
      // Same size and modification time: only the change time tells.
      {"rewritten in place",
       [](const std::string& f) {
         struct stat st {};
         ASSERT_EQ(::stat(f.c_str(), &st), 0);
         int fd = ::open(f.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "XXXX", 4), 4);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ::futimens(fd, times);
         ::close(fd);
       }},
      {"made read-only", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0444), 0); }},
      {"replaced",
       [](const std::string& f) {
         std::ofstream(f + ".new") << "same";
         ASSERT_EQ(::rename((f + ".new").c_str(), f.c_str()), 0);
       }},
      {"deleted", [](const std::string& f) { ASSERT_EQ(::unlink(f.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHost("s.txt", "same");
    ASSERT_EQ(::chmod(Host("s.txt").c_str(), 0644), 0);
    TFileStamp before, after;
    ASSERT_TRUE(GetFileStampByName("T:\\s.txt", before));
    ASSERT_TRUE(GetFileStampByName("T:\\s.txt", after));
    ASSERT_TRUE(before == after);
    c.change(Host("s.txt"));
    EXPECT_FALSE(GetFileStampByName("T:\\s.txt", after) && after == before);
  }
}

}  // namespace
