// The platform's HDCP status record to a property bag of keyStatus,
// supported and version, for remote callers. One way only: Parse refuses.
#ifndef HTTPENGINE_SERIALIZERS_NSHTTPDWEBSERVICESHDCPSTRUCTURESERIALIZER_H
#define HTTPENGINE_SERIALIZERS_NSHTTPDWEBSERVICESHDCPSTRUCTURESERIALIZER_H

#include "nsIHttpdWebservices.h"

class nsHttpdWebservicesHDCPStructureSerializer final : public nsIHttpdWebservicesSerializer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDWEBSERVICESSERIALIZER

 private:
  ~nsHttpdWebservicesHDCPStructureSerializer() = default;
};

#endif
