// The state of every paired device on the hub's log, at debug level: when
// maintenance mode is switched off, at the end of start-up and before the
// hub gives up.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"

namespace {

// One printf-formatted line, ended by a line feed.
template <class... Args>
void AppendLine(std::string& aText, const char* aFormat, Args... aArgs) {
  // With no buffer and size 0, snprintf only measures: "Tavrin Id %s" with "7" gives 11, the
  // terminator not counted.
  const int length = std::snprintf(nullptr, 0, aFormat, aArgs...);
  // A negative result is a formatting error. The line is dropped, as the cast to size_t below
  // would turn it into a huge size.
  if (length < 0) return;
  std::string line(size_t(length) + 1, '\0');
  std::snprintf(line.data(), line.size(), aFormat, aArgs...);
  // Cuts off the extra byte that held snprintf's terminator. Left in, that NUL would end the block
  // early when it is read through c_str().
  line.resize(size_t(length));
  aText += line + "\n";
}

// The share of attempts that ended in an error: (Kermit errors + attempts
// - successful listings) / attempts; nothing to tell without an attempt.
std::string ErrorPercent(const Tavrin& aDevice) {
  // Keeps the division below away from zero.
  if (aDevice.mTryToConnectCnt == 0) return "n/a";
  // Signed 64-bit terms keep the sum of 32-bit counters from wrapping and let it go below zero.
  // With 10 attempts, 8 listings and 1 Kermit error it is 1 + 10 - 8 = 3, shown as 30.000000. An
  // attempt can weigh twice: 4 attempts, no listing and 2 Kermit errors give 150.000000.
  const int64_t errors = int64_t(aDevice.mKermitErrorCnt) + int64_t(aDevice.mTryToConnectCnt) -
                         int64_t(aDevice.mDirSuccessCnt);
  // Ample room: even with one attempt and another counter at its 32-bit maximum, the text has at
  // most 20 characters.
  char text[64];
  std::snprintf(text, sizeof text, "%f", double(errors) / double(aDevice.mTryToConnectCnt) * 100.0);
  return text;
}

// Builds the whole block as one string, so that a device's lines reach the log in a single
// message. The decimal serial number comes from the caller, since its conversion is done in
// DumpDebugInfo.
std::string TavrinBlock(const Tavrin& aDevice, const nsCString& aDecimalPsn) {
  std::string text;
  AppendLine(text, "Tavrin Id %s", aDevice.mId.get());
  AppendLine(text, "Tavrin Hexa psn : %s", aDevice.mPsn.get());
  AppendLine(text, "Tavrin Dec psn  : %s", aDecimalPsn.get());
  AppendLine(text, "\t\tHostName                   \t\t \t%s", aDevice.mHostName.get());
  AppendLine(text, "\t\tReceptionPower              \t \t%s", aDevice.mRxPower.get());
  AppendLine(text, "\t\tUUID                       \t\t \t%s", aDevice.mUuid.get());
  AppendLine(text, "\t\tCentral psn                 \t \t%s", aDevice.mCentralPsn.get());
  AppendLine(text, "\t\tAuthentication methode config    \t%s",
             aDevice.mAuthenticationMethodConfig.get());
  AppendLine(text, "\t\tAuthentication methode advertise \t%s",
             aDevice.mAuthenticationMethodAdvertise.get());
  // Printed as the state's bare number. The cast makes the argument match %u, as AppendLine hands
  // its arguments on to snprintf unchanged.
  AppendLine(text, "\t\tTavrin state                 %u", unsigned(aDevice.mPairingState));
  // Tavrin::Reset() zeroes all eleven counters printed from here on, so the percentage below is
  // never worked out from counters reset at different times by it.
  AppendLine(text, "   Attempts to connect                     \t %u", aDevice.mTryToConnectCnt);
  AppendLine(text, "   Number of successful DIR\t\t\t         %u", aDevice.mDirSuccessCnt);
  AppendLine(text, "   Number of Image downloaded\t\t\t         %u", aDevice.mImageDownloadCnt);
  // The temporary string lives until the whole call has ended, so the pointer from c_str() stays
  // valid while AppendLine formats twice.
  AppendLine(text, "   Error on quality of connection in percent (auth included)     %s percent",
             ErrorPercent(aDevice).c_str());
  AppendLine(text, "   Kermit File Transfer Error                   %u  ", aDevice.mKermitErrorCnt);
  AppendLine(text,
             "   Connection End event received before Connected event too many times to "
             "recover      %u",
             aDevice.mConnectionEndBeforeConnectedCnt);
  AppendLine(text,
             "   Timeout on Conected Event after an attempt to connect\t\t                        "
             "%u",
             aDevice.mConnectedTimeoutCnt);
  AppendLine(text,
             "   Timeout on MLDP | HID Key | RFID event after a connection                         "
             "  %u",
             aDevice.mInputTimeoutCnt);
  AppendLine(text, "   Didn't complete RFID sequence                     \t\t\t\t\t\t\t\t    %u",
             aDevice.mRfidIncompleteCnt);
  AppendLine(text,
             "   Authentication or Connection supervision timeout \t\t                            "
             "%u",
             aDevice.mSupervisionTimeoutCnt);
  AppendLine(text,
             "   Recover count on Connection End Before connection BUG\t\t                        "
             "%u",
             aDevice.mRecoverCnt);
  AppendLine(text,
             "   Count of connection without the need to force recover several times              "
             "   %u",
             aDevice.mConnectionWithoutRecoverCnt);
  return text;
}

// Serves both sensors and pushbuttons; these records are shown without counters or a percentage.
std::string BroadcasterBlock(const GAPBroadcaster& aDevice) {
  std::string text;
  AppendLine(text, "Device Id %s", aDevice.mDeviceId.get());
  AppendLine(text, "\tDevice MAC address  : %s", aDevice.mMacAddress.get());
  AppendLine(text, "\tCompany Identifier         \t\t \t%s", aDevice.mManufacturerName.get());
  AppendLine(text, "\tDevice type                   \t%s", aDevice.mDeviceType.get());
  AppendLine(text, "\tHostName                   \t\t \t%s", aDevice.mHostName.get());
  AppendLine(text, "\tReceptionPower              \t \t%s", aDevice.mRxPower.get());
  return text;
}

// A block of lines is longer than a formatted message may be: it goes out
// as it is.
void LogBlock(nsILog4Logger* aLogger, const std::string& aBlock) {
  // The file, function and line given here are this helper's, so they are the same for every block
  // and don't tell which device or list it came from.
  vemto::logservice::LogText(aLogger, vemto::logservice::Level::Debug, __FILE__,
                             __PRETTY_FUNCTION__, __LINE__, aBlock.c_str());
}

}  // namespace

