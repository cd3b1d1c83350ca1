// The base of the hub's connection engine: a machine of numbered states whose
// actions are methods of the owning hub, reached through a map of one row per
// state. This is the least form the registry needs (the map, the event data
// and their owners); the engine that runs transitions builds on it.
#ifndef RADIOHUB_ENGINE_STATEMACHINE_H
#define RADIOHUB_ENGINE_STATEMACHINE_H

#include <cstdint>

#include "nsString.h"

class nsRadioHub;
class StateMachine;

// The data an engine event carries; events without data carry this base.
// Whoever raises an event makes it on the heap and the engine deletes it
// through the virtual destructor.
class NoEventData {
 public:
  NoEventData() = default;
  virtual ~NoEventData() = default;
};

// A received key report or key text.
class nsData : public NoEventData {
 public:
  explicit nsData(const nsACString& aText) : text(aText) {}
  nsCString text;
};

// One state's object: runs that state's action of the hub.
class StateAction {
 public:
  virtual nsresult InvokeStateAction(StateMachine* aMachine, const NoEventData* aData) const = 0;

 protected:
  ~StateAction() = default;
};

struct StateMapRow {
  const StateAction* action;
};

// The extended row (guard, entry, exit); the hub supplies none.
struct StateMapRowEx;

class StateMachine {
 public:
  StateMachine(uint8_t aMaxStates, nsRadioHub* aOwner, uint8_t aInitialState)
      : MAX_STATES(aMaxStates), m_owner(aOwner), m_activeState(aInitialState) {}
  virtual ~StateMachine() = default;
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // The machine's map: MAX_STATES rows indexed by state number.
  virtual const StateMapRow* QueryStateMap() = 0;
  virtual const StateMapRowEx* QueryStateMapEx() = 0;

  uint8_t MaxStates() const { return MAX_STATES; }

 protected:
  const uint8_t MAX_STATES;
  nsRadioHub* const m_owner;  // not owned: the owner is the machine itself
  uint8_t m_activeState;
};

#endif
