// Internals of the files layer, shared by its parts. Nothing outside src/platform includes
// this header.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace hostfs {

struct Drive {
  char letter = 0;
  std::string root;       // host folder; no trailing '/' except for "/" itself
  int64_t capacity = -1;  // bytes the files below root may take, or -1
  bool createOnUse = false;
};

// The letter of the program's own drive (see SetOwnDrive): no drive letter, so no map and no
// drive path a user gives can name it.
constexpr char kOwnDrive = '@';
const Drive* FindDrive(char letter);
// Makes hostFolder the root of the program's own drive, or, with an empty text, removes it.
void SetOwnDrive(const std::string& hostFolder);
const std::vector<Drive>& Drives();
// Forgets the current folders (a new map makes them meaningless).
void ForgetCurrentFolders();

// A full Windows path: drive letter and names (Windows-1252), "." and ".." already applied.
struct WinPath {
  char drive = 0;
  std::vector<std::string> names;
  std::string Text() const;  // "C:\a\b", or "C:\" for the root
};

// Makes a full path of an absolute or relative one against the current folders. Wildcards
// are refused unless allowed (only for texts that are not opened).
bool ParsePath(const std::string& path, WinPath& out, DWORD& error, bool allowWildcards = false);
WinPath CurrentFolder();
WinPath DriveCurrentFolder(char drive);

// An open descriptor, closed with the last copy.
struct FdHolder {
  int fd = -1;
  bool owned = true;  // false: borrowed from the job, which closes it
  explicit FdHolder(int f, bool own = true) : fd(f), owned(own) {}
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  ~FdHolder();
};

struct Resolved {
  WinPath win;
  Drive drive;
  std::string host;     // UTF-8; for a missing last name, that name in the caller's case
  std::string parent;   // host folder that holds the last name
  struct stat parentSt {};  // that folder's status as the lookup saw it
  bool exists = false;  // the last name is there (a symbolic link counts by its target)
  bool isLink = false;  // the last name is a symbolic link (perhaps to nothing)
  bool refusedLink = false;  // that link may not be followed (job::MayFollow): it reads as one to nothing
  struct stat st {};    // the target's status when exists
  // Below a job's confining folder: the folder that holds the last name, opened by the kernel
  // beneath that folder without following any link. Operations on the last name go through it
  // (At, AtName), so nothing on the way can be swapped for a link after the lookup.
  std::shared_ptr<FdHolder> dirFd;
  // The folder the last name was looked up in, when the lookup went through a handle on it.
  std::shared_ptr<FdHolder> lookIn;
  // dirFd is a folder a backup reads below (ReadBelow): a link as the last name may be followed,
  // as job::MayFollow says, rather than reading as one to nothing.
  bool linksFollowed = false;
  int At() const;               // dirFd, or AT_FDCWD
  std::string AtName() const;   // the last host name with dirFd, else the whole host path
};

// Resolves through the drive map, matching names without case (exact match first). False
// with the error when the path cannot be reached: drive not mapped (3), host folder missing
// (21), a folder on the way missing or not a folder (3), a folder reached twice through
// symbolic links (3). True with exists=false when only the last name is missing.
bool Resolve(const std::string& path, Resolved& r, DWORD& error);
// Resolve for a name about to be created exclusively: the folders on the way as Resolve finds
// them, the last name taken as missing without a look at it. False when a plain answer cannot
// be given this way (a folder missing, in another case, a link on the way, the name known in
// another case, any error): Resolve then decides.
bool ResolveToCreate(const std::string& path, Resolved& r);
// Resolve for a path in the same folder as `near`, resolved a moment ago within the same call:
// only the last name is looked up, in that folder (any other path is resolved in full).
bool ResolveSibling(const Resolved& near, const std::string& path, Resolved& r, DWORD& error);

// While one is alive, a path below a folder a backup reads (ReadBelow) is looked up beneath
// that folder. Only lookups for reading take it (listings, openings of existing files to read,
// status), so the volumes and the log a backup writes are found as any path is.
class ReadingLookup {
 public:
  ReadingLookup();
  ~ReadingLookup();
  ReadingLookup(const ReadingLookup&) = delete;
  ReadingLookup& operator=(const ReadingLookup&) = delete;
};

