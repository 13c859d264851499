// The archive stream over one file, numbered volumes, tape or memory.
#include "engine/ArchiveStream.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "engine/ArchiveFormat.h"
#include "engine/FileUtils.h"
#include "tape/wnaspi32.h"

namespace {

constexpr int32_t kBlock = ArchiveBlockSize;
constexpr DWORD kReadAhead = 64 * kBlock;
const char* const kCreateFailed = "Backup file could not be created/accessed";
const char* const kDiskChangeAbort = "Terminated by user during disk change";

// The file-name part starts behind the last backslash, slash or colon.
size_t FileNameStart(const std::string& path) {
  size_t p = path.find_last_of("\\/:");
  return p == std::string::npos ? 0 : p + 1;
}

}  // namespace

std::string FirstVolumeName(const std::string& Path, bool SpanDisks) {
  if (!SpanDisks) return Path;
  std::string path = Path;
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= FileNameStart(path)) path.erase(dot);
  return path + ".001";
}

bool FlushAndClose(HANDLE Handle) {
  const bool flushed = FlushFileBuffers(Handle);
  return CloseHandle(Handle) && flushed;
}

TArchiveStream::TArchiveStream(const std::string& Path, bool writing,
                               const TArchiveStreamOptions& options, TDiskPrompt askForDisk,
                               TStreamCounters counters)
    : Options(options), AskForDisk(std::move(askForDisk)), Counters(counters), Writing(writing) {
  std::string path = Path;
  if (Options.SpanDisks) {
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot >= FileNameStart(path)) path.erase(dot);
  }
  VolumeBaseName = path;
  // What the buffer holds before its first fill becomes the padding of a set shorter than one
  // block; zeros keep such sets reproducible.
  Buffer = std::make_unique<uint8_t[]>(kBlock);
  BufferPos = 0;
  try {
    if (Options.Tape) {
      Tape = std::make_unique<TSCSITape>();
      switch (Tape->OpenTape()) {
        case -1: throw EKS_TapeError("ASPI-Manager not found");
        case -2: throw EKS_TapeError("No SCSI host adapter found");
        case -3: throw EKS_TapeError("No SCSI tape drive found");
        default: break;
      }
      Tape->RewindTape(true);
      Tape->SetBlockSize(kBlock);
    } else {
      std::string folder = ExtractFileDir(path);
      if (folder.empty()) throw EKS_CreateStreamError(kCreateFailed);
      // A kernel file system's folders show the system's state, its devices among them: a set
      // is neither made there nor is anything erased.
      if (Writing && !KernelFileSystemOfFolder(folder).empty()) throw EKS_CreateStreamError(kCreateFailed);
      if (!ForceDirectories(folder)) throw EKS_CreateStreamError(kCreateFailed);
      std::string name = FirstVolumeName(Path, Options.SpanDisks);
      if (Writing) ClearTargetDir();
      if (!OpenVolume(name)) throw EKS_CreateStreamError(kCreateFailed);
      VolumeOpen = true;
    }
  } catch (const EKS_TapeError&) {
    Tape.reset();
    throw;
  } catch (const std::exception&) {
    Tape.reset();
    throw EKS_CreateStreamError(kCreateFailed);
  }
  if (!Writing) BufferPos = kBlock;
}

TArchiveStream::TArchiveStream(const uint8_t* Data, size_t Size, TStreamCounters counters)
    : Counters(counters), Writing(false), memory_(Data), memoryLeft_(Size) {
  Buffer = std::make_unique<uint8_t[]>(kBlock);
  BufferPos = kBlock;
}

TReaction TArchiveStream::Ask(int volume) const {
  return AskForDisk ? AskForDisk(volume) : AW_ABORT;
}

TArchiveStream::~TArchiveStream() {
  try {
    Close();
  } catch (...) {
    // The owner calls Close() where a failure of the last write matters.
  }
}

void TArchiveStream::Close() {
  if (closed_) return;
  closed_ = true;
  try {
    if (Writing && Dirty && (VolumeOpen || Options.Tape)) {
      *Counters.BytesWritten += kBlock - BufferPos;
      FlushBuffer(kBlock);
      if (Tape) Tape->FlushTape();
      Dirty = false;
    }
  } catch (...) {
    if (VolumeOpen) FlushAndClose(VolumeHandle);
    VolumeOpen = false;
    Tape.reset();
    throw;
  }
  // A last volume the system could not put on the medium is no complete set.
  const bool closedWell = !VolumeOpen || FlushAndClose(VolumeHandle);
  VolumeOpen = false;
  Tape.reset();  // its destructor rewinds without waiting
  if (Writing && !closedWell) throw EKS_DiskFullError("Disk full during write of archive");
}

