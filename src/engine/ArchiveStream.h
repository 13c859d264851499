// TArchiveStream carries a set's bytes between a job and the medium through one 4096-byte
// buffer: one file, numbered volumes (".001", ".002", ...) that change when a disk fills up or
// a volume ends, fixed 4096-byte blocks on tape with a filemark after every file, or, for
// reading only, a set held in memory.
//
// Every ReadData delivers exactly the count asked for or raises; WriteData takes everything or
// raises. The stream knows nothing of the engine: it takes its options, a disk prompt and the
// counters it keeps from whoever opens it, as a log reader takes a file and a reporter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/KestrumTypes.h"
#include "platform/files.h"

class TSCSITape;
struct TCatalogEntry;

// How the set lies on its medium; taken when the stream is opened.
struct TArchiveStreamOptions {
  bool Tape = false;        // fixed blocks on the SCSI tape; the path is not used
  bool SpanDisks = false;   // numbered volumes, a prompt for each further disk
  bool EraseTargetDir = false;  // writing: empty the set's folder before each volume
  // AW_ABORT: a further volume that cannot be created or opened ends the job instead of
  // prompting again.
  TReaction HandleFileReadError = AW_RETRY;
};

// Asks for volume DiskNo: AW_IGNORE when it is in place, AW_ABORT to stop, AW_RETRY to be
// asked again. An empty prompt answers AW_ABORT, since nobody can change the medium.
using TDiskPrompt = std::function<TReaction(int DiskNo)>;

// Where the stream counts what it moves: every length handed to WriteData plus the padding of
// blocks written before they are full, and every length handed out by ReadData. Both point at
// the caller's counters (a job's statistics) and must outlive the stream.
struct TStreamCounters {
  int64_t* BytesWritten;
  int64_t* BytesRead;
};

class TArchiveStream {
 public:
  // Opens the set at Path (a folder and the set's name; not used on tape) for writing or
  // reading. Raises EKS_TapeError or EKS_CreateStreamError.
  TArchiveStream(const std::string& Path, bool Writing, const TArchiveStreamOptions& Options,
                 TDiskPrompt AskForDisk, TStreamCounters Counters);
  // Reads a whole set held in memory; Data must outlive the stream. Its end is an early end.
  TArchiveStream(const uint8_t* Data, size_t Size, TStreamCounters Counters);
  // Writes what is left as a whole block (a full disk may prompt), closes the volume and
  // releases the tape. Failures of that last write are swallowed here: call Close() first
  // where they matter.
  ~TArchiveStream();
  TArchiveStream(const TArchiveStream&) = delete;
  TArchiveStream& operator=(const TArchiveStream&) = delete;

  // The destructor's work with its failures raised: last block, tape flush, volume closed,
  // tape released. The volume is closed and the tape released even when the write fails.
  void Close();

  void WriteData(const void* Data, int32_t Length);
  void ReadData(void* Data, int32_t Length, int32_t& Got);
  void ReadData(void* Data, int32_t Length) {
    int32_t got;
    ReadData(Data, Length, got);
  }
  // Reading: how many of the next bytes are already at hand, so that reading them asks nothing
  // of the medium (no read that could fail, no volume change, no prompt, no tape command): the
  // rest of the current block and the whole blocks read ahead behind it.
  size_t Buffered() const;
  // Copies Length bytes that lie Offset bytes ahead of the reading position; all of them must
  // lie within Buffered(). The position does not move and nothing is counted.
  void PeekData(size_t Offset, void* Data, size_t Length) const;
  // Reads the volume's next piece now, before it is wanted, when the stream would read exactly
  // that next anyway; true when Buffered() may have grown. The read's outcome waits for the
  // stream to get there: a failed read fails there, as it would have, and nothing is asked of
  // the user (a volume change comes only when the stream meets the volume's end).
  bool ReadAheadMore();
  // Reading a set on disk: whether the current volume holds bytes behind the current block. A
  // set's last volume ends with the block its sequence ends in, so after the last entry there
  // are none; a damaged catalogue that ends early leaves some. False on tape and in memory.
  bool MoreAfterBlock();
  // Passes over Length bytes as ReadData would, counting them as read, without copying them.
  void SkipData(int32_t Length) {
    int32_t got;
    ReadData(nullptr, Length, got);
  }
  void FillBuffer(int32_t N);
  void FlushBuffer(int32_t N);
  // Ends the current block: reading drops its rest, writing writes it padded to 4096 bytes.
  void AlignToBlock();
  // One filemark when writing on tape; raises EKS_TapeError when the drive refuses it.
  void PutFilemark();
  // Deletes the set's folder's regular files and links before a volume is created (never in
  // "C:\"); device nodes, FIFOs, sockets and subfolders stay.
  void ClearTargetDir();
  void WriteEntry(const TCatalogEntry& Entry);
  void ReadEntry(TCatalogEntry& Entry);

