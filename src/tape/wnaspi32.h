// SCSI tape access through the SCSI manager library "wnaspi32.dll" (libwnaspi32.so here).
// TASPI32 binds the library at run time and runs single commands on the first host adapter;
// TSCSITape is one tape drive in fixed-block mode built on it. Everything runs on the caller's
// thread; while a command is pending the application's message loop keeps running.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "aspi/aspi_request.h"
#include "platform/dynlib.h"
#include "platform/sysutils.h"

// The SCSI manager library is missing.
class TASPIException : public Exception {
 public:
  using Exception::Exception;
};

class TASPI32 {
 public:
  // Loads the library and reads its support info. Raises TASPIException when it cannot be
  // loaded. A library without both entry points is kept but never called: Available stays false.
  TASPI32();
  virtual ~TASPI32();
  TASPI32(const TASPI32&) = delete;
  TASPI32& operator=(const TASPI32&) = delete;

  // Runs one command on `target` (low byte), logical unit 0, of HostAdapterId and waits for it.
  // direction 2 sends `length` bytes from buffer, anything else receives into it. Result: 0 done,
  // 8 aborted, 9 failed, or on a check condition sense byte 2 (80 hex filemark, 40 hex end of
  // medium, 20 hex incorrect length, low four bits the sense key).
  int ExecuteCommand(int target, void* buffer, int length, int direction, const uint8_t* cdb,
                     int cdbLength);
  // The peripheral device type of target (0..31), or -1 when the inquiry fails.
  int Inquiry(int target);
  // The first target 0..7 that is a sequential-access device, or -1.
  int FindTapeTarget();

  bool Available = false;
  int32_t HostAdapterCount = 0;
  uint8_t HostAdapterId = 0;
  HMODULE LibHandle = nullptr;
  aspi::SupportInfoProc GetSupportInfoProc = nullptr;
  aspi::SendCommandProc SendCommandProc = nullptr;

  // The Windows name of the library to load. Tests point it elsewhere; the program never does.
  inline static std::string LibraryName = "wnaspi32.dll";
};

class TSCSITape {
 public:
  // Raises what TASPI32's constructor raises.
  TSCSITape();
  // Rewinds without waiting when a drive was found, then releases the library.
  virtual ~TSCSITape();
  TSCSITape(const TSCSITape&) = delete;
  TSCSITape& operator=(const TSCSITape&) = delete;

  // 0, or -1 manager not available, -2 no host adapter, -3 no tape drive.
  int OpenTape();
  // The operations below return the command result of TASPI32::ExecuteCommand. Those guarded by
  // "no drive found" send nothing then and return -3.
  int SetBlockSize(int n);
  int WriteBlock(const void* buffer, int length);  // -1 when length exceeds BlockSize
  int ReadBlock(void* buffer, int length, int& got);
  int WriteFilemark();
  int FlushTape();
  int SpaceFilemarks(int n);
  int RewindTape(bool wait);
  int UnloadTape();

  int32_t TargetId = -1;
  int32_t BlockSize = 0;
  std::unique_ptr<TASPI32> ASPI;
};
