// TArchiveStream carries a set's bytes between the engine and the medium through one 4096-byte
// buffer: one file, numbered volumes (".001", ".002", ...) that change when a disk fills up or
// a volume ends, or fixed 4096-byte blocks on tape with a filemark after every file.
//
// Every ReadData delivers exactly the count asked for or raises; WriteData takes everything or
// raises. The stream reads the engine's properties at every step and keeps BytesWritten and
// BytesRead of its Statistic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

class TKestrum;
class TSCSITape;
struct TCatalogEntry;

class TArchiveStream {
 public:
  // Opens the set at Path (AddBackslash(BackupDestination) + ArchiveBaseName; not used on
  // tape) for writing or reading. Raises EKS_TapeError or EKS_CreateStreamError.
  TArchiveStream(TKestrum* Engine, const std::string& Path, bool Writing);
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
  void FillBuffer(int32_t N);
  void FlushBuffer(int32_t N);
  // Ends the current block: reading drops its rest, writing writes it padded to 4096 bytes.
  void AlignToBlock();
  // One filemark when writing on tape; raises EKS_TapeError when the drive refuses it.
  void PutFilemark();
  // Deletes every file of the set's folder before a volume is created (never in "C:\").
  void ClearTargetDir();
  void WriteEntry(const TCatalogEntry& Entry);
  void ReadEntry(TCatalogEntry& Entry);

  // The drive of a tape run (restore spaces over filemarks and unloads through it).
  TSCSITape* TapeDrive() const { return Tape.get(); }

  TKestrum* Engine;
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
  bool closed_ = false;
};

// Makes the system write the file's buffered data to the medium, then closes the handle.
void FlushAndClose(HANDLE Handle);
