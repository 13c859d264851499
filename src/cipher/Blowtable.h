// The published initial values of Blowfish: the hexadecimal digits of the fraction of pi, first
// the 18 words of the P-array, then the 4 x 256 words of the S-boxes.
#pragma once

#include <cstdint>

extern const uint32_t BlowfishInitialWords[1042];
