// The last error, errno translation and the fault-injection hook.
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/HostFiles.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
// Asked from the job's thread and from threads that read beside it: one call at a time, so a
// test's hook needs no locks of its own. Recursive, for a hook that works on files itself.
std::recursive_mutex faultMutex;
FileFaultHook faultHook;
std::atomic<bool> faultHookSet{false};  // read without the lock: no hook costs no locking
}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

DWORD WindowsErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EILSEQ: return ERROR_INVALID_NAME;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EIO: return ERROR_IO_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

void SetFileFaultHook(FileFaultHook hook) {
  std::lock_guard<std::recursive_mutex> lock(faultMutex);
  faultHook = std::move(hook);
  faultHookSet.store(static_cast<bool>(faultHook), std::memory_order_release);
}

namespace hostfs {

DWORD Fault(FileOp op, const std::string& path) {
  if (!faultHookSet.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::recursive_mutex> lock(faultMutex);
  return faultHook ? faultHook(op, path) : 0;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace hostfs
