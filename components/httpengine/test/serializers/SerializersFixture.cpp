/*
 * Connects the serializer tests to the engine's module: SetUp registers it on top of the base
 * fixture, and SerializerFor depends on that, since it finds a serializer by reading its contract
 * ID from the category.
 */
#include "SerializersFixture.h"

#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsServiceManagerUtils.h"

void SerializersTest::SetUp() {
  WebservicesTest::SetUp();
  RegisterEngineModule();
}

nsCOMPtr<nsIHttpdWebservicesSerializer> SerializersTest::SerializerFor(const char* interfaceName) {
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  char* contract = nullptr;
  EXPECT_EQ(NS_OK, categories->GetCategoryEntry(NS_HTTPDWEBSERVICES_SERIALIZER_CATEGORY,
                                                interfaceName, &contract));
  nsCOMPtr<nsIHttpdWebservicesSerializer> serializer = do_GetService(contract);
  // The entry is a string that the caller owns, freed once the service lookup has used it.
  free(contract);
  EXPECT_TRUE(serializer) << interfaceName;
  return serializer;
}

nsCOMPtr<nsIWritableVariant> NewVariant() {
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID);
  return value;
}
