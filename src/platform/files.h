// The Windows file, directory and time services, on the host file system with emulated drive
// letters. This is the only part of the program that touches the host file system; everything
// above it speaks Windows paths ("C:\Data\x.txt") in Windows-1252 and Windows error numbers.
//
// Drive map: letters map to host folders (C: -> /, A: -> ~/VintrelBackup/A by default;
// VINTREL_DRIVES="A=/media/stick;C=/;D=/srv/data:1457664" replaces the map, an optional
// ":bytes" capacity makes writes that would take the files below that root past it fail as a
// full disk). A drive whose host folder is missing answers ERROR_NOT_READY.
//
// A write that does not fit a capacity-limited drive writes the bytes that fit, reports them
// in bytesWritten and fails with ERROR_DISK_FULL, as a real disk filling up does.
// The layer's usage count of such a drive is taken afresh whenever a file on it is opened for
// writing; changes by other programs while that file stays open are not seen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using DWORD = uint32_t;
using WORD = uint16_t;
using HANDLE = intptr_t;

constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// Access
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Share modes (0 = share nothing)
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
// Creation dispositions
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
// CreateFile flag: refuse (error 5) when the last name is a symbolic link, for fixed-name
// scratch files in shared folders.
constexpr DWORD FILE_FLAG_NO_FOLLOW = 0x00200000;
// CreateFile flag: a new file that only its owner may read or write, until ReplaceFile puts it
// in its place with the permissions it is to have.
constexpr DWORD FILE_FLAG_PRIVATE = 0x00100000;
// CreateFile flag, with read and write access asked: the opening is admitted only where both
// would be (a read-only file, or one that another opening does not let write, is refused as
// such), and the handle then holds read access alone. The same as opening for both and
// narrowing with ReduceFileAccess at once, without the moment in which others see write access
// held.
constexpr DWORD FILE_FLAG_READ_AFTER_WRITE_PROBE = 0x00080000;
// CreateFile flag: a new file gets exactly the permissions ReplaceFile gives a file that takes
// the place of none (0666 less the process's umask), also in a folder whose default ACL would
// give it others; so a file written in place ends as one written beside and renamed.
constexpr DWORD FILE_FLAG_UMASK_MODE = 0x00400000;
// CreateFile flag, with CREATE_NEW and write access: the new file is made in the folder of the
// path without a name, and takes the path's name only through LinkUnnamedFile; a handle closed
// before that leaves nothing behind. ERROR_NOT_SUPPORTED where the file system cannot hold a
// file without a name.
constexpr DWORD FILE_FLAG_UNNAMED = 0x00800000;
// Seek origins
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// Attributes
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// A folder reached through a symbolic link (find results); scans do not descend into it.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// The class library's attribute names for FindFirst and FileGetAttr
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faSysFile = 0x04;
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;
constexpr int faSymLink = 0x400;  // with faDirectory: a linked folder, not to be descended into
// A FindFirst hint, as FindFirstFileEx's "limit to directories": entries that are no folder
// may be left out, so a search for folders spares the files' status and attributes.
constexpr int faOnlyFolders = 0x10000;

// Windows error numbers the layer reports
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
// Further numbers the layer may report
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

DWORD GetLastError();
void SetLastError(DWORD error);
// The one place where a host errno becomes a Windows error number.
DWORD WindowsErrorFromErrno(int err);

// ---------------------------------------------------------------------------------------------
// Handles. Failures return INVALID_HANDLE_VALUE / false and set the last error.

