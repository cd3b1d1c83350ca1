// Getting services by contract ID or class ID.
#ifndef VEMTO_NSSERVICEMANAGERUTILS_H
#define VEMTO_NSSERVICEMANAGERUTILS_H

#include "nsCOMPtr.h"
#include "nsIServiceManager.h"

// Services are looked up by contract ID or class ID in two ways, both ending in the untyped
// CallGetService pair. The typed templates take the IID from T, while do_GetService returns a
// helper that runs the lookup only when its operator() is called with an IID. The helpers copy
// neither the ID nor the error target.
nsresult NS_GetServiceManager(nsIServiceManager** result);

nsresult CallGetService(const char* contractID, const nsIID& iid, void** result);
nsresult CallGetService(const nsCID& cid, const nsIID& iid, void** result);

template <class T>
inline nsresult CallGetService(const char* contractID, T** result) {
  return CallGetService(contractID, NS_GET_IID(T), reinterpret_cast<void**>(result));
}
template <class T>
inline nsresult CallGetService(const nsCID& cid, T** result) {
  return CallGetService(cid, NS_GET_IID(T), reinterpret_cast<void**>(result));
}

class nsGetServiceByContractID final : public nsCOMPtr_helper {
 public:
  nsGetServiceByContractID(const char* contractID, nsresult* error)
      : mContractID(contractID), mErrorPtr(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override {
    nsresult rv = CallGetService(mContractID, iid, result);
    // Written on success as well as failure, so the caller's variable never keeps a stale value
    // after the lookup.
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  const char* mContractID;
  nsresult* mErrorPtr;
};

class nsGetServiceByCID final : public nsCOMPtr_helper {
 public:
  nsGetServiceByCID(const nsCID& cid, nsresult* error) : mCID(cid), mErrorPtr(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override {
    nsresult rv = CallGetService(mCID, iid, result);
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  // Held by reference, so the nsCID given to do_GetService must outlive the helper's call.
  const nsCID& mCID;
  nsresult* mErrorPtr;
};

inline nsGetServiceByContractID do_GetService(const char* contractID, nsresult* error = nullptr) {
  return nsGetServiceByContractID(contractID, error);
}
inline nsGetServiceByCID do_GetService(const nsCID& cid, nsresult* error = nullptr) {
  return nsGetServiceByCID(cid, error);
}

#endif
