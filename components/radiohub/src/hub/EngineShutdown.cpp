// Stopping the connection engine when the hub goes.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"

// Nothing runs yet that would have to stop: the engine's thread and the
// serial link come with the engine, which stops them here.
void nsRadioHub::ShutdownEngine() {
  HUB_TRACE_BEGIN();
  HUB_TRACE_END();
}
