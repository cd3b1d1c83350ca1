// A status record of every paired position as pages and remote callers read
// it: what each e-paper device reported of itself over GATT, and the fields
// the EnOcean devices' advertisements and files gave (web-server process;
// maintenance mode not needed).
#include <span>

#include "hub/HubLog.h"
#include "hub/PropertyBagList.h"
#include "hub/nsRadioHub.h"

using vemto::radiohub::NewPropertyBag;
using vemto::radiohub::PropertyBagList;

namespace {

// The Device Information and Battery characteristics, in the order their
// keys are set.
constexpr std::pair<const char*, const char16_t*> kTextCharacteristics[] = {
    {"2A25", u"serialNumber"},     {"2A29", u"manufacturerName"}, {"2A24", u"modelNumber"},
    {"2A27", u"hardwareRevision"}, {"2A26", u"firmwareRevision"}, {"2A28", u"softwareRevision"}};
// Kept out of the table above because its value is handed out as a number, not as text.
constexpr char kBatteryLevel[] = "2A19";

using Field = nsCString GAPBroadcaster::*;
// Ties a property key to the record field it is read from. The member pointer lets one loop in
// ListEnOceanInfo serve both kinds of device.
struct EnOceanKey {
  const char16_t* key;
  Field field;
};
// Sensors have one key more than pushbuttons, "dataPayload". Adding a row here is enough to
// publish another string field.
constexpr EnOceanKey kSensorKeys[] = {{u"macAddr", &GAPBroadcaster::mMacAddress},
                                      {u"manufacturerName", &GAPBroadcaster::mManufacturerName},
                                      {u"deviceType", &GAPBroadcaster::mDeviceType},
                                      {u"dataPayload", &GAPBroadcaster::mDataPayload},
                                      {u"rxPower", &GAPBroadcaster::mRxPower}};
constexpr EnOceanKey kPushbuttonKeys[] = {{u"macAddr", &GAPBroadcaster::mMacAddress},
                                          {u"deviceType", &GAPBroadcaster::mDeviceType},
                                          {u"manufacturerName", &GAPBroadcaster::mManufacturerName},
                                          {u"rxPower", &GAPBroadcaster::mRxPower}};

}  // namespace

// The role and both pointers are checked before the monitor is entered, because ListTavrinSlots
// checks none of them. It is held until the array is handed out, so the whole list shows one state
// of the table.
NS_IMETHODIMP nsRadioHub::GetPairedDevicesInfo_tavrin(uint32_t* aCount, nsIPropertyBag*** aList) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aList);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = ListTavrinSlots(aCount, aList, &nsRadioHub::SetTavrinInfoKeys);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

// Runs through ListTavrinSlots for occupied slots only, so aDevice is not null here. The "psn" key
// is added by that caller after this returns.
nsresult nsRadioHub::SetTavrinInfoKeys(Tavrin* aDevice, nsIWritablePropertyBag2* aBag) {
  nsresult rv = aBag->SetPropertyAsACString(u"hostname"_ns, aDevice->mHostName);
  NS_ENSURE_SUCCESS(rv, rv);
  GATTCharacteristic* characteristic = nullptr;
  for (const auto& [uuid, key] : kTextCharacteristics) {
    // A characteristic the device does not have leaves its key out of the bag, so readers must
    // expect absent keys. The pointer is read only after a successful lookup, as a failed one may
    // leave it null or still on the previous characteristic.
    if (!aDevice->mServiceList.GetCharacteristicById(nsCString(uuid), &characteristic)) continue;
    rv = aBag->SetPropertyAsACString(nsDependentString(key), characteristic->stringValue);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aDevice->mServiceList.GetCharacteristicById(nsCString(kBatteryLevel), &characteristic)) {
    // Never read: -1, which pages see as 4294967295.
    rv =
        aBag->SetPropertyAsUint32(u"batteryLevelPercentage"_ns, uint32_t(characteristic->intValue));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Only a reference to the list is passed from here. Its elements are first read in
// ListEnOceanInfo, once the monitor is held.
NS_IMETHODIMP nsRadioHub::GetPairedDevicesInfo_sensor(uint32_t* aCount, nsIPropertyBag*** aList) {
  HUB_TRACE_BEGIN();
  nsresult rv = ListEnOceanInfo(aCount, aList, mEnabledSensors, true);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::GetPairedDevicesInfo_pushbutton(uint32_t* aCount,
                                                          nsIPropertyBag*** aList) {
  HUB_TRACE_BEGIN();
  nsresult rv = ListEnOceanInfo(aCount, aList, mEnabledPushbuttons, false);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

// Does the checks and the locking for both EnOcean getters, which therefore take no lock
// themselves. A failure at any device returns before HandOut, so the caller's out-parameters stay
// unwritten.
nsresult nsRadioHub::ListEnOceanInfo(uint32_t* aCount, nsIPropertyBag*** aList,
                                     const std::vector<RefPtr<GAPBroadcaster>>& aDevices,
                                     bool aSensors) {
  // The two tables are arrays of different length, 5 and 4 entries, and so of different types. The
  // span gives the loop one type for both.
  const std::span<const EnOceanKey> keys = aSensors ? std::span<const EnOceanKey>(kSensorKeys)
                                                    : std::span<const EnOceanKey>(kPushbuttonKeys);
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aList);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  PropertyBagList list;
  for (const RefPtr<GAPBroadcaster>& device : aDevices) {
    nsCOMPtr<nsIWritablePropertyBag2> bag;
    nsresult rv = NewPropertyBag(getter_AddRefs(bag));
    NS_ENSURE_SUCCESS(rv, rv);
    LOG4_DEBUG(mLogger, "Add an object to array, mac is : %s",
               device ? device->mMacAddress.get() : "");
    // A free position's bag has no key at all.
    for (size_t i = 0; device && i < keys.size(); ++i) {
      const nsCString& value = device.get()->*keys[i].field;
      // An empty field is left out instead of being set as empty text: a sensor of which only the
      // address is known yields a bag with "macAddr" alone.
      if (value.IsEmpty()) continue;
      rv = bag->SetPropertyAsACString(nsDependentString(keys[i].key), value);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // Appended for free positions too, so the index in the array handed out equals the position in
    // the list.
    rv = list.Append(bag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsresult rv = list.HandOut(aCount, aList);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
