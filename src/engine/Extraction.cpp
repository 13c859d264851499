// The extraction of one entry's blocks that ExtractFile, the restore and the verify share.
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

#include "cipher/Blowunit.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/BlockCoder.h"
#include "engine/Extraction.h"
#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"
#include "engine/kestrum.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace {

// The next partial name beside a target: in its folder, and no longer than any name needs to
// be, so a target whose name takes all the room the file system gives still has a partial.
// The random part keeps two processes apart.
std::string PartialNameFor(const std::string& target) {
  static std::atomic<uint32_t> counter{[] {
    std::random_device rd;
    return static_cast<uint32_t>(rd());
  }()};
  uint32_t n = counter.fetch_add(0x9E3779B9u);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".~%08X", n);
  size_t p = target.find_last_of("\\/:");
  return (p == std::string::npos ? std::string() : target.substr(0, p + 1)) + suffix;
}

std::string FolderPartOf(const std::string& path) {
  size_t p = path.find_last_of("\\:");
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Creates the partial file exclusively; on failure gives INVALID_HANDLE_VALUE with the error.
HANDLE CreatePartial(TExtraction& x, DWORD& error) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = PartialNameFor(x.Target);
    // Only its owner may read it until it takes the permissions of the file it replaces.
    HANDLE h = CreateFile(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_PRIVATE);
    if (h != INVALID_HANDLE_VALUE) {
      x.Partial = name;
      x.Pending = true;
      return h;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

std::string CreationFailureText(DWORD error) {
  return "File I/O error (#" + std::to_string(error) + ") during creation of temporary file";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void ExtractEntry(TKestrum& Engine, TArchiveStream& S, const std::string& TargetName, bool Encrypted,
                  TExtraction& X, bool WantCRC, int32_t DosDate) {
  TKestrumRun& E = RunStateOf(Engine);
  X = TExtraction{};
  X.Target = TargetName;
  HANDLE out = INVALID_HANDLE_VALUE;
  const bool passOver = TargetName.empty();

  // Reads the rest of the sequence without keeping it, so the stream stands at the next entry.
  auto passRest = [&] {
    for (;;) {
      TBlockHeader h = ReadBlockHeader(S);
      if (h.StoredLength == 0) break;
      S.ReadData(E.WorkBuffer, StoredDataLength(h.StoredLength, Encrypted));
    }
    if (Engine.BackupToTape) S.AlignToBlock();
  };

  if (!passOver) {
    // The folder chain, unless the previous extraction already made this very folder.
    std::string folder = FolderPartOf(TargetName);
    bool made = folder.size() > 3 && folder == E.LastFolderMade;
    auto makeFolder = [&] {
      if (folder.size() <= 3) return;
      try {
        if (ForceDirectories(ExcludeTrailingBackslash(folder))) E.LastFolderMade = folder;
      } catch (const EInOutError&) {
        // The creation of the file below reports it.
      }
    };
    if (!made) makeFolder();
    DWORD error = 0;
    out = CreatePartial(X, error);
    if (out == INVALID_HANDLE_VALUE && made) {  // the folder went away meanwhile
      makeFolder();
      out = CreatePartial(X, error);
    }
    if (out == INVALID_HANDLE_VALUE) {
      E.LastFolderMade.clear();
      passRest();
      throw EKS_FileWriteError(CreationFailureText(error));
    }
  }

  auto dropPartial = [&] {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    out = INVALID_HANDLE_VALUE;
    DiscardExtraction(X);
  };

  // Blocks are gathered and written in larger pieces; a failed or short write shows at the
  // piece it belongs to, and the rest of the sequence is passed over as for a single block.
  uint8_t* pending = E.ExtractBuffer.get();
  if (!passOver && !pending) {
    E.ExtractBuffer = std::make_unique<uint8_t[]>(TKestrumRun::ExtractBufferSize);
    pending = E.ExtractBuffer.get();
  }
  size_t pendingBytes = 0;
  auto writePending = [&]() -> bool {
    if (pendingBytes == 0) return true;
    DWORD written = 0;
    bool ok = WriteFile(out, pending, static_cast<DWORD>(pendingBytes), written);
    ok = ok && written == pendingBytes;
    pendingBytes = 0;
    return ok;
  };
  // The doubled acute accent in "couldn´´t" is the program's own text: keep it.
  auto writeFailed = [&] {
    dropPartial();
    passRest();
    throw EKS_FileWriteError("Error writing data file couldn\xB4\xB4t write all bytes");
  };

  try {
    uint32_t crc = 0;  // zlib's running CRC-32, complemented at the end
    for (;;) {
      TBlockHeader h = ReadBlockHeader(S);
      if (h.StoredLength == 0) {
        if (Engine.BackupToTape) S.AlignToBlock();
        if (!passOver && !writePending()) {
          dropPartial();
          throw EKS_FileWriteError("Error writing data file couldn\xB4\xB4t write all bytes");
        }
        break;
      }
      int32_t stored = StoredDataLength(h.StoredLength, Encrypted);
      S.ReadData(E.WorkBuffer, stored);
      if (passOver) continue;

      const uint8_t* data = E.WorkBuffer;
      if (Encrypted) {
        E.Cipher->InputLength = static_cast<uint16_t>(stored);
        E.Cipher->Decrypt(0);
        data = E.CipherBuffer;
      }
      if (h.Compressed != 0) {
        if (!E.Inflater) E.Inflater = std::make_unique<TBlockInflater>();
        // The inflated bytes go to WorkBuffer; the source is the other buffer or a copy.
        const uint8_t* src = data;
        if (src == E.WorkBuffer) {
          std::memcpy(E.CipherBuffer, E.WorkBuffer, h.StoredLength);
          src = E.CipherBuffer;
        }
        int64_t length = E.Inflater->Inflate(src, h.StoredLength, E.WorkBuffer);
        if (length != h.OriginalLength)
          throw EKS_ZipError("Decompressed block has not the right length");
        data = E.WorkBuffer;
      }
      if (h.OriginalLength > 0) {
        if (pendingBytes + h.OriginalLength > TKestrumRun::ExtractBufferSize && !writePending())
          writeFailed();
        std::memcpy(pending + pendingBytes, data, h.OriginalLength);
        pendingBytes += h.OriginalLength;
        if (WantCRC) crc = crc32(crc, data, static_cast<uInt>(h.OriginalLength));
      }
    }
    X.CRC = crc ^ 0xFFFFFFFFu;
  } catch (...) {
    dropPartial();
    throw;
  }

  if (out != INVALID_HANDLE_VALUE) {
    HANDLE h = out;
    out = INVALID_HANDLE_VALUE;
    // The date through the handle this extraction holds alone; later, the attributes may make
    // the file read-only, and read-only files take no date.
    FILETIME local, utc;
    uint32_t dos = static_cast<uint32_t>(DosDate);
    if (DosDate != 0 && DosDateTimeToFileTime(static_cast<WORD>(dos >> 16), static_cast<WORD>(dos & 0xFFFF), local) &&
        LocalFileTimeToFileTime(local, utc))
      SetFileTime(h, &utc, &utc, &utc);
    if (!CloseHandle(h)) {
      DWORD error = GetLastError();
      DiscardExtraction(X);
      RaiseInOutError(static_cast<int>(error));
    }
  }
}

void DiscardExtraction(TExtraction& X) {
  if (!X.Pending) return;
  X.Pending = false;
  SetFileAttributes(X.Partial, FILE_ATTRIBUTE_NORMAL);
  DeleteFile(X.Partial);
}

void CommitExtraction(TKestrum& Engine, TExtraction& X, const TCatalogEntry& Entry, bool DiscardOld) {
  if (!X.Pending) return;
  // A new file already reads as a plain archive file; only other attributes need setting.
  constexpr DWORD Special = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attr = static_cast<DWORD>(Entry.Attr);
  if (Engine.RestoreAttributes && ((attr & Special) != 0 || (attr & FILE_ATTRIBUTE_ARCHIVE) == 0))
    SetFileAttributes(X.Partial, attr);
  if (DiscardOld) {
    // Only the name goes (a link is not followed); replacing a file just written would make
    // the file system write it out first.
    DeleteFileNoFollow(X.Target);
  }
  if (!ReplaceFileWith(X.Partial, X.Target)) {
    DWORD error = GetLastError();
    DiscardExtraction(X);
    throw EKS_FileWriteError(CreationFailureText(error));
  }
  X.Pending = false;
}

// ---------------------------------------------------------------------------------------------

void TKestrum::ExtractFile(TCatalogEntry Entry, TArchiveStream& AStream,
                           const std::string& TargetName, bool Encrypted) {
  TExtraction x;
  ExtractEntry(*this, AStream, TargetName, Encrypted, x);
  CommitExtraction(*this, x, Entry);
}
