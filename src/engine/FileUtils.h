// Small text, number and file helpers shared by the engine's runs, its archive stream, its log
// file and the wizard's progress display. They keep no state. File failures are reported through
// the results, except CountLines and CopyFileContents, which raise EInOutError for errors after a
// successful opening.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"

// A byte count as the log and the status window show it: "%6.0f" below 2048, then kilobytes
// ("%6.1fk") below 2 MiB, then megabytes ("%6.1fM"). Negative counts take the first form.
std::string FormatSize(int64_t count);

// The CRC-32 register (zlib's polynomial and table, start 0xFFFFFFFF, no final inversion) over
// the file's bytes: the complement of the usual CRC-32. A file that cannot be opened gives
// 0xFFFFFFFF, as an empty one does; a read failing part-way gives the register so far.
uint32_t FileCRC32(const std::string& path);
// The same register, or none when the file cannot be opened: by the register alone an empty
// file and one that could not be opened look alike.
std::optional<uint32_t> OpenedFileCRC32(const std::string& path);

// FileCRC32's register over a file the caller opened for reading, from where it stands, read in
// pieces of CRCPieceSize bytes through buffer. wholeLength: the file's length when the first
// read reached its end (its bytes are then at buffer), else -1.
constexpr DWORD CRCPieceSize = 1 << 16;
uint32_t HandleCRC32(HANDLE h, uint8_t* buffer, int64_t& wholeLength);
// HandleCRC32's register over a whole file of these n bytes.
uint32_t BytesCRC32(const uint8_t* data, size_t n);

// A number for a name of the program's own (a partial, a scratch file) that no other thread
// or process is likely to pick at the same time: a random start, stepped through every value.
// An exclusive creation still decides whether the name is free.
uint32_t FreshNameNumber();

// Copies source to target (created, or emptied when it exists). False when the source cannot be
// opened for reading and writing, the target cannot be created, a write comes up short or closing
// fails; a read or write error after opening raises EInOutError.
bool CopyFileContents(const std::string& source, const std::string& target);

// The copying core of CopyFileContents into a target handle the caller already holds (opened for
// writing) and keeps open. Same results and exceptions; the source is opened and closed here.
bool CopyFileToHandle(const std::string& source, HANDLE target);

// Deletes the entries matching the mask (a folder and a wildcard name) that are regular files,
// their attributes cleared first, and those that are symbolic links, as names: what a link leads
// to is neither deleted nor changed. Folders, device nodes, FIFOs, sockets and a kernel file
// system's files are left as they are. Returns the number of entries tried, deleted or not. An
// empty mask gives 0.
int DeleteFiles(const std::string& mask);

// The kernel file system (see KernelFileSystemOf) that holds the folder or, when it does not
// exist yet, the nearest of its parents that does, where it would be made; empty for one that
// holds files.
std::string KernelFileSystemOfFolder(const std::string& folder);

// The first / last n characters; the whole text when n is not smaller than its length, empty
// when n is 0 or less.
std::string LeftPart(const std::string& text, int n);
std::string RightPart(const std::string& text, int n);

// Sets creation, last-access and last-write time from a DOS date-time (local time). Does nothing,
// silently, when the file cannot be opened for writing without sharing.
void SetFileDate(const std::string& path, int32_t dosDateTime);

// The last-write time as a DOS date-time (local time); 0 when the file cannot be opened for
// reading without sharing, -1 when the time lies outside the DOS range.
int32_t GetFileDate(const std::string& path);

// Number of lines of a text file (a last line without line end counts); 0 when it cannot be
// opened. A read error after opening raises EInOutError.
int CountLines(const std::string& path);

// The number's decimal text with pad put in front while it is shorter than width (never cut).
std::string PadNumber(int number, int width, const std::string& pad);

// Appends "\" to a non-empty path that does not end in one.
std::string AddBackslash(const std::string& path);
