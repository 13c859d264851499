// Extraction of one catalogue entry, shared by ExtractFile, the restore run and the verify run.
//
// An existing target is never written in place: the blocks go into a new file created
// exclusively beside it (same folder, so the final rename stays on one file system and cannot
// follow a link that someone placed under the target's name), and the target is replaced only
// when the new file is complete and the caller accepts it. A failed or rejected extraction
// leaves the previous content where it was.
// A target that does not exist yet is written as a file without a name in its folder, which
// takes the target's name when committed, so a file under its real name is always complete and
// dated, whenever the run stops; where the file system has no such files, it is written beside
// under a partial name as above. Neither takes the name of a file that appeared meanwhile.
// The verify writes into its run's own scratch file (TScratchFile), which has no name to commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/KestrumTypes.h"
#include "platform/files.h"

class TKestrum;
class TArchiveStream;
class TBlockPool;

// Blocks of the entries ahead of the one being written, taken from what the stream already
// holds and given to the coding pool, so that workers decode them while the main thread writes
// files, and the main thread only takes decoded blocks in order.
//
// Only bytes that can be read without asking anything of the medium are looked at
// (TArchiveStream::Buffered): a read error, a volume change with its prompt, or a tape block is
// met by the entry's own reading, where it would be met without the read-ahead. A block header
// out of range stops the read-ahead; its entry's reading raises on it as always. On tape it
// stops at the end of an entry, where the stream aligns to its next block. Decoding failures
// wait in their slots until their own entry takes them; blocks of an entry that is passed over
// are dropped undecoded where no worker has taken them yet. With one thread there is nothing to
// overlap, and nothing is read ahead.
//
// The run owns one for the stream and hands it to every ExtractEntry, each after Enter.
class TBlockFeed {
 public:
  // Decode[i]: whether entry i of the catalogue is to be written (its blocks are decoded ahead);
  // the blocks of the others are only passed over.
  TBlockFeed(TArchiveStream& Stream, bool Encrypted, bool Tape, std::vector<bool> Decode);
  // Drops the blocks it gave that nobody took. The pool must still exist.
  ~TBlockFeed();
  TBlockFeed(const TBlockFeed&) = delete;
  TBlockFeed& operator=(const TBlockFeed&) = delete;

  // The stream stands at entry Index (the entry the caller extracts or passes over next);
  // Decode: it will be written. What was read ahead for it otherwise is let go.
  void Enter(int32_t Index, bool Decode);

  // For ExtractEntry.
  struct Item {
    int32_t Entry = 0;
    int32_t Bytes = 0;     // in the stream: the header and the data behind it
    bool Closing = false;  // the header that ends the entry's sequence
    bool Given = false;    // its block is in the pool, behind those of the items before it
  };
  // Gives the pool what the stream holds of the blocks ahead, as far as the pool has room.
  void Fill(TBlockPool& Pool);
  bool Holds() const { return !queue_.empty(); }
  // Passes over the oldest item's bytes in the stream and returns it. Keep: its block stays in
  // the pool for the caller to take; otherwise it is dropped.
  Item Take(bool Keep);
  // Forgets everything read ahead and drops every block in the pool: the stream no longer
  // stands where the read-ahead thinks.
  void Reset();

 private:
  // Queues the items the stream holds ahead and stages their blocks, as far as there is room.
  void Walk(TBlockPool& Pool);

  TArchiveStream& stream_;
  const bool encrypted_;
  const bool tape_;
  const std::vector<bool> decode_;
  TBlockPool* pool_ = nullptr;
  std::deque<Item> queue_;
  size_t queued_ = 0;   // stream bytes of the queued items
  int32_t entry_ = 0;   // the entry at the end of the queue
  int32_t current_ = -1;       // the entry entered last, and whether it is written
  bool currentDecode_ = false;
};