// Closes the folders a batch keeps open (a job's end: those below its confining folder were
// opened through the job's handle on it).
void DropHeldFolders();

// Renames `from` into `to`'s folder as `targetName`, replacing what stands there (a symbolic
// link itself, never what it points to), and records the change for the job and the folder
// listings. False with the error set when the rename fails.
bool RenameOver(const Resolved& from, const Resolved& to, const std::string& targetName);

// For tests: a file system that refuses some of the calls by which ReplaceFile gives a complete
// file its name. Before each such call the refusal is asked, with the call and the host path of
// the name the file is to take; a non-zero errno stands for the kernel's answer and the call is
// not made (0: it is made). It may act first, as another program could between the look at the
// name and the call. Set it only while no other thread uses the layer; an empty function
// removes it.
enum class NamingCall {
  RenameNoReplace,  // renameat2 with RENAME_NOREPLACE
  Link,             // linkat of the file under the name
  Claim,            // the exclusive creation of an empty file under the name
  RenameOverClaim,  // the rename of the file over that claim
  ChangeMode,       // fchmod of the file to the permissions it is to have
  Renamed,          // after the file took its name (the answer is not used): a file system may
                    // have changed its times then
  RenamesDamage,    // asked once the file can only claim its name: non-zero stands for a mount
                    // whose renames damage folders, where the file is copied into its claim
};
using NamingRefusal = std::function<int(NamingCall call, const std::string& hostTarget)>;
void SetNamingRefusal(NamingRefusal refusal);
int NamingRefused(NamingCall call, const std::string& hostTarget);

// The job the layer works for (BeginFileJob .. EndFileJob).
namespace job {
bool Active();
// True when the job created or replaced that name in that host folder.
bool Claimed(const std::string& folder, const std::string& entry);
void Claim(const std::string& folder, const std::string& entry);
// Whether a symbolic link (status linkSt) may be followed: always when it is the process's own
// or root's; outside a job (reading), also when its owner owns what it points to (targetSt,
// nullptr when not known). A job, which writes, follows no other link.
bool MayFollow(const struct stat& linkSt, const struct stat* targetSt);
// The confining folder's path, or nullptr.
const WinPath* Confinement();
// Whether the folder that holds the resolved name has a default ACL, which sets the permissions
// of new files in place of the umask. Within a job the answer is kept per folder.
bool DefaultAclIn(const Resolved& r);
// A folder made by the layer at the resolved name (status madeSt): within a job, its answer to
// DefaultAclIn is known from the folder it was made in.
void FolderMade(const Resolved& r, const struct stat& madeSt);
// The job's handle on the confining folder and its host path. With none yet, opens `host`
// when it is given; -1 while the folder does not exist.
int ConfinementFd(std::string& host);
}  // namespace job

// The permission bits a new file gets: 0666 less the process's umask (read once).
mode_t NewFileMode();

}  // namespace hostfs

// The drive map and the confining folder as they stood when DirectReadRulesNow made this.
struct TDirectReadRules {
  std::vector<hostfs::Drive> Drives;
  bool Confined = false;
  hostfs::WinPath ConfineTo;
  const hostfs::Drive* Find(char letter) const {
    for (const hostfs::Drive& d : Drives)
      if (d.letter == letter) return &d;
    return nullptr;
  }
};

