/*
 * Checks that host errno values become Windows error numbers, with several errno values sharing
 * one number. It also checks that error messages and raised input/output errors carry the expected
 * number and text.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/sysutils.h"

TEST(ErrnoMapping, EachHostErrorBecomesItsWindowsNumber) {
  struct Case {
    int err;
    DWORD windows;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_WRITE_PROTECT},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EBADF, ERROR_INVALID_HANDLE},
      {EEXIST, ERROR_FILE_EXISTS},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EFBIG, ERROR_DISK_FULL},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EBUSY, ERROR_SHARING_VIOLATION},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENXIO, ERROR_NOT_READY},
      {ENOMEDIUM, ERROR_NOT_READY},
      {EIO, ERROR_IO_DEVICE},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
      {EPIPE, ERROR_GEN_FAILURE},
  };
  // Every case runs in one loop, so streaming the errno names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(WindowsErrorFromErrno(c.err), c.windows) << "errno " << c.err;
}

TEST(ErrorText, InOutErrorCarriesNumberAndText) {
  try {
    RaiseInOutError(2);
    // This line runs only if RaiseInOutError returns instead of throwing.
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 2);
    EXPECT_EQ(e.Message, "File not found");
  }
  // Some messages are short phrases and some are full sentences with a period, so each text is
  // matched exactly.
  EXPECT_EQ(SysErrorMessage(5), "Access denied");
  EXPECT_EQ(SysErrorMessage(112), "Disk full");
  EXPECT_EQ(SysErrorMessage(21), "The device is not ready.");
  // A code with no known text gets a generic message that carries the number.
  EXPECT_EQ(SysErrorMessage(9999), "System error 9999");
}
