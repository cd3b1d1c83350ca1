// The module output parser: the serial listener's OnDataAvailable collects
// the module's output into lines, one line per pass, and turns each into an
// answer for a waiting command, an engine event or a device record.
#include "Log4Sequence.h"
#include "engine/BLEUtils.h"
#include "engine/GAPBroadcaster.h"
#include "engine/ModuleLines.h"
#include "hub/nsRadioHub.h"
#include "nsComponentManagerUtils.h"
#include "registry/RegistryFiles.h"
#include "vemto/Clock.h"

using vemto::radiohub::ModuleLine;

namespace {

constexpr uint32_t kReportDigits = 18;  // a 9-byte keyboard report
constexpr uint32_t kMostConnectRetries = 3;
constexpr uint32_t kScanWindowMs = 200;

}  // namespace

// The codes form one run and two single values. None of them is also accepted by
// IsRfidSequenceKey, so the order in which HandleNotification asks the two does not matter.
bool nsRadioHub::IsFunctionKey(uint32_t aKeyCode) {
  return (aKeyCode >= 59 && aKeyCode <= 68) || aKeyCode == 87 || aKeyCode == 88;
}

// Accepts the hexadecimal digits, Enter and Shift. The letters need a case each because their
// codes are not consecutive, while the ten digits form the run 2 to 11.
bool nsRadioHub::IsRfidSequenceKey(uint32_t aKeyCode) {
  switch (aKeyCode) {
    case 30:  // A to F
    case 48:
    case 46:
    case 32:
    case 18:
    case 33:
    case 28:  // Enter
    case 42:  // the two Shift keys
    case 54:
      return true;
    default:
      return aKeyCode >= 2 && aKeyCode <= 11;  // digits 1 to 9 and 0
  }
}

// Handles at most one complete line per call and leaves later bytes in the stream. An unfinished
// line stays in mSerialLine, and the next call carries on with it.
NS_IMETHODIMP nsRadioHub::OnDataAvailable(nsIInputStream* aInput) {
  // The line has another reader (the file transfer in data mode, or a
  // synchronous command): leave the bytes to it without waiting for the
  // monitors it holds, so the main thread never stalls behind a transfer.
  if ((mMldpMode || mSyncCommandPending) && !mModuleRebooting) {
    LOG4_DEBUG(mLogger, "OnDataAvailable -> throwing input");
    return NS_OK;
  }
  // The transfer monitor is taken before mMonitor; code that needs both must keep this order or
  // two threads can block each other.
  mozilla::ReentrantMonitorAutoEnter transfer(mFileTransferMonitor);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  // Asked again because the first test ran without the monitors, and either flag may have changed
  // while this thread waited for them.
  if ((mMldpMode || mSyncCommandPending) && !mModuleRebooting) {
    LOG4_DEBUG(mLogger, "OnDataAvailable -> throwing input");
    return NS_OK;
  }
  NS_ENSURE_ARG_POINTER(aInput);
  // Data mode can still be set here only while the module reboots, and the reboot ends it.
  mMldpMode = false;
  nsresult rv = aInput->Available(&mBytesAvailable);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mCurrentState == ST_START_SCAN) mLastScanDataTime = vemto::clock::NowMicroseconds();

  // One byte at a time: a pass never takes more than its line, so what
  // follows stays for the reader it belongs to.
  while (mBytesAvailable > 0) {
    char byte = 0;
    uint32_t read = 0;
    rv = aInput->Read(&byte, 1, &read);
    // Nothing more to read for now: the loop ends without an error and the collected part of the
    // line is kept.
    if (rv == NS_BASE_STREAM_WOULD_BLOCK || (NS_SUCCEEDED(rv) && read == 0)) break;
    NS_ENSURE_SUCCESS(rv, rv);
    --mBytesAvailable;
    // mStaleInput counts the bytes still to come that belong to earlier output. The byte that ends
    // the line decides for all of it: with a count of 5, the five bytes of AOK, carriage return
    // and newline make a stale line; with 4, the newline is fresh and so is the line.
    const bool staleByte = mStaleInput > 0;
    if (staleByte) --mStaleInput;
    if (byte != '\n') {
      if (mDroppingOverlongLine) continue;
      // Up to 1024 bytes before the newline are kept. The next one empties the buffer and sets the
      // flag, which makes the rest of the line be skipped.
      if (mSerialLine.Length() >= vemto::radiohub::kMostModuleLineBytes) {
        LOG4_WARN(mLogger, "Module output line longer than %u bytes dropped",
                  vemto::radiohub::kMostModuleLineBytes);
        mSerialLine.Truncate();
        mDroppingOverlongLine = true;
        continue;
      }
      mSerialLine.Append(byte);
      continue;
    }
    // The newline of an overlong line only ends the skipping. The pass then goes on to the
    // following line.
    if (mDroppingOverlongLine) {
      mDroppingOverlongLine = false;
      continue;
    }
    mSerialLine.Append(byte);
    // The line is copied and the buffer emptied before the handler runs, because OnErrorReceived,
    // called from there, truncates mSerialLine itself.
    const nsCString line(mSerialLine);
    mSerialLine.Truncate();
    mBytesAvailable = 0;
    // Valid only during the call below, where HandleModuleLine reads it.
    mStaleLine = staleByte;
    rv = HandleModuleLine(line);
    mStaleLine = false;
    return rv;
  }
  mBytesAvailable = 0;
  return NS_OK;
}

