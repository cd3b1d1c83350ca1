// Fetching the services an object keeps for its life in one call, which
// answers the first failure (the members after it stay null):
//
//   nsresult rv = vemto::GetServices(vemto::ServiceInto(kIOManagerCID, mIOManager),
//                                    vemto::ServiceInto(NS_PREFSERVICE_CONTRACTID, mPrefs));
#ifndef VEMTO_SERVICEMEMBERS_H
#define VEMTO_SERVICEMEMBERS_H

#include "nsCOMPtr.h"
#include "nsServiceManagerUtils.h"

namespace vemto {

// One service (by class ID or contract ID) and the member it goes into.
template <class T, class Id>
struct ServiceRequest {
  Id id;
  nsCOMPtr<T>& member;

  nsresult Get() const {
    nsresult rv = NS_OK;
    member = do_GetService(id, &rv);
    return rv;
  }
};

template <class T>
ServiceRequest<T, const nsCID&> ServiceInto(const nsCID& aCID, nsCOMPtr<T>& aMember) {
  return {aCID, aMember};
}

template <class T>
ServiceRequest<T, const char*> ServiceInto(const char* aContractID, nsCOMPtr<T>& aMember) {
  return {aContractID, aMember};
}

template <class... Requests>
nsresult GetServices(const Requests&... aRequests) {
  nsresult rv = NS_OK;
  (void)((rv = aRequests.Get(), NS_SUCCEEDED(rv)) && ...);
  return rv;
}

}  // namespace vemto

#endif
