#include "aspi/layer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "aspi/sg_backend.h"
#include "aspi/virtual_tape.h"

namespace aspi {

LayerSettings LayerSettings::FromEnvironment() {
  LayerSettings s;
  s.tape = std::getenv("VINTREL_TAPE");
  s.tapeTarget = std::getenv("VINTREL_TAPE_TARGET");
  s.tapeDelay = std::getenv("VINTREL_TAPE_DELAY_MS");
  s.tapeHold = std::getenv("VINTREL_TAPE_HOLD");
  s.sgDevices = std::getenv("VINTREL_SG_DEVICES");
  return s;
}

Layer::~Layer() {
  {
    std::unique_lock lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
}

uint32_t Layer::SupportInfo(const LayerSettings& settings) {
  std::unique_lock lock(mutex_);
  WaitUntilIdle(lock);
  backend_.reset();  // closes the image or devices before they are opened again
  adapters_ = 0;
  started_ = true;
  uint8_t status = kStatusDone;
  if (settings.tape && *settings.tape) {
    std::string error;
    VirtualTapeOptions options = ParseVirtualTapeOptions(settings.tape, settings.tapeTarget, settings.tapeDelay);
    if (settings.tapeHold) options.holdPath = settings.tapeHold;
    backend_ = VirtualTapeDrive::Open(options, error);
    status = backend_ ? kStatusDone : kStatusInitFailed;
  } else {
    const auto paths = SgDevicePaths(settings.sgDevices);
    if (paths.empty()) {
      status = kStatusNoAdapters;
    } else {
      backend_ = SgBackend::Open(paths);
      // Devices are there but none could be used (permissions, not a SCSI generic device).
      status = backend_ ? kStatusDone : kStatusInitFailed;
    }
  }
  if (backend_) adapters_ = 1;
  return (uint32_t{status} << 8) | static_cast<uint32_t>(adapters_);
}

uint32_t Layer::Send(void* block) {
  if (!block) return kStatusInvalidRequest;
  auto& request = *static_cast<ExecuteRequest*>(block);
  auto finish = [&request](uint8_t status) {
    StoreStatus(request, status);
    return uint32_t{status};
  };
  std::unique_lock lock(mutex_);
  if (!started_) {
    // A caller that never asked for the support info still gets a started manager.
    lock.unlock();
    SupportInfo(LayerSettings::FromEnvironment());
    lock.lock();
  }
  if (request.command != kExecuteScsiCommand) return finish(kStatusInvalidCommand);
  if (!backend_ || request.hostAdapter >= adapters_) return finish(kStatusInvalidAdapter);
  if (request.cdbLength == 0 || request.cdbLength > kCdbCapacity ||
      (request.dataLength > 0 && !request.data))
    return finish(kStatusInvalidRequest);
  request.adapterStatus = 0;
  request.targetStatus = 0;
  std::memset(request.sense, 0, sizeof request.sense);

  if (backend_->RunsInBackground(request)) {
    StoreStatus(request, kStatusPending);
    queue_.push_back(&request);
    if (!worker_.joinable()) worker_ = std::thread([this] { WorkerLoop(); });
    changed_.notify_all();
    return kStatusPending;
  }
  // Quick commands run here, after whatever is still queued, so the drive sees them in order.
  WaitUntilIdle(lock);
  return finish(backend_->Execute(request));
}

void Layer::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Layer::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left to finish
    ExecuteRequest* request = queue_.front();
    queue_.pop_front();
    busy_ = true;
    Backend* backend = backend_.get();
    lock.unlock();
    const uint8_t status = backend->Execute(*request);
    // The caller may drop the request as soon as it sees the status: publish it last.
    StoreStatus(*request, status);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace aspi
