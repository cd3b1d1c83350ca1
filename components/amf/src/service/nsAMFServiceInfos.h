// The record of one request body's dispatch: the method found, its
// parameter slots, and everything the conversions and the method allocate.
#ifndef AMF_SERVICE_NSAMFSERVICEINFOS_H
#define AMF_SERVICE_NSAMFSERVICEINFOS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIAMFArray.h"
#include "nsIInterfaceInfo.h"
#include "nsVariant.h"
#include "vemto/CallRecord.h"
#include "xptcall.h"

struct nsAMFServiceInfos {
  // Destroyed last: the interface information owns the descriptors below.
  nsCOMPtr<nsIInterfaceInfo> mInterfaceInfo;  // the level the method was found at
  nsCOMPtr<nsISupports> mCallee;              // queried for that level's interface
  nsCOMPtr<nsIAMFArray> mArguments;           // the body's parameter list
  const nsXPTMethodInfo* mMethodInfo = nullptr;
  uint16_t mMethodIndex = 0;
  const nsXPTParamInfo* mParam = nullptr;  // the parameter being converted
  std::vector<nsXPTCVariant> mSlots;
  std::vector<uint8_t> mHidden;  // 1: a companion another parameter fills
  // Destroyed first: what the call allocated may refer to the above.
  vemto::CallRecord mOwned;

  uint8_t ParamCount() const { return mMethodInfo->GetParamCount(); }
  const nsXPTParamInfo& Param(uint8_t aIndex) const { return mMethodInfo->GetParam(aIndex); }
  uint8_t Tag() const { return mParam->GetType().TagPart(); }
  // The parameter the current one names by size_is or iid_is.
  uint8_t CompanionIndex() const { return mParam->type.argnum; }
};

// The bytes one value of a tag takes in out storage or an element block
// (the tags share the variant's data-type numbers); 0 for tags that have no
// such storage here: chars and IDs are not carried.
inline size_t StorageSize(uint8_t aTag) {
  if (aTag == nsXPTType::T_CHAR || aTag == nsXPTType::T_WCHAR || aTag == nsXPTType::T_IID) return 0;
  return vemto::variant::ArrayElementSize(aTag);
}

#endif
