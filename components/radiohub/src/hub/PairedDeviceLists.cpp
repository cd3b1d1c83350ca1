// The paired devices as pages and remote callers list them: one property
// bag per slot of the e-paper table and per position of each enabled
// EnOcean list, free ones included (web-server process, maintenance mode).
#include "hub/HubLog.h"
#include "hub/PropertyBagList.h"
#include "hub/nsRadioHub.h"

using vemto::radiohub::NewPropertyBag;
using vemto::radiohub::PropertyBagList;

// Besides the process role this needs maintenance mode, which GetPairedDevicesInfo_tavrin does
// not. The flag is read under the monitor that stays held while the slots are listed.
NS_IMETHODIMP nsRadioHub::GetPairedDevices_tavrin(uint32_t* aCount, nsIPropertyBag*** aDevices) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aDevices);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  if (!mMaintenanceMode) {
    LOG4_ERROR(mLogger, "Need to be in maintenance mode");
    return NS_ERROR_FAILURE;
  }
  nsresult rv = ListTavrinSlots(aCount, aDevices, &nsRadioHub::SetPairedTavrinKeys);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

// The common walk behind both e-paper listings: aPairedKeys is the member that fills the bag of an
// occupied slot, and the rest is the same for both. The caller must hold the monitor and have
// checked the role and the pointers. An error at one slot ends the whole listing and hands out
// nothing.
nsresult nsRadioHub::ListTavrinSlots(uint32_t* aCount, nsIPropertyBag*** aList,
                                     TavrinKeys aPairedKeys) {
  PropertyBagList list;
  for (const RefPtr<Tavrin>& slot : mTavrins) {
    nsCOMPtr<nsIWritablePropertyBag2> bag;
    nsresult rv = NewPropertyBag(getter_AddRefs(bag));
    NS_ENSURE_SUCCESS(rv, rv);
    // A slot the registry left empty is a free one.
    nsAutoCString psn(slot ? slot->mPsn : EmptyCString());
    LOG4_DEBUG(mLogger, "Add an object to array, psn is : %s", psn.get());
    if (!psn.IsEmpty()) {
      rv = (this->*aPairedKeys)(slot, bag);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // Converts the local copy in place, so the record keeps its hexadecimal number. This has to
    // come after the emptiness test and the key setter.
    rv = ConvertHexVemtoPsnToDec(psn);
    NS_ENSURE_SUCCESS(rv, rv);
    // Set for free slots as well. There it is the bag's only key, which is how a reader tells a
    // free slot from a paired one.
    rv = bag->SetPropertyAsACString(u"psn"_ns, psn);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = list.Append(bag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return list.HandOut(aCount, aList);
}

// Called for slots with a psn only. Most errors are passed up and end the listing, but a device
// whose saved configuration is missing or unreadable is still listed, as pending.
nsresult nsRadioHub::SetPairedTavrinKeys(Tavrin* aDevice, nsIWritablePropertyBag2* aBag) {
  nsresult rv = aBag->SetPropertyAsACString(u"hostname"_ns, aDevice->mHostName);
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t state = uint32_t(aDevice->mPairingState);
  // Only these two states are passed on with their own value. A device in another state is logged
  // and listed with 0, so one odd record does not cost the caller the whole list.
  if (aDevice->mPairingState != Tavrin::PAIRING_PAIRED &&
      aDevice->mPairingState != Tavrin::PAIRING_PAIRING) {
    LOG4_ERROR(mLogger, "Tavrin state is unpaired or paired to other while in paired device list");
    state = 0;
  }
  rv = aBag->SetPropertyAsUint32(u"pairingState"_ns, state);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without a valid central the key is left out, so a reader cannot mistake a leftover number for
  // a current one. The conversion works on a copy here too.
  if (aDevice->mCentralPsnValid) {
    nsAutoCString centralPsn(aDevice->mCentralPsn);
    rv = ConvertHexVemtoPsnToDec(centralPsn);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aBag->SetPropertyAsACString(u"centralPsn"_ns, centralPsn);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = aBag->SetPropertyAsACString(u"rxPower"_ns, aDevice->mRxPower);
  NS_ENSURE_SUCCESS(rv, rv);
  bool pending = false;
  // There are three ways on from here: success keeps the answer in pending, an unreadable file
  // type forces it to true, and any other failure is examined further to see whether the file is
  // simply missing.
  rv = GetIsConfigurationPending(aDevice, &pending);
  if (rv == NS_ERROR_FILE_UNKNOWN_TYPE) {
    // Its saved configuration is no file (a FIFO, say), never waited on:
    // still paired and listed, and told as unreadable.
    LOG4_ERROR(mLogger,
               "Tavrin %s has a configuration file that cannot be read: listed with its "
               "configuration pending",
               aDevice->mPsn.get());
    pending = true;
  } else if (NS_FAILED(rv)) {
    // A device whose saved configuration went missing must take it again;
    // it is still paired and listed.
    bool exists = true;
    nsCOMPtr<nsIFile> file;
    // Only a lookup that succeeds and reports the file as absent goes on. If the lookup fails, or
    // the file exists, the first error in rv is returned, not that of the lookup.
    if (NS_FAILED(SavedConfigurationFile(aDevice, getter_AddRefs(file), &exists)) || exists)
      return rv;
    LOG4_ERROR(mLogger,
               "Tavrin %s has no configuration file: listed with its configuration pending",
               aDevice->mPsn.get());
    pending = true;
  }
  rv = aBag->SetPropertyAsBool(u"configurationPending"_ns, pending);
  NS_ENSURE_SUCCESS(rv, rv);
  // Pointers avoid copying the four strings. They stay valid because the caller holds the monitor
  // and the record outlives the loop.
  const std::pair<const char16_t*, const nsCString*> times[] = {
      {u"lastConfigurationTs", &aDevice->mLastConfigurationTs},
      {u"lastAdvertiseTs", &aDevice->mLastAdvertiseTs},
      {u"lastPictureTs", &aDevice->mLastPictureTs},
      {u"lastSynchroTs", &aDevice->mLastSynchroTs}};
  for (const auto& [key, value] : times) {
    // Set even when empty, so a paired device has all four time keys.
    rv = aBag->SetPropertyAsACString(nsDependentString(key), *value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Values the call does not reach stay 0; its own result does not matter.
  Tavrin::connectionQuality quality = Tavrin::QUALITY_UNKNOWN;
  Tavrin::authenticationState authentication = Tavrin::AUTHENTICATION_UNKNOWN;
  aDevice->GetConnectionInfo(quality, authentication);
  rv = aBag->SetPropertyAsUint32(u"connectionQuality"_ns, uint32_t(quality));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aBag->SetPropertyAsUint32(u"authenticationState"_ns, uint32_t(authentication));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Checks the role only; the pointers and maintenance mode are checked in GetPairedDevices, which
// relies on the monitor taken here.
NS_IMETHODIMP nsRadioHub::GetPairedDevices_pushbutton(uint32_t* aCount,
                                                      nsIPropertyBag*** aDevices) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = GetPairedDevices(aCount, aDevices, mEnabledPushbuttons);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

NS_IMETHODIMP nsRadioHub::GetPairedDevices_sensor(uint32_t* aCount, nsIPropertyBag*** aDevices) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsresult rv = GetPairedDevices(aCount, aDevices, mEnabledSensors);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

// Expects the caller to hold the monitor, since it reads both the maintenance flag and the list.
// The pointers are checked before the flag, so a null one is reported as such in either mode.
nsresult nsRadioHub::GetPairedDevices(uint32_t* aCount, nsIPropertyBag*** aDevices,
                                      const std::vector<RefPtr<GAPBroadcaster>>& aList) {
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aDevices);
  if (!mMaintenanceMode) {
    LOG4_ERROR(mLogger, "Need to be in maintenance mode");
    return NS_ERROR_FAILURE;
  }
  PropertyBagList list;
  for (const RefPtr<GAPBroadcaster>& device : aList) {
    nsCOMPtr<nsIWritablePropertyBag2> bag;
    nsresult rv = NewPropertyBag(getter_AddRefs(bag));
    NS_ENSURE_SUCCESS(rv, rv);
    // A position the registry left empty is a free one.
    const nsCString mac = device ? device->mMacAddress : EmptyCString();
    LOG4_DEBUG(mLogger, "Add an object to array, mMacAddr is : %s", mac.get());
    if (!mac.IsEmpty()) {
      const std::pair<const char16_t*, const nsCString*> keys[] = {
          {u"rxPower", &device->mRxPower},
          {u"manufacturerName", &device->mManufacturerName},
          {u"deviceType", &device->mDeviceType}};
      for (const auto& [key, value] : keys) {
        // Unlike in ListEnOceanInfo, an empty value is still set, so an occupied position has all
        // three keys.
        rv = bag->SetPropertyAsACString(nsDependentString(key), *value);
        NS_ENSURE_SUCCESS(rv, rv);
      }
    }
    // Every bag has this key; an empty value marks the position as free.
    rv = bag->SetPropertyAsACString(u"macAddr"_ns, mac);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = list.Append(bag);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsresult rv = list.HandOut(aCount, aDevices);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
