// The call targets of one request: services named in the web-services
// category, objects that earlier calls left in the caller's session under
// "@" keys, and (the question only) objects served by script providers.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESPROVIDERBASIC_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESPROVIDERBASIC_H

#include <mutex>

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIHttpdWebservices.h"
#include "nsIInterfaceInfoManager.h"
#include "nsIWebserverSessionManager.h"
#include "nsString.h"

namespace vemto::httpengine {

// A call name divided: "object[ as interface].method".
struct CallName {
  nsCString object;
  nsCString interfaceName;  // empty when none was given
  nsCString method;
};

// NS_ERROR_NOT_IMPLEMENTED for a name without a point, or whose last point
// is its first character.
nsresult SplitCallName(const nsACString& aTarget, CallName& aName);

// Whether every byte of a call name can stand in a name: no NUL, which ends
// the name where the lookups read it as a C string (calling what stands
// before it), and no other control character.
bool HoldsOnlyNameBytes(const nsACString& aTarget);

}  // namespace vemto::httpengine

class nsHttpdWebservicesProviderBasic final : public nsIHttpdWebservicesProvider {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIHTTPDWEBSERVICESPROVIDER

  // aRequest may be null: then session objects cannot be reached. The
  // provider takes the record's session now and sets a session it creates
  // on the record (marking it for the cookie).
  nsHttpdWebservicesProviderBasic(nsIHttpdMethodProviderData* aRequest,
                                  nsIWebserverSessionManager* aSessions,
                                  nsICategoryManager* aCategories,
                                  nsIInterfaceInfoManager* aInterfaces);

  // The request is over: its record serves the connection's next request,
  // so the provider lets go of it and of its session. A script call may
  // still hold the provider; session objects then answer
  // NS_ERROR_UNEXPECTED.
  void Detach();

 private:
  ~nsHttpdWebservicesProviderBasic() = default;

  // The session's property aKey (null when there is none);
  // NS_ERROR_UNEXPECTED without request or session.
  nsresult SessionProperty(const nsACString& aKey, nsIVariant** aValue);
  nsresult ResolveSessionObject(const nsCString& aKey, nsIID& aIID, bool& aHasIID,
                                nsISupports** aObject);
  nsresult ResolveService(const nsCString& aName, nsISupports** aObject);
  // The category entry's value; empty when there is none.
  nsCString CategoryValue(const char* aCategory, const nsCString& aEntry);

  // Guards mData and the record's session and its flag: script calls may
  // reach the same provider from the main thread and the shared pool.
  std::mutex mLock;
  nsCOMPtr<nsIHttpdMethodProviderData> mData;
  const nsCOMPtr<nsIWebserverSessionManager> mSessionManager;
  const nsCOMPtr<nsICategoryManager> mCategoryManager;
  const nsCOMPtr<nsIInterfaceInfoManager> mInterfaceInfoManager;
};

#endif