// Where the blocks of an entry are written.
enum class TExtractInto {
  Beside,   // a new file beside the target, put in its place by CommitExtraction
  NewFile,  // a new file without a name, named as the target by CommitExtraction (beside, taking
            // only a free name, where the file system has none); when the name is taken (in any
            // case, or by a link), beside it as above
  RunScratch,  // the run's own scratch file (TKestrumRun::Scratch), made when first needed,
               // written over from its start and cut to length; nothing is named or committed,
               // and the target is not used. An entry the extraction buffer holds whole is
               // left there (TExtraction::Content) and never written.
};

struct TExtraction {
  std::string Target;   // where the file belongs
  std::string Partial;  // the new file beside it, complete and closed once extracted
  uint32_t CRC = 0xFFFFFFFFu;  // CRC-32 register, no final inversion, over the bytes written
  bool Pending = false;        // the file written exists and has not been committed or discarded
  bool Replaced = false;       // committed beside, and a file stood at Target's name then
  // The target's name was free when the extraction began: committing never replaces anything.
  bool Fresh = false;
  HANDLE Unnamed = INVALID_HANDLE_VALUE;  // the file written, open and without a name until committed
  // The file's whole content, when the engine's extraction buffer held it in one piece (valid
  // until the next extraction); otherwise nullptr.
  const uint8_t* Content = nullptr;
  size_t Size = 0;  // bytes written
};

// Reads the entry's block sequence from the stream. With an empty target it only passes over
// the blocks. Otherwise it creates the target's folder chain and writes the file where Into
// says, closes it and leaves it pending. Raises what ExtractFile raises; whatever it raises, no
// partial file stays behind and a target it created is removed again (the run's scratch file
// keeps what was written).
// Without WantCRC the checksum is not computed (the verify compares bytes instead). A DosDate
// other than 0 becomes the file's creation, last-access and last-write time.
// Feed: the run's read-ahead, entered at this entry; the stream's bytes it queued are taken
// from it. Without one, the blocks are read and given as they come.
void ExtractEntry(TKestrum& Engine, TArchiveStream& Stream, const std::string& TargetName,
                  bool Encrypted, TExtraction& Extraction, bool WantCRC = true, int32_t DosDate = 0,
                  TExtractInto Into = TExtractInto::Beside, TBlockFeed* Feed = nullptr);

// Gives the pending file the entry's attributes (when the engine restores attributes), then,
// for a file written beside the target, moves it into the target's place, replacing the old
// file in one step. A Fresh file takes the target's name only while it is free (a file
// without a name gets its attributes once named). Raises EKS_FileWriteError when the target
// cannot be replaced or its name was taken meanwhile; the pending file is then removed. True
// when the file was given attributes that a new file lacks.
bool CommitExtraction(TKestrum& Engine, TExtraction& Extraction, const TCatalogEntry& Entry);

// Removes a pending file written beside the target or without a name, leaving the name as it
// was before. Never raises.
void DiscardExtraction(TExtraction& Extraction);

// Reads the set's header at the stream's start and gives its Encrypted flag. An encrypted set
// read without the engine's EncryptKey would only give undeciphered bytes: EKS_ParameterError
// then, before any file is written or compared, and PasswordMissing() tells why.
bool ReadHeaderToExtract(TKestrum& Engine, TArchiveStream& Stream);

// Why an entry whose stored size is not 0 but whose block sequence holds nothing is refused:
// the backup could not read the file, and its checksum is that of empty content.
inline constexpr const char* NotInSetText = "File is not in this set: the backup could not read it";

// The target of a stored name under a redirected restore, or the stored name itself; the
// empty string when the stored name must not be written: a ".." component, or, redirected, a
// name that would leave RestoreTo (a drive or stream colon inside it).
std::string RestoreTargetOf(const std::string& FullName, bool Redirect, const std::string& RestoreTo,
                            bool Flat);

// Moves From into To's place in one step, replacing a file there (read-only or not) and never
// writing through a symbolic link at To; the new file takes the old one's permissions, owner
// and extended attributes (ReplaceFile). False with the last error set when that cannot be
// done (To is a folder, a file the user could not write, the two lie on different drives, ...).
bool ReplaceFileWith(const std::string& From, const std::string& To);
