// The restore run: selected entries of a set back to disk, to their stored paths or below
// RestoreTo, as RestoreMode allows; on tape everything not restored is spaced over.
#include <cmath>
#include <memory>
#include <vector>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/Extraction.h"
#include "engine/FileUtils.h"
#include "engine/IncludeMatcher.h"
#include "engine/KestrumRun.h"
#include "engine/LeftPartials.h"
#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "tape/wnaspi32.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasParentComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// A stored date is a double from the archive: anything, NaN included. Only dates from year 1
// to 9999 are taken as dates at all.
bool IsPlausibleDate(TDateTime value) {
  return std::isfinite(value) && value > -693594.0 && value < 2958466.0;
}

// The entry's date as a DOS date-time for the file's times; 0 (no date given) when it has none.
int32_t DosDateOf(TDateTime value) { return IsPlausibleDate(value) ? DateTimeToFileDate(value) : 0; }

// FILETIME (100 ns since 1601-01-01) of a local date-time value.
bool LocalFileTimeOf(TDateTime value, FILETIME& out) {
  constexpr double DaysFrom1601To1899 = 109205.0;
  if (!IsPlausibleDate(value)) return false;
  double ticks = (value + DaysFrom1601To1899) * 864000000000.0;
  if (!(ticks >= 0)) return false;
  out.Value = static_cast<uint64_t>(ticks + 0.5);
  return true;
}

enum class TargetAge { Missing, Older, NotOlder, Unknown };

// How the file at target compares with the entry's date, at the two-second resolution of DOS
// times. A time that has no DOS form (before 1980, after 2107), or a file that cannot be opened
// for its date, is judged by its directory entry instead.
TargetAge AgeOf(const std::string& target, TDateTime entryDate) {
  if (!FileExists(target)) return TargetAge::Missing;  // a folder of that name counts as missing
  if (!IsPlausibleDate(entryDate)) return TargetAge::Unknown;
  int32_t dos = GetFileDate(target);
  if (dos != 0 && dos != -1)
    return FileDateToDateTime(dos) < entryDate ? TargetAge::Older : TargetAge::NotOlder;

  TSearchRec rec;
  int found = FindFirst(target, faAnyFile, rec);
  FindClose(rec);
  FILETIME local, entry;
  if (found != 0 || !FileTimeToLocalFileTime(rec.LastWriteTime, local) ||
      !LocalFileTimeOf(entryDate, entry))
    return TargetAge::Unknown;
  constexpr uint64_t TwoSeconds = 20000000;
  uint64_t targetTime = local.Value - local.Value % TwoSeconds;
  uint64_t entryTime = entry.Value - entry.Value % TwoSeconds;
  return targetTime < entryTime ? TargetAge::Older : TargetAge::NotOlder;
}

}  // namespace

std::string RestoreTargetOf(const std::string& FullName, bool Redirect, const std::string& RestoreTo,
                            bool Flat) {
  if (FullName.empty() || HasParentComponent(FullName)) return std::string();
  if (!Redirect) return FullName;

  std::string rest = FullName;
  if (rest.size() >= 2 && rest[1] == ':') rest.erase(0, 2);
  // A run of separators counts as one, as in names of sets scanned from "C:/data" or "C:\\data".
  std::string single;
  for (char c : rest) {
    if (IsSeparator(c) && (single.empty() || single.back() == '\\')) continue;
    single += IsSeparator(c) ? '\\' : c;
  }
  rest = single;
  if (Flat) {
    size_t p = rest.find_last_of("\\:");
    if (p != std::string::npos) rest.erase(0, p + 1);
  }
  // Below RestoreTo only: no drive or stream colon, no further root.
  if (rest.empty() || rest.find(':') != std::string::npos || IsSeparator(rest[0]))
    return std::string();
  std::string target = RestoreTo + rest;

  // Belt and braces: the resolved target must lie inside the resolved RestoreTo.
  std::string root = AddBackslash(ExpandFileName(RestoreTo));
  std::string full = ExpandFileName(target);
  if (full.size() <= root.size() || !SameText(full.substr(0, root.size()), root))
    return std::string();
  return target;
}

int32_t TKestrum::RestoreErrorCount() const { return run_->RestoreErrorCount; }

int32_t TKestrum::RestoreChecksumErrorCount() const { return run_->RestoreChecksumErrorCount; }

int32_t TKestrum::RestoredWithContentCount() const { return run_->RestoredWithContentCount; }

bool TKestrum::RestoreSetEncrypted() const { return run_->RestoreSetEncrypted; }

