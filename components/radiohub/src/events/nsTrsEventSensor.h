// The event a page's listener receives for one reading of an enabled
// EnOcean sensor.
#ifndef RADIOHUB_EVENTS_NSTRSEVENTSENSOR_H
#define RADIOHUB_EVENTS_NSTRSEVENTSENSOR_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsITrsEventSensor.h"
#include "nsString.h"
#include "vemto/nsTrsEventBase.h"

// {439944cb-1e81-4002-a780-a8b64d584250}; in no module table: only the hub
// makes these events.
#define NS_TRSEVENTSENSOR_CID                                                      \
  {                                                                                \
    0x439944cb, 0x1e81, 0x4002, { 0xa7, 0x80, 0xa8, 0xb6, 0x4d, 0x58, 0x42, 0x50 } \
  }

class nsTrsEventSensor final : public nsTrsEventBase, public nsITrsEventSensor {
 public:
  NS_DECL_ISUPPORTS_INHERITED
  NS_FORWARD_NSITRSEVENT(nsTrsEventBase::)
  NS_DECL_NSITRSEVENTSENSOR

  nsTrsEventSensor(const nsACString& aType, nsISupports* aTarget, nsresult aStatus,
                   uint32_t aSensorId, const nsAString& aPayload);

 private:
  ~nsTrsEventSensor() override;

  const uint32_t mSensorId;
  const nsString mPayload;
  nsCOMPtr<nsILog4Logger> mLogger;
};

#endif
