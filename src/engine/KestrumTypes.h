// The types every engine file and the wizard share: enumerations, event signatures, the
// progress record, the catalogue record, the engine's exception classes and its result codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysutils.h"

// ---------------------------------------------------------------------------------------------
// Enumerations (the wizard selects several of them by position, so the order is fixed).

enum TBackupMode { BM_Full, BM_Incremental, BM_Differential, BM_Special };
enum TCompressData { CDM_NoCompression, CDM_QuickCompression, CDM_MaxCompression };
enum TRestoreMode { RM_All, RM_Newer, RM_NewerAndNew };
enum TLogFileMode { LFM_NoLog, LFM_CreateNew, LFM_Append };
enum TReaction { AW_RETRY, AW_IGNORE, AW_ABORT };
enum TWarningType { WT_NotFound };

// ---------------------------------------------------------------------------------------------
// The progress record handed to OnStatistic and OnResetAttributes. Byte counts are 64-bit: a
// job of more than 2 GiB is an everyday backup of a system drive, and a 32-bit count would wrap.

struct TBackupStatistic {
  int32_t Percent = 0;
  int64_t TotalBytes = 0;
  int64_t BytesRead = 0;
  int64_t BytesWritten = 0;
  int64_t BytesVerified = 0;
  int32_t FilesDone = 0;
  std::string CurrentFile;
  int64_t CurrentFileSize = 0;
};

// One file of a set's catalogue, in memory. Its stored 150-byte form is in ArchiveFormat.h;
// FullName never holds more than the 128 characters that form keeps.
struct TCatalogEntry {
  std::string FullName;
  int32_t Size = 0;     // the file's length as the stored form keeps it: its low 32 bits
  uint32_t CRC = 0;     // FileCRC32 of the file: the CRC-32 register without final inversion
  int32_t Attr = 0;     // attribute word as the directory search reported it
  TDateTime Date = 0;   // last write, local time, 2-second resolution
  uint8_t Skip = 0;     // restore's working mark: 1 = not selected
  // The whole length the backup's scan found; -1 for an entry read back from a set, which
  // knows only Size. Never stored.
  int64_t ScanSize = -1;
};

// An entry's length in bytes as far as the entry can tell: the scan's whole length where it
// belongs to this Size, else Size's 32 bits taken unsigned (a file of 4 GiB or more read back
// from a set shows only its remainder).
inline int64_t WholeSize(const TCatalogEntry& Entry) {
  const uint32_t low = static_cast<uint32_t>(Entry.Size);
  if (Entry.ScanSize >= 0 && static_cast<uint32_t>(Entry.ScanSize) == low) return Entry.ScanSize;
  return low;
}

// The bytes a restore or a verify took out of the set for an entry: Extracted where its low 32
// bits are the catalogue's, so a file of 4 GiB or more counts whole; else (a failed or partial
// extraction, an entry passed over) the entry's own length.
inline int64_t HandledSize(const TCatalogEntry& Entry, int64_t Extracted) {
  if (Extracted >= 0 && static_cast<uint32_t>(Extracted) == static_cast<uint32_t>(Entry.Size)) return Extracted;
  return WholeSize(Entry);
}

// The catalogue: one heap record per file, owned by the engine.
using TCatalogList = std::vector<std::unique_ptr<TCatalogEntry>>;

// ---------------------------------------------------------------------------------------------
// Events. No event passes a sender; Reaction and CancelOperation are answered by reference.
// StatData is a copy of the engine's record taken at the call: a handler's changes stay local.

using TScanEvent = std::function<void(const std::string& DirName, TReaction& Reaction)>;
using TAskFileReaction = std::function<void(const std::string& FileName, TReaction& Reaction)>;
using TWarningEvent =
    std::function<void(TWarningType TypeOfWarning, const std::string& AtFile, TReaction& Reaction)>;
using TStatisticEvent =
    std::function<void(const TBackupStatistic& StatData, bool& CancelOperation)>;
using TBLockStatEvent = std::function<void(const std::string& Name, int Done, int Total)>;
using TNextDiskEvent = std::function<void(int DiskNo, TReaction& Reaction)>;

// ---------------------------------------------------------------------------------------------
// The engine's exceptions. Each derives directly from Exception and carries only its message.

#define VINTREL_ENGINE_EXCEPTION(name)     \
  class name : public Exception {          \
   public:                                 \
    using Exception::Exception;            \
  };
VINTREL_ENGINE_EXCEPTION(EKS_ZipError)
VINTREL_ENGINE_EXCEPTION(EKS_DiskFullError)
VINTREL_ENGINE_EXCEPTION(EKS_FileOpenError)
VINTREL_ENGINE_EXCEPTION(EKS_FileReadError)
VINTREL_ENGINE_EXCEPTION(EKS_FileWriteError)
VINTREL_ENGINE_EXCEPTION(EKS_ParameterError)
VINTREL_ENGINE_EXCEPTION(EKS_BackupWriteError)
VINTREL_ENGINE_EXCEPTION(EKS_BackupReadError)
VINTREL_ENGINE_EXCEPTION(EKS_CreateStreamError)
VINTREL_ENGINE_EXCEPTION(EKS_NoProperBackup)
VINTREL_ENGINE_EXCEPTION(EKS_TapeError)
VINTREL_ENGINE_EXCEPTION(EKS_CRCError)
VINTREL_ENGINE_EXCEPTION(EKS_UserAbortion)
VINTREL_ENGINE_EXCEPTION(EKS_VerificationFailed)
VINTREL_ENGINE_EXCEPTION(EKS_WrongMedium)
VINTREL_ENGINE_EXCEPTION(EKS_WrongPassword)
#undef VINTREL_ENGINE_EXCEPTION

// The compression layer's exception; not one of the engine's classes, so a run ends on it with
// code 99 and passes it on.
class EZlibError : public Exception {
 public:
  EZlibError(std::string message, int code) : Exception(std::move(message)), Code(code) {}
  int Code;
};

// ---------------------------------------------------------------------------------------------
// Result codes of the four operations.

constexpr int RC_Success = 0;
constexpr int RC_ParameterError = 1;
constexpr int RC_DiskFullError = 2;
constexpr int RC_ZipError = 3;
constexpr int RC_FileOpenError = 4;
constexpr int RC_FileReadError = 5;
constexpr int RC_BackupWriteError = 6;
constexpr int RC_CreateStreamError = 7;
constexpr int RC_NoProperBackup = 8;
constexpr int RC_BackupReadError = 9;
constexpr int RC_TapeError = 10;
constexpr int RC_FileWriteError = 11;
constexpr int RC_UserAbortion = 12;
constexpr int RC_WrongMedium = 13;
constexpr int RC_WrongPassword = 14;
constexpr int RC_VerificationFailed = 98;
constexpr int RC_OtherError = 99;

// Line 0 of a new engine's Messages: the built-in disk prompt, "%d" the disk, "%s" the drive.
inline constexpr const char* kDiskPromptFormat =
    "Please insert the Disk No. %d into drive %s and press OK or ABORT to stop processing";

// The code of an engine exception's class, or -1 for EKS_CRCError (it has none) and for every
// exception that is not the engine's. Each operation then decides which codes it maps.
int EngineExceptionCode(const std::exception& e);
