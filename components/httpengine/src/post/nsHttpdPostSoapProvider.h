// SOAP over POST ("application/soap+xml") is not offered: every request is
// refused as not implemented (501), its body unread. Being created still
// makes every web service exist, as for the other web-service providers.
#ifndef HTTPENGINE_POST_NSHTTPDPOSTSOAPPROVIDER_H
#define HTTPENGINE_POST_NSHTTPDPOSTSOAPPROVIDER_H

#include "post/nsHttpdPostGenericWebservicesProvider.h"

class nsHttpdPostSoapProvider final : public nsHttpdPostGenericWebservicesProvider {
 public:
  NS_DECL_NSIHTTPDMETHODPROVIDER

 private:
  ~nsHttpdPostSoapProvider() override = default;
};

#endif