// Acts on one complete line by its kind. Some kinds change state at once, others queue an event
// for the engine. Lines that mean nothing here return NS_OK, so they do not count as a failure of
// the stream.
nsresult nsRadioHub::HandleModuleLine(const nsCString& aLine) {
  nsresult rv = NS_OK;
  const ModuleLine kind = vemto::radiohub::ClassifyModuleLine(aLine, mWaitingCmd);
  // Only the kinds that answer a command are dropped when stale. A Connected, a Connection End or
  // a prompt still tells something about the module and is handled.
  if (mStaleLine && (kind == ModuleLine::Error || kind == ModuleLine::Acknowledge ||
                     kind == ModuleLine::ReadValue)) {
    LOG4_DEBUG(mLogger, "Answer to an earlier command dropped : %s", aLine.get());
    return NS_OK;
  }
  switch (kind) {
    case ModuleLine::Error:
      LOG4_WARN(mLogger, "Response is ERR");
      // The module has answered, so the running timer must not fire for this wait as well.
      if (mTimer) {
        rv = mTimer->Cancel();
        NS_ENSURE_SUCCESS(rv, rv);
      }
      // An ERR during a software reboot means that way has failed, so it goes to
      // ResetSerialAndRetry. Otherwise OnErrorReceived starts the recovery.
      if (mModuleRebooting) {
        LOG4_ERROR(mLogger, "Error while software reboot of RN4020 : HW reboot");
        ResetSerialAndRetry();
        return NS_OK;
      }
      rv = OnErrorReceived();
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case ModuleLine::Acknowledge:
      LOG4_DEBUG(mLogger, "Response is AOK");
      rv = OnAcknowledgeReceived();
      NS_ENSURE_SUCCESS(rv, rv);
      mLastResponse.AssignLiteral("AOK");
      return NS_OK;
    case ModuleLine::DataMode:
      LOG4_DEBUG(mLogger, "Response is MLDP");
      // From here on OnDataAvailable leaves the input to the data mode's own reader, unless the
      // module is rebooting.
      mMldpMode = true;
      mInputSequence = 0;
      DispatchAsyncEvent(MLDP, nullptr);
      return NS_OK;
    case ModuleLine::Notification:
      return HandleNotification(aLine);
    case ModuleLine::ReadValue: {
      LOG4_DEBUG(mLogger, "Read value returned from peer : %s", aLine.get());
      // For R,1234. the start is 2 and the full stop is at 6, which gives 1234. The classifier has
      // already found R, in the line, so start is valid; if the only full stop comes before it,
      // end is negative and the response is empty.
      const int32_t start = aLine.Find("R,"_ns) + 2;
      const int32_t end = aLine.FindChar('.', start);
      mLastResponse = end < 0 ? nsCString() : nsCString(Substring(aLine, start, end - start));
      NotifyAsyncResponse();
      return NS_OK;
    }
    case ModuleLine::ConnectionEnd:
      return HandleConnectionEnd();
    case ModuleLine::Connected:
      LOG4_DEBUG(mLogger, "Response is Connected");
      // Starts the new link as one without input. HandleConnectionEnd reads this flag to tell a
      // link that ended before any input was handled.
      mInputEventHandled = false;
      DispatchAsyncEvent(CONNECTED, nullptr);
      return NS_OK;
    case ModuleLine::NoConnection:
      LOG4_DEBUG(mLogger, "Response is No Connection");
      DispatchAsyncEvent(START_SM, nullptr);
      return NS_OK;
    case ModuleLine::Reboot:
      LOG4_DEBUG(mLogger, "Response is Reboot wait for CMD for action");
      return NS_OK;
    case ModuleLine::Prompt:
      LOG4_DEBUG(mLogger, "Response is CMD");
      // During a reboot the prompt ends the wait begun by EnsureReturnCMD, so its timer is stopped
      // too. START_SM is sent in either case.
      if (mModuleRebooting) {
        mWaitingCmd = false;
        if (mTimer) mTimer->Cancel();
        LOG4_DEBUG(mLogger, "Response is CMD after reboot");
      }
      DispatchAsyncEvent(START_SM, nullptr);
      return NS_OK;
    case ModuleLine::ListEnd:
      LOG4_DEBUG(mLogger, "Response is END");
      return NS_OK;
    case ModuleLine::Broadcast:
      if (IsEnOceanAdvertise(aLine)) {
        LOG4_DEBUG(mLogger, "Found broadcast message from EnOcean device: %s", aLine.get());
        if (NS_FAILED(ProcessEnOceanAdvertise(aLine)))
          LOG4_ERROR(mLogger, "Error in ProcessEnOceanAdvertise");
      }
      return NS_OK;
    case ModuleLine::ScanResult:
      return HandleScanResult(aLine);
    case ModuleLine::Other:
      return NS_OK;
  }
  return NS_OK;
}

