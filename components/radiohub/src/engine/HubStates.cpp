// The state action that needs no file of its own (ST_GetMonitor only takes
// the monitor), and the body a test may install, which every action runs in
// place of its own (the machine's tests).
#include "engine/EngineTesting.h"
#include "engine/StateActionFrame.h"

namespace {

vemto::radiohub::testing::StateBodyHook gScriptedStateBody;

}  // namespace

void vemto::radiohub::testing::SetScriptedStateBody(StateBodyHook aHook) {
  gScriptedStateBody = std::move(aHook);
}

bool nsRadioHub::StateBodyScripted() { return static_cast<bool>(gScriptedStateBody); }

nsresult nsRadioHub::ScriptedStateBody(HubState aState, const NoEventData* aData) {
  return gScriptedStateBody(this, aState, aData);
}

nsresult nsRadioHub::ST_GetMonitor(const NoEventData*) {
  return RunStateAction(ST_GET_MONITOR, "ST_GET_MONITOR", [] { return NS_OK; });
}
