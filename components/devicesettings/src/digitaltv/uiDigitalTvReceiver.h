// The digital-TV receiver: presence, reception, services found, countries
// and the scan, on the receiver found when the object is made.
#ifndef DEVICESETTINGS_DIGITALTV_UIDIGITALTVRECEIVER_H
#define DEVICESETTINGS_DIGITALTV_UIDIGITALTVRECEIVER_H

#include "common/SettingsLogger.h"
#include "nsCOMPtr.h"
#include "nsIArray.h"
#include "nsISystemAdapterDVB.h"
#include "uiIDigitalTvReceiver.h"

class uiDigitalTvReceiver final : public uiIDigitalTvReceiver,
                                  public vemto::devicesettings::SettingsObject {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIDIGITALTVRECEIVER

  uiDigitalTvReceiver();

 private:
  ~uiDigitalTvReceiver() = default;

  // The receiver's countries and how many; NS_ERROR_FAILURE with its line
  // when there is no list.
  nsresult Countries(nsIArray** aCountries, uint32_t* aLength);

  const nsCOMPtr<nsISystemAdapterDVB> mReceiver;  // found when made; null: none
};

#endif
