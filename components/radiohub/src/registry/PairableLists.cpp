// The devices heard and not paired, as property bags: one property per
// device (named by its identifier) holding a bag of its fields.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsComponentManagerUtils.h"
#include "nsIPropertyBag.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"

namespace {

// The caller receives the only reference to an empty bag; on failure aBag is not written.
nsresult NewBag(nsIWritablePropertyBag2** aBag) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag2> bag =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  bag.forget(aBag);
  return NS_OK;
}

// Puts `aInner` into `aOuter` under `aName`.
nsresult PutBag(nsIWritablePropertyBag2* aOuter, const nsACString& aName,
                nsIWritablePropertyBag2* aInner) {
  nsresult rv = aOuter->SetPropertyAsInterface(NS_ConvertUTF8toUTF16(aName), aInner);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The query gives another interface of the same bag, not a copy, and the reference passes to the
// caller.
nsresult HandOut(nsIWritablePropertyBag2* aBag, nsIPropertyBag** aResult) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(aBag, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  bag.forget(aResult);
  return NS_OK;
}

}  // namespace

// The list is passed by reference and read only once ListAvailable holds mMonitor, so nothing here
// may look into it beforehand.
NS_IMETHODIMP nsRadioHub::GetPairableDevices_pushbutton(nsIPropertyBag** aResult) {
  HUB_TRACE_BEGIN();
  nsresult rv = ListAvailable(aResult, mAvailablePushbuttons);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

// Takes the same path as the push buttons, with the same refusals and the same fields for each
// device.
NS_IMETHODIMP nsRadioHub::GetPairableDevices_sensor(nsIPropertyBag** aResult) {
  HUB_TRACE_BEGIN();
  nsresult rv = ListAvailable(aResult, mAvailableSensors);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

// The process check comes before the lock, so a refused call never waits for the monitor. The lock
// is then held until the whole list has been copied into bags.
nsresult nsRadioHub::ListAvailable(nsIPropertyBag** aResult,
                                   const std::vector<RefPtr<GAPBroadcaster>>& aDevices) {
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  return GetPairableDevices(aResult, aDevices);
}

// Takes no lock itself: the caller must hold mMonitor, as ListAvailable does, because both the
// mode and the devices are read here. No devices gives an empty bag, not a null result, and
// aResult is written only when everything succeeded.
nsresult nsRadioHub::GetPairableDevices(nsIPropertyBag** aResult,
                                        const std::vector<RefPtr<GAPBroadcaster>>& aDevices) {
  NS_ENSURE_ARG_POINTER(aResult);
  if (!mMaintenanceMode) {
    LOG4_ERROR(mLogger, "Need to be in maintenance mode");
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsIWritablePropertyBag2> outer;
  nsresult rv = NewBag(getter_AddRefs(outer));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const RefPtr<GAPBroadcaster>& device : aDevices) {
    nsCOMPtr<nsIWritablePropertyBag2> inner;
    rv = NewBag(getter_AddRefs(inner));
    NS_ENSURE_SUCCESS(rv, rv);
    // A field that cannot be set fails the whole call, so a caller never gets a device with some
    // of its fields missing.
    rv = inner->SetPropertyAsACString(u"rxPower"_ns, device->mRxPower);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = inner->SetPropertyAsACString(u"manufacturerName"_ns, device->mManufacturerName);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = inner->SetPropertyAsACString(u"deviceType"_ns, device->mDeviceType);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = PutBag(outer, device->mMacAddress, inner);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = HandOut(outer, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Does for the tavrins what ListAvailable and GetPairableDevices do together for the other
// devices, but names each one by its decimal serial number instead of its MAC address.
NS_IMETHODIMP nsRadioHub::GetPairableDevices_tavrin(nsIPropertyBag** aResult) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  NS_ENSURE_ARG_POINTER(aResult);
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  if (!mMaintenanceMode) {
    LOG4_ERROR(mLogger, "Need to be in maintenance mode");
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsIWritablePropertyBag2> outer;
  nsresult rv = NewBag(getter_AddRefs(outer));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const RefPtr<Tavrin>& device : mUnpairedTavrins) {
    // A serial number without a decimal form would be listed under a wrong
    // or empty name: such a device is left out, and the rest still listed.
    nsCString psn(device->mPsn);
    // The conversion rewrites its argument, so it works on a copy and the listed device keeps the
    // hexadecimal form by which UpdateTavrinUnpairedArray finds it again.
    if (NS_FAILED(ConvertHexVemtoPsnToDec(psn))) {
      LOG4_ERROR(mLogger, "Pairable tavrin left out: psn %s has no decimal form",
                 device->mPsn.get());
      continue;
    }
    nsCOMPtr<nsIWritablePropertyBag2> inner;
    rv = NewBag(getter_AddRefs(inner));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = inner->SetPropertyAsACString(u"hostname"_ns, device->mHostName);
    NS_ENSURE_SUCCESS(rv, rv);
    uint32_t state = uint32_t(device->mPairingState);
    // Only the reported number is changed to 0; the device's own state stays as it is.
    if (device->mPairingState == Tavrin::PAIRING_PAIRING) {
      LOG4_ERROR(mLogger, "Tavrin state is pairing while in pairable device list");
      state = 0;
    }
    rv = inner->SetPropertyAsUint32(u"pairingState"_ns, state);
    NS_ENSURE_SUCCESS(rv, rv);
    // Readers must cope with a missing centralPsn: it is set only when the advertisement marked it
    // valid and it converts to decimal.
    if (device->mCentralPsnValid) {
      // Likewise an advertised central serial number without a decimal
      // form: the member is left out rather than the whole list refused.
      nsCString centralPsn(device->mCentralPsn);
      if (NS_SUCCEEDED(ConvertHexVemtoPsnToDec(centralPsn))) {
        rv = inner->SetPropertyAsACString(u"centralPsn"_ns, centralPsn);
        NS_ENSURE_SUCCESS(rv, rv);
      } else {
        LOG4_ERROR(mLogger, "Central psn %s of pairable tavrin %s has no decimal form",
                   device->mCentralPsn.get(), psn.get());
      }
    }
    rv = inner->SetPropertyAsACString(u"rxPower"_ns, device->mRxPower);
    NS_ENSURE_SUCCESS(rv, rv);
    // UpdateTavrinUnpairedArray sets this to "pincode" or "none" from the advertised status word.
    rv = inner->SetPropertyAsACString(u"authenticationMethod"_ns,
                                      device->mAuthenticationMethodAdvertise);
    NS_ENSURE_SUCCESS(rv, rv);
    // UpdateTavrinUnpairedArray drops entries of earlier days only when it adds a new device, so a
    // listed device may have been last heard before today; this stamp lets the reader tell.
    rv = inner->SetPropertyAsACString(u"lastAdvertiseTs"_ns, device->mLastAdvertiseTs);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = PutBag(outer, psn, inner);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = HandOut(outer, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}
