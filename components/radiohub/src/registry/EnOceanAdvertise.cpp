// EnOcean advertisements: a paired device's telegram acted on, a pairable
// device's record refreshed, a new device added to the available list.
#include <algorithm>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/RegistryFiles.h"
#include "vemto/Clock.h"

namespace {

// Each line is routed by the kind its address names, which picks the pushbutton or the sensor pair
// of lists. A paired device is updated and then processes its payload; an unpaired one only has
// its record in the available list refreshed or made. That list is bounded by age and by count,
// and the monitor is held from the choice of lists to the end.
constexpr int32_t kMacDigits = 12;

}  // namespace

nsresult nsRadioHub::ProcessEnOceanAdvertise(const nsACString& aLine) {
  HUB_TRACE_BEGIN();
  nsAutoCString line(aLine);
  line.StripChars("\r\n");
  // The first comma must stand at index 12, so the substring and the replacement below stay in
  // range.
  if (line.FindChar(',') != kMacDigits) return NS_ERROR_FAILURE;
  // The tables hold upper case: a module that reports lower case still
  // reaches its paired devices.
  nsAutoCString mac(Substring(line, 0, kMacDigits));
  nsresult rv = vemto::radiohub::CanonicalMac(mac);
  NS_ENSURE_SUCCESS(rv, rv);
  line.Replace(0, kMacDigits, mac);
  const uint32_t kind = GetEnOceanTypeFromMacAddress(mac);
  if (kind == ENOCEAN_NONE) {
    // Foreign devices send such lines all the time: nothing to keep.
    LOG4_DEBUG(mLogger, "EnOcean advertisement of an unknown device kind ignored : %s", mac.get());
    return NS_OK;
  }
  const bool pushbutton = kind == ENOCEAN_PUSHBUTTON;
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  auto& enabled = pushbutton ? mEnabledPushbuttons : mEnabledSensors;
  auto& available = pushbutton ? mAvailablePushbuttons : mAvailableSensors;
  // An equal address is not enough: a record that is no EnOcean device is passed over, so an
  // advertised record can come to stand beside it.
  auto matches = [&mac](const RefPtr<GAPBroadcaster>& aDevice) {
    return aDevice && aDevice->IsEnOceanDevice() && aDevice->mMacAddress.Equals(mac);
  };

  auto paired = std::find_if(enabled.begin(), enabled.end(), matches);
  if (paired != enabled.end()) {
    LOG4_DEBUG(mLogger, "EnOcean with MAC address %s is enabled list", mac.get());
    // This reference keeps the device alive through both calls, whatever happens to its list
    // entry.
    const RefPtr<GAPBroadcaster> device = *paired;
    rv = device->UpdateFromAdvertise(line);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = device->ProcessPayload();
    NS_ENSURE_SUCCESS(rv, rv);
    HUB_TRACE_END();
    return NS_OK;
  }

  // Expired records go before the search, so a device heard again too late gets a new record
  // instead of its old one.
  ForgetUnheardDevices(available);
  auto heard = std::find_if(available.begin(), available.end(), matches);
  if (heard != available.end()) {
    LOG4_DEBUG(mLogger, "EnOcean with MAC address %s is in available list", mac.get());
    (*heard)->mLastHeard = vemto::clock::NowMicroseconds();
    return (*heard)->UpdateFromAdvertise(line);
  }

  RefPtr<GAPBroadcaster> device;
  if (pushbutton) {
    LOG4_DEBUG(mLogger, "Add pushbutton with MAC address %s to list of available devices",
               mac.get());
    device = new EnOceanPushbutton();
  } else {
    LOG4_DEBUG(mLogger, "Add sensor with MAC address %s to list of available devices", mac.get());
    device = new EnOceanSensor();
  }
  // Filled before it is listed: a line the device refuses leaves no record behind.
  rv = device->UpdateFromAdvertise(line);
  NS_ENSURE_SUCCESS(rv, rv);
  AddAvailableDevice(available, device);
  HUB_TRACE_END();
  return NS_OK;
}

void nsRadioHub::AddAvailableDevice(std::vector<RefPtr<GAPBroadcaster>>& aAvailable,
                                    RefPtr<GAPBroadcaster> aDevice) {
  // Expiry comes first, so a live record is given up only when the list is still full without the
  // stale ones.
  ForgetUnheardDevices(aAvailable);
  if (aAvailable.size() >= kMaxAvailableDevices) {
    // Addresses cost nothing to make up: the device heard least recently
    // makes room.
    auto oldest = std::min_element(aAvailable.begin(), aAvailable.end(),
                                   [](const auto& aLeft, const auto& aRight) {
                                     return aLeft->mLastHeard < aRight->mLastHeard;
                                   });
    LOG4_DEBUG(mLogger, "Available list full, forgetting %s", (*oldest)->mMacAddress.get());
    aAvailable.erase(oldest);
  }
  // The lifetime starts at the adding, also for a device that unpairing puts here.
  aDevice->mLastHeard = vemto::clock::NowMicroseconds();
  aAvailable.push_back(std::move(aDevice));
}

void nsRadioHub::ForgetUnheardDevices(std::vector<RefPtr<GAPBroadcaster>>& aAvailable) {
  const int64_t since = vemto::clock::NowMicroseconds() - kAvailableLifetimeMicroseconds;
  std::erase_if(aAvailable, [since](const RefPtr<GAPBroadcaster>& aDevice) {
    // A record exactly one lifetime old goes too; one a microsecond younger stays. Entries must
    // not be null.
    return aDevice->mLastHeard <= since;
  });
}
