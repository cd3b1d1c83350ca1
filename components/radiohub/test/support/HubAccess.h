// What the hub's tests reach inside it: the lists the advertisements and the
// pairing calls will fill, and the maintenance switch (on and off as the
// interface's setter will do it, time-out included).
#ifndef RADIOHUB_TEST_SUPPORT_HUBACCESS_H
#define RADIOHUB_TEST_SUPPORT_HUBACCESS_H

#include <atomic>
#include <vector>

#include "hub/nsRadioHub.h"

namespace vemto::radiohub::test {

// Gives tests static access to the members of an nsRadioHub passed in by raw pointer; the class
// keeps no state of its own. Some accessors enter the hub's monitor and copy or assign under it,
// others touch the member with no lock, so the caller must enter Monitor() itself when another
// thread may be at work. Those returning a reference hand out the hub's own member: writes through
// it change the hub at once, and it must not be used after the hub is gone.
class HubAccess {
 public:
  // Runs the hub's own switch and passes its result back, whereas SetMaintenanceFlag below only
  // writes the flag.
  static nsresult SwitchMaintenanceMode(nsRadioHub* aHub, bool aOn) {
    return aHub->SwitchMaintenanceMode(aOn);
  }
  // The engine's share.
  static uint32_t ResetCalls(nsRadioHub* aHub) { return aHub->mResetSerialAndRetryCalls; }
  static uint32_t AbortCalls(nsRadioHub* aHub) { return aHub->mAbortProcessCalls; }
  static uint8_t ActiveState(nsRadioHub* aHub) { return aHub->m_activeState; }
  // Changes m_activeState alone; mCurrentState keeps its value, so RunningState and ActiveState
  // can differ afterwards. SetRunningState moves both together.
  static void SetActiveState(nsRadioHub* aHub, uint8_t aState) { aHub->m_activeState = aState; }
  static int32_t RunningState(nsRadioHub* aHub) {
    mozilla::ReentrantMonitorAutoEnter lock(aHub->mMonitor);
    return aHub->mCurrentState;
  }
  static bool EngineStopped(nsRadioHub* aHub) { return aHub->mEngineStopped; }
  // Enter this around several accessors to see their values as one consistent state. The monitor
  // is re-entrant, so accessors that enter it themselves can still be called on the same thread
  // meanwhile.
  static mozilla::ReentrantMonitor& Monitor(nsRadioHub* aHub) { return aHub->mMonitor; }
  // A borrowed pointer: no reference is added for the caller, who must take one to keep the thread
  // object beyond the hub's own hold on it.
  static nsIThread* EngineThread(nsRadioHub* aHub) { return aHub->mStateMachineThread; }
  static nsISystemAdapterSerial* SerialAdapter(nsRadioHub* aHub) { return aHub->mSerialAdapter; }
  // Both streams change under one hold of the monitor, so a thread that also enters it never finds
  // the new input paired with the old output. Null clears a stream.
  static void SetSerialStreams(nsRadioHub* aHub, nsIInputStream* aInput, nsIOutputStream* aOutput) {
    mozilla::ReentrantMonitorAutoEnter lock(aHub->mMonitor);
    aHub->mSerialInput = aInput;
    aHub->mSerialOutput = aOutput;
  }
  // The returned pointer takes its reference while the monitor is still held, so the stream stays
  // alive for the caller even if SetSerialStreams replaces it right after. SerialOutput gives no
  // such hold.
  static nsCOMPtr<nsIInputStream> SerialInput(nsRadioHub* aHub) {
    mozilla::ReentrantMonitorAutoEnter lock(aHub->mMonitor);
    return aHub->mSerialInput;
  }
  // Returned by value, copied before the monitor is left, so a later SetLastResponse does not
  // alter what the caller got.
  static nsCString LastResponse(nsRadioHub* aHub) {
    mozilla::ReentrantMonitorAutoEnter lock(aHub->mMonitor);
    return aHub->mLastResponse;
  }
  static void SetLastResponse(nsRadioHub* aHub, const nsACString& aText) {
    mozilla::ReentrantMonitorAutoEnter lock(aHub->mMonitor);
    aHub->mLastResponse = aText;
  }
  static RefPtr<Tavrin>& ConnectedTavrin(nsRadioHub* aHub) { return aHub->mConnectedTavrin; }
  static nsCString& TmpDirPath(nsRadioHub* aHub) { return aHub->mTmpDirPath; }
  static nsCString& PictureFileName(nsRadioHub* aHub) { return aHub->mPictureFileName; }
  // The live list, not a copy: adding or removing entries here changes what the hub holds, and
  // growth invalidates iterators taken earlier.
  static std::vector<RefPtr<Tavrin>>& Tavrins(nsRadioHub* aHub) { return aHub->mTavrins; }
  static std::vector<RefPtr<Tavrin>>& UnpairedTavrins(nsRadioHub* aHub) {
    return aHub->mUnpairedTavrins;
  }
  static std::vector<RefPtr<GAPBroadcaster>>& EnabledSensors(nsRadioHub* aHub) {
    return aHub->mEnabledSensors;
  }
  static std::vector<RefPtr<GAPBroadcaster>>& AvailableSensors(nsRadioHub* aHub) {
    return aHub->mAvailableSensors;
  }
  static std::vector<RefPtr<GAPBroadcaster>>& EnabledPushbuttons(nsRadioHub* aHub) {
    return aHub->mEnabledPushbuttons;
  }
  static std::vector<RefPtr<GAPBroadcaster>>& AvailablePushbuttons(nsRadioHub* aHub) {
    return aHub->mAvailablePushbuttons;
  }
  static std::vector<RefPtr<Tavrin>>& ScanCandidates(nsRadioHub* aHub) {
    return aHub->mScanCandidates;
  }
  static bool FirstAdvertisePending(nsRadioHub* aHub) { return aHub->mFirstAdvertisePending; }
  // Reads the same member that FirstInputKind exposes for writing; likewise FirstAdvertisePending
  // and WaitFirstScanResult share one flag.
  static int32_t InputSequence(nsRadioHub* aHub) { return aHub->mInputSequence; }
  static int32_t SerialDescriptor(nsRadioHub* aHub) { return aHub->mSerialHandle.descriptor; }
  // Adds the sizes of the three keyboard lists, so two, one and none give 3. Entries are counted
  // without being looked at, so a null one counts too.
  static size_t KeyboardCount(nsRadioHub* aHub) {
    return aHub->mTavrinKeyboards.size() + aHub->mWedgeKeyboards.size() +
           aHub->mPushbuttonKeyboards.size();
  }
  // Entries are shared: a copied pointer keeps its keyboard alive after the hub drops it from the
  // list, which matters to a test that checks for destruction.
  static std::vector<std::shared_ptr<VirtualHID>>& TavrinKeyboards(nsRadioHub* aHub) {
    return aHub->mTavrinKeyboards;
  }
  static std::vector<std::shared_ptr<VirtualHID>>& WedgeKeyboards(nsRadioHub* aHub) {
    return aHub->mWedgeKeyboards;
  }
  static std::vector<std::shared_ptr<VirtualHID>>& PushbuttonKeyboards(nsRadioHub* aHub) {
    return aHub->mPushbuttonKeyboards;
  }
  static uint32_t InternalError(nsRadioHub* aHub) { return aHub->mInternalError; }
  static bool& ObserverEnabled(nsRadioHub* aHub) { return aHub->mObserverEnabled; }
  static nsITimer* MaintenanceTimer(nsRadioHub* aHub) { return aHub->mMaintenanceTimer; }
  // The engine's flags, for tests that stand in for the module output
  // parser or set the hub up as its start-up would; the caller takes the
  // monitor where another thread may look.
  static std::atomic<bool>& MldpMode(nsRadioHub* aHub) { return aHub->mMldpMode; }
  // One load or store of this atomic needs no monitor, but a test followed by a store is two steps
  // and another thread can come between them.
  static std::atomic<bool>& SyncCmdInProgress(nsRadioHub* aHub) {
    return aHub->mSyncCommandPending;
  }
  static std::atomic<bool>& ResetInProgress(nsRadioHub* aHub) { return aHub->mModuleRebooting; }
  static uint32_t& ResetCount(nsRadioHub* aHub) { return aHub->mHardwareRebootCount; }
  static bool& WaitCmdAfterReset(nsRadioHub* aHub) { return aHub->mWaitingCmd; }
  static bool& WaitFirstScanResult(nsRadioHub* aHub) { return aHub->mFirstAdvertisePending; }
  static bool& IsConnected(nsRadioHub* aHub) { return aHub->mConnectionAlive; }
  static bool& InputEventHandled(nsRadioHub* aHub) { return aHub->mInputEventHandled; }
  static int32_t& FirstInputKind(nsRadioHub* aHub) { return aHub->mInputSequence; }
  static bool& MldpOnly(nsRadioHub* aHub) { return aHub->mMldpOnly; }
  static nsCString& OwnPsn(nsRadioHub* aHub) { return aHub->mOwnPsn; }
  // Writes both records of the state under one hold of the monitor. The second keeps only the low
  // eight bits: 5 is stored as 5 in both, but -1 becomes 255 in m_activeState.
  static void SetRunningState(nsRadioHub* aHub, int32_t aState) {
    mozilla::ReentrantMonitorAutoEnter lock(aHub->mMonitor);
    aHub->mCurrentState = aState;
    aHub->m_activeState = uint8_t(aState);
  }
  static nsCString& SerialLineBuffer(nsRadioHub* aHub) { return aHub->mSerialLine; }
  static int64_t& LastScanInputTime(nsRadioHub* aHub) { return aHub->mLastScanDataTime; }
  // A different monitor from Monitor(): holding one does not keep out a thread that enters only
  // the other.
  static mozilla::ReentrantMonitor& FileTransferMonitor(nsRadioHub* aHub) {
    return aHub->mFileTransferMonitor;
  }
  // The file transfer's share: the serial line's descriptor (the bring-up
  // will write it) and the module's data mode as the parser sets it.
  static void SetSerialDescriptor(nsRadioHub* aHub, int32_t aFd) {
    aHub->mSerialHandle.descriptor = aFd;
  }
  // The flag is atomic, yet the monitor is entered so that the change waits for any thread inside
  // it and cannot fall in the middle of that thread's work.
  static void SetMldpMode(nsRadioHub* aHub, bool aOn) {
    mozilla::ReentrantMonitorAutoEnter lock(aHub->mMonitor);
    aHub->mMldpMode = aOn;
  }
  // Maintenance mode's flag alone, without its time-out.
  static void SetMaintenanceFlag(nsRadioHub* aHub, bool aOn) { aHub->mMaintenanceMode = aOn; }
  static nsIOutputStream* SerialOutput(nsRadioHub* aHub) { return aHub->mSerialOutput; }
  // The engine's two timers, which the hub's start-up will make.
  static nsCOMPtr<nsITimer>& EngineTimer(nsRadioHub* aHub) { return aHub->mTimer; }
  // A reference to the owning pointer, so a test can install a timer or clear it; MaintenanceTimer
  // only lets it look.
  static nsCOMPtr<nsITimer>& ScanStateTimer(nsRadioHub* aHub) { return aHub->mScanStateTimer; }
};

}  // namespace vemto::radiohub::test

#endif
