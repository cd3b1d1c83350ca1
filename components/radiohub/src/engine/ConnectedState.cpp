// ST_CONNECTED: what the hub does with a freshly connected device before it
// waits for its input (service list, software revision, authentication,
// clock, readings, button status, keyboard reports, data-mode readiness),
// and, entered again after an input state, only the input wait.
#include "engine/BLEUtils.h"
#include "engine/StateActionFrame.h"
#include "nsThreadUtils.h"

namespace {

constexpr uint32_t kInputWaitMs = 5500;
constexpr uint32_t kSyncTimeoutUs = 200000;
constexpr uint32_t kAsyncTimeoutUs = 1000000;
constexpr uint32_t kMldpReadyTimeoutUs = 100000;
// The properties are bits tested with &: a characteristic with 0x0A has both the read and the
// write property.
constexpr int32_t kReadProperty = 0x02;
constexpr int32_t kWriteProperty = 0x08;
constexpr int32_t kNotifyConfigurationLine = 2;
constexpr char kCentralIdentification[] = "00000000000000004000000002564D54";
constexpr char kPeripheralAuthentication[] = "00000000000000004000000003564D54";
constexpr char kMisc[] = "00000000000000004000000005564D54";
constexpr char kAsyncWriteError[] = "Error in WriteASynchronousCmd";

// The characteristic of that UUID when the listing has it and, where
// `aProperty` is not 0, with that property.
GATTCharacteristic* Find(Tavrin& aDevice, const char* aUuid, int32_t aProperty = 0) {
  GATTCharacteristic* found = nullptr;
  if (!aDevice.mServiceList.GetCharacteristicById(nsCString(aUuid), &found)) return nullptr;
  if (aProperty && !(found->properties & aProperty)) return nullptr;
  return found;
}

// The value "01" for "2A2B" gives "CUWV,2A2B,01\n". LoggableCommand recognises a write to
// kPeripheralAuthentication by this exact beginning, so the form here and the prefix there have to
// change together, or the value would be logged unmasked.
nsCString WriteCommand(const char* aUuid, const nsACString& aValue) {
  nsCString command("CUWV,");
  command.Append(aUuid);
  command.Append(',');
  command.Append(aValue);
  command.Append('\n');
  return command;
}

}  // namespace

// Asked after a command was answered, because WriteAsynchronousCmd gives up the monitor while it
// waits and the connection can end in that time. ST_Connected sets mConnectionAlive before the
// exchange, so a loss from an earlier connection does not count.
bool nsRadioHub::LinkLost() {
  if (mConnectionAlive) return false;
  nsCOMPtr<nsIThread> thread;
  NS_GetCurrentThread(getter_AddRefs(thread));
  LOG4_DEBUG(mLogger, "Received Connection End or ERR during connected state thread is %p",
             static_cast<void*>(thread.get()));
  return true;
}

nsresult nsRadioHub::ST_Connected(const NoEventData* aData) {
  return RunStateAction(ST_CONNECTED, "ST_CONNECTED", aData, [&]() -> nsresult {
    mInputSequence = 3;
    if (mTimer) mTimer->Cancel();
    mConnectionAlive = true;
    if (!mInputEventHandled) {
      NS_ENSURE_TRUE(mConnectedTavrin, NS_ERROR_NOT_INITIALIZED);
      // This reference keeps the device alive through the exchange even if mConnectedTavrin is
      // changed during one of the waits.
      RefPtr<Tavrin> device = mConnectedTavrin;
      mKeyboardMissingLogged = false;
      // The retry count is read before it is cleared: with 0 or 1 retries in a row the connection
      // counts as made without recovery, with 2 or more it does not.
      if (device->mConnectRetryInARow <= 1) ++device->mConnectionWithoutRecoverCnt;
      device->mConnectRetryInARow = 0;
      const nsresult rv = ConnectedExchange(*device);
      // A lost link ends the state without an error and without arming the input wait; other
      // results that are not NS_OK are passed on as they are.
      if (rv == kConnectedLinkLost) return NS_OK;
      if (rv != NS_OK) return rv;
    }
    if (NS_FAILED(ArmResponseTimer(kInputWaitMs))) {
      LOG4_ERROR(mLogger, "Probleme setting timeout CONNECTED_WAITING_INPUT_TIME_MS");
      ResetSerialAndRetry();
      return kActionEndedEarly;
    }
    return NS_OK;
  });
}

