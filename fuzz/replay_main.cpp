// Replays inputs through the fuzz target's entry point without libFuzzer, so the seed corpus
// runs as an ordinary test in every build (under the sanitizers too). Arguments are files or
// folders; a folder's files are replayed in name order.
//
// Each input has bounds, as libFuzzer gives them: a time limit (an input that runs longer is a
// hang, and the replay ends with SIGALRM), and outside the sanitizers, which reserve address
// space of their own, a limit on the address space (a damaged count or length that makes a run
// allocate without bound fails the replay).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else {
      inputs.emplace_back(argv[i]);
    }
  }
  std::sort(inputs.begin(), inputs.end());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer) && !__has_feature(memory_sanitizer)
#define VINTREL_LIMIT_MEMORY 1
#endif
#else
#define VINTREL_LIMIT_MEMORY 1
#endif
#endif
#ifdef VINTREL_LIMIT_MEMORY
  const rlim_t kAddressSpace = rlim_t{4} << 30;
  struct rlimit limit {kAddressSpace, kAddressSpace};
  setrlimit(RLIMIT_AS, &limit);
#endif
  constexpr unsigned kSecondsPerInput = 120;
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  for (const fs::path& p : inputs) {
    std::ifstream f(p, std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", p.c_str());
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    std::printf("%s (%zu bytes)\n", p.filename().c_str(), bytes.size());
    std::fflush(stdout);
    alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    alarm(0);
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
