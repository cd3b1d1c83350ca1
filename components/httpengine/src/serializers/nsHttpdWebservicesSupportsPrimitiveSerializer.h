// Boxed primitives (nsISupportsPRInt16 .. nsISupportsString) to variants of
// the matching data type and back. A pure converter: range and type
// conversions are the variant's own.
#ifndef HTTPENGINE_SERIALIZERS_NSHTTPDWEBSERVICESSUPPORTSPRIMITIVESERIALIZER_H
#define HTTPENGINE_SERIALIZERS_NSHTTPDWEBSERVICESSUPPORTSPRIMITIVESERIALIZER_H

#include "nsIHttpdWebservices.h"

class nsHttpdWebservicesSupportsPrimitiveSerializer final : public nsIHttpdWebservicesSerializer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDWEBSERVICESSERIALIZER

 private:
  ~nsHttpdWebservicesSupportsPrimitiveSerializer() = default;
};

#endif
