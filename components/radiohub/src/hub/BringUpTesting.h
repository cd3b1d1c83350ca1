// The one way into the hub's start-up for tests: the module's bring-up and
// the drain of its first output, scripted in place of the hub's own.
#ifndef RADIOHUB_HUB_BRINGUPTESTING_H
#define RADIOHUB_HUB_BRINGUPTESTING_H

#include <functional>

#include "nscore.h"

class nsRadioHub;

namespace vemto::radiohub::testing {

// Each step stands for one call of InitBLE or FlushInputStream in Init; an
// empty step restores the hub's own. Install them while no hub starts.
using BringUpStep = std::function<nsresult(nsRadioHub*)>;
void SetBringUp(BringUpStep aInitBLE, BringUpStep aFlushInput);

}  // namespace vemto::radiohub::testing

#endif