// The order of the steps matters: the listing comes first because the later steps look their
// characteristics up in it, and the software revision comes before authentication because that
// step is skipped when no revision is known. The listing is requested on every call; no saved one
// is looked for.
nsresult nsRadioHub::ConnectedExchange(Tavrin& aDevice) {
  LOG4_DEBUG(mLogger, "No service list saved for this Tavrin : getting it");
  nsAutoCString listing;
  if (NS_FAILED(WriteSynchronousCmd("LC\n"_ns, listing, kSyncTimeoutUs, ""_ns)))
    return ResetAfterFailedStep("Probleme checking client service list");
  // WriteSynchronousCmd also succeeds with a partial answer after a timeout, so END may be
  // missing; the text is then parsed as it came.
  const int32_t end = listing.Find("END"_ns);
  if (end != kNotFound) listing.Truncate(end);
  if (NS_FAILED(aDevice.mServiceList.ParseServiceList(listing)))
    return ResetAfterFailedStep("Probleme checking client service list");

  bool firmwareChanged = false;
  if (GATTCharacteristic* revision = Find(aDevice, "2A28", kReadProperty)) {
    LOG4_DEBUG(mLogger, "Found Software Revision characteristic");
    nsAutoCString answer;
    if (NS_FAILED(WriteSynchronousCmd("CURV,2A28\n"_ns, answer, kSyncTimeoutUs, ""_ns)))
      return ResetAfterFailedStep("Error in WriteSynchronousCmd");
    const int32_t start = answer.Find("R,"_ns);
    // An ERR answer also completes the read, so the value may be missing. That only gives a
    // warning, and a revision kept from an earlier connection still decides about authentication.
    if (start == kNotFound) {
      LOG4_WARN(mLogger, "Reading Software Revision characteristic fail");
    } else {
      // The digits lie between "R," and the dot: in "R,312E30." start is 0 and stop is 8, so 6
      // characters from position 2 give "312E30". Without a dot the rest of the answer is taken.
      const int32_t stop = answer.FindChar('.', start + 2);
      nsAutoCString hex(Substring(
          answer, start + 2, stop == kNotFound ? answer.Length() - start - 2 : stop - start - 2));
      revision->SetStringValueFromHexaString(hex);
      LOG4_DEBUG(mLogger, "Reading Software Revision characteristic success, str value : %s",
                 revision->stringValue.get());
      // The first revision ever read is only stored and does not count as a change;
      // firmwareChanged needs an earlier, different one and makes ConnectedReadings fetch the
      // information strings again.
      if (aDevice.mSoftwareRevision.IsEmpty()) {
        aDevice.mSoftwareRevision = revision->stringValue;
      } else if (!aDevice.mSoftwareRevision.Equals(revision->stringValue)) {
        aDevice.mSoftwareRevision = revision->stringValue;
        firmwareChanged = true;
      }
    }
  } else {
    LOG4_WARN(mLogger, "Did not find Software Revision characteristic");
  }

  nsresult rv = ConnectedAuthentication(aDevice);
  if (rv != NS_OK) return rv;
  return ConnectedReadings(aDevice, firmwareChanged);
}

