// Name-server settings of the first wired adapter (or of the first of the
// system's IP adapters when there is no list of wired ones).
#ifndef DEVICESETTINGS_DNS_UIDNS_H
#define DEVICESETTINGS_DNS_UIDNS_H

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsWeakReference.h"
#include "uiIDns.h"

class uiDns final : public uiIDns, public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_UIIDNS

  uiDns();

 private:
  ~uiDns() = default;

  // Saves the preference file after a change the adapter accepted.
  nsresult Changed(nsresult aChange);

  const nsCOMPtr<nsILog4Logger> mLogger;  // "ui"; null: the object logs nothing
};

#endif
