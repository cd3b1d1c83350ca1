// Any object into a value: through the serializer registered for its
// interface, else as the provider's text form.
#include <memory>

#include "Log4Sequence.h"
#include "codec/AMFNesting.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "service/nsAMFService.h"

namespace {

// Serializers hand nested objects back to the service on the same thread;
// this counts the levels so that a bag holding itself fails instead of
// exhausting the stack.
thread_local vemto::amf::ContainerDepth tNesting;

}  // namespace

NS_IMETHODIMP nsAMFService::SerializeObject(nsIAMFServiceProvider* aProvider, const nsIID* aIID,
                                            nsISupports* aObject, nsIAMFAny* aValue) {
  NS_ENSURE_ARG_POINTER(aValue);
  vemto::amf::ContainerLevel level(tNesting);
  NS_ENSURE_TRUE(level.Entered(), NS_ERROR_FAILURE);
  nsresult rv = NS_OK;
  if (aIID) {
    rv = SerializeWithIID(aProvider, *aIID, aObject, aValue);
  } else {
    bool done = false;
    rv = SerializeByCategory(aProvider, aObject, aValue, done);
    if (NS_SUCCEEDED(rv) && !done) rv = SerializeAsText(aProvider, nullptr, aObject, aValue);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsAMFService::SerializeWithIID(nsIAMFServiceProvider* aProvider, const nsIID& aIID,
                                        nsISupports* aObject, nsIAMFAny* aValue) {
  char* name = nullptr;
  nsresult rv = mInterfaceInfos->GetNameForIID(&aIID, &name);
  NS_ENSURE_SUCCESS(rv, rv);
  std::unique_ptr<char, decltype(&NS_Free)> owned(name, &NS_Free);
  nsresult lookup = NS_OK;
  nsCOMPtr<nsIAMFServiceSerializer> serializer = SerializerFor(name, lookup);
  if (!serializer) return SerializeAsText(aProvider, &aIID, aObject, aValue);
  rv = serializer->Serialize(this, aProvider, aIID, aObject, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsAMFService::SerializeByCategory(nsIAMFServiceProvider* aProvider, nsISupports* aObject,
                                           nsIAMFAny* aValue, bool& aDone) {
  aDone = false;
  if (!aObject) return NS_OK;
  return WalkSerializers([&](const nsCString& aName, bool& aStop) {
    nsIID* iid = nullptr;
    if (NS_FAILED(mInterfaceInfos->GetIIDForName(aName.get(), &iid)) || !iid) return NS_OK;
    std::unique_ptr<nsIID, decltype(&NS_Free)> ownedIID(iid, &NS_Free);
    nsCOMPtr<nsISupports> typed;
    if (NS_FAILED(aObject->QueryInterface(*iid, getter_AddRefs(typed)))) return NS_OK;
    nsresult rv = NS_OK;
    nsCOMPtr<nsIAMFServiceSerializer> serializer = SerializerFor(aName.get(), rv);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!serializer) return NS_OK;
    aStop = aDone = true;
    rv = serializer->Serialize(this, aProvider, *iid, aObject, aValue);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  });
}

nsresult nsAMFService::SerializeAsText(nsIAMFServiceProvider* aProvider, const nsIID* aIID,
                                       nsISupports* aObject, nsIAMFAny* aValue) {
  // Without a provider there is nobody to ask for the text.
  NS_ENSURE_TRUE(aProvider, NS_ERROR_FAILURE);
  static const nsIID kSupportsIID = NS_GET_IID(nsISupports);
  nsCString text;
  nsresult rv = aProvider->ObjectToString(aObject, aIID ? aIID : &kSupportsIID, text);
  NS_ENSURE_SUCCESS(rv, rv);
  return aValue->InitACString(text);
}