int TKestrum::ExecuteRestore() {
  PrepareCipher();
  run_->RestoreErrorCount = 0;
  run_->RestoreChecksumErrorCount = 0;
  run_->RestoredWithContentCount = 0;
  run_->RestoreSetEncrypted = false;
  run_->PasswordMissing = false;
  run_->InflateFailedEncrypted = false;
  OpenRunLog();  // a log that cannot be opened reaches the caller at once

  const int result = RunJob(JobRestore, [&] {
    const TDateTime started = Now();
    std::string now = FormatDateTime("c", started);
    // Partial files a killed run left: last written and changed before this run began, less
    // the two seconds by which FAT may date a file back. (None when the clock cannot say.)
    FILETIME local, utc;
    run_->PartialsBefore.Value = 0;
    constexpr uint64_t FatResolution = 20000000;
    if (LocalFileTimeOf(started, local) && LocalFileTimeToFileTime(local, utc) && utc.Value > FatResolution)
      run_->PartialsBefore.Value = utc.Value - FatResolution;
    if (BackupToTape)
      WriteLogLine("Start restore from tape at " + now);
    else
      WriteLogLine("Start restore from " + BackupDestination + " at " + now);
    if (RedirectRestore)
      WriteLogLine("Restore to " + RestoreTo + " instead of original locations");
    else
      WriteLogLine("Restore to original locations");
    WriteLogLine("");

    if (RedirectRestore && RestoreTo.empty())
      throw EKS_ParameterError("Needs location to restore to");
    if (!BackupToTape && (BackupDestination.empty() || ArchiveBaseName.empty()))
      throw EKS_ParameterError("Provide location of backup data");
    if (EncryptData && EncryptKey.empty())
      throw EKS_ParameterError("Provide password to decrypt data");
    if (SpanDisks && ArchiveBaseName.find('.') != std::string::npos)
      throw EKS_ParameterError("In multi disk spanning mode no extension must be given");
    if (EncryptData && EncryptKey.size() < 8)
      throw EKS_WrongPassword("Password provided too short (<8 chars)");

    if (SpanDisks && !BackupToTape) WaitForFirstDisk();
    WithArchiveStream(false, true, [&] { RestoreEntries(); });
  });

  if (result != RC_Success) {
    WriteLogLine(ErrorText(result));
  } else {
    WriteLogLine("");
    WriteLogLine("Restore ended at " + FormatDateTime("c", Now()));
  }
  CloseRunLog();
  return result;
}