  // The drive of a tape run (restore spaces over filemarks and unloads through it).
  TSCSITape* TapeDrive() const { return Tape.get(); }
  // Writing: whether the file of this identity (a TFileStamp's Device and Inode) is a volume
  // this stream made, and how many it made, so the run never reads one as a file to save.
  bool MadeVolume(uint64_t Device, uint64_t Inode) const;
  size_t VolumesMade() const { return made_.size(); }

  // Writing: told the name of a volume of this set that the disk in the drive holds when a
  // further volume was to be made on it (the full disk still in, or an earlier one put back).
  // That disk is left as it is and asked for again; the prompt comes right after this call.
  std::function<void(const std::string& VolumeName)> OnVolumeOfTheSetInDrive;

  TArchiveStreamOptions Options;
  TDiskPrompt AskForDisk;
  TStreamCounters Counters;
  bool Writing;
  int32_t Volume = 1;
  std::unique_ptr<uint8_t[]> Buffer;
  int32_t BufferPos = 0;
  std::string VolumeBaseName;
  bool VolumeOpen = false;
  bool Dirty = false;
  HANDLE VolumeHandle = INVALID_HANDLE_VALUE;
  std::unique_ptr<TSCSITape> Tape;

 private:
  std::string VolumeName(int volume) const;
  bool OpenVolume(const std::string& name);  // creates (writing) or opens (reading); no raise
  void ChangeVolumeForWrite();
  void ChangeVolumeForRead();
  bool ReadVolume(uint8_t* Data, DWORD Count, DWORD& Got);
  TReaction Ask(int volume) const;
  void NoteWritten(DWORD Count);
  int EarlierVolumeInDrive() const;
  bool closed_ = false;
  // A volume this stream wrote, and what tells it again on whatever disk is in the drive: its
  // identity for the run's own scan; its name, its length and the checksum of its first block
  // for a disk put back, since a swapped disk may well show the same device and inode.
  struct TMadeVolume {
    int32_t Number = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Length = 0;            // every byte written into it, a failed write's part included
    uint32_t FirstBlockCrc = 0;    // of its first min(Length, 4096) bytes
  };
  std::vector<TMadeVolume> made_;
  const uint8_t* memory_ = nullptr;  // a set in memory: what is left of it
  size_t memoryLeft_ = 0;
  // Reading takes a volume in large pieces and hands its blocks out of them.
  std::unique_ptr<uint8_t[]> ahead_;
  DWORD aheadPos_ = 0;
  DWORD aheadLength_ = 0;
  // The volume's next read, made early by ReadAheadMore: its bytes and whether it failed.
  std::unique_ptr<uint8_t[]> next_;
  DWORD nextLength_ = 0;
  bool nextRead_ = false;
  bool nextOk_ = true;
};

// The name of the first volume a stream on disk makes for Path: Path itself, or with spanning
// its name without extension, numbered ".001".
std::string FirstVolumeName(const std::string& Path, bool SpanDisks);

// Makes the system write the file's buffered data to the medium, then closes the handle.
// False when either failed.
bool FlushAndClose(HANDLE Handle);
