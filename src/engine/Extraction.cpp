// The extraction of one entry's blocks that ExtractFile, the restore and the verify share.
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>

#include "cipher/Blowunit.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/BlockCoder.h"
#include "engine/BlockPool.h"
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
// Fresh: it is to take the target's name only while that is free.
HANDLE CreatePartial(TExtraction& x, DWORD& error, bool fresh = false) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = PartialNameFor(x.Target);
    // Only its owner may read it until it takes the permissions of the file it replaces.
    HANDLE h = CreateFile(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_PRIVATE);
    if (h != INVALID_HANDLE_VALUE) {
      x.Partial = name;
      x.Pending = true;
      x.Fresh = fresh;
      return h;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// A new file without a name in the target's folder; INVALID_HANDLE_VALUE with the error when
// the name is taken or the file system has no such files. It gets the permissions it would
// have had when renamed into place.
HANDLE CreateUnnamed(TExtraction& x, DWORD& error) {
  HANDLE h = CreateFile(x.Target, GENERIC_WRITE, 0, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_UNNAMED | FILE_FLAG_UMASK_MODE);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return h;
  }
  x.Unnamed = h;
  x.Fresh = true;
  x.Pending = true;
  return h;
}

std::string AppearedText() { return "A file appeared at the target meanwhile and was left as it is"; }

// Opens the target itself for the blocks, as Into asks; INVALID_HANDLE_VALUE when it cannot
// (the caller then writes beside it). No link at the name is followed or written through, and a
// new file ends with the permissions it would have had when renamed into place.
// An existing scratch file is not emptied when opened: it is written over from its start and
// cut to length after. (ext4 writes out a file emptied and written again when it is closed, and
// the next emptying then waits for that: each entry would cost a disk write.)
HANDLE OpenInPlace(TExtraction& x) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_FOLLOW | FILE_FLAG_UMASK_MODE;
  HANDLE h = CreateFile(x.Target, GENERIC_WRITE, 0, OPEN_ALWAYS, flags);
  if (h == INVALID_HANDLE_VALUE) return h;
  x.InPlace = true;
  x.Created = GetLastError() != ERROR_ALREADY_EXISTS;
  x.Pending = true;
  return h;
}

