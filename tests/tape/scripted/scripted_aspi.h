// A SCSI manager library for tests: answers as a test script says and records every request
// block it is sent. Built twice: libscriptedaspi.so with both entry points and libhalfaspi.so
// without SendASPI32Command.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "aspi/aspi_request.h"

struct ScriptedAspi {
  uint32_t supportInfo = 0x0101;  // status 1, one host adapter
  int supportInfoCalls = 0;

  struct Sent {
    aspi::ExecuteRequest request;  // the block as it arrived
    std::vector<uint8_t> dataOut;  // the bytes behind data when the flags say data out
  };
  std::vector<Sent> sent;

  // Answers a request: may fill its data and sense; returns what the send returns. A non-zero
  // value is also written to the status byte; 0 leaves it pending for the test to finish.
  // Unset: every request is done at once.
  std::function<uint32_t(aspi::ExecuteRequest&)> answer;
};

// The library's one instance.
using ScriptedAspiStateProc = ScriptedAspi* (*)();
