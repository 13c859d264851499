// Blowfish throughput as the engine drives it: one ECB call per 4096-byte block with skip 0, so
// the key set-up is asked for every block (an unchanged key reuses its schedule).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "cipher/Blowunit.h"

namespace {

void Blocks(benchmark::State& state, bool encrypt) {
  alignas(64) static uint8_t input[4096];
  alignas(64) static uint8_t output[4096];
  for (size_t i = 0; i < sizeof(input); ++i) input[i] = static_cast<uint8_t>(i * 31 + 7);
  TBlowFish bf;
  bf.Key = "a benchmark password";
  bf.InputType = SourceByteArray;
  bf.CipherMode = ECBMode;
  bf.InputBuffer = input;
  bf.OutputBuffer = output;
  for (auto _ : state) {
    bf.InputLength = 4096;
    if (encrypt)
      bf.Encrypt(0);
    else
      bf.Decrypt(0);
    benchmark::DoNotOptimize(output);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}

void BM_BlowfishEcbEncrypt4096(benchmark::State& state) { Blocks(state, true); }
void BM_BlowfishEcbDecrypt4096(benchmark::State& state) { Blocks(state, false); }

// The price of a key change on every block, for comparison: the full 521-encryption schedule.
void BM_BlowfishKeyChangeEveryBlock(benchmark::State& state) {
  alignas(64) static uint8_t buffer[4096];
  TBlowFish bf;
  const char* keys[2] = {"first password", "second password"};
  bf.InputType = SourceByteArray;
  bf.CipherMode = ECBMode;
  bf.InputBuffer = buffer;
  bf.OutputBuffer = buffer;
  size_t n = 0;
  for (auto _ : state) {
    bf.Key = keys[n++ & 1];
    bf.InputLength = 4096;
    bf.Encrypt(0);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}

}  // namespace

BENCHMARK(BM_BlowfishEcbEncrypt4096);
BENCHMARK(BM_BlowfishEcbDecrypt4096);
BENCHMARK(BM_BlowfishKeyChangeEveryBlock);

BENCHMARK_MAIN();
