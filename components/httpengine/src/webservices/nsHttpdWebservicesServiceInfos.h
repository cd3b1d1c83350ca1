// Everything one remote call makes: the method found, its parameter slots,
// and (as the call record it is) every block, string and reference its
// conversions allocate. The converters only ever add to it; it frees them
// all when the call ends, whether it succeeded or not, so no failure path
// frees by hand.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESSERVICEINFOS_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESSERVICEINFOS_H

#include <cstdint>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIInterfaceInfo.h"
#include "nsMemory.h"
#include "vemto/CallRecord.h"
#include "xptcall.h"

struct nsHttpdWebservicesServiceInfos : public vemto::CallRecord {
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
};

#endif
