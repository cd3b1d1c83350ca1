// The per-datagram record handed to a UDP provider. Made, used and released
// on one worker thread during one provider call, hence a plain count.
#ifndef NSWEBSERVERUDPPROVIDERDATA_H
#define NSWEBSERVERUDPPROVIDERDATA_H

#include "nsIWebserverUDPProviderData.h"

class nsWebserverUDPProviderData final : public nsIWebserverUDPProviderData {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIWEBSERVERUDPPROVIDERDATA

  nsWebserverUDPProviderData() = default;

 private:
  ~nsWebserverUDPProviderData() = default;
};

#endif
