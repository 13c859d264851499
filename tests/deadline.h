// Tests of threads fail rather than hang.
//
// InstallTestDeadline() puts every test of the binary under a deadline: a test still running
// after it (a deadlock, a wait for a condition that never comes) is reported by name and the
// process aborts, so the suite goes on and the log says which test hung. The bound is a guard
// against hangs, not a timing check: it is far above what any test takes, sanitizers included.
// VINTREL_TEST_DEADLINE sets it in seconds.
//
// WaitUntil waits for a condition another thread makes true and that has no notification of its
// own (an atomic, a status byte); the deadline is what ends it when the condition never comes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace test_deadline {

// What the watching thread shares with the listener; never destroyed, since the thread outlives
// main and gtest deletes its listeners at exit.
struct WatchState {
  std::mutex mutex;
  std::condition_variable changed;
  std::string name;
  std::chrono::steady_clock::time_point until;
  unsigned long test = 0;
  bool running = false;
};

class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds bound) : bound_(bound), state_(new WatchState) {
    std::thread([state = state_, bound] { Watch(*state, bound); }).detach();
  }

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->name = std::string(info.test_suite_name()) + "." + info.name();
    state_->until = std::chrono::steady_clock::now() + bound_;
    ++state_->test;
    state_->running = true;
    state_->changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->running = false;
    state_->changed.notify_all();
  }

 private:
  static void Watch(WatchState& s, std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
      s.changed.wait(lock, [&] { return s.running; });
      const unsigned long test = s.test;
      if (s.changed.wait_until(lock, s.until, [&] { return !s.running || s.test != test; })) continue;
      std::fprintf(stderr, "\n[ DEADLINE ] %s still runs after %lld s: a deadlock or a wait that never ends\n",
                   s.name.c_str(), static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::abort();
    }
  }

  const std::chrono::seconds bound_;
  WatchState* const state_;
};

inline bool Install() {
  const char* env = std::getenv("VINTREL_TEST_DEADLINE");
  const long seconds = env && std::atol(env) > 0 ? std::atol(env) : 300;
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(std::chrono::seconds(seconds)));
  return true;
}

}  // namespace test_deadline

// For one .cpp of a test binary: every test of that binary runs under the deadline.
#define INSTALL_TEST_DEADLINE() \
  [[maybe_unused]] static const bool test_deadline_installed = test_deadline::Install()

// Waits until `done()` holds, giving the processor away in between. Not bounded here: the
// binary's deadline ends a wait that never ends.
template <class Done>
void WaitUntil(Done done) {
  while (!done()) std::this_thread::yield();
}