// Turns a keyboard report into a HID_INPUT or RFID_INPUT event. A report with another handle, a
// wrong length or an unused key is logged and passed over with NS_OK.
nsresult nsRadioHub::HandleNotification(const nsCString& aLine) {
  LOG4_DEBUG(mLogger, "Notification : Connected device wrote a value in a charac handle : %s",
             aLine.get());
  // Only the connected device's keyboard report counts: without a device,
  // or before its listing named the report's handle, nothing matches.
  const nsCString handle = mConnectedTavrin ? mConnectedTavrin->mHidReportHandle : nsCString();
  const nsCString key = "Notify,"_ns + handle;
  const int32_t offset = handle.IsEmpty() ? kNotFound : aLine.Find(key);
  LOG4_DEBUG(mLogger, "Notification : HID string to look up : %s offsetValue %d", key.get(),
             offset);
  // Points just behind the comma that follows the handle. For handle 001B in a line that starts
  // with Notify,001B, the key is 11 characters long, so the value starts at 12.
  const uint32_t valueStart = offset == kNotFound ? 0 : uint32_t(offset) + key.Length() + 1;
  // The comma must stand directly after the handle, or 001B would also match a longer handle such
  // as 001B2.
  if (offset == kNotFound || aLine.CharAt(valueStart - 1) != ',') {
    LOG4_WARN(mLogger, "Notification doesn't match with tavrin service type");
    return NS_OK;
  }
  LOG4_DEBUG(mLogger, "Notification from HID Input characteristic");
  nsAutoCString value(Substring(aLine, valueStart));
  value.Trim("\r\n", false, true);
  nsAutoCString checked(value);
  if (NS_FAILED(vemto::radiohub::CanonicalHex(checked, kReportDigits))) {
    LOG4_WARN(mLogger, "Notification HID report is no 9-byte report : %s", value.get());
    return NS_OK;
  }
  // The device sends the report's bytes in reverse order: identifier,
  // modifier, reserved, then the six key codes.
  nsAutoCString ordered(value);
  // For example, 00000000001E000001 becomes 0100001E0000000000. The two digits at position 6 are
  // the first key code: 1E is 30, which IsRfidSequenceKey accepts. The other five key codes are
  // not looked at.
  SwapHexaStringByteOrder(ordered);
  nsAutoCString firstKey(Substring(ordered, 6, 2));
  nsresult rv = NS_OK;
  const int32_t keyCode = ConvertZeroPaddedStringToInteger(firstKey, &rv, 16);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "HID input keyCode is : %d %s ", keyCode, aLine.get());
  if (IsFunctionKey(uint32_t(keyCode))) {
    // mInputSequence is 1 after a function key and 2 after an RFID key; entering data mode sets it
    // back to 0. A function key is dropped during an RFID sequence, while an RFID key takes over
    // from a function key.
    if (mInputSequence == 2) {
      LOG4_WARN(mLogger, "HID input while in RFID sequence, skipping.");
      return NS_OK;
    }
    mInputSequence = 1;
    // The event carries the report as the device sent it, not the reordered copy.
    DispatchAsyncEvent(HID_INPUT, new nsData(value));
  } else if (IsRfidSequenceKey(uint32_t(keyCode))) {
    mInputSequence = 2;
    DispatchAsyncEvent(RFID_INPUT, new nsData(value));
  } else {
    // A report with no key pressed has key code 0 and ends here.
    LOG4_DEBUG(mLogger, "HID input key value isn't enabled for HID Key nor RFID");
  }
  return NS_OK;
}