// Share modes hold between handles of this process and of other processes using this layer
// (ERROR_SHARING_VIOLATION); an opening with neither read nor write access takes no part in
// them. Write access to a file with the read-only attribute is refused (ERROR_ACCESS_DENIED)
// whoever asks. A new file takes the read-only, hidden and system attributes given.
HANDLE CreateFile(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                  DWORD flagsAndAttributes = FILE_ATTRIBUTE_NORMAL);
bool ReadFile(HANDLE h, void* buffer, DWORD count, DWORD& bytesRead);
bool WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD& bytesWritten);
// Moves the file pointer; returns the new position, or -1 on failure.
int64_t SetFilePointer(HANDLE h, int64_t distance, DWORD origin);
int64_t GetFileSize(HANDLE h);  // -1 on failure
bool SetEndOfFile(HANDLE h);
bool FlushFileBuffers(HANDLE h);
bool CloseHandle(HANDLE h);
// Narrows an open handle's access to `access`, part of what it holds, as closing the file and
// opening it again with that access and the same sharing would, but with no moment in which the
// file is not open. False, with the handle unchanged, when it cannot (the file was only opened
// for writing, or `access` asks for more than the handle holds).
bool ReduceFileAccess(HANDLE h, DWORD access);
// Gives a file created with FILE_FLAG_UNNAMED the name it was created for, in the folder it was
// created in; the handle stays open on it. Never replaces anything: ERROR_FILE_EXISTS when a
// file, folder or link took the name meanwhile, and the file stays without a name.
bool LinkUnnamedFile(HANDLE h);

// What shows that an open file changed: its size, its last write and last change (a change of
// content, permissions or attributes) in nanoseconds, and which file it is.
struct TFileStamp {
  int64_t Size = 0;
  int64_t WriteTime = 0;
  int64_t ChangeTime = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TFileStamp&) const = default;
};
bool GetFileStamp(HANDLE h, TFileStamp& stamp);
// The stamp of an existing file as its opening looked at it, a moment before it was opened:
// no later than anything read through the handle, so a later GetFileStamp that equals it shows
// that nothing changed since the reading. (The file's present stamp for an opening that made
// the file.)
bool GetFileStampAsOpened(HANDLE h, TFileStamp& stamp);
// The stamp of the file that an opening of an existing file by this name would open now, by
// one status of the path where the path allows (else the full lookup). Fails, with the error
// CreateFile would give, where no regular file is there to open. What the opening's access and
// share modes would say is not asked.
bool GetFileStampByName(const std::string& path, TFileStamp& stamp);
// What ReadExistingFileOnce looks at besides the file: the drive map and the job's confining
// folder. Threads that read beside the job's own read by a copy made on the job's thread, so
// that nothing the job's thread may change meanwhile is read without a lock.
struct TDirectReadRules;
std::shared_ptr<const TDirectReadRules> DirectReadRulesNow();
// The opening of an existing file that CreateFile(path, access, shareMode, OPEN_EXISTING, flags)
// makes, and one read of up to room bytes, on any thread: it takes no handle and asks no folder
// index. It reads only where the path needs none of the layer's own lookups (a full path with a
// drive letter, every name there in the given case, no link, a regular file, no confining
// folder, a drive without a capacity limit); false where CreateFile's own route must decide,
// where the fault hook fails the opening or the read, or where either failed. Else got is what
// the read gave and stamp what the opening looked at a moment before it opened the file, as
// GetFileStampAsOpened tells. Without rules, the layer's state as it is now.
bool ReadExistingFileOnce(const TDirectReadRules& rules, const std::string& path, DWORD access, DWORD shareMode,
                          DWORD flags, uint8_t* buffer, DWORD room, DWORD& got, TFileStamp& stamp);
bool ReadExistingFileOnce(const std::string& path, DWORD access, DWORD shareMode, DWORD flags, uint8_t* buffer,
                          DWORD room, DWORD& got, TFileStamp& stamp);

