// Writes files onto the tape that VINTREL_TAPE names, from a process of its own, so a test can
// read them back in another: each argument is one file of one 4096-byte block filled with that
// byte value, followed by a filemark. Exit status 0 when everything was written.
#include <cstdlib>
#include <vector>

#include "tape/wnaspi32.h"

int main(int argc, char** argv) {
  try {
    TSCSITape tape;
    if (tape.OpenTape() != 0) return 2;
    if (tape.RewindTape(true) != 0 || tape.SetBlockSize(4096) != 0) return 3;
    std::vector<unsigned char> block(4096);
    for (int i = 1; i < argc; ++i) {
      block.assign(block.size(), static_cast<unsigned char>(std::atoi(argv[i])));
      if (tape.WriteBlock(block.data(), 4096) != 0) return 4;
      if (tape.WriteFilemark() != 0) return 5;
    }
    return tape.FlushTape() == 0 ? 0 : 6;
  } catch (...) {
    return 1;
  }
}
