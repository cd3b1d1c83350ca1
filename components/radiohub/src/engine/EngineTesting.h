// Ways in for the engine's tests: what an action not built yet does, and a
// failing creation of the engine thread.
#ifndef RADIOHUB_ENGINE_ENGINETESTING_H
#define RADIOHUB_ENGINE_ENGINETESTING_H

#include <functional>

#include "hub/nsRadioHub.h"

namespace vemto::radiohub::testing {

// Runs inside the frame of every action not built yet (monitor held, BEGIN
// logged); its result decides the END line. An empty hook restores
// NS_ERROR_NOT_IMPLEMENTED. Install it while no engine thread runs.
using StateBodyHook = std::function<nsresult(nsRadioHub*, HubState, const NoEventData*)>;
void SetUnbuiltStateBody(StateBodyHook aHook);

// The next creation of the engine thread fails with `aError`.
void FailNextEngineThread(nsresult aError);

}  // namespace vemto::radiohub::testing

#endif
