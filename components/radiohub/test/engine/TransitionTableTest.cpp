// The engine's transitions, run on the test's thread: every event in every
// state, actions raising events inside actions, and the machine's limits.
#include <gtest/gtest.h>

#include "EngineFixture.h"

namespace vemto::radiohub::test {
namespace {

using EngineTest = EngineFixture;

// One row of the transition table. `raise` is a plain function pointer, so the lambdas that fill
// it may capture nothing and get the hub and data as arguments. `carriesData` tells the loop
// whether to make a key for the event and to expect its destruction.
struct EventCase {
  const char* name;
  void (*raise)(nsRadioHub*, nsData*);
  bool carriesData;
  // Next state per current state 0..11: a number, 'I' dropped, 'X' refused.
  const char* row[12];
};

// Each macro fills two fields of a row, the function pointer and `carriesData`, so the flag can't
// disagree with the call that was written. A row therefore needs only its name, one macro and the
// twelve cells.
#define PLAIN(f) [](nsRadioHub* h, nsData*) { h->f(); }, false
#define KEYED(f) [](nsRadioHub* h, nsData* d) { h->f(d); }, true

// Read a cell by its position: TimeoutEvent is dropped in states 0 and 1, leads from 2 to 0, from
// 3 to 10 and from 4 to 11. A changed transition needs its cell changed here, and a new state
// needs a further cell in each row and a higher loop bound in the test.
const EventCase kEvents[] = {
    {"StartSM", PLAIN(StartSM), {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
    {"ScanFoundEvent",
     PLAIN(ScanFoundEvent),
     {"1", "X", "X", "X", "X", "X", "X", "X", "X", "X", "0", "X"}},
    {"AuthenticationEvent",
     PLAIN(AuthenticationEvent),
     {"I", "2", "I", "I", "I", "I", "I", "I", "I", "I", "I", "I"}},
    {"ConnectedEvent",
     PLAIN(ConnectedEvent),
     {"X", "X", "X", "4", "X", "4", "I", "4", "4", "4", "X", "X"}},
    {"ConnectTavrinEvent",
     PLAIN(ConnectTavrinEvent),
     {"X", "3", "3", "3", "X", "X", "X", "X", "X", "X", "X", "X"}},
    {"MLDPEvent", PLAIN(MLDPEvent), {"X", "X", "X", "6", "6", "6", "X", "6", "6", "6", "X", "X"}},
    {"HIDInputEvent",
     KEYED(HIDInputEvent),
     {"X", "X", "X", "X", "7", "7", "X", "7", "7", "7", "X", "X"}},
    {"RFIDInputEvent",
     KEYED(RFIDInputEvent),
     {"X", "X", "X", "X", "8", "8", "X", "8", "8", "8", "X", "X"}},
    {"ConfigurationInputEvent",
     PLAIN(ConfigurationInputEvent),
     {"I", "I", "I", "I", "9", "I", "I", "9", "9", "9", "I", "I"}},
    {"ConnectionEndEvent",
     PLAIN(ConnectionEndEvent),
     {"X", "X", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}},
    {"TimeoutEvent",
     PLAIN(TimeoutEvent),
     {"I", "I", "0", "10", "11", "11", "11", "11", "11", "11", "0", "0"}},
    {"ErrorEvent",
     PLAIN(ErrorEvent),
     {"1", "0", "0", "0", "11", "11", "11", "11", "11", "11", "0", "0"}},
};

TEST_F(EngineTest, EveryEventInEveryState) {
  // One hub serves all 144 cells, twelve events by twelve states, so whatever a cell leaves behind
  // has to be cleared or measured against before the next one.
  nsRadioHub* hub = MakeHub(2);
  for (const EventCase& event : kEvents) {
    for (int state = 0; state < 12; ++state) {
      SCOPED_TRACE(std::string(event.name) + " in state " + std::to_string(state));
      const std::string cell = event.row[state];
      // The state is forced rather than reached by events, which keeps a cell independent of where
      // the previous one ended.
      HubAccess::SetActiveState(hub, state);
      ClearRan();
      mCapture->Clear();
      mDestroyed = 0;
      // The reset counter runs on through the whole test, so a cell compares with the value taken
      // just before its event.
      const uint32_t resets = HubAccess::ResetCalls(hub);

      // An installed body stands in for every action; the file transfer's
      // cells run the real one.
      const bool intoFileTransfer =
          cell != "X" && cell != "I" && std::stoi(cell) == ST_FILE_TRANSFER;
      // The body must be off before the event is raised, because the action runs inside that call.
      // It is put back straight afterwards, since later cells rely on it to record what ran.
      if (intoFileTransfer) vemto::radiohub::testing::SetScriptedStateBody(nullptr);
      event.raise(hub, event.carriesData ? Key("key") : nullptr);
      if (intoFileTransfer) SetBody(nullptr);

      if (cell == "X") {
        // A refused event is an error that leaves the machine where it was: one log line, one
        // reset of the module, no action.
        EXPECT_EQ(1u, Logged("StateMachine::StateEngine m_newState <= MAX_STATES"));
        EXPECT_EQ(resets + 1, HubAccess::ResetCalls(hub));
        EXPECT_EQ(state, HubAccess::ActiveState(hub));
        EXPECT_TRUE(Ran().empty());
      } else if (cell == "I") {
        // A dropped event is no error, so unlike a refused one it causes no reset.
        EXPECT_EQ(resets, HubAccess::ResetCalls(hub));
        EXPECT_EQ(state, HubAccess::ActiveState(hub));
        EXPECT_TRUE(Ran().empty());
      } else if (std::stoi(cell) == ST_FILE_TRANSFER) {
        // A built action runs for real: with no device connected the file
        // transfer serves nothing and resets the module link.
        EXPECT_EQ(ST_FILE_TRANSFER, HubAccess::ActiveState(hub));
        EXPECT_EQ(ST_FILE_TRANSFER, HubAccess::RunningState(hub));
        EXPECT_EQ(1u, Logged("#### BEGIN ST_FILE_TRANSFER ####"));
        EXPECT_EQ(1u, Logged("No current Tavrin for the file transfer"));
        EXPECT_EQ(resets + 1, HubAccess::ResetCalls(hub));
        EXPECT_TRUE(Ran().empty());
      } else {
        const int next = std::stoi(cell);
        EXPECT_EQ(resets, HubAccess::ResetCalls(hub));
        EXPECT_EQ(next, HubAccess::ActiveState(hub));
        EXPECT_EQ(next, HubAccess::RunningState(hub));
        // Exactly one action ran, that of the new state, and it saw the event's own data. An event
        // without data is recorded with an empty text.
        EXPECT_EQ((std::vector<RanAction>{{next, event.carriesData ? "key" : ""}}), Ran());
      }
      if (event.carriesData) {
        // The engine owns the data once the event is raised and destroys it exactly once, also
        // when the event is refused and no action ever sees it.
        EXPECT_EQ(1, mDestroyed.load());
      }
    }
  }
  // Refused events go through the reset alone; the abort is kept for a broken machine, as the
  // limits test below shows.
  EXPECT_EQ(0u, HubAccess::AbortCalls(hub));
}

// An event raised inside an action runs the next action at once, nested;
// the data of the outer event lives until its own action returns. An action
// that fails logs no END line.
TEST_F(EngineTest, NestedActionsAndTheErrorPath) {
  nsRadioHub* hub = MakeHub(2);
  // The -1 tells a nested action that never ran from one that ran while no data had been
  // destroyed, which gives 0.
  int destroyedInsideNested = -1;
  SetBody([&](nsRadioHub* aHub, HubState aState, const NoEventData*) -> nsresult {
    // Raised while the outer action is still on the stack: the machine is already in
    // ST_HID_KEY_EVENT, so ConnectionEndEvent leads on to ST_START_SCAN before this call returns.
    if (aState == ST_HID_KEY_EVENT) aHub->ConnectionEndEvent();
    if (aState == ST_START_SCAN) {
      destroyedInsideNested = mDestroyed;
      return NS_ERROR_FAILURE;
    }
    return NS_OK;
  });
  HubAccess::SetActiveState(hub, ST_CONNECTED);
  mCapture->Clear();
  hub->HIDInputEvent(Key("0000000A"));

  EXPECT_EQ((std::vector<RanAction>{{ST_HID_KEY_EVENT, "0000000A"}, {ST_START_SCAN, ""}}), Ran());
  EXPECT_EQ(0, destroyedInsideNested);
  EXPECT_EQ(1, mDestroyed.load());
  EXPECT_EQ(ST_START_SCAN, HubAccess::ActiveState(hub));
  std::vector<std::string> lines;
  // Lines of other loggers are left out, so that the exact comparison below depends on the
  // engine's own lines only.
  for (const auto& message : mCapture->Messages())
    if (message.logger == "radioHub") lines.push_back(message.text);
  // The order proves the nesting: the scan begins before the key event's END line. The inner
  // failure doesn't spread either, as the outer action still ends normally.
  EXPECT_EQ(
      (std::vector<std::string>{"******HIDInputEvent******", "#### BEGIN ST_HID_KEY_EVENT ####",
                                "******ConnectionEndEvent******", "#### BEGIN ST_START_SCAN ####",
                                "#### END ST_HID_KEY_EVENT ####"}),
      lines);

  // The one built action only takes the monitor.
  mCapture->Clear();
  // The action is called straight from the map, without an event, so the running state seen next
  // is set by the action itself and not by a transition.
  EXPECT_EQ(NS_OK, hub->QueryStateMap()[ST_GET_MONITOR].action->InvokeStateAction(hub, nullptr));
  EXPECT_EQ(ST_GET_MONITOR, HubAccess::RunningState(hub));
  EXPECT_EQ(1u, Logged("#### BEGIN ST_GET_MONITOR ####"));
  EXPECT_EQ(1u, Logged("#### END ST_GET_MONITOR ####"));
}

// A machine of its own: state count limits, a missing state object and the
// extended map with its guard, entry and exit.
class SmallMachine final : public StateMachine {
 public:
  // Starts in state 0 with both maps null; a test sets the one it needs. The engine turns to the
  // extended map when the plain one is null.
  SmallMachine(uint8_t aStates, nsRadioHub* aOwner) : StateMachine(aStates, aOwner, 0) {}

  const StateMapRow* QueryStateMap() override { return plain; }
  const StateMapRowEx* QueryStateMapEx() override { return extended; }
  // This and RaiseInside open the base class's event calls to the test: one as a caller outside
  // the machine, the other as code running within a transition.
  void Raise(uint8_t aState, NoEventData* aData) { ExternalEvent(aState, aData); }
  void RaiseInside(uint8_t aState) { InternalEvent(aState); }

  const StateMapRow* plain = nullptr;
  const StateMapRowEx* extended = nullptr;
};

// One object plays all four roles of a state, so its log shows the order in which the engine
// called them. The log is mutable because the interface methods are const.
struct Recorder final : StateAction, TransitionGuard, StateEntry, StateExit {
  nsresult InvokeStateAction(StateMachine*, const NoEventData*) const override {
    log += "action ";
    return NS_OK;
  }
  bool GuardCondition(StateMachine*, const NoEventData*) const override {
    log += "guard ";
    return allow;
  }
  void EntryAction(StateMachine* aMachine, const NoEventData*) const override {
    log += "entry ";
    // The cast holds because these recorders are only ever put in a SmallMachine's map.
    if (raiseInEntry) static_cast<SmallMachine*>(aMachine)->RaiseInside(0);
  }
  void ExitAction(StateMachine*) const override { log += "exit "; }
  mutable std::string log;
  bool allow = true;
  bool raiseInEntry = false;
};

TEST_F(EngineTest, MachineLimitsAndTheExtendedMap) {
  nsRadioHub* hub = MakeHub(2);
  { SmallMachine most(253, hub); }
  // 253 states are the most a machine may have; one more aborts in the constructor. Aborts are
  // counted here instead of ending the process, and the count adds up over the rest of the test.
  EXPECT_EQ(0u, HubAccess::AbortCalls(hub));
  { SmallMachine tooMany(254, hub); }
  EXPECT_EQ(1u, HubAccess::AbortCalls(hub));
  EXPECT_EQ(1u, Logged("State machine encountered criticial transition tha CANNOT_HAPPEN"));

  SmallMachine machine(2, hub);
  const StateMapRow noObject[2] = {{nullptr}, {nullptr}};
  machine.plain = noObject;
  machine.Raise(1, Key("a"));
  EXPECT_EQ(2u, HubAccess::AbortCalls(hub));
  EXPECT_EQ(1u, Logged("StateMachine::StateEngine state == NULL"));
  machine.plain = nullptr;
  machine.Raise(1, Key("b"));
  EXPECT_EQ(3u, HubAccess::AbortCalls(hub));
  EXPECT_EQ(1u, Logged("StateMachine::StateEngine pStateMapEx is NULL"));
  // Both keys are gone although neither event found an action to run.
  EXPECT_EQ(2, mDestroyed.load());

  Recorder zero, one;
  const StateMapRowEx rows[2] = {{&zero, &zero, &zero, &zero}, {&one, &one, &one, &one}};
  SmallMachine extended(2, hub);
  extended.extended = rows;
  // A refusing guard stops the transition before anything else: state 0 isn't left, so its exit
  // action doesn't run.
  one.allow = false;
  extended.Raise(1, Key("c"));
  EXPECT_EQ("guard ", one.log);
  EXPECT_EQ("", zero.log);
  EXPECT_EQ(0, extended.ActiveState());
  one.allow = true;
  one.log.clear();
  extended.Raise(1, Key("d"));
  EXPECT_EQ("exit ", zero.log);
  // With the earlier refusal this gives the full order: the new state's guard, the old state's
  // exit, then the new state's entry and action.
  EXPECT_EQ("guard entry action ", one.log);
  EXPECT_EQ(1, extended.ActiveState());
  one.log.clear();
  // An entry action may not raise an event. Going back to state 0 now does so, which costs a reset
  // and leaves the machine in state 1.
  zero.raiseInEntry = true;
  const uint32_t resets = HubAccess::ResetCalls(hub);
  extended.Raise(0, Key("e"));
  EXPECT_EQ(resets + 1, HubAccess::ResetCalls(hub));
  EXPECT_EQ(1u, Logged("StateMachine::StateEngine(Ex) m_eventGenerated true"));
  EXPECT_EQ(1, extended.ActiveState());
  extended.Raise(StateMachine::CANNOT_HAPPEN, Key("f"));
  EXPECT_EQ(resets + 2, HubAccess::ResetCalls(hub));
  EXPECT_EQ(1u, Logged("State machine encountered criticial transition that CANNOT_HAPPEN"));
  extended.Raise(StateMachine::EVENT_DROPPED, Key("g"));
  // Seven keys, "a" to "g", one destruction each, whether the event was carried out, guarded off,
  // failed, refused or dropped.
  EXPECT_EQ(7, mDestroyed.load());
}

}  // namespace
}  // namespace vemto::radiohub::test
