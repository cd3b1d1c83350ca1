// The web-service dispatcher: turns a call name and variant arguments into a
// call of a method of a component object, found by name through the
// interface information, and the method's results back into variants.
//
// The conversions live in their own files (arguments, arrays, results); they
// are members because they call back into the dispatcher for objects.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICES_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICES_H

#include <cstdint>

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIHttpdWebservices.h"
#include "nsIInterfaceInfoManager.h"
#include "nsIWebserverContextManager.h"
#include "nsIWebserverJsProvider.h"
#include "nsIWebserverSessionManager.h"
#include "nsIWritableVariant.h"
#include "webservices/nsHttpdWebservicesServiceInfos.h"

class nsHttpdWebservices final : public nsIHttpdWebservices {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDWEBSERVICES

  nsHttpdWebservices() = default;
  // Binds the four services; a failure leaves the dispatcher unusable.
  nsresult Init();

  // The status a call's outcome is answered with, and whether the failure
  // is reported besides (statuses other than 200 count as answers).
  static uint16_t StatusFor(nsresult aCode, bool* aReported);

  // A script provider's nested call, on the pool thread that runs it: with
  // `aContext` (when given) as the thread's user while it runs. The call's
  // own code is returned, not a status.
  nsresult CallOnThisThread(const nsACString& aTarget, nsIHttpdWebservicesProvider* aProvider,
                            nsIWebserverContext* aContext, uint32_t aArgc, nsIVariant** aArgv,
                            nsIVariant** aResult);

 private:
  ~nsHttpdWebservices() = default;

  using Infos = nsHttpdWebservicesServiceInfos;

  nsresult InnerCall(const nsACString& aTarget, nsIHttpdWebservicesProvider* aProvider,
                     uint32_t aArgc, nsIVariant** aArgv, nsIVariant** aResult);
  // The script path (nsHttpdWebservicesScripts.cpp): the call goes to its
  // script provider on the main thread; this thread waits for the answer.
  nsresult CallScript(const nsACString& aTarget, nsIHttpdWebservicesProvider* aProvider,
                      uint32_t aArgc, nsIVariant** aArgv, nsIVariant** aResult);
  nsresult InnerCallJS(const nsACString& aTarget, nsIWebserverJsProviderObserver* aObserver,
                       nsIWebserverContext* aContext, nsIHttpdWebservicesProvider* aProvider,
                       uint32_t aArgc, nsIVariant** aArgv);
  // Finds the method among the candidate interfaces and their ancestors.
  nsresult FindMethod(const nsACString& aMethod, nsIID** aIIDs, uint32_t aCount, Infos& aInfos);
  nsresult DealMethod(nsIHttpdWebservicesProvider* aProvider, Infos& aInfos, uint32_t aArgc,
                      nsIVariant** aArgv, nsIVariant** aResult);
  nsresult MarkImplicitParams(Infos& aInfos);
  nsresult PrepareParams(nsIHttpdWebservicesProvider* aProvider, Infos& aInfos, uint32_t aArgc,
                         nsIVariant** aArgv);
  nsresult CollectResults(nsIHttpdWebservicesProvider* aProvider, Infos& aInfos,
                          nsIVariant** aResult);

  nsresult SerializeWith(const char* aInterfaceName, nsIHttpdWebservicesProvider* aProvider,
                         const nsIID& aIID, nsISupports* aObject, nsIWritableVariant* aOut,
                         bool* aDone);
  nsresult StoreAsKey(nsIHttpdWebservicesProvider* aProvider, const nsIID& aIID,
                      nsISupports* aObject, nsIWritableVariant* aOut);

  // Argument conversion (pure in-parameters).
  nsresult prepare_in_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                            nsXPTCVariant& aSlot, nsIVariant* aValue);
  nsresult prepare_in_objet_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                                  void*& aValue, bool aIidIs, nsIVariant* aArg);
  nsresult prepare_in_objet_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                                  void*& aValue, const nsIID& aIID, nsIVariant* aArg);
  nsresult copy_iid_param(Infos* aInfos, nsIVariant* aValue, void*& aOut);
  nsresult prepare_in_array_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                                  nsXPTCVariant& aSlot, nsIVariant* aValue);

  // Result conversion (out, in/out, retval and dipper parameters).
  nsresult prepare_out_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                             nsXPTCVariant& aSlot);
  nsresult copy_out_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos, void*& aValue,
                          nsIWritableVariant* aOut);
  nsresult copy_out_array_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                                void*& aValue, nsIWritableVariant* aOut);
  nsresult copy_out_objet_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                                const nsIID* aIID, nsISupports* aObject, nsIWritableVariant* aOut);
  nsresult copy_iid_param(Infos* aInfos, void*& aValue, bool aInPlace, nsIWritableVariant* aOut);

  // Bound by Init, never changed afterwards.
  nsCOMPtr<nsIInterfaceInfoManager> mInterfaceInfoManager;
  nsCOMPtr<nsICategoryManager> mCategoryManager;
  nsCOMPtr<nsIWebserverContextManager> mContextManager;
  nsCOMPtr<nsIWebserverSessionManager> mSessionManager;
};

#endif
