// The verify run: every entry of a set extracted (in memory, or into the run's own scratch file
// when the extraction buffer cannot hold it whole) and compared byte for byte with the file at
// its stored path; a summary of the outcomes at the top of the log.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/Extraction.h"
#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"
#include "engine/LogFile.h"
#include "engine/ScratchFile.h"
#include "engine/kestrum.h"
#include "platform/app.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace {

enum { CountVerified, CountMissing, CountDiffering, CountOther };

// The comparison with the file at Path of an entry whose whole content the extraction still
// holds in Copy: the same answer as reading the scratch file back, without reading it.
int CompareWithCopy(TKestrumRun& E, const uint8_t* Copy, size_t Size, const std::string& Path) {
  THandle file(CreateFile(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  if (!file.Valid()) return 2;
  if (!E.CompareBuffer) E.CompareBuffer = std::make_unique<uint8_t[]>(TKestrumRun::ExtractBufferSize + 1);
  // One byte more than the copy holds is asked for: a file reads short only at its end, so a
  // file of another size shows in the count, without asking for its size first.
  DWORD got = 0;
  if (!ReadFile(file.Get(), E.CompareBuffer.get(), static_cast<DWORD>(Size + 1), got))
    RaiseInOutError(static_cast<int>(GetLastError()));
  if (got != Size) return 3;
  return Size == 0 || std::memcmp(E.CompareBuffer.get(), Copy, Size) == 0 ? 0 : 3;
}

// Compares two open files from where they stand, as CompareFiles does.
int CompareOpenFiles(HANDLE First, HANDLE Second) {
  int64_t size = GetFileSize(First);
  if (size < 0) RaiseInOutError(static_cast<int>(GetLastError()));
  int64_t otherSize = GetFileSize(Second);
  if (otherSize < 0) RaiseInOutError(static_cast<int>(GetLastError()));
  if (size != otherSize) return 3;

  constexpr DWORD Chunk = 64 * 1024;
  std::vector<uint8_t> a(Chunk), b(Chunk);
  for (int64_t done = 0; done < size;) {
    DWORD gotA = 0, gotB = 0;
    if (!ReadFile(First, a.data(), Chunk, gotA)) RaiseInOutError(static_cast<int>(GetLastError()));
    if (!ReadFile(Second, b.data(), Chunk, gotB)) RaiseInOutError(static_cast<int>(GetLastError()));
    if (gotA != gotB) return 4;
    if (gotA == 0) break;  // the first file shrank under us; the counts agreed so far
    if (std::memcmp(a.data(), b.data(), gotA) != 0) return 3;
    done += gotA;
  }
  return 0;
}

// The entry just extracted into the run's scratch file against the file at Path, read back
// through the run's own handle: only bytes this run wrote are compared.
int CompareScratchWith(TScratchFile& Scratch, const std::string& Path) {
  if (!Scratch.Rewind()) return 1;
  THandle file(CreateFile(Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  if (!file.Valid()) return 2;
  return CompareOpenFiles(Scratch.Handle(), file.Get());
}

}  // namespace

int TKestrum::ExecuteVerify() {
  PrepareCipher();
  run_->PasswordMissing = false;
  run_->InflateFailedEncrypted = false;
  const int insertLine = OpenRunLog();  // a log that cannot be opened reaches the caller at once

  int32_t counts[4] = {0, 0, 0, 0};
  int result = RunJob(JobVerify, [&] {
    if (!BackupToTape && (BackupDestination.empty() || ArchiveBaseName.empty()))
      throw EKS_ParameterError("Provide location of backup data");
    if (EncryptData && EncryptKey.empty())
      throw EKS_ParameterError("Provide password to decrypt data");
    if (EncryptData && EncryptKey.size() < 8)
      throw EKS_WrongPassword("Password provided too short (<8 chars)");
    if (SpanDisks && ArchiveBaseName.find('.') != std::string::npos)
      throw EKS_ParameterError("In multi disk spanning mode no extension must be given");

    std::string now = FormatDateTime("c", Now());
    if (BackupToTape)
      WriteLogLine("Start verification from tape at " + now);
    else
      WriteLogLine("Start verification from " + BackupDestination + " at " + now);
    WriteLogLine("");

    if (SpanDisks && !BackupToTape) WaitForFirstDisk();
    WithArchiveStream(false, false, [&] { VerifyEntries(counts); });
  });

  if (result != RC_Success) {
    WriteLogLine(ErrorText(result));
  } else {
    if (LogFileMode != LFM_NoLog && run_->LogFile) run_->LogFile->BeginInsert(insertLine);
    WriteLogLine("Verify ended at " + FormatDateTime("c", Now()));
    WriteLogLine(Format("%d", {int64_t{counts[CountVerified]}}) + " File(s) did verify successfully");
    int32_t failures = counts[CountMissing] + counts[CountDiffering] + counts[CountOther];
    if (failures > 0) {
      WriteLogLine(Format("%d", {int64_t{failures}}) +
                   " file(s) did *not* verify successfully due to following reason(s):");
      if (counts[CountMissing] > 0)
        WriteLogLine("   " + Format("%d", {int64_t{counts[CountMissing]}}) +
                     " File(s) were missing on harddisk");
      if (counts[CountDiffering] > 0)
        WriteLogLine("   " + Format("%d", {int64_t{counts[CountDiffering]}}) +
                     " File(s) differed from original files");
      if (counts[CountOther] > 0)
        WriteLogLine("   " + Format("%d", {int64_t{counts[CountOther]}}) +
                     " File(s) had other errors or were locked while being compared");
      WriteLogLine("");
      result = RC_VerificationFailed;
    }
  }
  CloseRunLog();
  return result;
}

void TKestrum::VerifyEntries(int32_t Counts[4]) {
  TArchiveStream& stream = *run_->Stream;
  const bool encrypted = ReadHeaderToExtract(*this, stream);
  const int count = ReadCatalogEntries(stream, Catalog);
  if (count < 0) {
    WriteLogLine(CatalogDamagedText);
    throw EKS_BackupReadError(CatalogDamagedText);
  }

  ResetStatistic(false);
  for (auto& entry : Catalog) Statistic.TotalBytes += WholeSize(*entry);
  // Without a temporary folder that can hold files there is no scratch file: every entry that
  // needs one then fails as a scratch file that cannot be created, rather than one put
  // somewhere else. Entries small enough to compare from memory need none.
  const std::string temp = GetTempDirectory();
  struct TempRelease {
    ~TempRelease() { ReleaseTempPath(); }
  } tempRelease;
  TScratchFile scratch(temp);
  struct ScratchInRun {
    TKestrumRun& run;
    ~ScratchInRun() { run.Scratch = nullptr; }
  } scratchInRun{*run_};
  run_->Scratch = &scratch;
  const int32_t entryCount = static_cast<int32_t>(Catalog.size());

  // The blocks of the entries ahead are decoded while the entries before them are compared.
  TBlockFeed feed(stream, encrypted, BackupToTape, std::vector<bool>(Catalog.size(), true));

  bool lostPlace = false;  // a read error left the stream somewhere inside an entry's blocks
  for (int32_t index = 0; index < entryCount; ++index) {
    const TCatalogEntry& entry = *Catalog[static_cast<size_t>(index)];
    const std::string& name = entry.FullName;
    int64_t handled = WholeSize(entry);  // until the entry's own bytes say more
    try {
      TExtraction x;
      feed.Enter(index, true);
      ExtractEntry(*this, stream, std::string(), encrypted, x, false, 0, TExtractInto::RunScratch, &feed);
      handled = HandledSize(entry, static_cast<int64_t>(x.Size));
      // Nothing of it was saved: whatever the disk holds now, the set cannot vouch for it.
      if (entry.Size != 0 && x.Size == 0) throw EKS_BackupReadError(NotInSetText);
      const int outcome =
          x.Content ? CompareWithCopy(*run_, x.Content, x.Size, name) : CompareScratchWith(scratch, name);
      switch (outcome) {
        case 0:
          WriteLogLine(name + " verified ok");
          ++Counts[CountVerified];
          break;
        case 1:
          WriteLogLine(name + " error during verification");
          ++Counts[CountOther];
          break;
        case 2:
          WriteLogLine(name + " file missing or locked during verification");
          ++Counts[CountMissing];
          break;
        case 3:
          WriteLogLine(name + " differs from file on backup");
          ++Counts[CountDiffering];
          break;
        default:
          WriteLogLine("Error during verification of " + name);
          ++Counts[CountOther];
          break;
      }
    } catch (const EKS_FileWriteError& e) {
      // "occured" and "verifcation" are the program's own texts: keep them.
      WriteLogLine("Error (" + e.Message + ") occured during verifcation of " + name);
      ++Counts[CountOther];
    } catch (const EKS_BackupReadError& e) {
      WriteLogLine("Error (" + e.Message + ") occured during verification of " + name);
      ++Counts[CountOther];
      lostPlace = true;
    }

    CountEntryDone(entry, handled, entryCount);
    ReportStatistic(entry, handled, "Cancelled by user");
  }
  // Every entry read to its end, and the set goes on: the catalogue lost entries, which went
  // unverified.
  if (!BackupToTape && !lostPlace && stream.MoreAfterBlock()) {
    WriteLogLine(CatalogDamagedText);
    throw EKS_BackupReadError(CatalogDamagedText);
  }
}

int TKestrum::CompareFiles(const std::string& FirstPath, const std::string& SecondPath) {
  // Both files are opened for reading only: a read-only file that matches is a match. Another
  // program that holds one of them without sharing still keeps it from being compared.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  THandle first(CreateFile(FirstPath, GENERIC_READ, share, OPEN_EXISTING));
  if (!first.Valid()) return 1;
  THandle second(CreateFile(SecondPath, GENERIC_READ, share, OPEN_EXISTING));
  if (!second.Valid()) return 2;
  return CompareOpenFiles(first.Get(), second.Get());
}

std::string TKestrum::GetTempDirectory() {
  // The scratch file is the program's own, never part of a set: it goes to the host's temporary
  // folder wherever that lies, drive map or not. The Windows folder's "temp" stands after the
  // variables; a Windows folder that no drive holds has no path and is passed over.
  std::string windows = GetWindowsDirectory();
  return GetTempPath(windows.empty() ? std::string() : AddBackslash(windows) + "temp");
}