std::string TArchiveStream::VolumeName(int volume) const {
  return VolumeBaseName + "." + PadNumber(volume, 3, "0");
}

bool TArchiveStream::OpenVolume(const std::string& name) {
  // A volume being written is shared with nobody: a second backup into it is refused before
  // anything is emptied, and a reader is refused rather than handed blocks still being written.
  HANDLE h = Writing ? CreateFile(name, GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL)
                     : CreateFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  VolumeHandle = h;
  if (Writing) {
    TMadeVolume made;
    made.Number = Volume;
    TFileStamp stamp;
    if (GetFileStamp(h, stamp)) {
      made.Device = stamp.Device;
      made.Inode = stamp.Inode;
    }
    made_.push_back(made);
  }
  return true;
}

bool TArchiveStream::MadeVolume(uint64_t Device, uint64_t Inode) const {
  for (const TMadeVolume& made : made_)
    if ((made.Device != 0 || made.Inode != 0) && made.Device == Device && made.Inode == Inode) return true;
  return false;
}

// Count bytes of Buffer that just went into the open volume.
void TArchiveStream::NoteWritten(DWORD Count) {
  if (made_.empty() || Count == 0) return;
  TMadeVolume& made = made_.back();
  if (made.Length < kBlock) {
    const auto first = static_cast<uInt>(std::min<int64_t>(Count, kBlock - made.Length));
    made.FirstBlockCrc = static_cast<uint32_t>(crc32(made.FirstBlockCrc, Buffer.get(), first));
  }
  made.Length += Count;
}

// The number of a volume this stream wrote before the one it waits to create that the disk in
// the drive holds, or 0: a disk of this set put back, which must neither be erased nor take the
// next volume. It is known by its name, its length and its first block; a file of the same name
// from another set differs in length or in its first block (volume 1 starts with the header and
// its time, later ones with file data). An empty volume has no first block: an empty file of its
// name counts as that volume, for the reader needs it to step on to the next one, and one more
// prompt costs less than a lost set.
int TArchiveStream::EarlierVolumeInDrive() const {
  for (const TMadeVolume& made : made_) {
    if (made.Number >= Volume) continue;
    const std::string name = VolumeName(made.Number);
    TFileStamp stamp;
    if (!GetFileStampByName(name, stamp) || stamp.Size != made.Length) continue;
    if (made.Length == 0) return made.Number;
    const DWORD want = static_cast<DWORD>(std::min<int64_t>(made.Length, kBlock));
    uint8_t first[kBlock];
    DWORD got = 0;
    HANDLE h = CreateFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
    // A file of the volume's very length that cannot be read is taken for the volume as well.
    if (h == INVALID_HANDLE_VALUE) return made.Number;
    const bool read = ReadFile(h, first, want, got) && got == want;
    CloseHandle(h);
    if (!read || static_cast<uint32_t>(crc32(0, first, static_cast<uInt>(want))) == made.FirstBlockCrc)
      return made.Number;
  }
  return 0;
}

void TArchiveStream::WriteData(const void* Data, int32_t Length) {
  *Counters.BytesWritten += Length;
  const uint8_t* src = static_cast<const uint8_t*>(Data);
  while (Length > 0) {
    int32_t n = std::min(Length, kBlock - BufferPos);
    std::memcpy(Buffer.get() + BufferPos, src, n);
    Dirty = true;
    BufferPos += n;
    src += n;
    Length -= n;
    if (BufferPos == kBlock) FlushBuffer(kBlock);
  }
}

void TArchiveStream::ReadData(void* Data, int32_t Length, int32_t& Got) {
  uint8_t* dst = static_cast<uint8_t*>(Data);
  int32_t done = 0;
  while (done < Length) {
    if (BufferPos == kBlock) {
      FillBuffer(kBlock);
      BufferPos = 0;
    }
    int32_t n = std::min(Length - done, kBlock - BufferPos);
    if (dst) std::memcpy(dst + done, Buffer.get() + BufferPos, n);
    BufferPos += n;
    done += n;
  }
  Got = Length;
  *Counters.BytesRead += Length;
}

size_t TArchiveStream::Buffered() const {
  if (Writing) return 0;
  const size_t rest = static_cast<size_t>(kBlock - BufferPos);
  // A tape block behind this one needs a command to the drive.
  if (Tape) return rest;
  if (memory_) return rest + memoryLeft_ / kBlock * kBlock;
  // A piece's partial block at its end is completed by the next read, or ends the volume.
  size_t held = aheadLength_ - aheadPos_;
  if (nextRead_) held += nextLength_;  // bytes read before a failure are the volume's too
  return rest + held / kBlock * kBlock;
}

