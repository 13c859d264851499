// The extraction of one entry's blocks that ExtractFile, the restore and the verify share.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>

#include "cipher/Blowunit.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveStream.h"
#include "engine/BlockCoder.h"
#include "engine/BlockPool.h"
#include "engine/Extraction.h"
#include "engine/FileUtils.h"
#include "engine/KestrumRun.h"
#include "engine/ScratchFile.h"
#include "engine/kestrum.h"
#include "platform/files.h"
#include "platform/sysutils.h"

namespace {

// The next partial name beside a target: in its folder, and no longer than any name needs to
// be, so a target whose name takes all the room the file system gives still has a partial.
// FreshNameNumber keeps two processes apart.
std::string PartialNameFor(const std::string& target) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".~%08X", FreshNameNumber());
  size_t p = target.find_last_of("\\/:");
  return (p == std::string::npos ? std::string() : target.substr(0, p + 1)) + suffix;
}

std::string FolderPartOf(const std::string& path) {
  size_t p = path.find_last_of("\\:");
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Creates the partial file exclusively; on failure gives no handle, with the error.
// Fresh: it is to take the target's name only while that is free.
THandle CreatePartial(TExtraction& x, DWORD& error, bool fresh = false) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = PartialNameFor(x.Target);
    // Only its owner may read it until it takes the permissions of the file it replaces.
    THandle h(CreateFile(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_PRIVATE));
    if (h.Valid()) {
      x.Partial = name;
      x.Pending = true;
      x.Fresh = fresh;
      return h;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return THandle();
}

// A new file without a name in the target's folder, held by x.Unnamed; false with the error
// when the name is taken or the file system has no such files. It gets the permissions it would
// have had when renamed into place.
bool CreateUnnamed(TExtraction& x, DWORD& error) {
  HANDLE h = CreateFile(x.Target, GENERIC_WRITE, 0, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_UNNAMED | FILE_FLAG_UMASK_MODE);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  x.Unnamed = h;
  x.Fresh = true;
  x.Pending = true;
  return true;
}

std::string AppearedText() { return "A file appeared at the target meanwhile and was left as it is"; }

std::string CreationFailureText(DWORD error) {
  return "File I/O error (#" + std::to_string(error) + ") during creation of temporary file";
}

// A new file, complete, that could not take its free name: the file system refused the step
// that names it, not the file written before.
std::string NamingFailureText(DWORD error) {
  return "File I/O error (#" + std::to_string(error) + ") while the complete file took its name";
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

namespace {

// The doubled acute accent in "couldn´´t" is the program's own text: keep it.
constexpr const char* WriteFailureText = "Error writing data file couldn\xB4\xB4t write all bytes";

// Puts the stream's own disk prompt back on every way out.
class TPromptGuard {
 public:
  explicit TPromptGuard(TArchiveStream& S) : s_(S), saved_(S.AskForDisk) {}
  ~TPromptGuard() { s_.AskForDisk = std::move(saved_); }
  TPromptGuard(const TPromptGuard&) = delete;
  TPromptGuard& operator=(const TPromptGuard&) = delete;

 private:
  TArchiveStream& s_;
  TDiskPrompt saved_;
};

// One run of ExtractEntry. The blocks are read from the stream (or taken from what the feed
// read ahead), given to the pool, and taken back decoded in order into the run's extraction
// buffer, which is written out whenever it is full.
//
// A failure ends in three things: this entry's blocks leave the pool, the file written is
// closed and removed (DropPartial; the run's scratch file keeps what was written), and the
// stream is left at the next entry. A failed write passes over the rest of the sequence
// itself (WriteFailed, PassRest); a failure of the stream or of a block leaves the stream
// where it stopped, and Abandon then lets go of what was read ahead as well.
class TEntryExtraction {
 public:
  TEntryExtraction(TKestrum& Engine, TArchiveStream& S, const std::string& TargetName, bool Encrypted,
                   TExtraction& X, bool WantCRC, int32_t DosDate, TExtractInto Into, TBlockFeed* Feed)
      : engine_(Engine), run_(RunStateOf(Engine)), s_(S), target_(TargetName), encrypted_(Encrypted),
        x_(X), wantCRC_(WantCRC), dosDate_(DosDate), into_(Into), feed_(Feed) {}
  TEntryExtraction(const TEntryExtraction&) = delete;
  TEntryExtraction& operator=(const TEntryExtraction&) = delete;

  void Run();

 private:
  // Getting rid of the entry.
  void DropMine();
  void PassRest();
  void PassRestOrAbandon();
  void Abandon();

  // The file the blocks go to.
  void CreateFileWithFolders();
  bool OpenScratch();
  void MakeFolderChain(const std::string& Folder);
  bool OpenOutput(DWORD& Error);
  // The file the blocks are written to, whoever holds it.
  HANDLE Output() const {
    return into_ == TExtractInto::RunScratch ? run_.Scratch->Handle() : file_.Valid() ? file_.Get() : x_.Unnamed;
  }
  void DropPartial();
  void CutDateAndClose();

  // The blocks.
  void TakeBlocks();
  bool TakeReadAhead();
  bool ReadBlock();
  bool TakeOldest();
  bool WritePending();
  [[noreturn]] void WriteFailed();
  [[noreturn]] void TakeAllBefore(std::exception_ptr Failure);
  template <typename Step>
  auto ReadFromStream(Step&& ReadStep) -> decltype(ReadStep());
  void TakeBlocksBeforeVolumeChange();
  void Finish();

  TKestrum& engine_;
  TKestrumRun& run_;
  TArchiveStream& s_;
  const std::string& target_;
  const bool encrypted_;
  TExtraction& x_;
  const bool wantCRC_;
  const int32_t dosDate_;
  const TExtractInto into_;
  TBlockFeed* const feed_;

  // Decodes the blocks; none when the entry is only passed over.
  TBlockPool* pool_ = nullptr;
  // The file written under a partial name or in place. A file without a name is not held here
  // but by x_.Unnamed, whose owner closes it (DiscardExtraction, CommitExtraction).
  THandle file_;
  // This entry's blocks in the pool and not taken yet. They are the oldest there: the blocks
  // read ahead for later entries lie behind them.
  int32_t mine_ = 0;
  int32_t blocks_ = 0;    // the entry's blocks met so far
  bool ended_ = false;    // the stream stands behind the entry's closing header
  // A write failed while the blocks before a volume change were taken: the file is gone, and
  // the rest of the sequence is passed over.
  bool lostWrite_ = false;
  uint8_t* pending_ = nullptr;  // the run's extraction buffer: blocks gathered for one write
  size_t pendingBytes_ = 0;
  size_t total_ = 0;            // bytes taken into the pending buffer so far
  bool wroteEarlier_ = false;   // some of them were written before the last piece
  uint32_t crc_ = 0;  // zlib's running CRC-32 (each block's, computed where it was decoded, joined
                      // on), complemented at the end
  bool scratchOpen_ = false;  // this entry is being written into the run's scratch file
  // The run's scratch file could not be made or opened for this entry, and why: a failed
  // write then raises that (FailureText).
  std::optional<DWORD> scratchRefused_;
  std::string FailureText() const {
    return scratchRefused_ ? CreationFailureText(*scratchRefused_) : std::string(WriteFailureText);
  }
};

void TEntryExtraction::Run() {
  x_ = TExtraction{};
  x_.Target = target_;
  if (target_.empty() && into_ != TExtractInto::RunScratch) {
    PassRestOrAbandon();
    return;
  }
  // Blocks are deciphered and inflated on the pool's threads and taken back in order, so the
  // bytes, the checksum and the writes come as when each block is decoded as it is read.
  // The key is the one the run's cipher was prepared with.
  pool_ = &run_.CodingPool(engine_.CodingThreads, true, 0, encrypted_, run_.Cipher->Key);
  // The run's scratch file is opened only when the entry outgrows the extraction buffer: one
  // that fits is compared from memory and never written.
  if (into_ != TExtractInto::RunScratch) CreateFileWithFolders();

  pending_ = run_.ExtractBuffer.get();
  if (!pending_) {
    run_.ExtractBuffer = std::make_unique<uint8_t[]>(TKestrumRun::ExtractBufferSize);
    pending_ = run_.ExtractBuffer.get();
  }
  // The question for the next disk waits until the blocks read before it are taken.
  std::optional<TPromptGuard> prompt;
  if (s_.Options.SpanDisks && !s_.Options.Tape && s_.AskForDisk) {
    prompt.emplace(s_);
    s_.AskForDisk = [this, ask = s_.AskForDisk](int DiskNo) {
      TakeBlocksBeforeVolumeChange();
      return ask(DiskNo);
    };
  }
  try {
    TakeBlocks();
    x_.CRC = crc_ ^ 0xFFFFFFFFu;
    x_.Size = total_;
    if (!wroteEarlier_) x_.Content = pending_;
  } catch (...) {
    Abandon();
    DropPartial();
    throw;
  }
  prompt.reset();
  CutDateAndClose();
}

void TEntryExtraction::DropMine() {
  for (; mine_ > 0; --mine_) pool_->Drop();
}

// Reads the rest of the sequence without keeping it, so the stream stands at the next entry.
// What was read ahead of it is passed over as it was queued, its blocks dropped.
void TEntryExtraction::PassRest() {
  if (pool_) DropMine();
  bool closed = false;
  while (!closed && feed_ && feed_->Holds()) closed = feed_->Take(false).Closing;
  if (!closed) {
    for (;;) {
      TBlockHeader h = ReadBlockHeader(s_);
      if (h.StoredLength == 0) break;
      s_.ReadData(run_.WorkBuffer, StoredDataLength(h.StoredLength, encrypted_));
    }
  }
  if (engine_.BackupToTape) s_.AlignToBlock();
  ended_ = true;
}

// Passes over the entry before any of its blocks was taken; when that fails, what was read
// ahead goes too.
void TEntryExtraction::PassRestOrAbandon() {
  try {
    PassRest();
  } catch (...) {
    Abandon();
    throw;
  }
}

// On a failure: this entry's blocks go. When the stream stopped inside the entry, what was
// read ahead no longer lines up with it, and goes too.
void TEntryExtraction::Abandon() {
  if (feed_ && !ended_) {
    feed_->Reset();
    mine_ = 0;
  } else if (pool_) {
    DropMine();
  }
}

// Creates the folder chain, unless the previous extraction already made this very folder, and
// the file. When the file cannot be created, the entry is passed over and that is raised.
void TEntryExtraction::CreateFileWithFolders() {
  const std::string folder = FolderPartOf(target_);
  const bool made = folder.size() > 3 && folder == run_.LastFolderMade;
  if (!made) MakeFolderChain(folder);
  DWORD error = 0;
  bool opened = OpenOutput(error);
  if (!opened && made) {  // the folder went away meanwhile
    MakeFolderChain(folder);
    opened = OpenOutput(error);
  }
  if (!opened) {
    run_.LastFolderMade.clear();
    PassRestOrAbandon();
    throw EKS_FileWriteError(CreationFailureText(error));
  }
}

// The run's scratch file, made when first needed and written from its start; false when it
// cannot be, with the failure to raise for the entry.
bool TEntryExtraction::OpenScratch() {
  DWORD error = ERROR_PATH_NOT_FOUND;
  if (run_.Scratch && run_.Scratch->Made(error)) {
    if (run_.Scratch->Rewind()) {
      scratchOpen_ = true;
      return true;
    }
    error = GetLastError();
  }
  scratchRefused_ = error;
  return false;
}

void TEntryExtraction::MakeFolderChain(const std::string& Folder) {
  if (Folder.size() <= 3) return;
  try {
    if (ForceDirectories(ExcludeTrailingBackslash(Folder))) run_.LastFolderMade = Folder;
  } catch (const EInOutError&) {
    // The creation of the file reports it.
  }
}

// The file where Into says; false with the error when none could be created.
bool TEntryExtraction::OpenOutput(DWORD& Error) {
  if (into_ == TExtractInto::NewFile) {
    if (CreateUnnamed(x_, Error)) return true;
    // No unnamed files here: beside, as a new file all the same.
    if (Error == ERROR_NOT_SUPPORTED) {
      file_ = CreatePartial(x_, Error, true);
      return file_.Valid();
    }
  }
  file_ = CreatePartial(x_, Error);
  return file_.Valid();
}

// The file written is closed and removed (a file without a name by DiscardExtraction); the
// run's scratch file keeps what was written. A second call does nothing.
void TEntryExtraction::DropPartial() {
  if (scratchOpen_) run_.Scratch->Unknown();
  file_.Close();
  DiscardExtraction(x_);
}

// The entry is written: the run's scratch file, when the entry went into it, is cut to its
// length and stays open; any other file is dated, and closed unless it has no name yet (it
// stays open until it is named or dropped).
void TEntryExtraction::CutDateAndClose() {
  if (into_ == TExtractInto::RunScratch) {
    if (scratchOpen_ && !run_.Scratch->EndAt(static_cast<int64_t>(total_)))
      throw EKS_FileWriteError(FailureText());
    return;
  }
  const HANDLE out = Output();
  if (out == INVALID_HANDLE_VALUE) return;
  // The date through the handle this extraction holds alone; later, the attributes may make
  // the file read-only, and read-only files take no date.
  FILETIME local, utc;
  uint32_t dos = static_cast<uint32_t>(dosDate_);
  if (dosDate_ != 0 && DosDateTimeToFileTime(static_cast<WORD>(dos >> 16), static_cast<WORD>(dos & 0xFFFF), local) &&
      LocalFileTimeToFileTime(local, utc))
    SetFileTime(out, &utc, &utc, &utc);
  if (!file_.Close()) {
    DWORD error = GetLastError();
    DiscardExtraction(x_);
    RaiseInOutError(static_cast<int>(error));
  }
}

// Takes the entry's blocks, read ahead or read here, until its closing header is passed.
void TEntryExtraction::TakeBlocks() {
  for (;;) {
    if (feed_) {
      feed_->Fill(*pool_);
      if (feed_->Holds()) {
        if (TakeReadAhead()) return;
        continue;
      }
    }
    if (ReadBlock()) return;
  }
}

// The oldest item the feed read ahead; true when it was the closing header.
bool TEntryExtraction::TakeReadAhead() {
  const TBlockFeed::Item item = feed_->Take(true);
  if (item.Closing) {
    Finish();
    return true;
  }
  // Entered as an entry to be written: every block of it that was read ahead was given.
  if (!item.Given) throw std::logic_error("ExtractEntry: a block read ahead was not given");
  ++mine_;
  ++blocks_;
  // What is decoded already is taken now, which makes room for the blocks ahead.
  while (mine_ > 0 && pool_->FrontDone())
    if (!TakeOldest()) WriteFailed();
  return false;
}

// Before a failure of the stream is passed on, the blocks read before it are taken as if
// each had been decoded as it was read: a decoding failure among them comes first. A write
// that fails meanwhile leaves the stream's failure to be passed on, as the rest of the
// sequence would have met it.
void TEntryExtraction::TakeAllBefore(std::exception_ptr Failure) {
  while (mine_ > 0 && TakeOldest()) {
  }
  std::rethrow_exception(Failure);
}

// Reads from the stream, taking the blocks before a failure first.
template <typename Step>
auto TEntryExtraction::ReadFromStream(Step&& ReadStep) -> decltype(ReadStep()) {
  try {
    return ReadStep();
  } catch (...) {
    if (mine_ > 0) TakeAllBefore(std::current_exception());
    throw;
  }
}

// Reads the next block from the stream and gives it to the pool; true when it was the
// closing header.
bool TEntryExtraction::ReadBlock() {
  // A slot for the next block, taken before its header is read, so a failed write passes
  // over the rest of the sequence from a header on. (With nothing read ahead queued, every
  // block in the pool is this entry's.)
  if (pool_->Full() && !TakeOldest()) WriteFailed();
  TBlockHeader h = ReadFromStream([&] { return ReadBlockHeader(s_); });
  if (lostWrite_ && h.StoredLength != 0) {
    // The rest of the sequence from this block's data on.
    s_.ReadData(run_.WorkBuffer, StoredDataLength(h.StoredLength, encrypted_));
    WriteFailed();
  }
  if (lostWrite_) {  // the closing header: nothing of the sequence is left
    ended_ = true;
    throw EKS_FileWriteError(FailureText());
  }
  if (h.StoredLength == 0) {
    Finish();
    return true;
  }
  int32_t stored = StoredDataLength(h.StoredLength, encrypted_);
  TBlockSlot& slot = pool_->Next();
  ReadFromStream([&] { s_.ReadData(slot.Input, stored); });
  if (lostWrite_) WriteFailed();
  slot.OriginalLength = h.OriginalLength;
  slot.StoredLength = h.StoredLength;
  slot.Compressed = h.Compressed;
  ++mine_;
  // The first blocks of an entry are decoded here when nothing else is in flight: a worker
  // could only overlap them with the reading of their own data.
  if (blocks_++ < ShortestPooledRun - 1 && pool_->Empty()) {
    pool_->CodeHere();
    if (!TakeOldest()) WriteFailed();
  } else {
    pool_->Give();
  }
  return false;
}

// The oldest block into the pending bytes; raises what decoding the block raised. False when
// the pending bytes could not be written: this entry's blocks in flight are then dropped.
bool TEntryExtraction::TakeOldest() {
  const TBlockSlot& b = pool_->Front();
  const int32_t length = b.Length;
  if (length > 0) {
    if (pendingBytes_ + static_cast<size_t>(length) > TKestrumRun::ExtractBufferSize) {
      wroteEarlier_ = true;
      if (!WritePending()) {
        DropMine();
        return false;
      }
    }
    std::memcpy(pending_ + pendingBytes_, b.Data, static_cast<size_t>(length));
    pendingBytes_ += static_cast<size_t>(length);
    total_ += static_cast<size_t>(length);
    if (wantCRC_) crc_ = static_cast<uint32_t>(crc32_combine(crc_, b.Crc, static_cast<z_off_t>(length)));
  }
  pool_->Pop();
  --mine_;
  return true;
}

// Blocks are gathered and written in larger pieces; a failed or short write shows at the
// piece it belongs to, and the rest of the sequence is passed over as for a single block.
bool TEntryExtraction::WritePending() {
  if (pendingBytes_ == 0) return true;
  if (into_ == TExtractInto::RunScratch && !scratchOpen_ && !OpenScratch()) {
    pendingBytes_ = 0;
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(Output(), pending_, static_cast<DWORD>(pendingBytes_), written);
  ok = ok && written == pendingBytes_;
  pendingBytes_ = 0;
  return ok;
}

void TEntryExtraction::WriteFailed() {
  DropPartial();
  PassRest();
  throw EKS_FileWriteError(FailureText());
}

// A volume change asks for the next disk: the blocks read before it are taken first, so a
// damaged one among them ends the extraction before the question, and a failed write leaves
// the partial file gone by then. (Nothing read ahead lies beyond a volume's end: the entry
// reads there itself.)
void TEntryExtraction::TakeBlocksBeforeVolumeChange() {
  while (!lostWrite_ && mine_ > 0) {
    if (!TakeOldest()) {
      lostWrite_ = true;
      DropPartial();
    }
  }
}

// The closing header is passed: the rest of the entry's blocks are taken and written.
void TEntryExtraction::Finish() {
  if (engine_.BackupToTape) s_.AlignToBlock();
  ended_ = true;
  bool written = true;
  while (written && mine_ > 0) written = TakeOldest();
  // An entry for the scratch file that the buffer holds whole stays there.
  const bool inMemory = into_ == TExtractInto::RunScratch && !wroteEarlier_;
  if (!written || (!inMemory && !WritePending())) {
    DropPartial();
    throw EKS_FileWriteError(FailureText());
  }
}

}  // namespace

void ExtractEntry(TKestrum& Engine, TArchiveStream& S, const std::string& TargetName, bool Encrypted,
                  TExtraction& X, bool WantCRC, int32_t DosDate, TExtractInto Into, TBlockFeed* Feed) {
  // Deciphered with a wrong key, a compressed block inflates to nothing sensible; the run ends
  // on it, and whoever shows the end can say that the password may be the cause.
  try {
    TEntryExtraction(Engine, S, TargetName, Encrypted, X, WantCRC, DosDate, Into, Feed).Run();
  } catch (const EKS_ZipError&) {
    if (Encrypted) RunStateOf(Engine).InflateFailedEncrypted = true;
    throw;
  } catch (const EZlibError& e) {
    if (Encrypted && (e.Code == Z_DATA_ERROR || e.Code == Z_NEED_DICT))
      RunStateOf(Engine).InflateFailedEncrypted = true;
    throw;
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
  SetFileAttributes(X.Partial, FILE_ATTRIBUTE_NORMAL);
  DeleteFile(X.Partial);
}

bool CommitExtraction(TKestrum& Engine, TExtraction& X, const TCatalogEntry& Entry) {
  if (!X.Pending) return false;
  // A new file already reads as a plain archive file; only other attributes need setting.
  constexpr DWORD Special = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attr = static_cast<DWORD>(Entry.Attr);
  const bool attributes =
      Engine.RestoreAttributes && ((attr & Special) != 0 || (attr & FILE_ATTRIBUTE_ARCHIVE) == 0);
  if (X.Unnamed != INVALID_HANDLE_VALUE) {
    if (!LinkUnnamedFile(X.Unnamed)) {
      DWORD error = GetLastError();
      DiscardExtraction(X);
      throw EKS_FileWriteError(error == ERROR_FILE_EXISTS ? AppearedText() : NamingFailureText(error));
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
  if (attributes) SetFileAttributesAs(X.Partial, attr, X.Target);
  if (X.Fresh) {
    if (!ReplaceFile(X.Target, X.Partial, REPLACEFILE_FREE_NAME_ONLY)) {
      DWORD error = GetLastError();
      DiscardExtraction(X);
      throw EKS_FileWriteError(error == ERROR_FILE_EXISTS ? AppearedText() : NamingFailureText(error));
    }
    X.Pending = false;
    return attributes;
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

bool ReadHeaderToExtract(TKestrum& Engine, TArchiveStream& Stream) {
  const bool encrypted = ReadArchiveHeader(Stream).Encrypted != 0;
  if (encrypted && Engine.EncryptKey.empty()) {
    RunStateOf(Engine).PasswordMissing = true;
    throw EKS_ParameterError("Provide password to decrypt data");
  }
  return encrypted;
}

bool TKestrum::PasswordMissing() const { return run_->PasswordMissing; }

bool TKestrum::InflateFailedEncrypted() const { return run_->InflateFailedEncrypted; }

// ---------------------------------------------------------------------------------------------

void TKestrum::ExtractFile(TCatalogEntry Entry, TArchiveStream& AStream,
                           const std::string& TargetName, bool Encrypted) {
  TExtraction x;
  ExtractEntry(*this, AStream, TargetName, Encrypted, x);
  CommitExtraction(*this, x, Entry);
}
