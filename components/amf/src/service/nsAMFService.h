// The first-generation AMF remoting service: one answer body per request
// body, through the type information and NS_InvokeByIndexVemto.
#ifndef AMF_SERVICE_NSAMFSERVICE_H
#define AMF_SERVICE_NSAMFSERVICE_H

#include <functional>

#include "nsCOMPtr.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFObject.h"
#include "nsIAMFService.h"
#include "nsICategoryManager.h"
#include "nsIInterfaceInfoManager.h"
#include "service/nsAMFServiceInfos.h"

class nsAMFService final : public nsIAMFService {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIAMFSERVICE

  nsAMFService() = default;
  nsresult Init();

 private:
  ~nsAMFService() = default;

  // Dispatch.
  nsresult DealBody(nsIAMFArray* aBody, nsIAMFObject* aResponse, nsIAMFServiceProvider* aProvider);
  nsresult FindMethod(const nsCString& aName, nsIID** aIIDs, uint32_t aCount,
                      nsAMFServiceInfos& aInfos);
  nsresult FindMethodAt(nsIInterfaceInfo* aInfo, char* aName, nsAMFServiceInfos& aInfos);
  nsresult DealMethod(nsIAMFArray* aBody, nsIAMFObject* aResponse, nsIAMFServiceProvider* aProvider,
                      nsAMFServiceInfos& aInfos);
  nsresult CallMethod(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                      nsIAMFAny** aResult);
  nsresult BuildResult(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                       uint32_t aOutCount, nsIAMFAny** aResult);
  nsresult ManageError(nsIAMFArray* aBody, nsIAMFObject* aResponse, nsresult aFailure);

  // Input parameters.
  nsresult PrepareInParam(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                          nsXPTCVariant& aSlot, nsIAMFAny* aValue);
  nsresult PrepareInIID(nsAMFServiceInfos& aInfos, nsXPTCVariant& aSlot, nsIAMFAny* aValue);
  nsresult PrepareInObject(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                           nsISupports** aObject, nsIAMFAny* aValue);
  nsresult PrepareInArrayParam(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                               nsXPTCVariant& aSlot, nsIAMFAny* aValue);
  nsresult PrepareOutParam(nsAMFServiceInfos& aInfos, nsXPTCVariant& aSlot);
  nsresult PrepareOutArrayParam(nsAMFServiceInfos& aInfos, nsXPTCVariant& aSlot);

  // Output parameters.
  nsresult CopyOutParam(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                        nsXPTCVariant& aSlot, nsIAMFAny* aValue);
  nsresult CopyOutArrayParam(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                             nsXPTCVariant& aSlot, nsIAMFAny* aValue);
  nsresult CopyOutObjectValue(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                              const nsIID* aIID, nsISupports* aObject, nsIAMFAny* aValue);
  nsresult CopyOutArrayObjectValue(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                                   nsISupports** aBlock, uint32_t aCount, nsIAMFAny* aValue);

  // Serialization.
  nsresult SerializeWithIID(nsIAMFServiceProvider* aProvider, const nsIID& aIID,
                            nsISupports* aObject, nsIAMFAny* aValue);
  // 1: serialized (aResult is its outcome); 0: no serializer took it.
  nsresult SerializeByCategory(nsIAMFServiceProvider* aProvider, nsISupports* aObject,
                               nsIAMFAny* aValue, bool& aDone);
  nsresult SerializeAsText(nsIAMFServiceProvider* aProvider, const nsIID* aIID,
                           nsISupports* aObject, nsIAMFAny* aValue);
  // Each entry name of the serializer category, in the category's order,
  // until the visit sets its flag or fails; entries that are not texts are
  // warned about and passed over.
  using SerializerVisit = std::function<nsresult(const nsCString& aName, bool& aStop)>;
  nsresult WalkSerializers(const SerializerVisit& aVisit);
  // The serializer registered under an interface name, or null; aRv is the
  // failure of the category lookup (a missing entry fails it).
  nsCOMPtr<nsIAMFServiceSerializer> SerializerFor(const char* aInterfaceName, nsresult& aRv);

  nsCOMPtr<nsIInterfaceInfoManager> mInterfaceInfos;
  nsCOMPtr<nsICategoryManager> mCategories;
};

#endif
