/*
 * One static ScriptedAspi, reached through the exported ScriptedAspiState, backs both entry
 * points: the support-info call counts itself and returns the scripted value, and each send is
 * recorded with its outgoing bytes before the answer hook decides its status.
 */
#include "scripted_aspi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT ScriptedAspi* ScriptedAspiState() {
  static ScriptedAspi state;
  return &state;
}

EXPORT uint32_t GetASPI32SupportInfo() {
  auto* s = ScriptedAspiState();
  ++s->supportInfoCalls;
  return s->supportInfo;
}

#ifndef SCRIPTED_ASPI_WITHOUT_SEND
EXPORT uint32_t SendASPI32Command(void* block) {
  auto* s = ScriptedAspiState();
  auto& request = *static_cast<aspi::ExecuteRequest*>(block);
  ScriptedAspi::Sent sent{request, {}};
  if ((request.flags & aspi::kFlagDataOut) && request.data) {
    const auto* bytes = static_cast<const uint8_t*>(request.data);
    sent.dataOut.assign(bytes, bytes + request.dataLength);
  }
  s->sent.push_back(sent);
  const uint32_t status = s->answer ? s->answer(request) : aspi::kStatusDone;
  // A pending status leaves the status byte untouched, so the test can complete the request later.
  if (status != aspi::kStatusPending) aspi::StoreStatus(request, static_cast<uint8_t>(status));
  return status;
}
#endif
