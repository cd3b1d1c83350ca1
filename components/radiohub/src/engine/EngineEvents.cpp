// The engine's events and their transition table: one row of next states per
// event, indexed by the current state.
#include "Log4Sequence.h"
#include "hub/nsRadioHub.h"

namespace {

// Rows of the table, in the order the events are listed (not their codes).
namespace EngineEvent {
// The values index kTransitions, whose row labels are only comments, so an event added here needs
// its row at the same place or later events read a wrong row. kTimeout is 10 and picks the
// eleventh row, which leads from state 3 to state 10. kCount must stay last, since it sizes the
// table.
enum : uint8_t {
  kStartSM,
  kScanFound,
  kAuthentication,
  kConnected,
  kConnectTavrin,
  kMLDP,
  kHIDInput,
  kRFIDInput,
  kConfigurationInput,
  kConnectionEnd,
  kTimeout,
  kError,
  kCount
};
}  // namespace EngineEvent

// A cell holds a next state or one of two markers, so a marker must not equal a state number.
// ConfigurationInputEvent leads to 9 from states 4, 7, 8 and 9 and has this marker elsewhere.
constexpr uint8_t I = StateMachine::EVENT_DROPPED;
constexpr uint8_t X = StateMachine::CANNOT_HAPPEN;

// clang-format off
const uint8_t kTransitions[EngineEvent::kCount][kHubStateCount] = {
    /* StartSM */                 { 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0, 0},
    /* ScanFoundEvent */          { 1, X, X, X,  X,  X,  X,  X,  X,  X,  0, X},
    /* AuthenticationEvent */     { I, 2, I, I,  I,  I,  I,  I,  I,  I,  I, I},
    /* ConnectedEvent */          { X, X, X, 4,  X,  4,  I,  4,  4,  4,  X, X},
    /* ConnectTavrinEvent */      { X, 3, 3, 3,  X,  X,  X,  X,  X,  X,  X, X},
    /* MLDPEvent */               { X, X, X, 6,  6,  6,  X,  6,  6,  6,  X, X},
    /* HIDInputEvent */           { X, X, X, X,  7,  7,  X,  7,  7,  7,  X, X},
    /* RFIDInputEvent */          { X, X, X, X,  8,  8,  X,  8,  8,  8,  X, X},
    /* ConfigurationInputEvent */ { I, I, I, I,  9,  I,  I,  9,  9,  9,  I, I},
    /* ConnectionEndEvent */      { X, X, 0, 0,  0,  0,  0,  0,  0,  0,  0, 0},
    /* TimeoutEvent */            { I, I, 0, 10, 11, 11, 11, 11, 11, 11, 0, 0},
    /* ErrorEvent */              { 1, 0, 0, 0,  11, 11, 11, 11, 11, 11, 0, 0},
};
// clang-format on

}  // namespace

// The cell is looked up with the state at the moment of the call, before ExternalEvent runs.
// m_activeState is not range-checked here, so it must stay below kHubStateCount.
#define HUB_ENGINE_EVENT(name, row, message)         \
  void nsRadioHub::name() {                          \
    LOG4_DEBUG(mLogger, message);                    \
    ExternalEvent(kTransitions[row][m_activeState]); \
  }

// The whole row is 0, so this event leads to state 0 from every state.
HUB_ENGINE_EVENT(StartSM, EngineEvent::kStartSM, " ******StartSM******")
HUB_ENGINE_EVENT(ScanFoundEvent, EngineEvent::kScanFound, "******ScanFoundEvent******")
HUB_ENGINE_EVENT(AuthenticationEvent, EngineEvent::kAuthentication, "******Authentication******")
HUB_ENGINE_EVENT(ConnectedEvent, EngineEvent::kConnected, "******ConnectedEvent******")
HUB_ENGINE_EVENT(ConnectTavrinEvent, EngineEvent::kConnectTavrin, "******ConnectTavrinEvent******")
HUB_ENGINE_EVENT(MLDPEvent, EngineEvent::kMLDP, "******MLDPEvent******")
HUB_ENGINE_EVENT(ConfigurationInputEvent, EngineEvent::kConfigurationInput,
                 "******ConfigurationInputEvent******")
HUB_ENGINE_EVENT(ConnectionEndEvent, EngineEvent::kConnectionEnd, "******ConnectionEndEvent******")
HUB_ENGINE_EVENT(TimeoutEvent, EngineEvent::kTimeout, "******TimeoutEvent******")
HUB_ENGINE_EVENT(ErrorEvent, EngineEvent::kError, "******ErrorEvent******")

void nsRadioHub::HIDInputEvent(nsData* aData) {
  LOG4_DEBUG(mLogger, "******HIDInputEvent******");
  // The posting runnable has released aData by now. The raw pointer goes on to ExternalEvent even
  // when the cell is a marker, so it must not be deleted here.
  ExternalEvent(kTransitions[EngineEvent::kHIDInput][m_activeState], aData);
}

void nsRadioHub::RFIDInputEvent(nsData* aData) {
  LOG4_DEBUG(mLogger, "******RFIDInputEvent******");
  ExternalEvent(kTransitions[EngineEvent::kRFIDInput][m_activeState], aData);
}