std::string CreationFailureText(DWORD error) {
  return "File I/O error (#" + std::to_string(error) + ") during creation of temporary file";
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TBlockFeed::TBlockFeed(TArchiveStream& Stream, bool Encrypted, bool Tape, std::vector<bool> Decode)
    : stream_(Stream), encrypted_(Encrypted), tape_(Tape), decode_(std::move(Decode)) {}

TBlockFeed::~TBlockFeed() { Reset(); }

void TBlockFeed::Reset() {
  if (pool_) pool_->Clear();
  queue_.clear();
  queued_ = 0;
}

void TBlockFeed::Enter(int32_t Index, bool Decode) {
  if (!queue_.empty()) {
    const Item& first = queue_.front();
    // Read ahead for another entry, or passed over where it is now wanted: start again here.
    if (first.Entry != Index || (Decode && !first.Closing && !first.Given)) Reset();
  }
  if (queue_.empty()) entry_ = Index;
  current_ = Index;
  currentDecode_ = Decode;
}

void TBlockFeed::Fill(TBlockPool& Pool) {
  if (pool_ != &Pool) {
    Reset();
    pool_ = &Pool;
  }
  if (Pool.Threads() <= 1) return;
  Walk(Pool);
  Pool.GiveStaged();
}

void TBlockFeed::Walk(TBlockPool& Pool) {
  size_t buffered = stream_.Buffered();
  // Whether the next Length bytes are at hand; the stream's next piece is read for them early
  // when it is the read the stream makes next anyway.
  auto have = [&](size_t Length) {
    if (queued_ + Length <= buffered) return true;
    if (!stream_.ReadAheadMore()) return false;
    buffered = stream_.Buffered();
    return queued_ + Length <= buffered;
  };
  const int32_t entries = static_cast<int32_t>(decode_.size());
  while (entry_ >= 0 && entry_ < entries) {
    // On tape the next entry starts with the next tape block, which only the drive gives.
    if (tape_ && !queue_.empty() && queue_.back().Closing) return;
    if (!have(BlockHeaderSize)) return;
    uint8_t raw[BlockHeaderSize];
    stream_.PeekData(queued_, raw, BlockHeaderSize);
    const TBlockHeader h = DecodeBlockHeader(raw);
    if (!BlockHeaderInRange(h)) return;  // its entry's own reading raises on it
    Item item;
    item.Entry = entry_;
    if (h.StoredLength == 0) {
      item.Bytes = BlockHeaderSize;
      item.Closing = true;
      queue_.push_back(item);
      queued_ += BlockHeaderSize;
      ++entry_;
      continue;
    }
    const int32_t stored = StoredDataLength(h.StoredLength, encrypted_);
    item.Bytes = BlockHeaderSize + stored;
    if (!have(static_cast<size_t>(item.Bytes))) return;
    const bool decode = entry_ == current_ ? currentDecode_ : decode_[static_cast<size_t>(entry_)];
    if (decode) {
      if (Pool.Full()) return;
      TBlockSlot& slot = Pool.Next();
      stream_.PeekData(queued_ + BlockHeaderSize, slot.Input, static_cast<size_t>(stored));
      slot.OriginalLength = h.OriginalLength;
      slot.StoredLength = h.StoredLength;
      slot.Compressed = h.Compressed;
      Pool.Stage();
      item.Given = true;
    }
    queue_.push_back(item);
    queued_ += static_cast<size_t>(item.Bytes);
  }
}

TBlockFeed::Item TBlockFeed::Take(bool Keep) {
  const Item item = queue_.front();
  queue_.pop_front();
  queued_ -= static_cast<size_t>(item.Bytes);
  stream_.SkipData(item.Bytes);
  if (item.Given && !Keep) pool_->Drop();
  return item;
}

// ---------------------------------------------------------------------------------------------

void ExtractEntry(TKestrum& Engine, TArchiveStream& S, const std::string& TargetName, bool Encrypted,
                  TExtraction& X, bool WantCRC, int32_t DosDate, TExtractInto Into, TBlockFeed* Feed) {
  TKestrumRun& E = RunStateOf(Engine);
  X = TExtraction{};
  X.Target = TargetName;
  HANDLE out = INVALID_HANDLE_VALUE;
  const bool passOver = TargetName.empty();

  // Blocks are deciphered and inflated on the pool's threads and taken back in order, so the
  // bytes, the checksum and the writes come as when each block is decoded as it is read.
  // The key is the one the run's cipher was prepared with.
  TBlockPool* const pool =
      passOver ? nullptr
               : &E.CodingPool(Engine.CodingThreads, true, 0, Encrypted, E.Cipher->Key);
  // This entry's blocks in the pool and not taken yet. They are the oldest there: the blocks
  // read ahead for later entries lie behind them.
  int32_t mine = 0;
  auto dropMine = [&] {
    for (; mine > 0; --mine) pool->Drop();
  };
  bool ended = false;  // the stream stands behind the entry's closing header

  // Reads the rest of the sequence without keeping it, so the stream stands at the next entry.
  // What was read ahead of it is passed over as it was queued, its blocks dropped.
  auto passRest = [&] {
    if (pool) dropMine();
    bool closed = false;
    while (!closed && Feed && Feed->Holds()) closed = Feed->Take(false).Closing;
    if (!closed) {
      for (;;) {
        TBlockHeader h = ReadBlockHeader(S);
        if (h.StoredLength == 0) break;
        S.ReadData(E.WorkBuffer, StoredDataLength(h.StoredLength, Encrypted));
      }
    }
    if (Engine.BackupToTape) S.AlignToBlock();
    ended = true;
  };
  // On a failure: this entry's blocks go. When the stream stopped inside the entry, what was
  // read ahead no longer lines up with it, and goes too.
  auto abandon = [&] {
    if (Feed && !ended) {
      Feed->Reset();
      mine = 0;
    } else if (pool) {
      dropMine();
    }
  };

  if (passOver) {
    try {
      passRest();
    } catch (...) {
      abandon();
      throw;
    }
    return;
  }

  {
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
    auto create = [&] {
      if (Into == TExtractInto::NewFile) {
        HANDLE h = CreateUnnamed(X, error);
        if (h != INVALID_HANDLE_VALUE) return h;
        // No unnamed files here: beside, as a new file all the same.
        if (error == ERROR_NOT_SUPPORTED) return CreatePartial(X, error, true);
      } else if (Into == TExtractInto::Scratch) {
        HANDLE h = OpenInPlace(X);
        if (h != INVALID_HANDLE_VALUE) return h;
      }
      return CreatePartial(X, error);
    };
    out = create();
    if (out == INVALID_HANDLE_VALUE && made) {  // the folder went away meanwhile
      makeFolder();
      out = create();
    }
    if (out == INVALID_HANDLE_VALUE) {
      E.LastFolderMade.clear();
      try {
        passRest();
      } catch (...) {
        abandon();
        throw;
      }
      throw EKS_FileWriteError(CreationFailureText(error));
    }
  }

  // A scratch file written over in place and not cut yet: it ends after what was written.
  const auto overwritten = [&] { return X.InPlace && !X.Created; };
  auto dropPartial = [&] {
    if (out != INVALID_HANDLE_VALUE && overwritten()) SetEndOfFile(out);
    if (out != INVALID_HANDLE_VALUE && out != X.Unnamed) CloseHandle(out);  // DiscardExtraction's
    out = INVALID_HANDLE_VALUE;
    DiscardExtraction(X);
  };

  // Blocks are gathered and written in larger pieces; a failed or short write shows at the
  // piece it belongs to, and the rest of the sequence is passed over as for a single block.
  uint8_t* pending = E.ExtractBuffer.get();
  if (!pending) {
    E.ExtractBuffer = std::make_unique<uint8_t[]>(TKestrumRun::ExtractBufferSize);
    pending = E.ExtractBuffer.get();
  }
  size_t pendingBytes = 0;
  size_t total = 0;           // bytes taken into the pending buffer so far
  bool wroteEarlier = false;  // some of them were written before the last piece
  auto writePending = [&]() -> bool {
    if (pendingBytes == 0) return true;
    DWORD written = 0;
    bool ok = WriteFile(out, pending, static_cast<DWORD>(pendingBytes), written);
    ok = ok && written == pendingBytes;
    pendingBytes = 0;
    return ok;
  };
  // The doubled acute accent in "couldn´´t" is the program's own text: keep it.
  const char* const writeFailure = "Error writing data file couldn\xB4\xB4t write all bytes";
  auto writeFailed = [&] {
    dropPartial();
    passRest();
    throw EKS_FileWriteError(writeFailure);
  };

  uint32_t crc = 0;  // zlib's running CRC-32 (each block's, computed where it was decoded, joined
                     // on), complemented at the end
  // The oldest block into the pending bytes; raises what decoding the block raised. False when
  // the pending bytes could not be written: this entry's blocks in flight are then dropped.
  auto takeOldest = [&]() -> bool {
    const TBlockSlot& b = pool->Front();
    const int32_t length = b.Length;
    if (length > 0) {
      if (pendingBytes + static_cast<size_t>(length) > TKestrumRun::ExtractBufferSize) {
        wroteEarlier = true;
        if (!writePending()) {
          dropMine();
          return false;
        }
      }
      std::memcpy(pending + pendingBytes, b.Data, static_cast<size_t>(length));
      pendingBytes += static_cast<size_t>(length);
      total += static_cast<size_t>(length);
      if (WantCRC) crc = static_cast<uint32_t>(crc32_combine(crc, b.Crc, static_cast<z_off_t>(length)));
    }
    pool->Pop();
    --mine;
    return true;
  };
  // Before a failure of the stream is passed on, the blocks read before it are taken as if
  // each had been decoded as it was read: a decoding failure among them comes first. A write
  // that fails meanwhile leaves the stream's failure to be passed on, as the rest of the
  // sequence would have met it.
  auto takeAllBefore = [&](std::exception_ptr failure) {
    while (mine > 0 && takeOldest()) {
    }
    std::rethrow_exception(failure);
  };
  // Reads from the stream, taking the blocks before a failure first.
  auto read = [&](auto&& readStep) {
    try {
      return readStep();
    } catch (...) {
      if (mine > 0) takeAllBefore(std::current_exception());
      throw;
    }
  };
  // A volume change asks for the next disk: the blocks read before it are taken first, so a
  // damaged one among them ends the extraction before the question, and a failed write leaves
  // the partial file gone by then. The stream's own prompt is put back on every way out.
  // (Nothing read ahead lies beyond a volume's end: the entry reads there itself.)
  bool lostWrite = false;
  struct PromptGuard {
    explicit PromptGuard(TArchiveStream& s) : S(s), Saved(s.AskForDisk) {}
    ~PromptGuard() { S.AskForDisk = std::move(Saved); }
    PromptGuard(const PromptGuard&) = delete;
    PromptGuard& operator=(const PromptGuard&) = delete;
    TArchiveStream& S;
    TDiskPrompt Saved;
  };
  std::optional<PromptGuard> prompt;
  if (S.Options.SpanDisks && !S.Options.Tape && S.AskForDisk) {
    prompt.emplace(S);
    S.AskForDisk = [&, ask = S.AskForDisk](int DiskNo) {
      while (!lostWrite && mine > 0) {
        if (!takeOldest()) {
          lostWrite = true;
          dropPartial();
        }
      }
      return ask(DiskNo);
    };
  }
  // The closing header is passed: the rest of the entry's blocks are taken and written.
  auto finish = [&] {
    if (Engine.BackupToTape) S.AlignToBlock();
    ended = true;
    while (mine > 0) {
      if (!takeOldest()) {
        dropPartial();
        throw EKS_FileWriteError(writeFailure);
      }
    }
    if (!writePending()) {
      dropPartial();
      throw EKS_FileWriteError(writeFailure);
    }
  };

  try {
    int32_t blocks = 0;
    for (;;) {
      if (Feed) {
        Feed->Fill(*pool);
        if (Feed->Holds()) {
          const TBlockFeed::Item item = Feed->Take(true);
          if (item.Closing) {
            finish();
            break;
          }
          // Entered as an entry to be written: every block of it that was read ahead was given.
          if (!item.Given) throw std::logic_error("ExtractEntry: a block read ahead was not given");
          ++mine;
          ++blocks;
          // What is decoded already is taken now, which makes room for the blocks ahead.
          while (mine > 0 && pool->FrontDone())
            if (!takeOldest()) writeFailed();
          continue;
        }
      }
      // A slot for the next block, taken before its header is read, so a failed write passes
      // over the rest of the sequence from a header on. (With nothing read ahead queued, every
      // block in the pool is this entry's.)
      if (pool->Full() && !takeOldest()) writeFailed();
      TBlockHeader h = read([&] { return ReadBlockHeader(S); });
      if (lostWrite && h.StoredLength != 0) {
        // The rest of the sequence from this block's data on.
        S.ReadData(E.WorkBuffer, StoredDataLength(h.StoredLength, Encrypted));
        writeFailed();
      }
      if (lostWrite) {  // the closing header: nothing of the sequence is left
        ended = true;
        throw EKS_FileWriteError(writeFailure);
      }
      if (h.StoredLength == 0) {
        finish();
        break;
      }
      int32_t stored = StoredDataLength(h.StoredLength, Encrypted);
      TBlockSlot& slot = pool->Next();
      read([&] { S.ReadData(slot.Input, stored); });
      if (lostWrite) writeFailed();
      slot.OriginalLength = h.OriginalLength;
      slot.StoredLength = h.StoredLength;
      slot.Compressed = h.Compressed;
      ++mine;
      // The first blocks of an entry are decoded here when nothing else is in flight: a worker
      // could only overlap them with the reading of their own data.
      if (blocks++ < ShortestPooledRun - 1 && pool->Empty()) {
        pool->CodeHere();
        if (!takeOldest()) writeFailed();
      } else {
        pool->Give();
      }
    }
    X.CRC = crc ^ 0xFFFFFFFFu;
    X.Size = total;
    if (!wroteEarlier) X.Content = pending;
  } catch (...) {
    abandon();
    dropPartial();
    throw;
  }
  prompt.reset();

  if (out != INVALID_HANDLE_VALUE && overwritten() && GetFileSize(out) != static_cast<int64_t>(total) &&
      !SetEndOfFile(out)) {
    dropPartial();
    throw EKS_FileWriteError(writeFailure);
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
    // A file without a name stays open until it is named or dropped.
    if (h != X.Unnamed && !CloseHandle(h)) {
      DWORD error = GetLastError();
      DiscardExtraction(X);
      RaiseInOutError(static_cast<int>(error));
    }
  }
}

void DiscardExtraction(TExtraction& X) {
  if (!X.Pending) return;
  X.Pending = false;
  X.Content = nullptr;
  if (X.Unnamed != INVALID_HANDLE_VALUE) {
    CloseHandle(X.Unnamed);  // nothing of it stays
    X.Unnamed = INVALID_HANDLE_VALUE;
    return;
  }
  if (X.InPlace) {
    // Nothing but the extraction gave the file attributes, and it gave none yet.
    if (X.Created) DeleteFile(X.Target);
    return;
  }
  SetFileAttributes(X.Partial, FILE_ATTRIBUTE_NORMAL);
  DeleteFile(X.Partial);
}

bool CommitExtraction(TKestrum& Engine, TExtraction& X, const TCatalogEntry& Entry, bool DiscardOld) {
  if (!X.Pending) return false;
  // A new file already reads as a plain archive file; only other attributes need setting.
  constexpr DWORD Special = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attr = static_cast<DWORD>(Entry.Attr);
  const bool attributes =
      Engine.RestoreAttributes && ((attr & Special) != 0 || (attr & FILE_ATTRIBUTE_ARCHIVE) == 0);
  if (X.InPlace) {
    X.Pending = false;
    if (attributes) SetFileAttributes(X.Target, attr);
    return attributes;
  }
  if (X.Unnamed != INVALID_HANDLE_VALUE) {
    if (!LinkUnnamedFile(X.Unnamed)) {
      DWORD error = GetLastError();
      DiscardExtraction(X);
      throw EKS_FileWriteError(error == ERROR_FILE_EXISTS ? AppearedText() : CreationFailureText(error));
    }
    HANDLE h = X.Unnamed;
    X.Unnamed = INVALID_HANDLE_VALUE;
    X.Pending = false;
    if (!CloseHandle(h)) {
      DWORD error = GetLastError();
      DeleteFileNoFollow(X.Target);  // what was written may not all be there
      RaiseInOutError(static_cast<int>(error));
    }
    if (attributes) SetFileAttributes(X.Target, attr);
    return attributes;
  }
  if (attributes) SetFileAttributes(X.Partial, attr);
  if (X.Fresh) {
    if (!ReplaceFile(X.Target, X.Partial, REPLACEFILE_FREE_NAME_ONLY)) {
      DWORD error = GetLastError();
      DiscardExtraction(X);
      throw EKS_FileWriteError(error == ERROR_FILE_EXISTS ? AppearedText() : CreationFailureText(error));
    }
    X.Pending = false;
    return attributes;
  }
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
  X.Replaced = GetLastError() == ERROR_ALREADY_EXISTS;
  X.Pending = false;
  return attributes;
}

// ---------------------------------------------------------------------------------------------

void TKestrum::ExtractFile(TCatalogEntry Entry, TArchiveStream& AStream,
                           const std::string& TargetName, bool Encrypted) {
  TExtraction x;
  ExtractEntry(*this, AStream, TargetName, Encrypted, x);
  CommitExtraction(*this, x, Entry);
}
