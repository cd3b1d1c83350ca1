// The base of the hub's connection engine: a machine of numbered states whose
// actions are methods of the owning hub, reached through a map of one row per
// state. An event looks its target up in its own row of a transition table
// (indexed by the current state) and runs that state's action at once; an
// event raised inside an action runs the next action nested in it.
//
// The machine's fields are touched on the engine thread only; it holds no
// lock of its own.
#ifndef RADIOHUB_ENGINE_STATEMACHINE_H
#define RADIOHUB_ENGINE_STATEMACHINE_H

#include <cstdint>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsString.h"

class nsRadioHub;
class StateMachine;

// The data an engine event carries; events without data carry this base.
// Whoever raises an event makes it on the heap and hands it over; the engine
// deletes it through the virtual destructor once the action has run, or when
// the event is dropped or refused.
class NoEventData {
 public:
  NoEventData() = default;
  virtual ~NoEventData() = default;
  NoEventData(const NoEventData&) = delete;
  NoEventData& operator=(const NoEventData&) = delete;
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

// A guard answers whether a transition may run; entry and exit run around a
// change of state. Only the extended map has them.
class TransitionGuard {
 public:
  virtual bool GuardCondition(StateMachine* aMachine, const NoEventData* aData) const = 0;

 protected:
  ~TransitionGuard() = default;
};

class StateEntry {
 public:
  virtual void EntryAction(StateMachine* aMachine, const NoEventData* aData) const = 0;

 protected:
  ~StateEntry() = default;
};

class StateExit {
 public:
  virtual void ExitAction(StateMachine* aMachine) const = 0;

 protected:
  ~StateExit() = default;
};

struct StateMapRow {
  const StateAction* action;
};

struct StateMapRowEx {
  const StateAction* action;
  const TransitionGuard* guard;  // each of these three may be null
  const StateEntry* entry;
  const StateExit* exit;
};

class StateMachine {
 public:
  // Table values that are not states: the event is ignored in that state,
  // or must not arrive there.
  static constexpr uint8_t EVENT_DROPPED = 254;
  static constexpr uint8_t CANNOT_HAPPEN = 255;
  // Every other byte may name a state.
  static constexpr uint8_t kMostStates = 253;

  // More than kMostStates states is a fault of the program: the owner aborts.
  StateMachine(uint8_t aMaxStates, nsRadioHub* aOwner, uint8_t aInitialState);
  virtual ~StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // The machine's map: MAX_STATES rows indexed by state number; at least one
  // of the two answers non-null.
  virtual const StateMapRow* QueryStateMap() = 0;
  virtual const StateMapRowEx* QueryStateMapEx() = 0;

  uint8_t MaxStates() const { return MAX_STATES; }
  uint8_t ActiveState() const { return m_activeState; }

 protected:
  // Records a transition to `aNewState`, taking `aData` (a NoEventData is
  // made when it is null).
  void InternalEvent(uint8_t aNewState, NoEventData* aData = nullptr);
  // Applies one table value: a dropped event only destroys its data; any
  // other value is recorded and run.
  void ExternalEvent(uint8_t aNewState, NoEventData* aData = nullptr);
  // Runs the pending transitions.
  void StateEngine();

  nsCOMPtr<nsILog4Logger> m_logger;  // null: the machine logs nothing
  const uint8_t MAX_STATES;
  nsRadioHub* const m_owner;  // not owned: the owner is the machine itself
  uint8_t m_activeState;
  uint8_t m_newState = 0;
  bool m_eventGenerated = false;
  NoEventData* m_pendingData = nullptr;  // owned

 private:
  void RunPlainMap(const StateMapRow* aMap);
  void RunExtendedMap(const StateMapRowEx* aMap);
  // Forgets the pending transition and destroys its data.
  void DropPending();
};

#endif
