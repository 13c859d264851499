// Which files a job touches: the scan of one include name into the catalogue, and the two
// matchers for names and whole paths.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "engine/ArchiveFormat.h"
#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"
#include "engine/SmallFileSource.h"
#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace {

char LowerAZ(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string LowerAZ(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = LowerAZ(c);
  return r;
}

// Folder part: everything up to and including the last backslash or colon.
size_t FolderPartLength(const std::string& path) {
  size_t p = path.find_last_of("\\:");
  return p == std::string::npos ? 0 : p + 1;
}

// A file's last-write time as the catalogue keeps it: local time at the 2-second resolution of
// DOS date-times. A time outside the DOS range has no DOS form; such a file gets its exact local
// time, cut to whole 2-second steps, so BM_Special still compares it sensibly.
TDateTime CatalogDate(const TSearchRec& rec) {
  FILETIME local;
  if (!FileTimeToLocalFileTime(rec.LastWriteTime, local)) return 0.0;
  WORD dosDate = 0, dosTime = 0;
  if (FileTimeToDosDateTime(local, dosDate, dosTime))
    return FileDateToDateTime(static_cast<int32_t>(static_cast<uint32_t>(dosDate) << 16 | dosTime));
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kDaysFrom1601To1899 = 109205;
  int64_t seconds = static_cast<int64_t>(local.Value / kTicksPerSecond);
  seconds -= seconds % 2;
  return static_cast<double>(seconds) / 86400.0 - static_cast<double>(kDaysFrom1601To1899);
}

// What the scan does with a listed file that is no folder, as the settings stand.
enum class TListed { Unchanged, Hidden, Catalogued };
TListed Verdict(const TSearchRec& rec, TDateTime date, TBackupMode mode, TDateTime since, bool hiddenAndSystem) {
  bool selected = true;
  switch (mode) {
    case BM_Full: break;
    case BM_Incremental:
    case BM_Differential: selected = (rec.Attr & faArchive) != 0; break;
    case BM_Special: selected = date >= since; break;
  }
  if (!selected) return TListed::Unchanged;
  if ((rec.Attr & (faHidden | faSysFile)) && !hiddenAndSystem) return TListed::Hidden;
  return TListed::Catalogued;
}

// The name a file is catalogued by: the whole path, which a set holds only up to its length.
std::string EntryName(const std::string& folder, const std::string& name) { return folder + name; }
bool Fits(const std::string& folder, const std::string& name) { return folder.size() + name.size() <= 128; }

// What a listing's answer says of the folder: 0 when it was listed whole (nothing there, or
// nothing that matches, included), else the error that cut it short.
int ListingFailure(int answer) {
  switch (answer) {
    case 0:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_PATH_NOT_FOUND:  // gone since the scan came to it: as if it never was
      return 0;
    default: return answer;
  }
}

// Why a listed name that is no regular file is not saved.
const char* NotSavedBecause(TFileKind kind) {
  switch (kind) {
    case TFileKind::Pipe: return "it is a pipe, not a regular file";
    case TFileKind::Socket: return "it is a socket, not a regular file";
    case TFileKind::Kernel: return "it is on a kernel file system";
    default: return "it is a device, not a regular file";
  }
}

}  // namespace

bool WildcardMatch(const std::string& Pattern, const std::string& Name) {
  const std::string pattern = LowerAZ(Pattern);
  const std::string name = LowerAZ(Name);
  const size_t P = pattern.size(), N = name.size();
  size_t p = 0, n = 0;
  while (n < N && p < P) {
    char c = pattern[p];
    if (c == '?' || c == name[n]) {
      ++p;
      ++n;
      continue;
    }
    if (c != '*') return false;
    if (p == P - 1 || n == N - 1) return true;
    ++n;
    // The star gives way at the first name character that equals the one behind it.
    if (name[n] == pattern[p + 1]) ++p;
  }
  return p >= P && n >= N;
}

