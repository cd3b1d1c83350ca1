// Creating instances by contract ID or class ID.
#ifndef VEMTO_NSCOMPONENTMANAGERUTILS_H
#define VEMTO_NSCOMPONENTMANAGERUTILS_H

#include "nsCOMPtr.h"
#include "nsIComponentManager.h"

// Creates component instances by contract ID or class ID, either straight into an out-parameter or
// by assignment to an nsCOMPtr. The do_CreateInstance functions only build a small helper object;
// creation happens when an nsCOMPtr<T> applies that helper and passes T's IID. The helper then
// calls the matching CallCreateInstance and reports the result through the optional error pointer.
nsresult NS_GetComponentManager(nsIComponentManager** result);
nsresult NS_GetComponentRegistrar(nsIComponentRegistrar** result);

nsresult CallCreateInstance(const char* contractID, nsISupports* outer, const nsIID& iid,
                            void** result);
nsresult CallCreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid, void** result);

// Derives the IID from the type of the out-parameter, so the requested interface and the pointer
// type cannot disagree. The outer object is null, meaning no aggregation.
template <class T>
inline nsresult CallCreateInstance(const char* contractID, T** result) {
  return CallCreateInstance(contractID, nullptr, NS_GET_IID(T), reinterpret_cast<void**>(result));
}
template <class T>
inline nsresult CallCreateInstance(const nsCID& cid, T** result) {
  return CallCreateInstance(cid, nullptr, NS_GET_IID(T), reinterpret_cast<void**>(result));
}

class nsCreateInstanceByContractID final : public nsCOMPtr_helper {
 public:
  nsCreateInstanceByContractID(const char* contractID, nsISupports* outer, nsresult* error)
      : mContractID(contractID), mOuter(outer), mErrorPtr(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override {
    nsresult rv = CallCreateInstance(mContractID, mOuter, iid, result);
    // Written on success as well as failure, because the nsCOMPtr being filled shows a failure
    // only as null and loses the reason.
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  // The string, the outer object and the error slot are all borrowed, so they must outlive the
  // helper.
  const char* mContractID;
  nsISupports* mOuter;
  nsresult* mErrorPtr;
};

class nsCreateInstanceByCID final : public nsCOMPtr_helper {
 public:
  nsCreateInstanceByCID(const nsCID& cid, nsISupports* outer, nsresult* error)
      : mCID(cid), mOuter(outer), mErrorPtr(error) {}
  nsresult operator()(const nsIID& iid, void** result) const override {
    nsresult rv = CallCreateInstance(mCID, mOuter, iid, result);
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  // Held by reference, not copied: a helper kept beyond its full expression must not outlive the
  // identifier it was given.
  const nsCID& mCID;
  nsISupports* mOuter;
  nsresult* mErrorPtr;
};

inline nsCreateInstanceByContractID do_CreateInstance(const char* contractID,
                                                      nsresult* error = nullptr) {
  return nsCreateInstanceByContractID(contractID, nullptr, error);
}
inline nsCreateInstanceByContractID do_CreateInstance(const char* contractID, nsISupports* outer,
                                                      nsresult* error) {
  return nsCreateInstanceByContractID(contractID, outer, error);
}
inline nsCreateInstanceByCID do_CreateInstance(const nsCID& cid, nsresult* error = nullptr) {
  return nsCreateInstanceByCID(cid, nullptr, error);
}
inline nsCreateInstanceByCID do_CreateInstance(const nsCID& cid, nsISupports* outer,
                                               nsresult* error) {
  return nsCreateInstanceByCID(cid, outer, error);
}

#endif
