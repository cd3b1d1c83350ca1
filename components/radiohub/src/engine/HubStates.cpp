// The engine's states not built in files of their own: ST_GetMonitor only
// takes the monitor; the others run the body a test may install. Every
// action runs an installed body in place of its own (the machine's tests).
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

#define HUB_STATE_NOT_YET(action, state)                                                  \
  nsresult nsRadioHub::action(const NoEventData* aData) {                                 \
    return RunStateAction(state, #state, [&] { return UnbuiltStateBody(state, aData); }); \
  }

HUB_STATE_NOT_YET(ST_FileTransfer, ST_FILE_TRANSFER)