bool TKestrum::MatchesPattern(const std::string& Pattern, const std::string& Name,
                              bool Recurse) const {
  size_t pf = FolderPartLength(Pattern), nf = FolderPartLength(Name);
  if (!WildcardMatch(Pattern.substr(pf), Name.substr(nf))) return false;
  if (pf == 0) return true;
  std::string patternFolder = LowerAZ(Pattern.substr(0, pf));
  std::string nameFolder = LowerAZ(Name.substr(0, nf));
  if (Recurse) return nameFolder.find(patternFolder) != std::string::npos;
  return patternFolder == nameFolder;
}

int TKestrum::ScanFiles(const std::string& Path, bool Recurse) {
  if (RunInBackground) Application->ProcessMessages();
  // Slashes separate folders here too, so a folder written the Unix way still gives its files
  // paths that name them.
  size_t p = Path.find_last_of("\\/:");
  size_t folderLength = p == std::string::npos ? 0 : p + 1;
  // Stored names separate folders by single backslashes, however the include name wrote them
  // ("C:/data/", "C:\\data\\"); a leading pair stays, so a network name is not made local.
  std::string folder;
  for (size_t i = 0; i < folderLength; ++i) {
    char c = Path[i] == '/' ? '\\' : Path[i];
    if (c == '\\' && i > 1 && !folder.empty() && folder.back() == '\\') continue;
    folder += c;
  }
  folder = AddBackslash(folder);
  if (folder.empty()) return 0;
  const DWORD folderAttributes = GetFileAttributes(folder);
  if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  // The kernel's folders (/proc, /sys, /dev, ...) hold its state, not files: files there may
  // read without end. A search with subfolders never enters them (they read as system folders);
  // one that an include name gives is named once and left.
  if (folderAttributes & FILE_ATTRIBUTE_SYSTEM) {
    const std::string kernel = KernelFileSystemOf(folder);
    if (!kernel.empty()) {
      WriteLogLine("Folder " + folder + " not backed up: it is on a kernel file system (" + kernel + ")");
      return 0;
    }
  }
  // The mask is what follows the folder part as written; the search runs in the folder the
  // entries are named by, also for a drive-relative "C:name".
  std::string mask = Path.substr(folderLength);

  if (OnScanNextDir) {
    TReaction reply = AW_IGNORE;
    OnScanNextDir(folder, reply);
    if (reply == AW_ABORT) throw EKS_UserAbortion(kScanAbort);
  }

  // Only regular files are saved, and never the set this run writes over.
  auto isFirstVolume = [this](const TSearchRec& r) {
    return run_->FirstVolumeBefore && r.Device == run_->FirstVolumeBefore->Device &&
           r.Inode == run_->FirstVolumeBefore->Inode;
  };
  // A folder that cannot be listed whole is named once, and counts among the errors.
  bool listingReported = false;
  auto reportListing = [&](int answer) {
    const int failure = ListingFailure(answer);
    if (!failure || listingReported) return;
    listingReported = true;
    ++run_->ErrorCount;
    WriteLogLine("ERROR #" + std::to_string(run_->ErrorCount) + ": Folder " + folder +
                 " not backed up due to list error (" + SysErrorMessage(failure) + ")");
  };

  int found = 0;
  TSearchRec rec;
  int answer = FindFirst(folder + mask, faAnyFile, rec);
  if (answer == 0) {
    TSearchScope search(rec);
    // Small files the scan will catalogue, as the settings stand, are read ahead; each listed
    // file's place among them, or -1.
    TSmallFileSource& smallFiles = run_->Scope.SmallFiles();
    std::vector<int> aheadAt;
    if (smallFiles.ReadsAheadOfScan()) {
      std::vector<TSearchRec> listed = FindRemaining(rec);
      listed.insert(listed.begin(), rec);
      std::vector<std::string> names;
      for (const TSearchRec& r : listed) {
        const bool small = !(r.Attr & (faDirectory | faVolumeID)) && r.Kind == TFileKind::Regular &&
                           !isFirstVolume(r) && Fits(folder, r.Name) && r.Size < ArchiveBlockSize;
        const TDateTime date = small && BackupMode == BM_Special ? CatalogDate(r) : 0.0;
        if (small && Verdict(r, date, BackupMode, SpecialBackupDate, BackupHiddenSysFiles) == TListed::Catalogued) {
          aheadAt.push_back(static_cast<int>(names.size()));
          names.push_back(EntryName(folder, r.Name));
        } else {
          aheadAt.push_back(-1);
        }
      }
      smallFiles.BeginFolder(std::move(names));
    }
    size_t listedAt = 0;
    do {
      const int readAhead = listedAt < aheadAt.size() ? aheadAt[listedAt] : -1;
      ++listedAt;
      if (rec.Attr & (faDirectory | faVolumeID)) continue;
      if (isFirstVolume(rec)) continue;
      if (rec.Kind != TFileKind::Regular) {
        // Nothing to save and nothing gone wrong: a line, no error. A hidden one passes in
        // silence, as hidden files do.
        if (!(rec.Attr & (faHidden | faSysFile)) || BackupHiddenSysFiles)
          WriteLogLine("File " + folder + rec.Name + " not backed up: " + NotSavedBecause(rec.Kind));
        continue;
      }
      if (OnScanNextFile) {
        TReaction reply = AW_IGNORE;
        OnScanNextFile(rec.Name, reply);
        if (reply == AW_ABORT) throw EKS_UserAbortion(kScanAbort);
        if (RunInBackground) Application->ProcessMessages();
      }
      TDateTime date = CatalogDate(rec);
      const TListed verdict = Verdict(rec, date, BackupMode, SpecialBackupDate, BackupHiddenSysFiles);
      if (verdict == TListed::Unchanged) {
        ++run_->UnchangedCount;
        continue;
      }
      if (verdict == TListed::Hidden) continue;
      if (!Fits(folder, rec.Name)) {
        // Cut, the name would stand for another file, or for none.
        ++run_->ErrorCount;
        WriteLogLine("ERROR #" + std::to_string(run_->ErrorCount) + ": File " + folder + rec.Name +
                     " not backed up due to a path longer than 128 characters");
        continue;
      }
      auto entry = std::make_unique<TCatalogEntry>();
      entry->FullName = EntryName(folder, rec.Name);
      entry->Size = static_cast<int32_t>(static_cast<uint32_t>(rec.Size));
      entry->ScanSize = rec.Size;
      const size_t index = Catalog.size();
      const std::optional<uint32_t> crc = smallFiles.Checksum(entry->FullName, index, rec.Size, readAhead);
      // Not opened: the catalogue holds an empty file's checksum, and the data pass says so if
      // it reads bytes that do not match it.
      entry->CRC = crc.value_or(0xFFFFFFFFu);
      if (!crc) run_->NotChecksummed.insert(entry->FullName);
      entry->Attr = rec.Attr;
      entry->Date = date;
      entry->Skip = 0;
      Catalog.push_back(std::move(entry));
      ++found;
    } while ((answer = FindNext(rec)) == 0);
  }
  reportListing(answer);

  if (Recurse) {
    TSearchRec dir;
    answer = FindFirst(folder + "*.*", faDirectory | faOnlyFolders, dir);
    if (answer == 0) {
      TSearchScope search(dir);
      do {
        if (!(dir.Attr & faDirectory) || dir.Name == "." || dir.Name == "..") continue;
        if (dir.Attr & faSymLink) continue;  // a linked folder could lead back up the tree
        found += ScanFiles(folder + dir.Name + "\\" + mask, Recurse);
      } while ((answer = FindNext(dir)) == 0);
    }
    reportListing(answer);
  }
  return found;
}