namespace hostfs {

// A host time (UTC since 1970) as a FILETIME (UTC in 100 ns since 1601).
FILETIME FileTimeOf(const timespec& ts);

// The fault hook's answer for an operation, 0 when it lets it pass.
DWORD Fault(FileOp op, const std::string& path);
// Sets the last error and returns false, for the many "fail with this error" exits.
bool Fail(DWORD error);

// Attributes of a file or folder whose status is known; `name` is its last name.
DWORD AttributesOf(const std::string& host, const std::string& name, const struct stat& st);
// The same, giving the value of user.DOSATTRIB it read (-1: none).
DWORD AttributesOf(const std::string& host, const std::string& name, const struct stat& st, long& dos);
// The kernel file system ("proc", "sysfs", "devtmpfs", ...) an open file or folder lies on, or
// nullptr for one that holds files (a disk, tmpfs, overlay, FUSE, a network mount). The second
// form looks at a name in a folder (dirFd, or AT_FDCWD with a host path), following a link when
// asked; nullptr too when the name cannot be reached.
const char* KernelFileSystem(int fd);
const char* KernelFileSystemAt(int dirFd, const char* name, bool follow);
// The type of the mount holding that device, as the mount table names it, or "" when unknown.
std::string MountTypeOf(dev_t dev);
// Whether the driver of the mount holding that device damages folders when it renames (fusefat):
// a new file is then written under its name rather than renamed into place.
bool RenamesDamageFolders(dev_t dev);
// The archive bit: a file reads as archive unless its stamp matches its present state.
bool ArchiveCleared(const std::string& host, const struct stat& st);
bool ArchiveClearedFd(int fd, const struct stat& st);
// The stamp a status gives.
void StampOf(const struct stat& st, TFileStamp& stamp);
// Marks the file as st shows it cleared; false where no mark could be made to hold (errno
// tells why where the write itself failed). Lift and lower frame each change of the mark where
// the kernel wants a write bit lifted for it.
bool StampArchiveCleared(const std::string& host, const struct stat& st);
bool StampArchiveCleared(const std::string& host, const struct stat& st, const std::function<void()>& lift,
                         const std::function<void()>& lower);
void StampArchiveClearedFd(int fd);
void DropArchiveStampFd(int fd);
// How many archive stamps the layer has written in this process so far.
unsigned StampsWritten();

// Share modes between openings, in this process and others.
namespace sharemodes {
// Marks the access the opening holds (`held`, part of `access`) and its denials on lockFd, then
// checks the others' marks against all of `access`. False, with no marks left, when another
// opening conflicts. writableFd: lockFd is open for writing (an opening that shares nothing
// then marks and checks in one call).
bool Acquire(int lockFd, DWORD access, DWORD held, DWORD share, bool writableFd);
// True when another opening of the file holds read or write access.
bool InUse(int fd);
// Drops the marks of the access an opening gives up (access: what it held, kept: what stays).
void Reduce(int lockFd, DWORD access, DWORD kept);
}  // namespace sharemodes

// Folder listings for name lookups without case. Created and Removed report the layer's own
// changes to a folder, with the folder's modification time from before the change.
namespace dircache {
std::string FindNoCase(const std::string& folder, const struct stat& folderSt, const std::string& name);
// folderFd: a handle on that folder when the caller holds one (-1: none).
void Created(const std::string& folder, const timespec& before, const std::string& entry, int folderFd = -1);
void Removed(const std::string& folder, const timespec& before, const std::string& entry);
// A rename by the layer: the entry leaves one folder and arrives, perhaps under another name,
// in another or the same one.
void Renamed(const std::string& fromFolder, const timespec& fromBefore, const std::string& fromEntry,
             const std::string& toFolder, const timespec& toBefore, const std::string& toEntry);
void Forget(const std::string& folder);
// A folder the layer has just made, with its status taken after making it: its listing is
// empty as of that status.
void MadeEmpty(const std::string& folder, const struct stat& st);
// Forgets every listing: a job starts with none and leaves none behind.
void Clear();
// The last name of a host path.
inline std::string LastName(const std::string& host) { return host.substr(host.rfind('/') + 1); }
}  // namespace dircache

// Bytes taken by the files below a capacity-limited drive's root, as the layer last counted
// them; counted afresh by Recount.
int64_t Usage(char letter);
void RecountUsage(const Drive& d);
void AdjustUsage(char letter, int64_t delta);

// One open file of the handle table.
struct OpenFile {
  int fd = -1;
  int lockFd = -1;  // a second descriptor for the share marks when fd cannot carry them
  DWORD access = 0;
  std::string path;  // the Windows path it was opened by
  std::string host;
  Drive drive;
  struct stat seen {};  // the status the opening looked at just before it opened the file
  bool haveSeen = false;
  bool stampDropped = false;  // the file carries no archive stamp since this opening changed it
  unsigned stampsAtDrop = 0;  // StampsWritten() then: a stamp written since may be this file's
  // FILE_FLAG_UNNAMED, until LinkUnnamedFile names it: the folder it is to be named in (a
  // handle on it, or none: then host names it), and that folder as the lookup saw it.
  bool unnamed = false;
  std::shared_ptr<FdHolder> linkFolder;
  std::string parent;
  timespec parentBefore {};
};
OpenFile* LookupHandle(HANDLE h);

}  // namespace hostfs