bool TArchiveStream::ReadAheadMore() {
  if (Writing || Tape || memory_ || !VolumeOpen || nextRead_ || !ahead_) return false;
  if (!next_) next_ = std::make_unique<uint8_t[]>(kReadAhead);
  nextLength_ = 0;
  nextOk_ = ReadFile(VolumeHandle, next_.get(), kReadAhead, nextLength_);
  nextRead_ = true;
  return nextLength_ > 0;
}

void TArchiveStream::PeekData(size_t Offset, void* Data, size_t Length) const {
  uint8_t* dst = static_cast<uint8_t*>(Data);
  // Copies what is asked of the Held bytes at From; Offset then counts from their end.
  auto copyHeld = [&](const uint8_t* From, size_t Held) {
    if (Offset < Held) {
      const size_t n = std::min(Length, Held - Offset);
      std::memcpy(dst, From + Offset, n);
      dst += n;
      Length -= n;
      Offset = Held;
    }
    Offset -= Held;
  };
  copyHeld(Buffer.get() + BufferPos, static_cast<size_t>(kBlock - BufferPos));
  if (Length == 0) return;
  if (memory_) {
    std::memcpy(dst, memory_ + Offset, Length);
    return;
  }
  copyHeld(ahead_.get() + aheadPos_, aheadLength_ - aheadPos_);
  if (Length > 0) std::memcpy(dst, next_.get() + Offset, Length);
}

void TArchiveStream::FlushBuffer(int32_t N) {
  if (Tape) {
    // A refused block would silently leave a hole in the set.
    if (Tape->WriteBlock(Buffer.get(), N) != 0) throw EKS_TapeError("Tape error during write of archive");
    Dirty = false;
    BufferPos = 0;
    std::memset(Buffer.get(), 0xFF, kBlock);
    return;
  }
  for (;;) {
    DWORD written = 0;
    // A write that reports fewer bytes than asked left only part of the block on the disk:
    // the disk is full, and the whole block goes to the next volume.
    const bool ok = VolumeOpen && WriteFile(VolumeHandle, Buffer.get(), static_cast<DWORD>(N), written);
    if (VolumeOpen) NoteWritten(written);
    if (ok && written == static_cast<DWORD>(N)) {
      Dirty = false;
      BufferPos = 0;
      return;
    }
    if (!Options.SpanDisks) {
      Dirty = false;
      throw EKS_DiskFullError("Disk full during write of archive");
    }
    ChangeVolumeForWrite();
  }
}

void TArchiveStream::ChangeVolumeForWrite() {
  ++Volume;
  if (VolumeOpen) FlushAndClose(VolumeHandle);
  VolumeOpen = false;
  while (!VolumeOpen) {
    TReaction reply = Ask(Volume);
    if (reply == AW_ABORT) throw EKS_UserAbortion(kDiskChangeAbort);
    if (reply != AW_IGNORE) continue;
    // The full disk still in the drive, or an earlier disk of this set put back: asked for
    // again, and whoever asks is told why.
    const int held = FileExists(VolumeName(Volume - 1)) ? Volume - 1 : EarlierVolumeInDrive();
    if (held != 0) {
      if (OnVolumeOfTheSetInDrive) OnVolumeOfTheSetInDrive(VolumeName(held));
      continue;
    }
    ClearTargetDir();
    if (OpenVolume(VolumeName(Volume))) {
      VolumeOpen = true;
    } else if (Options.HandleFileReadError == AW_ABORT) {
      Dirty = false;
      throw EKS_CreateStreamError(kCreateFailed);
    }
  }
}

void TArchiveStream::FillBuffer(int32_t N) {
  if (Tape) {
    int got = 0;
    // A failed tape read would hand out stale bytes as archive data.
    if (Tape->ReadBlock(Buffer.get(), N, got) != 0)
      throw EKS_BackupReadError("File I/O error during read of backup archive");
    BufferPos = 0;
    return;
  }
  if (memory_) {
    if (memoryLeft_ < static_cast<size_t>(N)) throw EKS_BackupReadError("Early end of file detected");
    std::memcpy(Buffer.get(), memory_, static_cast<size_t>(N));
    memory_ += N;
    memoryLeft_ -= static_cast<size_t>(N);
    return;
  }
  for (;;) {
    DWORD got = 0;
    if (!ReadVolume(Buffer.get(), static_cast<DWORD>(N), got))
      throw EKS_BackupReadError("File I/O error during read of backup archive");
    if (got == static_cast<DWORD>(N)) return;
    // The volume has ended; a short block at its end is the partial copy of a block that the
    // next volume holds whole.
    if (!Options.SpanDisks) throw EKS_BackupReadError("Early end of file detected");
    ChangeVolumeForRead();
  }
}