nsresult nsRadioHub::ConnectedAuthentication(Tavrin& aDevice) {
  if (aDevice.mSoftwareRevision.IsEmpty()) {
    LOG4_DEBUG(mLogger,
               "Tavrin hasn't Software Revision data, old authentication routine will work");
    return NS_OK;
  }
  LOG4_DEBUG(mLogger, "Tavrin has Software Revision data, doing authentication routine");
  if (Find(aDevice, kCentralIdentification, kWriteProperty)) {
    LOG4_DEBUG(mLogger, "Found Central Identification characteristic");
    nsAutoCString value("06000000");
    // The prefix is reversed together with the number and so ends up last: with mOwnPsn "0A1B2C3D"
    // the value becomes "3D2C1B0A00000006".
    value.Append(mOwnPsn);
    SwapHexaStringByteOrder(value);
    if (NS_FAILED(
            WriteAsynchronousCmd(WriteCommand(kCentralIdentification, value), kAsyncTimeoutUs)))
      return ResetAfterFailedStep(kAsyncWriteError);
    if (LinkLost()) return kConnectedLinkLost;
  } else {
    LOG4_WARN(mLogger, "Did not find Central Identification characteristic");
  }

  // Without this characteristic the exchange goes on, but a pending reset to pincode setup is not
  // sent and stays pending.
  if (!Find(aDevice, kPeripheralAuthentication, kWriteProperty)) {
    LOG4_WARN(mLogger, "Did not find Peripheral Authentication characteristic");
    return NS_OK;
  }
  LOG4_DEBUG(mLogger, "Found Peripheral Authentication characteristic");
  if (NS_FAILED(GetTavrinConfigAuthenticationInfo(mConnectedTavrin)))
    LOG4_ERROR(mLogger, "Error in GetTavrinConfigAuthenticationInfo");
  nsAutoCString value;
  BuildAuthenticationValue(value);
  if (NS_FAILED(
          WriteAsynchronousCmd(WriteCommand(kPeripheralAuthentication, value), kAsyncTimeoutUs)))
    return ResetAfterFailedStep(kAsyncWriteError);
  if (LinkLost()) return kConnectedLinkLost;

  if (aDevice.mResetToPincodePending) {
    LOG4_DEBUG(mLogger, "Reset Veve2 to pincode setup mode processing");
    nsAutoCString setup("02000000");
    SwapHexaStringByteOrder(setup);
    if (NS_FAILED(
            WriteAsynchronousCmd(WriteCommand(kPeripheralAuthentication, setup), kAsyncTimeoutUs)))
      return ResetAfterFailedStep(kAsyncWriteError);
    if (LinkLost()) return kConnectedLinkLost;
    LOG4_DEBUG(mLogger, "Reset Veve2 to pincode setup mode success");
    // Cleared only after the write was answered and the link still stood, so a failure before this
    // point leaves the reset to be tried at the next full exchange.
    aDevice.mResetToPincodePending = false;
  }
  return NS_OK;
}

