// The dispatcher's fixture with the engine's module registered, so that its
// serializers answer through the serializer category as they do in the host.
#ifndef HTTPENGINE_TEST_SERIALIZERS_SERIALIZERSFIXTURE_H
#define HTTPENGINE_TEST_SERIALIZERS_SERIALIZERSFIXTURE_H

#include "WebservicesTestSupport.h"
#include "nsIHttpdWebservices.h"

class SerializersTest : public WebservicesTest {
 protected:
  void SetUp() override;
  // The serializer registered for the interface name.
  nsCOMPtr<nsIHttpdWebservicesSerializer> SerializerFor(const char* interfaceName);
};

// A new writable variant.
nsCOMPtr<nsIWritableVariant> NewVariant();

#endif
