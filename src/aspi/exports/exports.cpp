// The two entry points of libwnaspi32.so. Everything else in the library is hidden.
#include <cstdint>

#include "aspi/layer.h"

namespace {

aspi::Layer& TheLayer() {
  // Destroyed when the library is unloaded, which stops the worker first.
  static aspi::Layer layer;
  return layer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
  return TheLayer().SupportInfo(aspi::LayerSettings::FromEnvironment());
}

extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void* request) {
  return TheLayer().Send(request);
}
