// One catalogue entry becomes its block sequence in the set: its bytes, read in 4096-byte
// blocks, each compressed when that makes it shorter and encrypted when asked, written behind
// its block header; then the end of the sequence, the log line and the counts.
//
// A file's bytes come by one of three routes: taken before its turn (TSmallFileSource: a small
// file read by the scan or by a reader, unchanged since), standing for a read that reached its
// end; those bytes, then the rest through a new opening, when an event changed the file after
// their blocks (ReadOnAfterBytesTaken); or opened and read at its turn. The
// blocks are coded on the pool's threads and written in file order, each with the message loop
// and OnNextBlock after it, and every block handed out is written before the file is read
// again: each read, each read error and the end of the file meet the file and the set as the
// events before them left them, as when every block is read, coded and written in turn.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "platform/files.h"

class TArchiveStream;
class TBlockPool;
class TBlockReader;
class TKestrum;
class TSmallFileSource;
struct TCatalogEntry;
struct TKestrumRun;

class TFileBackup {
 public:
  TFileBackup(TKestrum& Engine, int Index);
  // Sets the run's LastFileSaved and LastFileReadAs for the entry.
  void Run();

 private:
  // False when there are no bytes to take: the file is then opened at its turn.
  bool TakeBytesBeforeTurn();
  // False when the file is passed over (and logged).
  bool OpenAtTurn();
  // Every block, until the file ends; false when a read error passed the file over.
  bool CodeBlocks();
  // The next block (n is 0 at the end); false when the file cannot be read.
  bool ReadNextBlock(const uint8_t*& Data, int32_t& N);
  // Where an opening at the turn would read again after the bytes taken, with their events
  // done: true with file_ open where they end, when the file changed since (an event's doing).
  bool ReadOnAfterBytesTaken();
  void GiveBlock(const uint8_t* Data, int32_t N);
  void WriteOldestBlock();
  // This file's blocks in flight, ahead of the blocks of the files queued behind it.
  void WriteOwnBlocks();
  // What the handler (or the setting) says to a read error: the file is passed over, or the
  // backup stops (raises).
  void PassOverOnReadError();
  void CloseSequence();
  // A volume this run made over an earlier file of the name: never read as a file of the set.
  void PassOverOwnVolume();
  void CountAndLog();

  TKestrum& engine_;
  TKestrumRun& run_;
  const int index_;
  const TCatalogEntry& entry_;
  const std::string name_;
  TArchiveStream& stream_;
  TBlockPool& pool_;
  TSmallFileSource& source_;
  TBlockReader& reader_;
  THandle file_;
  // Bytes taken before the turn and not read on from yet: the file has no handle.
  bool bytesTaken_ = false;
  int32_t takenLength_ = 0;
  TFileStamp takenStamp_;
  int32_t done_ = 0;  // bytes written; wraps past 2 GiB as the catalogue's size
  // zlib's CRC-32 of the bytes stored, joined block by block from each block's own: the
  // catalogue's was taken at the scan, and a file may have changed since.
  uLong storedCrc_ = 0;
  bool firstBlock_ = true;  // not done_ == 0: that count wraps past 4 GiB
};
