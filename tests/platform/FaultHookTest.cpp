/*
 * Checks the file fault hook, which is handed each operation and its path; a nonzero return makes
 * that operation fail with that error. Each case hooks one operation and expects the call to fail
 * and the hook to have seen a path. It then expects the same call to pass once the hook is
 * cleared. Later steps fail only the third write and show that a close which fails still releases
 * the handle.
 */
#include "TempDrive.h"
#include "platform/sysutils.h"

using FaultHookTest = TempDrive;

TEST_F(FaultHookTest, EveryNamedOperationHonoursTheHook) {
  WriteHost("f.txt", "data");
  WriteHost("g.txt", "deletable");
  MkdirHost("d");
  // One handle serves the read, write, flush, seek and set-time cases, so it is opened before any
  // hook is set.
  HANDLE h = CreateFile("T:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[4];
  DWORD n;
  TSearchRec rec;
  FILETIME ft;
  ft.Value = 130000000000000000ull;
  struct {
    FileOp op;
    std::function<bool()> call;  // true when the call reported failure
  } cases[] = {
      {FileOp::Open, [] { return CreateFile("T:\\f2.txt", GENERIC_WRITE, 0, CREATE_ALWAYS) == INVALID_HANDLE_VALUE; }},
      {FileOp::Read, [&] { return !ReadFile(h, buf, 4, n); }},
      {FileOp::Write, [&] { return !WriteFile(h, "x", 1, n); }},
      {FileOp::Flush, [&] { return !FlushFileBuffers(h); }},
      {FileOp::Seek, [&] { return SetFilePointer(h, 0, FILE_BEGIN) == -1; }},
      {FileOp::GetAttributes, [] { return GetFileAttributes("T:\\f.txt") == INVALID_FILE_ATTRIBUTES; }},
      {FileOp::SetAttributes, [] { return !SetFileAttributes("T:\\f.txt", FILE_ATTRIBUTE_NORMAL); }},
      {FileOp::Delete, [] { return !DeleteFile("T:\\g.txt"); }},
      {FileOp::CreateDirectory, [] { return !CreateDirectory("T:\\newdir"); }},
      {FileOp::RemoveDirectory, [] { return !RemoveDirectory("T:\\d"); }},
      {FileOp::Find, [&] { return FindFirst("T:\\*.*", faAnyFile, rec) != 0; }},
      {FileOp::SetTime, [&] { return !SetFileTime(h, nullptr, nullptr, &ft); }},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
      if (op != c.op) return 0;
      seen.push_back(path);
      return ERROR_DISK_FULL;
    });
    EXPECT_TRUE(c.call()) << static_cast<int>(c.op);
    // Find is excused from this check; its failure shows only as FindFirst's nonzero result.
    EXPECT_EQ(GetLastError() == ERROR_DISK_FULL || c.op == FileOp::Find, true) << static_cast<int>(c.op);
    EXPECT_FALSE(seen.empty()) << static_cast<int>(c.op);
    SetFileFaultHook(nullptr);
    // The hooked call did nothing, so this call still finds g.txt to delete and d to remove.
    EXPECT_FALSE(c.call()) << "passes again without the hook: " << static_cast<int>(c.op);
    FindClose(rec);
  }
  // The third write failing, as a test of a filling disk would have it.
  int writes = 0;
  SetFileFaultHook([&](FileOp op, const std::string&) -> DWORD {
    // Only writes advance the counter, so other operations cannot change which write fails.
    return op == FileOp::Write && ++writes == 3 ? ERROR_DISK_FULL : 0;
  });
  EXPECT_TRUE(WriteFile(h, "1", 1, n));
  EXPECT_TRUE(WriteFile(h, "2", 1, n));
  EXPECT_FALSE(WriteFile(h, "3", 1, n));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  SetFileFaultHook([](FileOp op, const std::string&) -> DWORD { return op == FileOp::Close ? ERROR_ACCESS_DENIED : 0; });
  EXPECT_FALSE(CloseHandle(h));
  SetFileFaultHook(nullptr);
  // The hooked close still freed the handle, so closing it again reports an invalid handle.
  EXPECT_FALSE(CloseHandle(h));  // released all the same
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FaultHookTest, FindNextAndTheHookSeeTheSearchPath) {
  WriteHost("1.txt", "");
  WriteHost("2.txt", "");
  TSearchRec rec;
  ASSERT_EQ(FindFirst("T:\\*.txt", 0, rec), 0);
  std::string seenPath;
  SetFileFaultHook([&](FileOp op, const std::string& path) -> DWORD {
    seenPath = path;
    return op == FileOp::Find ? ERROR_NOT_READY : 0;
  });
  EXPECT_EQ(FindNext(rec), static_cast<int>(ERROR_NOT_READY));
  // The hook gets the pattern given to FindFirst, not a matched file name.
  EXPECT_EQ(seenPath, "T:\\*.txt");
  FindClose(rec);
}