// Steps from the header on, with the stream open.
void TKestrum::RestoreEntries() {
  TArchiveStream& stream = *run_->Stream;
  const bool encrypted = ReadHeaderToExtract(*this, stream);
  if (ReadCatalogEntries(stream, Catalog) < 0) {
    WriteLogLine(CatalogDamagedText);
    throw EKS_BackupReadError(CatalogDamagedText);
  }

  int32_t selectedCount = 0;
  MarkRestoreSelection(*this);
  ResetStatistic(false);
  for (auto& entry : Catalog) {
    if (entry->Skip != 0) continue;
    ++selectedCount;
    Statistic.TotalBytes += WholeSize(*entry);
  }
  int32_t pendingFilemarks = 0;
  RestoreTo = AddBackslash(RestoreTo);
  run_->LastFolderMade.clear();
  run_->FoldersTidied.clear();
  run_->RestoreSetEncrypted = encrypted;
  // Every entry keeps its own file, also among names that differ only in case; below a
  // redirected restore's destination no link is followed.
  TFileJobScope job(RedirectRestore ? RestoreTo : std::string());
  // Whether the last target written was there already: then the next one most likely is too
  // (a restore over a tree), and it goes beside at once instead of trying to create it first.
  bool lastTargetExisted = false;

  // The blocks of the selected entries ahead are decoded while the files before them are
  // written; those of the others are only passed over.
  std::vector<bool> selected(Catalog.size());
  for (size_t i = 0; i < Catalog.size(); ++i) selected[i] = Catalog[i]->Skip == 0;
  TBlockFeed feed(stream, encrypted, BackupToTape, std::move(selected));

  auto passOver = [&](int32_t index) {
    if (BackupToTape) {
      ++pendingFilemarks;
    } else {
      TExtraction none;
      feed.Enter(index, false);
      ExtractEntry(*this, stream, std::string(), encrypted, none, true, 0, TExtractInto::Beside, &feed);
    }
  };

  for (size_t i = 0; i < Catalog.size(); ++i) {
    TCatalogEntry& entry = *Catalog[i];
    const int32_t index = static_cast<int32_t>(i);
    if (entry.Skip != 0) {
      passOver(index);
      // No include name can select an entry without a name: only a damaged catalogue has one.
      if (entry.FullName.empty())
        WriteLogLine("Error (Catalog damaged: a file without a name) occured during restore of ");
      continue;
    }

    std::string target = RestoreTargetOf(entry.FullName, RedirectRestore, RestoreTo, FlatRestore);
    bool restore = true;
    bool unjudged = false;  // left alone because the dates could not be compared
    // A target known to be there is written beside and replaced; any other is created in place
    // when its name is still free then, which leaves nothing to protect.
    TExtractInto into = lastTargetExisted ? TExtractInto::Beside : TExtractInto::NewFile;
    if (RestoreMode != RM_All && !target.empty()) {
      switch (AgeOf(target, entry.Date)) {
        case TargetAge::Older:
          restore = true;
          into = TExtractInto::Beside;
          break;
        case TargetAge::Missing:
          restore = RestoreMode == RM_NewerAndNew;
          into = TExtractInto::NewFile;
          break;
        case TargetAge::NotOlder:  // up to date: passed over without a word
          restore = false;
          break;
        case TargetAge::Unknown:  // never overwrite what we cannot judge, and say so
          restore = false;
          unjudged = true;
          break;
      }
    }

    int64_t handled = WholeSize(entry);  // until the entry's own bytes say more
    if (!restore) {
      passOver(index);
      if (unjudged) {
        WriteLogLine("Error (File dates could not be compared; the file on disk was left as it is) "
                     "occured during restore of " + entry.FullName);
        ++run_->RestoreErrorCount;
      }
    } else {
      TExtraction x;
      bool checksumFailed = false;  // the bytes came out whole, but not as the set saved them
      try {
        if (BackupToTape && pendingFilemarks > 0) {
          if (stream.TapeDrive()) stream.TapeDrive()->SpaceFilemarks(pendingFilemarks);
          stream.AlignToBlock();
        }
        pendingFilemarks = 1;
        if (target.empty()) {
          // A name that would climb out of its folder: its blocks are passed over unread.
          feed.Enter(index, false);
          ExtractEntry(*this, stream, std::string(), encrypted, x, true, 0, TExtractInto::Beside, &feed);
          throw EKS_FileWriteError("Unsafe stored path refused");
        }
        DeleteLeftPartials(*this, target);
        feed.Enter(index, true);
        ExtractEntry(*this, stream, target, encrypted, x, true, DosDateOf(entry.Date), into, &feed);
        handled = HandledSize(entry, static_cast<int64_t>(x.Size));
        if (entry.Size != 0 && x.Size == 0) {
          // Never saved: its checksum, that of empty content, proves nothing.
          DiscardExtraction(x);
          throw EKS_CRCError(NotInSetText);
        }
        // The length (low 32 bits, as the catalogue keeps it) and the checksum.
        if (static_cast<uint32_t>(x.Size) != static_cast<uint32_t>(entry.Size) || x.CRC != entry.CRC) {
          checksumFailed = true;
          // What the set holds (a file that changed while it was saved, most likely) is kept
          // where no file stood; a file that did stays as it is.
          if (x.Fresh) {
            CommitExtraction(*this, x, entry);
          } else {
            DiscardExtraction(x);
          }
          throw EKS_CRCError("CRC checksum is different from original file and data most likely damaged");
        }
        CommitExtraction(*this, x, entry);
        lastTargetExisted = x.Replaced;
        if (x.Size != 0) ++run_->RestoredWithContentCount;
        WriteLogLine(entry.FullName + " successfully restored to " + target);
      } catch (const EKS_CRCError& e) {
        // "occured" is the program's own text: keep it.
        WriteLogLine("Error (" + e.Message + ") occured during restore of " + entry.FullName);
        ++run_->RestoreErrorCount;
        if (checksumFailed) ++run_->RestoreChecksumErrorCount;
      } catch (const EKS_FileWriteError& e) {
        DiscardExtraction(x);
        WriteLogLine("Error (" + e.Message + ") occured during restore of " + entry.FullName);
        ++run_->RestoreErrorCount;
      } catch (const EKS_BackupReadError& e) {
        DiscardExtraction(x);
        WriteLogLine("Error (" + e.Message + ") occured during restore of " + entry.FullName);
        ++run_->RestoreErrorCount;
        if (!BackupToTape) throw;  // on disk the place of the next entry is lost
      } catch (...) {
        DiscardExtraction(x);
        throw;
      }
    }

    CountEntryDone(entry, handled, selectedCount);
    ReportStatistic(entry, handled, "Cancelled by user");
  }
  // Every entry read, and the set goes on: the catalogue lost entries, which went unrestored.
  if (!BackupToTape && stream.MoreAfterBlock()) {
    WriteLogLine(CatalogDamagedText);
    throw EKS_BackupReadError(CatalogDamagedText);
  }
}
