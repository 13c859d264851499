// The SCSI manager behind the two entry points: picks a backend from the environment, checks
// requests, runs quick commands at once and slow ones on a worker thread, so their status stays
// pending while the caller keeps its message loop going.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "aspi/backend.h"

namespace aspi {

// Settings read from the environment when the manager starts.
struct LayerSettings {
  const char* tape = nullptr;        // VINTREL_TAPE: "image[:capacity]" selects the virtual drive
  const char* tapeTarget = nullptr;  // VINTREL_TAPE_TARGET
  const char* tapeDelay = nullptr;   // VINTREL_TAPE_DELAY_MS
  const char* tapeHold = nullptr;    // VINTREL_TAPE_HOLD
  const char* sgDevices = nullptr;   // VINTREL_SG_DEVICES: replaces the /dev/sg* scan
  static LayerSettings FromEnvironment();
};

class Layer {
 public:
  Layer() = default;
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // (Re)starts the manager: waits for outstanding commands, drops the old backend and starts
  // the one the settings select. Returns status << 8 | host adapter count.
  uint32_t SupportInfo(const LayerSettings& settings);
  // Serves one request block; returns its status (kStatusPending when it finishes later).
  uint32_t Send(void* request);

 private:
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock);
  void WorkerLoop();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::unique_ptr<Backend> backend_;
  int adapters_ = 0;
  std::deque<ExecuteRequest*> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace aspi