void nsRadioHub::DumpDebugInfo() {
  // Checked first, so that with debug logging off neither the monitor is taken nor a block built.
  if (!vemto::logservice::IsEnabled(mLogger, vemto::logservice::Level::Debug)) return;
  // Held to the end, so the slots and both lists are walked under one lock. Being reentrant, it
  // can be taken again by a caller that already holds it.
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  LOG4_DEBUG(mLogger, "Tavrin nb %u  ", unsigned(mTavrins.size()));
  for (size_t slot = 0; slot < mTavrins.size(); ++slot) {
    // An empty slot is shown as a blank record made for this pass; the loop does not put it into
    // mTavrins. Ids start at 1, so slot 0 is shown with id 1.
    const RefPtr<Tavrin> device = mTavrins[slot] ? mTavrins[slot] : BlankTavrin(slot + 1);
    // The conversion rewrites its argument, so it works on a copy and the record keeps its
    // hexadecimal serial number. An empty one is not converted and prints as nothing.
    nsAutoCString decimal(device->mPsn);
    if (!decimal.IsEmpty()) ConvertHexVemtoPsnToDec(decimal);
    LogBlock(mLogger, TavrinBlock(*device, decimal));
  }
  // The pairs hold pointers to the lists, which are thus read in place and not copied.
  for (const auto& [header, list] : {std::pair{"Enabled sensor Devices list", &mEnabledSensors},
                                     std::pair{"Enabled pushbuttons list", &mEnabledPushbuttons}}) {
    LOG4_DEBUG(mLogger, "%s", header);
    for (const RefPtr<GAPBroadcaster>& device : *list) {
      // A null entry is skipped here, with no blank record in its place.
      if (device) LogBlock(mLogger, BroadcasterBlock(*device));
    }
  }
  HUB_TRACE_END();
}