// Holds one handle and closes it when it goes, on every way out.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE h) : h_(h) {}
  ~THandle() { Close(); }
  THandle(THandle&& other) noexcept : h_(other.Release()) {}
  THandle& operator=(THandle&& other) noexcept {
    if (this != &other) {
      Close();
      h_ = other.Release();
    }
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  // Gives the handle up without closing it.
  HANDLE Release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  // Closes it now: false, with the last error set, when closing failed (the handle is released
  // all the same). True when nothing was held.
  bool Close() { return Valid() ? CloseHandle(Release()) : true; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// ---------------------------------------------------------------------------------------------
// Times. FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.

struct FILETIME {
  uint64_t Value = 0;
};

bool GetFileTime(HANDLE h, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
bool SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);
bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc);
// False outside the DOS range (1980..2107).
bool FileTimeToDosDateTime(const FILETIME& local, WORD& dosDate, WORD& dosTime);
bool DosDateTimeToFileTime(WORD dosDate, WORD dosTime, FILETIME& local);

// The class library's helpers over those: DOS date-time (date high, time low, local time).
int32_t FileAge(const std::string& path);                  // -1 when the file is missing
int32_t FileGetDate(HANDLE h);                              // -1 on failure
bool FileSetDate(const std::string& path, int32_t dosDateTime);

// ---------------------------------------------------------------------------------------------
// Attributes and names

DWORD GetFileAttributes(const std::string& path);  // INVALID_FILE_ATTRIBUTES on failure
bool SetFileAttributes(const std::string& path, DWORD attributes);
// SetFileAttributes for a file that is to take the name of finalPath (a partial file before
// its rename into place): whether a hidden bit is stored follows that name's leading dot, not
// the present one's.
bool SetFileAttributesAs(const std::string& path, DWORD attributes, const std::string& finalPath);
int FileGetAttr(const std::string& path);           // -1 on failure
int FileSetAttr(const std::string& path, int attr);  // 0, or the Windows error number
// FileGetAttr and, when the file reads as archive, FileSetAttr without that bit, with one
// lookup of the path: a backup's reset of archive attributes. Returns what FileGetAttr gave.
int ClearArchiveAttribute(const std::string& path);
// The same for a file whose bytes were read when its stamp was `read`: the bit is cleared only
// while the file is still that stamp, so a change since the reading keeps it archive. True
// when the file reads as cleared afterwards.
bool ClearArchiveAttributeAsRead(const std::string& path, const TFileStamp& read);

bool DeleteFile(const std::string& path);
// Removes the name itself, whatever its attributes: a symbolic link there goes, never what it
// points to. For a scratch file of the program's own whose old content means nothing.
bool DeleteFileNoFollow(const std::string& path);
bool MoveFile(const std::string& from, const std::string& to);  // same drive only
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// MoveFile that, with MOVEFILE_REPLACE_EXISTING, puts the file in place of an existing one in
// one step. A folder, read-only or open target is refused (5, 5, 32). Same drive only.
bool MoveFileEx(const std::string& from, const std::string& to, DWORD flags);
// Puts the file `replacement` in the place of `replaced` in one step, like MoveFileEx with
// MOVEFILE_REPLACE_EXISTING, and gives it what the old file had before it becomes visible: its
// permission bits, its owner and group where the process may set them, and its extended
// attributes other than the layer's own (hidden, system, archive stamp). Its read-only state
// stays the replacement's own. Without an old file, the replacement takes the permissions a
// new file gets. A read-only file of the caller's own is replaced; a file the caller could not
// open for writing even then is refused (5), as are a folder (5) and an open file (32).
// A symbolic link in the place of `replaced` is replaced itself, never written through.
// On success the last error tells whether a file was replaced (ERROR_ALREADY_EXISTS) or the
// name was free or a link (ERROR_SUCCESS), as CreateFile tells it.
// With REPLACEFILE_FREE_NAME_ONLY, `replaced` names no file: the replacement takes the name only
// while it is free, and fails with ERROR_FILE_EXISTS when anything stands there. On a file system
// that can neither rename without replacing nor give a file a second name, it fails with
// ERROR_NOT_SUPPORTED and the replacement stays where it is.
constexpr DWORD REPLACEFILE_FREE_NAME_ONLY = 0x1;
bool ReplaceFile(const std::string& replaced, const std::string& replacement, DWORD flags = 0);
bool CreateDirectory(const std::string& path);
bool RemoveDirectory(const std::string& path);
// Creates every missing level of a folder chain; raises EInOutError for an empty path,
// returns false when a level cannot be created.
bool ForceDirectories(const std::string& path);
bool FileExists(const std::string& path);       // a file, not a folder
bool DirectoryExists(const std::string& path);

// The kernel file system a folder or file lies on ("proc", "sysfs", "devtmpfs", "cgroup2", ...),
// or an empty text for one that holds files (a disk, tmpfs, overlay, FUSE, a network mount) and
// for a name that cannot be reached. Such a file system shows the kernel's state as files that
// may read without end: every folder on it reads as a system folder, so a search with subfolders
// never enters it, and a search in it lists no file of the kind TFileKind::Regular.
std::string KernelFileSystemOf(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Batches. Between BeginFileBatch and EndFileBatch (they nest) the layer keeps the last few
// folders it looked in open, so each further name in one is found with one look at the folder's
// path (is it still the same folder?) and one at the name, instead of opening the folder again.
// EndFileBatch closes them, so no drive stays busy once a run is over.
void BeginFileBatch();
void EndFileBatch();
class TFileBatchScope {
 public:
  TFileBatchScope() { BeginFileBatch(); }
  ~TFileBatchScope() { EndFileBatch(); }
  TFileBatchScope(const TFileBatchScope&) = delete;
  TFileBatchScope& operator=(const TFileBatchScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Symbolic links. A link is followed only when it is the process's own or root's, or, for
// reading outside a job, when its owner also owns what it points to (the kernel's protected-
// links idea): another user's link leads nowhere that user could not reach. Any other link reads
// as a link to nothing: a name that needs it on the way fails (5), and a file behind it cannot
// be opened (5).

// Folders a backup reads below (its include folders), until EndReadBelow. The folder itself is
// found as any path is (the user named it); below it, a listing, an opening of an existing file
// for reading and a file's status by name reach every folder on the way from its parent's
// handle without following a link, and a file through its folder's handle, so a folder swapped
// for a link after it was listed is never entered or read through (5). Names created or written
// (a backup's volumes, its log) are found as any path is. Below two such folders the deeper one
// counts.
void ReadBelow(const std::string& folder);
void EndReadBelow();
class TReadBelowScope {
 public:
  TReadBelowScope() = default;
  ~TReadBelowScope() { EndReadBelow(); }
  TReadBelowScope(const TReadBelowScope&) = delete;
  TReadBelowScope& operator=(const TReadBelowScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Jobs. Between BeginFileJob and EndFileJob the layer works for one job that writes files:
// - a file or folder that the job created or replaced is never the case-insensitive match of
//   another name (Linux folders hold names that differ only in case; each keeps its own file);
// - a symbolic link that another user owns is not followed, on the way or as the last name,
//   and a file is never put in the place of such a link (5);
// - with a confining folder (a redirected restore's destination), no symbolic link below it is
//   followed at all: the kernel opens every folder below it without following links, and a
//   path that would need one fails (5).
// One job at a time; EndFileJob forgets what it recorded.
void BeginFileJob(const std::string& confineTo = std::string());
void EndFileJob();
class TFileJobScope {
 public:
  explicit TFileJobScope(const std::string& confineTo = std::string()) { BeginFileJob(confineTo); }
  ~TFileJobScope() { EndFileJob(); }
  TFileJobScope(const TFileJobScope&) = delete;
  TFileJobScope& operator=(const TFileJobScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Find. The attribute argument names the special entries to return besides normal files; an
// entry is returned when it carries no special attribute (hidden, system, volume label,
// folder) that the argument lacks. Names match without case; "*.*" matches every name.

// What a listed name is on the host (for a link, what it leads to). Windows lists pipes,
// sockets and devices as files; a backup saves regular files only. Kernel: a file on a kernel
// file system (see KernelFileSystemOf), which only looks like a regular one.
enum class TFileKind : uint8_t { Regular, Folder, Pipe, Socket, Device, Kernel };

struct TSearchRec {
  int32_t Time = 0;   // last write, DOS date-time, local
  int64_t Size = 0;
  int Attr = 0;
  std::string Name;   // no folder
  int ExcludeAttr = 0;
  FILETIME LastWriteTime;  // UTC
  std::shared_ptr<void> FindHandle;  // the layer's state; FindClose releases it
  TFileKind Kind = TFileKind::Regular;
  uint64_t Device = 0;  // the identity a TFileStamp of the same file holds
  uint64_t Inode = 0;
  // The name is a symbolic link; the fields above tell what it leads to (the link itself when
  // it may not be followed).
  bool Link = false;
};

// 0 or error number. A folder that could be listed only in part (an entry that could not be
// looked at, a failed read of the folder) gives what it could, and then its error instead of
// ERROR_NO_MORE_FILES (or instead of ERROR_FILE_NOT_FOUND when nothing came).
int FindFirst(const std::string& pathAndMask, int attr, TSearchRec& rec);
int FindNext(TSearchRec& rec);  // 0 or error number
void FindClose(TSearchRec& rec);
// What FindNext would give from here on, one record per call, without moving the search and
// without asking the fault hook; Time is left 0 (LastWriteTime is there) and FindHandle empty.
std::vector<TSearchRec> FindRemaining(const TSearchRec& rec);

// Ends a search when it goes, on every way out.
class TSearchScope {
 public:
  explicit TSearchScope(TSearchRec& rec) : rec_(rec) {}
  ~TSearchScope() { FindClose(rec_); }
  TSearchScope(const TSearchScope&) = delete;
  TSearchScope& operator=(const TSearchScope&) = delete;

 private:
  TSearchRec& rec_;
};
// Windows name-mask match, without case: '*' and '?', "*.*" matches any name, trailing blanks
// of the mask are ignored.
bool MatchesMask(const std::string& name, const std::string& mask);

// ---------------------------------------------------------------------------------------------
// Files a killed job left. Deletes, in `folder`, each file whose name (Windows-1252) `named`
// accepts that is a regular file (not a link) owned by the process's effective user, whose last
// write and last change both come before `before` (UTC), and that no process holds a lock on, so
// no opening through this layer holds it; tells each deletion tried (error 0: deleted). The files
// are never opened: whether one is held is read from the kernel's lock table, and where that
// cannot be read nothing is deleted. The folder's names are read once; only accepted names are
// looked at. A link is never followed, and a name that leads to another file by the time it is
// deleted is left alone. Asks the fault hook as Delete, with the file's path. 0, or the error
// number when the folder cannot be listed (ERROR_PATH_NOT_FOUND when it is missing).
int DeleteLeftFiles(const std::string& folder, const std::function<bool(const std::string& name)>& named,
                    const FILETIME& before, const std::function<void(const std::string& name, DWORD error)>& told);

// ---------------------------------------------------------------------------------------------
// Folders, drives, environment

std::string GetCurrentDirectory();                  // "C:\home\user"
bool SetCurrentDirectory(const std::string& path);  // also sets that drive's current folder
std::string GetDriveCurrentDirectory(char drive);   // "D:\" when never set
// A full path from a relative one, against the current folders; "." and ".." resolved
// lexically, never above the drive root.
std::string ExpandFileName(const std::string& path);
// "A:\", "C:\", ... for every mapped drive, in letter order.
std::vector<std::string> GetLogicalDriveStrings();
std::string GetWindowsDirectory();  // a folder of the program's own, created on demand
std::string GetEnvironmentVariable(const std::string& name);  // empty when unset
// The folder for the program's own temporary files, as a path the layer opens: the first of
// TMPDIR, TMP and TEMP (host paths, or drive paths as the program gives them), then Fallback (a
// drive path, may be empty), then the system's (/tmp), that is a folder or can be made one. A
// drive path is given as it stands (a trailing backslash kept). A host folder that no mapped
// drive holds is reached through the program's own drive "@:" with that folder as its root: no
// drive letter, never listed, and gone with the next GetTempPath, ReleaseTempPath or drive map.
// Empty when none can hold files. Each candidate asks the fault hook as GetAttributes.
std::string GetTempPath(const std::string& fallback);
void ReleaseTempPath();
bool EnvironmentVariableIsSet(const std::string& name);

// Path text helpers (no file access)
std::string ExtractFilePath(const std::string& path);   // up to and including the last '\' or ':'
std::string ExtractFileDir(const std::string& path);    // without the trailing '\' (but "C:\")
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);    // ".txt", or empty
std::string ExtractFileDrive(const std::string& path);  // "C:", or empty
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingBackslash(const std::string& path);
std::string ExcludeTrailingBackslash(const std::string& path);

// ---------------------------------------------------------------------------------------------
// The host side

// Windows-1252 <-> UTF-8. A character Windows-1252 cannot hold becomes '?'.
std::string Cp1252ToUtf8(const std::string& text);
std::string Utf8ToCp1252(const std::string& text);

// The host path (UTF-8) of a Windows path, resolved case-insensitively through the drive map;
// empty when the drive is not mapped. Intended for tests and for the few places (program
// folder, dynamic libraries) where the host must be named.
std::string HostPathOf(const std::string& windowsPath);
// The Windows path of a host absolute path (longest mapped root wins); empty when no drive
// holds it.
std::string WindowsPathOf(const std::string& hostPath);

// Replaces the drive map: the VINTREL_DRIVES syntax; an empty text restores the defaults.
void SetDriveMap(const std::string& mapText);
// Reloads the map from VINTREL_DRIVES (or the defaults) and forgets the current folders.
void ResetDriveMapFromEnvironment();
// Sets the folder GetWindowsDirectory answers with (a Windows path).
void SetWindowsDirectory(const std::string& path);

// For tests: the window around the clock reading before an archive mark's write within which
// that write's change time must fall for the mark to be kept, in nanoseconds behind and ahead
// of the reading (ahead may be below zero: a write that always comes too late). How long the
// machine holds a thread up between the reading and the write is chance on a busy machine;
// tests that expect a mark give a window no stall reaches. Without one, the program's own:
// 20 ms behind, 1 ms ahead, doubled every second attempt.
struct ArchiveMarkWindow {
  int64_t behind;
  int64_t ahead;
};
void SetArchiveMarkWindowForTests(std::optional<ArchiveMarkWindow> window);

// Fault injection for tests: called before each operation; a non-zero answer makes that
// operation fail with that Windows error number. An empty function removes the hook.
// Which calls ask: Open CreateFile; Read ReadFile; Write WriteFile, SetEndOfFile; Flush
// FlushFileBuffers; Close CloseHandle (the handle is released even so); Seek SetFilePointer;
// GetAttributes GetFileAttributes, FileGetAttr, FileExists, DirectoryExists, FileAge,
// GetFileTime, FileGetDate, GetFileStampByName; SetAttributes SetFileAttributes, FileSetAttr; Delete DeleteFile,
// MoveFile, MoveFileEx (with the source path); CreateDirectory CreateDirectory, ForceDirectories (each
// level it creates); RemoveDirectory; Find FindFirst, FindNext (with the search path);
// SetTime SetFileTime, FileSetDate. The path is the Windows path the call was given, or the
// one its handle was opened with.
enum class FileOp { Open, Read, Write, Flush, Close, Seek, GetAttributes, SetAttributes, Delete,
                    CreateDirectory, RemoveDirectory, Find, SetTime };
using FileFaultHook = std::function<DWORD(FileOp op, const std::string& path)>;
void SetFileFaultHook(FileFaultHook hook);
// The hook may be asked from any thread (ReadExistingFileOnce): calls are made one at a time.