// What the end of a connection means depends on the state: during ST_CONNECT it is a failed
// attempt that may be repeated, during ST_CONNECTED without input it counts against the device,
// and otherwise it is an ordinary end. The device may be null in all of these, so its counters are
// touched only after a check.
nsresult nsRadioHub::HandleConnectionEnd() {
  LOG4_DEBUG(mLogger, "Response is Connection End");
  Tavrin* device = mConnectedTavrin;
  if (mCurrentState == ST_CONNECT) {
    LOG4_WARN(mLogger,
              "Received Connection End while trying to connect, this is a known bug of RN4020");
    if (device) {
      ++device->mRecoverCnt;
      // The counter goes up before the comparison: the first three ends in a row ask for a new
      // attempt, and the fourth falls through to CONNECTION_END. It is not set back here.
      if (++device->mConnectRetryInARow <= kMostConnectRetries) {
        LOG4_WARN(mLogger, "Retry connect to same tavrin for %u times in a row",
                  device->mConnectRetryInARow);
        DispatchAsyncEvent(CONNECT_TAVRIN, nullptr);
        return NS_OK;
      }
      ++device->mConnectionEndBeforeConnectedCnt;
      LOG4_ERROR(mLogger,
                 "Retried connect to same tavrin too many times without success (id:%s psn:%s "
                 "rx:%s)",
                 device->mId.get(), device->mPsn.get(), device->mRxPower.get());
    }
    DispatchAsyncEvent(CONNECTION_END, nullptr);
    return NS_OK;
  }
  if (mCurrentState == ST_CONNECTED && !mInputEventHandled) {
    // The device never sent input on this link: its authentication most
    // likely failed.
    if (device) {
      ++device->mSupervisionTimeoutCnt;
      LOG4_WARN(mLogger,
                "Received Connection End When state is connected (id:%s psn:%s rx:%s)  tot : %u: "
                "should be authentication pb.",
                device->mId.get(), device->mPsn.get(), device->mRxPower.get(),
                device->mSupervisionTimeoutCnt);
      // The array may be empty, and front() on an empty one is undefined.
      if (!device->mRunningQualityArray.empty())
        device->mRunningQualityArray.front().authenticationFail = true;
    }
    mConnectionAlive = false;
  }
  NotifyAsyncResponse();
  DispatchAsyncEvent(CONNECTION_END, nullptr);
  return NS_OK;
}

// Sorts a heard device into one of three ways: a device in pairing is connected at once, an
// unpaired one goes to the unpaired list, and a paired one becomes a candidate. An advertisement
// that cannot be read is dropped without failing the stream.
nsresult nsRadioHub::HandleScanResult(const nsCString& aLine) {
  LOG4_DEBUG(mLogger, "Found Tavrin advertise: %s", aLine.get());
  RefPtr<Tavrin> record = new Tavrin();
  if (NS_FAILED(record->InitFromAdvertise(aLine))) {
    LOG4_ERROR(mLogger, "Error in InitFromAdvertise");
    return NS_OK;
  }
  // Keeps one candidate per serial number, the first one heard. Later advertisements from it are
  // ignored for as long as it stays in the list.
  for (const RefPtr<Tavrin>& seen : mScanCandidates)
    if (seen->mPsn == record->mPsn) return NS_OK;
  nsresult rv = GetCurrentIsoDateTime(record->mLastAdvertiseTs);
  NS_ENSURE_SUCCESS(rv, rv);

  RefPtr<Tavrin> paired;
  for (const RefPtr<Tavrin>& slot : mTavrins)
    if (slot && slot->mPsn == record->mPsn) paired = slot;
  if (paired && paired->mPairingState == Tavrin::PAIRING_PAIRING) {
    LOG4_DEBUG(mLogger, "Tavrin is in pairing mode : going straight to connection");
    // Empties the list first, so that SelectTavrinToConnect finds this device alone.
    mScanCandidates.clear();
    mScanCandidates.push_back(record);
    rv = SelectTavrinToConnect();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  if (!paired) {
    rv = UpdateTavrinUnpairedArray(record);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  // The first paired device of this scan opens the window in which the
  // others may still be heard before one is chosen.
  if (mFirstAdvertisePending) {
    mFirstAdvertisePending = false;
    // The window lasts 200 ms from the first paired device. Later ones do not extend it, because
    // the flag is already cleared.
    rv = ArmResponseTimer(kScanWindowMs);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mScanCandidates.push_back(record);
  return NS_OK;
}

// Creates the timer on first use and starts it once for the given time. The prompt wait, the pause
// after an error and the scan window share this one timer, so arming it for one of them replaces
// whatever was still running.
nsresult nsRadioHub::ArmResponseTimer(uint32_t aMilliseconds) {
  nsresult rv = NS_OK;
  if (!mTimer) mTimer = do_CreateInstance(NS_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(mTimer, NS_ERROR_FAILURE);
  return mTimer->InitWithCallback(this, aMilliseconds, nsITimer::TYPE_ONE_SHOT);
}
