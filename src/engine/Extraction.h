// Extraction of one catalogue entry, shared by ExtractFile, the restore run and the verify run.
//
// A target is never written in place: the blocks go into a new file created exclusively beside
// it (same folder, so the final rename stays on one file system and cannot follow a link that
// someone placed under the target's name), and the target is replaced only when the new file is
// complete and the caller accepts it. A failed or rejected extraction leaves the previous
// content where it was.
#pragma once

#include <cstdint>
#include <string>

#include "engine/KestrumTypes.h"

class TKestrum;
class TArchiveStream;

struct TExtraction {
  std::string Target;   // where the file belongs
  std::string Partial;  // the new file beside it, complete and closed once extracted
  uint32_t CRC = 0xFFFFFFFFu;  // CRC-32 register, no final inversion, over the bytes written
  bool Pending = false;        // Partial exists and has not been committed or discarded
};

// Reads the entry's block sequence from the stream. With an empty target it only passes over
// the blocks. Otherwise it creates the target's folder chain and writes the file into
// Extraction.Partial beside the target, closes it and leaves it pending. Raises what
// ExtractFile raises; whatever it raises, no partial file stays behind.
// Without WantCRC the checksum is not computed (the verify compares bytes instead). A DosDate
// other than 0 becomes the new file's creation, last-access and last-write time.
void ExtractEntry(TKestrum& Engine, TArchiveStream& Stream, const std::string& TargetName,
                  bool Encrypted, TExtraction& Extraction, bool WantCRC = true, int32_t DosDate = 0);

// Gives the pending file the entry's attributes (when the engine restores attributes), then
// moves it into the target's place, replacing the old file in one step. DiscardOld (a scratch
// file whose old content means nothing) removes the old name first instead. Raises
// EKS_FileWriteError when the target cannot be replaced; the pending file is then removed.
void CommitExtraction(TKestrum& Engine, TExtraction& Extraction, const TCatalogEntry& Entry,
                      bool DiscardOld = false);

// Removes a pending file, leaving the target as it was. Never raises.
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
