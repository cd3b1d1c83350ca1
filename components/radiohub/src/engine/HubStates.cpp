// The state action that needs no file of its own (ST_GetMonitor only takes
// the monitor), and the body a test may install, which every action runs in
// place of its own (the machine's tests).
#include "engine/EngineTesting.h"
#include "engine/StateActionFrame.h"

namespace {

vemto::radiohub::testing::StateBodyHook gUnbuiltStateBody;

}  // namespace

void vemto::radiohub::testing::SetUnbuiltStateBody(StateBodyHook aHook) {
  gUnbuiltStateBody = std::move(aHook);
}

bool nsRadioHub::StateBodyScripted() { return static_cast<bool>(gUnbuiltStateBody); }

nsresult nsRadioHub::UnbuiltStateBody(HubState aState, const NoEventData* aData) {
  return gUnbuiltStateBody ? gUnbuiltStateBody(this, aState, aData) : NS_ERROR_NOT_IMPLEMENTED;
}

nsresult nsRadioHub::ST_GetMonitor(const NoEventData*) {
  return RunStateAction(ST_GET_MONITOR, "ST_GET_MONITOR", [] { return NS_OK; });
}
