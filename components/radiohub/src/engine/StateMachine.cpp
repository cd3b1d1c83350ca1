/*
 * Runs state transitions one after another from a single pending slot made of a target state, its
 * data and a flag. ExternalEvent fills the slot through InternalEvent and calls StateEngine, which
 * picks the plain or the extended map and loops until the flag stays clear. Each pass empties the
 * slot before it calls out, so an action can raise a further event without disturbing the data it
 * was given. The loop deletes that data after the action. Impossible targets make the owner reset
 * the link, while a missing map or action makes it abort.
 */
#include "engine/StateMachine.h"

#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

StateMachine::StateMachine(uint8_t aMaxStates, nsRadioHub* aOwner, uint8_t aInitialState)
    : m_logger(vemto::logservice::GetLogger("radioHub")),
      MAX_STATES(aMaxStates),
      m_owner(aOwner),
      m_activeState(aInitialState) {
  LOG4_DEBUG(m_logger, "Creating state machine");
  if (MAX_STATES > kMostStates) {
    LOG4_ERROR(m_logger, "State machine encountered criticial transition tha CANNOT_HAPPEN");
    m_owner->AbortProcess();
  }
}

StateMachine::~StateMachine() { delete m_pendingData; }

void StateMachine::InternalEvent(uint8_t aNewState, NoEventData* aData) {
  // Actions and guards can therefore count on a non-null data object.
  if (!aData) aData = new NoEventData();
  // A transition recorded while one is pending (an entry or exit that raised
  // an event) replaces it; its data must not be lost track of.
  delete m_pendingData;
  m_pendingData = aData;
  m_eventGenerated = true;
  m_newState = aNewState;
}

void StateMachine::ExternalEvent(uint8_t aNewState, NoEventData* aData) {
  // CANNOT_HAPPEN (255) is not caught here: it is recorded like a state, and the range check in
  // the map loops then rejects it.
  if (aNewState == EVENT_DROPPED) {
    delete aData;
    return;
  }
  InternalEvent(aNewState, aData);
  StateEngine();
}

void StateMachine::DropPending() {
  m_eventGenerated = false;
  delete m_pendingData;
  m_pendingData = nullptr;
}

void StateMachine::StateEngine() {
  if (const StateMapRow* map = QueryStateMap()) {
    RunPlainMap(map);
    return;
  }
  if (const StateMapRowEx* map = QueryStateMapEx()) {
    RunExtendedMap(map);
    return;
  }
  LOG4_ERROR(m_logger, "StateMachine::StateEngine pStateMapEx is NULL");
  DropPending();
  m_owner->AbortProcess();
}

void StateMachine::RunPlainMap(const StateMapRow* aMap) {
  // An event recorded with InternalEvent during the action leaves the flag set and is run by the
  // next pass; one raised with ExternalEvent has already run nested by then.
  while (m_eventGenerated) {
    if (m_newState >= MAX_STATES) {
      LOG4_ERROR(m_logger, "StateMachine::StateEngine m_newState <= MAX_STATES");
      DropPending();
      m_owner->ResetSerialAndRetry();
      return;
    }
    const StateAction* state = aMap[m_newState].action;
    // Ownership moves to the local and the flag is cleared before the action runs. Otherwise a
    // nested event would delete the data still in use, or the loop would run the same transition
    // again.
    NoEventData* data = m_pendingData;
    m_pendingData = nullptr;
    m_eventGenerated = false;
    // Set before the action, so that an event raised inside it is looked up from the new state.
    m_activeState = m_newState;
    if (!state) {
      LOG4_ERROR(m_logger, "StateMachine::StateEngine state == NULL");
      delete data;
      m_owner->AbortProcess();
      return;
    }
    state->InvokeStateAction(this, data);
    delete data;
  }
}

void StateMachine::RunExtendedMap(const StateMapRowEx* aMap) {
  while (m_eventGenerated) {
    if (m_newState >= MAX_STATES) {
      LOG4_ERROR(m_logger, "State machine encountered criticial transition that CANNOT_HAPPEN");
      DropPending();
      m_owner->ResetSerialAndRetry();
      return;
    }
    const StateMapRowEx& next = aMap[m_newState];
    const StateExit* exit = m_activeState < MAX_STATES ? aMap[m_activeState].exit : nullptr;
    NoEventData* data = m_pendingData;
    m_pendingData = nullptr;
    m_eventGenerated = false;
    // A refused transition destroys its data and leaves the active state as it was, with no exit,
    // entry or action run.
    if (next.guard && !next.guard->GuardCondition(this, data)) {
      delete data;
      continue;
    }
    // A transition to the same state runs only its action. For a real change the order is exit of
    // the old state, entry of the new one, then the action.
    if (m_newState != m_activeState) {
      if (exit) exit->ExitAction(this);
      if (next.entry) next.entry->EntryAction(this, data);
      // Exit and entry must not leave an event pending. If one does, both events are discarded and
      // the active state stays the old one.
      if (m_eventGenerated) {
        LOG4_ERROR(m_logger, "StateMachine::StateEngine(Ex) m_eventGenerated true");
        delete data;
        DropPending();
        m_owner->ResetSerialAndRetry();
        return;
      }
    }
    m_activeState = m_newState;
    if (!next.action) {
      LOG4_ERROR(m_logger, "StateMachine::StateEngine(Ex) state == NULL ");
      delete data;
      m_owner->AbortProcess();
      return;
    }
    next.action->InvokeStateAction(this, data);
    delete data;
  }
}