nsresult nsRadioHub::ConnectedReadings(Tavrin& aDevice, bool aFirmwareChanged) {
  if (GATTCharacteristic* time = Find(aDevice, "2A2B", kReadProperty)) {
    LOG4_DEBUG(mLogger, "Found Current Time characteristic");
    if (time->properties & kWriteProperty) {
      LOG4_DEBUG(mLogger, "Updating Current Time characteristic value");
      nsAutoCString value;
      if (NS_FAILED(GetBLECurrentTimeCharacteristicValue(value)))
        LOG4_WARN(mLogger, "Error setting Current Time characteristic");
      // GetBLECurrentTimeCharacteristicValue ends its text with a line feed, so none is added
      // here, unlike in the read commands below.
      if (NS_FAILED(WriteAsynchronousCmd("CUWV,2A2B,"_ns + value, kAsyncTimeoutUs)))
        return ResetAfterFailedStep(kAsyncWriteError);
      if (LinkLost()) return kConnectedLinkLost;
    }
  } else {
    LOG4_WARN(mLogger, "Did not find Current Time characteristic");
  }

  // Battery level and temperature: numbers, read at every connection.
  static const struct {
    const char* uuid;
    const char* name;
  } kNumbers[] = {{"2A19", "Battery Service"}, {"2A6E", "Temperature Measurement"}};
  for (const auto& number : kNumbers) {
    GATTCharacteristic* found = Find(aDevice, number.uuid, kReadProperty);
    if (!found) {
      LOG4_WARN(mLogger, "Did not find %s characteristic", number.name);
      continue;
    }
    LOG4_DEBUG(mLogger, "Found %s characteristic", number.name);
    if (NS_FAILED(WriteAsynchronousCmd("CURV,"_ns + nsDependentCString(number.uuid) + "\n"_ns,
                                       kAsyncTimeoutUs)))
      return ResetAfterFailedStep(kAsyncWriteError);
    if (LinkLost()) return kConnectedLinkLost;
    // The command was answered but brought no value: the characteristic keeps what it had and the
    // loop goes on, whereas a command without an answer ends the exchange.
    if (mLastResponse.IsEmpty()) {
      LOG4_WARN(mLogger, "Reading %s characteristic fail", number.name);
      continue;
    }
    nsAutoCString value(mLastResponse);
    found->SetIntValueFromHexaString(value);
    LOG4_DEBUG(mLogger, "Reading %s characteristic success, value : %d", number.name,
               found->intValue);
  }

  // The information strings change only with the firmware.
  static const struct {
    const char* uuid;
    const char* name;
  } kStrings[] = {{"2A29", "Manufacturer Name"},
                  {"2A24", "Model Number"},
                  {"2A25", "Serial Number"},
                  {"2A27", "Hardware Revision"},
                  {"2A26", "Firmware Revision"}};
  for (const auto& string : kStrings) {
    // Looked up without a property so that only a characteristic missing from the listing is
    // warned about; one that cannot be read, or whose string is already known, is passed over
    // silently below.
    GATTCharacteristic* found = Find(aDevice, string.uuid);
    if (!found) {
      LOG4_WARN(mLogger, "Did not find %s characteristic", string.name);
      continue;
    }
    if (!(found->properties & kReadProperty) || !(found->stringValue.IsEmpty() || aFirmwareChanged))
      continue;
    LOG4_DEBUG(mLogger, "Found %s characteristic", string.name);
    if (NS_FAILED(WriteAsynchronousCmd("CURV,"_ns + nsDependentCString(string.uuid) + "\n"_ns,
                                       kAsyncTimeoutUs)))
      return ResetAfterFailedStep(kAsyncWriteError);
    if (LinkLost()) return kConnectedLinkLost;
    if (mLastResponse.IsEmpty()) {
      LOG4_WARN(mLogger, "Reading %s characteristic fail", string.name);
      continue;
    }
    nsAutoCString value(mLastResponse);
    found->SetStringValueFromHexaString(value);
    LOG4_DEBUG(mLogger, "Reading %s characteristic success, value : %s", string.name, value.get());
  }

  nsAutoCString buttons;
  aDevice.GetButtonStatusCharacteristicValue(buttons);
  // Unlike the characteristics above, Misc is required: WriteMiscCharacteristic also fails when it
  // is missing or not writable, and that resets the connection instead of giving a warning.
  if (NS_FAILED(WriteMiscCharacteristic(buttons)))
    return ResetAfterFailedStep("Error in WriteMiscCharacteristic");

  if (!mMldpOnly) {
    if (GATTCharacteristic* report = Find(aDevice, "2A22")) {
      LOG4_DEBUG(mLogger, "Found Boot Keyboard Input Report Characteristic HID handle : %s",
                 report->handle.get());
      aDevice.mHidReportHandle = report->handle;
      // The handle is kept for any type, but notifications are switched on only when the listing
      // gave the characteristic a configuration line.
      if (report->type == kNotifyConfigurationLine) {
        LOG4_DEBUG(mLogger, "Trying to Client HID UUID notify/indicate start");
        if (NS_FAILED(WriteAsynchronousCmd("CUWC,2A22,1\n"_ns, kAsyncTimeoutUs)))
          return ResetAfterFailedStep(kAsyncWriteError);
        if (LinkLost()) return kConnectedLinkLost;
      } else {
        LOG4_WARN(mLogger, "Charac has no descriptor, can't enable notification");
      }
    } else {
      LOG4_WARN(mLogger, "Did not find Boot Keyboard Input Report Characteristic");
    }
  }

  if (Find(aDevice, kMisc, kWriteProperty)) {
    LOG4_DEBUG(mLogger, "Found Characteristic for MLDP ready notification");
    // A missing acknowledgement is tolerated here: after at most about 100 ms the exchange still
    // ends with NS_OK, and ST_Connected goes on to arm the input wait.
    if (NS_FAILED(WriteAsynchronousCmd(WriteCommand(kMisc, "01"_ns), kMldpReadyTimeoutUs)))
      LOG4_WARN(mLogger, "MLDP ready notification was not acknowledged");
  } else {
    LOG4_WARN(mLogger, "Did not find  MLDP ready notification characteristic");
  }
  return NS_OK;
}
