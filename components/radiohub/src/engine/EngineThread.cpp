// The engine thread: events posted from other threads run there one at a
// time, in the order they were posted, each to the end of the action it
// starts.
#include <memory>

#include "Log4Sequence.h"
#include "engine/EngineTesting.h"
#include "hub/nsRadioHub.h"
#include "nsThreadUtils.h"

namespace {

nsresult gNextThreadFailure = NS_OK;

using PlainEvent = void (nsRadioHub::*)();
using DataEvent = void (nsRadioHub::*)(nsData*);

}  // namespace

void vemto::radiohub::testing::FailNextEngineThread(nsresult aError) {
  gNextThreadFailure = aError;
}

// One posted event. It owns the event's data until the event function takes
// it, so data of an event that never runs is destroyed with the runnable.
class nsRadioHub::EngineEventRunnable final : public mozilla::Runnable {
 public:
  EngineEventRunnable(nsRadioHub* aHub, PlainEvent aPlain, DataEvent aWithData, nsData* aData)
      : mozilla::Runnable("nsRadioHub::EngineEvent"),
        mHub(aHub),
        mPlain(aPlain),
        mWithData(aWithData),
        mData(aData) {}

  NS_IMETHOD Run() override {
    // Events still queued when the engine stops are dropped.
    if (mHub->mEngineStopped.load()) return NS_OK;
    if (mWithData)
      (mHub.get()->*mWithData)(mData.release());
    else
      (mHub.get()->*mPlain)();
    return NS_OK;
  }

 private:
  ~EngineEventRunnable() override = default;

  RefPtr<nsRadioHub> mHub;
  const PlainEvent mPlain;
  const DataEvent mWithData;
  std::unique_ptr<nsData> mData;
};

nsresult nsRadioHub::DispatchAsyncEvent(uint32_t aEvent, nsData* aData) {
  std::unique_ptr<nsData> data(aData);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  if (mEngineStopped.load()) {
    LOG4_WARN(mLogger, "DispatchAsyncEvent engine stopped, event %u dropped", aEvent);
    return NS_ERROR_NOT_AVAILABLE;
  }

  PlainEvent plain = nullptr;
  DataEvent withData = nullptr;
  switch (aEvent) {
    case START_SM:
      plain = &nsRadioHub::StartSM;
      break;
    case SCAN_FOUND:
      plain = &nsRadioHub::ScanFoundEvent;
      break;
    case AUTHENTICATION:
      plain = &nsRadioHub::AuthenticationEvent;
      break;
    case CONNECT_TAVRIN:
      plain = &nsRadioHub::ConnectTavrinEvent;
      break;
    case CONNECTED:
      plain = &nsRadioHub::ConnectedEvent;
      break;
    case CONNECTION_END:
      plain = &nsRadioHub::ConnectionEndEvent;
      break;
    case MLDP:
      plain = &nsRadioHub::MLDPEvent;
      break;
    case HID_INPUT:
      withData = &nsRadioHub::HIDInputEvent;
      break;
    case RFID_INPUT:
      withData = &nsRadioHub::RFIDInputEvent;
      break;
    case CONFIGURATION_INPUT:
      plain = &nsRadioHub::ConfigurationInputEvent;
      break;
    case TIMEOUT:
      plain = &nsRadioHub::TimeoutEvent;
      break;
    case ERROR_EVENT:
      plain = &nsRadioHub::ErrorEvent;
      break;
    default:
      LOG4_ERROR(mLogger, "DispatchAsyncEvent Event unknown");
      return NS_ERROR_FAILURE;
  }
  // Only key events carry data; any other data goes with the runnable.
  RefPtr<EngineEventRunnable> event =
      new EngineEventRunnable(this, plain, withData, data.release());

  if (!mStateMachineThread) {
    LOG4_DEBUG(mLogger, "Creating state machine thread");
    nsresult rv = gNextThreadFailure;
    gNextThreadFailure = NS_OK;
    if (NS_SUCCEEDED(rv))
      rv = NS_NewNamedThread("radioHub engine", getter_AddRefs(mStateMachineThread));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mStateMachineThread->Dispatch(event, NS_DISPATCH_NORMAL);
  return NS_OK;
}

void nsRadioHub::ShutdownEngine() { StopEngine(true); }

void nsRadioHub::StopEngine(bool aRemoveListener) {
  nsCOMPtr<nsIThread> thread;
  nsCOMPtr<nsISystemAdapterSerial> serial;
  // Refused from now on; set before the monitor is taken, since the running
  // action holds it until it ends.
  if (mEngineStopped.exchange(true)) return;
  {
    mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
    thread = std::move(mStateMachineThread);
    serial = std::move(mSerialAdapter);
  }
  LOG4_DEBUG(mLogger, "Stopping the connection engine");
  if (thread) {
    bool onEngineThread = false;
    thread->IsOnCurrentThread(&onEngineThread);
    // The thread cannot join itself (the last reference to the hub
    // may go with an event), so then the main thread joins it.
    if (onEngineThread)
      NS_DispatchToMainThread(
          NS_NewRunnableFunction("nsRadioHub::JoinEngine", [thread] { thread->Shutdown(); }));
    else
      thread->Shutdown();
  }
  if (serial) {
    // A hub being destroyed is no listener (the adapter would hold it), and
    // must not be handed to anyone.
    if (aRemoveListener) serial->RemoveListener(this);
    serial->Close();
  }
}
