// Extraction of one catalogue entry, shared by ExtractFile, the restore run and the verify run.
//
// An existing target is never written in place: the blocks go into a new file created
// exclusively beside it (same folder, so the final rename stays on one file system and cannot
// follow a link that someone placed under the target's name), and the target is replaced only
// when the new file is complete and the caller accepts it. A failed or rejected extraction
// leaves the previous content where it was.
// Where that protects nothing, the caller may have the target written in place: a target that
// does not exist yet (created exclusively, removed again when the extraction fails or is
// rejected), or the verify's scratch file while it is a plain file of the run's own (its old
// content means nothing; a failed extraction leaves in it the part of the entry written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/KestrumTypes.h"

class TKestrum;
class TArchiveStream;

// Where the blocks of an entry are written.
enum class TExtractInto {
  Beside,   // a new file beside the target, put in its place by CommitExtraction
  NewFile,  // the target itself, created exclusively; when the name is taken (in any case, or
            // by a link), beside it as above
  Scratch,  // the target itself, written over and cut to length, when it opens for writing
            // without following a link; otherwise beside it as above
};

struct TExtraction {
  std::string Target;   // where the file belongs
  std::string Partial;  // the new file beside it, complete and closed once extracted
  uint32_t CRC = 0xFFFFFFFFu;  // CRC-32 register, no final inversion, over the bytes written
  bool Pending = false;        // the file written exists and has not been committed or discarded
  bool InPlace = false;        // the blocks went into Target itself (Partial is empty)
  bool Created = false;        // InPlace, and this extraction created Target
  bool Replaced = false;       // committed beside, and a file stood at Target's name then
  // The file's whole content, when it was written in one piece from the engine's extraction
  // buffer (valid until the next extraction); otherwise nullptr.
  const uint8_t* Content = nullptr;
  size_t Size = 0;  // bytes written
};

// Reads the entry's block sequence from the stream. With an empty target it only passes over
// the blocks. Otherwise it creates the target's folder chain and writes the file where Into
// says, closes it and leaves it pending. Raises what ExtractFile raises; whatever it raises, no
// partial file stays behind and a target it created is removed again (a scratch file written in
// place keeps what was written).
// Without WantCRC the checksum is not computed (the verify compares bytes instead). A DosDate
// other than 0 becomes the file's creation, last-access and last-write time.
void ExtractEntry(TKestrum& Engine, TArchiveStream& Stream, const std::string& TargetName,
                  bool Encrypted, TExtraction& Extraction, bool WantCRC = true, int32_t DosDate = 0,
                  TExtractInto Into = TExtractInto::Beside);

// Gives the pending file the entry's attributes (when the engine restores attributes), then,
// for a file written beside the target, moves it into the target's place, replacing the old
// file in one step. DiscardOld (a scratch file whose old content means nothing) removes the
// old name first instead. Raises EKS_FileWriteError when the target cannot be replaced; the
// pending file is then removed. True when the file was given attributes that a new file lacks.
bool CommitExtraction(TKestrum& Engine, TExtraction& Extraction, const TCatalogEntry& Entry,
                      bool DiscardOld = false);

// Removes a pending file written beside the target, or a target the extraction created,
// leaving the name as it was before; a scratch file written in place stays. Never raises.
void DiscardExtraction(TExtraction& Extraction);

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
