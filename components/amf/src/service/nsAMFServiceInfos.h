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

// The bytes one value of a tag takes in out storage or an element block;
// 0 for tags that have no such storage.
inline size_t StorageSize(uint8_t aTag) {
  switch (aTag) {
    case nsXPTType::T_I8:
    case nsXPTType::T_U8:
    case nsXPTType::T_BOOL:
      return 1;
    case nsXPTType::T_I16:
    case nsXPTType::T_U16:
      return 2;
    case nsXPTType::T_I32:
    case nsXPTType::T_U32:
    case nsXPTType::T_FLOAT:
      return 4;
    case nsXPTType::T_I64:
    case nsXPTType::T_U64:
    case nsXPTType::T_DOUBLE:
      return 8;
    case nsXPTType::T_CHAR_STR:
    case nsXPTType::T_WCHAR_STR:
    case nsXPTType::T_INTERFACE:
    case nsXPTType::T_INTERFACE_IS:
      return sizeof(void*);
    default:
      return 0;
  }
}

#endif
