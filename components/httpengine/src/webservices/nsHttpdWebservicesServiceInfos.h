// Everything one remote call makes: the method found, its parameter slots,
// and every buffer, string and reference its conversions allocate. The
// converters only ever add to the lists; the record frees them all when the
// call ends, whether it succeeded or not, so no failure path frees by hand.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESSERVICEINFOS_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESSERVICEINFOS_H

#include <cstdint>
#include <forward_list>
#include <memory>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIInterfaceInfo.h"
#include "nsMemory.h"
#include "nsXPCOMStrings.h"
#include "xptcall.h"

struct nsHttpdWebservicesServiceInfos {
  struct FreeBuffer {
    void operator()(void* aBuffer) const { NS_Free(aBuffer); }
  };
  using Buffer = std::unique_ptr<void, FreeBuffer>;

  nsHttpdWebservicesServiceInfos() = default;
  nsHttpdWebservicesServiceInfos(const nsHttpdWebservicesServiceInfos&) = delete;
  nsHttpdWebservicesServiceInfos& operator=(const nsHttpdWebservicesServiceInfos&) = delete;
  // References first, then buffers, then strings: an object may still point
  // into a buffer while it is released.
  ~nsHttpdWebservicesServiceInfos() {
    mObjects.clear();
    mBuffers.clear();
    mCStrings.clear();
    mStrings.clear();
  }

  // Takes over a buffer allocated with NS_Alloc (null is accepted).
  void* KeepBuffer(void* aBuffer) {
    if (aBuffer) mBuffers.emplace_front(aBuffer);
    return aBuffer;
  }
  // Holds one more reference until the call ends.
  void KeepObject(nsISupports* aObject) {
    if (aObject) mObjects.emplace_front(aObject);
  }
  nsCString_external* NewCString() {
    mCStrings.push_front(std::make_unique<nsCString_external>());
    return mCStrings.front().get();
  }
  nsString_external* NewString() {
    mStrings.push_front(std::make_unique<nsString_external>());
    return mStrings.front().get();
  }

  const nsXPTParamInfo& Param(uint8_t aIndex) const { return mMethodInfo->GetParam(aIndex); }
  uint8_t ParamCount() const { return mMethodInfo->GetParamCount(); }
  // The index of the parameter that the current one names by size_is or
  // iid_is.
  uint8_t DependentIndex() const { return mParamInfo->type.argnum; }
  // The declared interface of the current parameter (or of its array's
  // elements); false when the type information names none.
  bool DeclaredIID(nsIID& aIID) const {
    nsIID* declared = nullptr;
    mInterfaceInfo->GetIIDForParam(mMethodIndex, mParamInfo, &declared);
    if (!declared) return false;
    aIID = *declared;
    NS_Free(declared);
    return true;
  }

  nsCOMPtr<nsIInterfaceInfo> mInterfaceInfo;  // declares the method
  nsCOMPtr<nsISupports> mObject;              // the target, as that interface
  const nsXPTMethodInfo* mMethodInfo = nullptr;
  uint16_t mMethodIndex = 0;
  const nsXPTParamInfo* mParamInfo = nullptr;  // the parameter being converted
  std::vector<nsXPTCVariant> mParams;
  std::vector<uint8_t> mImplicit;  // filled by another parameter's converter
  std::vector<uint8_t> mFilled;    // a shared size already written
  std::forward_list<std::unique_ptr<nsString_external>> mStrings;
  std::forward_list<std::unique_ptr<nsCString_external>> mCStrings;
  std::forward_list<Buffer> mBuffers;
  std::forward_list<nsCOMPtr<nsISupports>> mObjects;
};

#endif
