/*
 * Carries one sensor reading to a listener as an XPCOM event: an id and a text payload, both fixed
 * at construction. Type, target, status and reference count are left to the base class.
 * QueryInterface answers here for the event interfaces and class info and passes other ids on to
 * the base.
 */
#include "events/nsTrsEventSensor.h"

#include "Log4Sequence.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(nsTrsEventSensor, nullptr,
                  nsIClassInfo::DOM_OBJECT | nsIClassInfo::SINGLETON_CLASSINFO,
                  NS_TRSEVENTSENSOR_CID, nsITrsEvent, nsITrsEventSensor)

NS_IMPL_ADDREF_INHERITED(nsTrsEventSensor, nsTrsEventBase)
NS_IMPL_RELEASE_INHERITED(nsTrsEventSensor, nsTrsEventBase)

NS_IMETHODIMP nsTrsEventSensor::QueryInterface(const nsIID& aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  // The cast picks the nsITrsEventSensor base, so both ids yield the same pointer, one through
  // which the sensor methods can be called.
  if (aIID.Equals(NS_GET_IID(nsITrsEventSensor)) || aIID.Equals(NS_GET_IID(nsITrsEvent)))
    found = static_cast<nsITrsEventSensor*>(this);
  else if (aIID.Equals(NS_GET_IID(nsIClassInfo)))
    found = NS_CLASSINFO_NAME(nsTrsEventSensor)();
  // Class info whose getter gave null ends here too, like an id not matched above.
  if (!found) return nsTrsEventBase::QueryInterface(aIID, aResult);
  found->AddRef();
  *aResult = found;
  return NS_OK;
}

nsTrsEventSensor::nsTrsEventSensor(const nsACString& aType, nsISupports* aTarget, nsresult aStatus,
                                   uint32_t aSensorId, const nsAString& aPayload)
    : nsTrsEventBase(aType, aTarget, aStatus),
      mSensorId(aSensorId),
      mPayload(aPayload),
      mLogger(vemto::logservice::GetLogger("nsTrsEventSensor")) {
  LOG4_DEBUG(mLogger, "Data payload %s", NS_ConvertUTF16toUTF8(mPayload).get());
}

nsTrsEventSensor::~nsTrsEventSensor() { LOG4_DEBUG(mLogger, "~nsTrsEventSensor"); }

NS_IMETHODIMP nsTrsEventSensor::GetSensorId(uint32_t* aSensorId) {
  NS_ENSURE_ARG_POINTER(aSensorId);
  *aSensorId = mSensorId;
  return NS_OK;
}

NS_IMETHODIMP nsTrsEventSensor::GetDataPayload(nsAString& aPayload) {
  aPayload = mPayload;
  LOG4_DEBUG(mLogger, "GetDataPayload payload %s", NS_ConvertUTF16toUTF8(mPayload).get());
  return NS_OK;
}
