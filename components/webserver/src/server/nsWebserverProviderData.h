// The per-connection record handed to a TCP provider. Made, used and released
// on one worker thread during one provider call, hence a plain count.
#ifndef NSWEBSERVERPROVIDERDATA_H
#define NSWEBSERVERPROVIDERDATA_H

#include "nsIWebserverProviderData.h"

class nsWebserverProviderData final : public nsIWebserverProviderData {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIWEBSERVERPROVIDERDATA

  nsWebserverProviderData() = default;

 private:
  ~nsWebserverProviderData() = default;
};

#endif
