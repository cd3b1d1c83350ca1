// The frame every state action runs in: "#### BEGIN <state> ####", the hub
// monitor held for the whole action, the running state set first, and
// "#### END <state> ####" only when the action succeeded (an action that
// fails, or stops early on purpose, has reset the module link or lost it and
// ends without it).
#ifndef RADIOHUB_ENGINE_STATEACTIONFRAME_H
#define RADIOHUB_ENGINE_STATEACTIONFRAME_H

#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

template <class Body>
nsresult nsRadioHub::RunStateAction(HubState aState, const char* aName, const NoEventData* aData,
                                    Body&& aBody) {
  LOG4_DEBUG(mLogger, "#### BEGIN %s ####", aName);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  mCurrentState = aState;
  const nsresult rv = StateBodyScripted() ? ScriptedStateBody(aState, aData) : aBody();
  if (rv == kActionEndedEarly) return NS_OK;
  if (NS_SUCCEEDED(rv)) LOG4_DEBUG(mLogger, "#### END %s ####", aName);
  return rv;
}

template <class Body>
nsresult nsRadioHub::RunStateAction(HubState aState, const char* aName, Body&& aBody) {
  return RunStateAction(aState, aName, nullptr, std::forward<Body>(aBody));
}

#endif