// Reads as one ReadFile of Count bytes at the volume's position would, from pieces of the
// volume read ahead. When a large read fails, the bytes still missing are read as asked, so a
// read error shows at the block it belongs to and no earlier.
bool TArchiveStream::ReadVolume(uint8_t* Data, DWORD Count, DWORD& Got) {
  if (!ahead_) ahead_ = std::make_unique<uint8_t[]>(kReadAhead);
  Got = 0;
  while (Got < Count) {
    if (aheadPos_ == aheadLength_) {
      DWORD read = 0;
      bool ok;
      if (nextRead_) {  // this read was made already
        std::swap(ahead_, next_);
        read = nextLength_;
        ok = nextOk_;
        nextRead_ = false;
      } else {
        ok = ReadFile(VolumeHandle, ahead_.get(), kReadAhead, read);
      }
      aheadPos_ = 0;
      aheadLength_ = read;  // what came before a failure is the volume's bytes all the same
      if (!ok && read == 0) {
        DWORD direct = 0;
        const bool directOk = ReadFile(VolumeHandle, Data + Got, Count - Got, direct);
        Got += direct;
        return directOk;
      }
      if (read == 0) return true;  // the end of the volume
    }
    const DWORD n = std::min(Count - Got, aheadLength_ - aheadPos_);
    std::memcpy(Data + Got, ahead_.get() + aheadPos_, n);
    aheadPos_ += n;
    Got += n;
  }
  return true;
}

bool TArchiveStream::MoreAfterBlock() {
  if (Writing || Tape || memory_ || !VolumeOpen) return false;
  if (aheadPos_ < aheadLength_ || (nextRead_ && nextLength_ > 0)) return true;
  if (nextRead_) return false;  // the volume's next read was made and found its end
  uint8_t probe = 0;
  DWORD got = 0;
  return ReadFile(VolumeHandle, &probe, 1, got) && got > 0;
}

void TArchiveStream::ChangeVolumeForRead() {
  aheadPos_ = aheadLength_ = 0;  // nothing of the old volume is read after its end
  nextRead_ = false;
  ++Volume;
  if (VolumeOpen) FlushAndClose(VolumeHandle);
  VolumeOpen = false;
  while (!VolumeOpen) {
    bool present = FileExists(VolumeName(Volume));
    TReaction reply = present ? AW_IGNORE : Ask(Volume);
    if (reply == AW_ABORT) throw EKS_UserAbortion(kDiskChangeAbort);
    if (!present && FileExists(VolumeName(Volume - 1))) continue;  // the old disk is still there
    if (OpenVolume(VolumeName(Volume))) {
      VolumeOpen = true;
    } else if (Options.HandleFileReadError == AW_ABORT) {
      throw EKS_CreateStreamError(kCreateFailed);
    }
  }
}

void TArchiveStream::AlignToBlock() {
  if (!Writing) {
    BufferPos = kBlock;
  } else if (Dirty && (VolumeOpen || Options.Tape)) {
    *Counters.BytesWritten += kBlock - BufferPos;
    FlushBuffer(kBlock);
    Dirty = false;
    BufferPos = 0;
  }
  std::memset(Buffer.get(), 0xFF, kBlock);
}

void TArchiveStream::PutFilemark() {
  if (!Writing || !Tape) return;
  if (Tape->WriteFilemark() != 0) throw EKS_TapeError("Tape error during write of filemark");
}

void TArchiveStream::ClearTargetDir() {
  if (!Writing || !Options.EraseTargetDir || Options.Tape) return;
  std::string folder = AddBackslash(ExtractFilePath(VolumeBaseName));
  // Compare the folder as the file system resolves it, so "c:/", "C:\.\" or "C:\x\.." cannot
  // slip past the guard of the system drive's root.
  std::string resolved = ExpandFileName(folder);
  for (char& c : resolved) if (c == '/') c = '\\';
  if (AnsiUpperCase(AddBackslash(resolved)) == "C:\\") return;
  if (AnsiUpperCase(folder) == "C:\\") return;
  DeleteFiles(folder + "*.*");
}
