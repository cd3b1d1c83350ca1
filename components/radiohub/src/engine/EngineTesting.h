// Ways in for the engine's tests: a body that stands in for every action, and a
// failing creation of the engine thread.
#ifndef RADIOHUB_ENGINE_ENGINETESTING_H
#define RADIOHUB_ENGINE_ENGINETESTING_H

#include <functional>

#include "hub/nsRadioHub.h"

namespace vemto::radiohub::testing {

// While installed, runs inside the frame of every action in place of the
// action's own body (monitor held, BEGIN logged); its result decides the END
// line. An empty hook restores the actions' own bodies. Install it while no
// engine thread runs.
using StateBodyHook = std::function<nsresult(nsRadioHub*, HubState, const NoEventData*)>;
void SetScriptedStateBody(StateBodyHook aHook);

// The next creation of the engine thread fails with `aError`.
void FailNextEngineThread(nsresult aError);

}  // namespace vemto::radiohub::testing

#endif
