// Pure in-parameters: each caller argument becomes the native value its
// declared type asks for; whatever is allocated is kept by the call's record.
#include <type_traits>

#include "Log4Sequence.h"
#include "nsIInterfaceInfo.h"
#include "vemto/VariantUtils.h"
#include "webservices/nsHttpdWebservices.h"
#include "webservices/nsHttpdWebservicesConverters.h"

namespace {

// The getter of an 8-bit string fills an nsACString, of a wide one an
// nsAString.
template <class T>
using StringGetter = nsresult (nsIVariant::*)(
    std::conditional_t<std::is_same_v<T, nsCString>, nsACString, nsAString>&);

// A string object filled from the argument; an 8-bit string also accepts an
// array of bytes, taken as they are.
template <class T>
nsresult copy_nstring_param(T* aString, nsIVariant* aValue, StringGetter<T> aGetter) {
  uint16_t type = 0;
  nsresult rv = aValue->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  // Compiled for nsCString alone, because Assign with a char pointer does not fit a wide string.
  // For other strings an array goes to the getter like any value.
  if constexpr (std::is_same_v<T, nsCString>) {
    if (type == nsIDataType::VTYPE_ARRAY) {
      nsVariantArrayHolder bytes;
      rv = aValue->GetAsArray(&bytes.mType, &bytes.mIID, &bytes.mCount, &bytes.mData);
      NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
      // One element has to be one byte, since mCount is used as the string's length below; wider
      // elements would make the two disagree.
      NS_ENSURE_TRUE(
          bytes.mType == nsIDataType::VTYPE_UINT8 || bytes.mType == nsIDataType::VTYPE_INT8,
          NS_ERROR_INVALID_ARG);
      // The explicit length keeps zero bytes: the elements 97, 0, 98 give a string of length 3. An
      // empty array leaves the string as it was created.
      if (bytes.mCount) aString->Assign(static_cast<const char*>(bytes.mData), bytes.mCount);
      return NS_OK;
    }
  }
  rv = (aValue->*aGetter)(*aString);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
  return NS_OK;
}

}  // namespace

// Works on the parameter that mParamInfo names, which PrepareParams sets before each call. A null
// aValue means an optional argument was left out; numbers and objects then keep what Init put in
// the slot, while IIDs and strings get an empty value of their own. PrepareParams reports failures
// from here as NS_ERROR_INVALID_ARG, except for lack of memory.
nsresult nsHttpdWebservices::prepare_in_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                                              nsXPTCVariant& aSlot, nsIVariant* aValue) {
  const nsXPTType type = aInfos->mParamInfo->GetType();
  aSlot.Init(type);
  auto& v = aSlot.val;
  nsresult rv = NS_OK;
  if (type.TagPart() <= nsXPTType::T_BOOL) {  // numbers and booleans
    // The slot's value is treated as an array of one: the members of the union share an address,
    // so index 0 writes the number where the callee expects it.
    rv = aValue ? ReadVariantNumber(aValue, type.TagPart(), &v, 0) : NS_OK;
    NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
    return NS_OK;
  }
  switch (type.TagPart()) {
    case nsXPTType::T_IID:
      if (!aValue) {
        // The callee gets a pointer to a zeroed IID and not a null pointer, so it can read through
        // it.
        v.p = aInfos->KeepBlock(NS_Alloc(sizeof(nsIID)));
        *static_cast<nsIID*>(v.p) = nsIID{};
        return NS_OK;
      }
      rv = copy_iid_param(aInfos, aValue, v.p);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case nsXPTType::T_CHAR_STR:
      if (!aValue) {
        // A block of one terminator makes the omitted text an empty string instead of null.
        v.p = aInfos->KeepBlock(NS_Alloc(sizeof(char)));
        *static_cast<char*>(v.p) = '\0';
        return NS_OK;
      }
      rv = copy_string_param<char>(aInfos, aValue, v.p, &nsIVariant::GetAsStringWithSize);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case nsXPTType::T_WCHAR_STR:
      if (!aValue) {
        v.p = aInfos->KeepBlock(NS_Alloc(sizeof(char16_t)));
        *static_cast<char16_t*>(v.p) = u'\0';
        return NS_OK;
      }
      rv = copy_string_param<char16_t>(aInfos, aValue, v.p, &nsIVariant::GetAsWStringWithSize);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case nsXPTType::T_INTERFACE:
    case nsXPTType::T_INTERFACE_IS:
      if (!aValue) return NS_OK;
      rv = prepare_in_objet_param(aProvider, aInfos, v.p,
                                  type.TagPart() == nsXPTType::T_INTERFACE_IS, aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case nsXPTType::T_ARRAY:
      // Gets the whole slot and also fills the slot of the array's size parameter.
      rv = prepare_in_array_param(aProvider, aInfos, aSlot, aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case nsXPTType::T_UTF8STRING:
    case nsXPTType::T_CSTRING: {
      nsCString* text = aInfos->NewCString();
      // The callee takes this as an nsACString pointer, so the cast to the base has to happen
      // before the type is lost in void*.
      v.p = static_cast<nsACString*>(text);
      if (!aValue) return NS_OK;
      // The getter decides how text is read for the two 8-bit types; a byte array is copied
      // unchanged for both.
      rv = copy_nstring_param<nsCString>(text, aValue,
                                         type.TagPart() == nsXPTType::T_CSTRING
                                             ? &nsIVariant::GetAsACString
                                             : &nsIVariant::GetAsAUTF8String);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    case nsXPTType::T_ASTRING: {
      nsString* text = aInfos->NewString();
      v.p = static_cast<nsAString*>(text);
      if (!aValue) return NS_OK;
      rv = copy_nstring_param<nsString>(text, aValue, &nsIVariant::GetAsAString);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    default:
      // Characters, void, DOM strings, sized strings and script values
      // cannot be given by a remote caller.
      return NS_ERROR_FAILURE;
  }
}

// Accepts an IID in its text form or an interface's name. Parsing is tried first, so "nsIVariant",
// which does not parse, goes on to the lookup by name.
nsresult nsHttpdWebservices::copy_iid_param(Infos* aInfos, nsIVariant* aValue, void*& aOut) {
  nsAutoCString text;
  nsresult rv = aValue->GetAsACString(text);
  NS_ENSURE_SUCCESS(rv, rv);
  nsIID parsed;
  if (!parsed.Parse(text.get())) {
    // Not an IID: the name of an interface.
    nsIID* named = nullptr;
    rv = mInterfaceInfoManager->GetIIDForName(text.get(), &named);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(named, NS_ERROR_FAILURE);
    // The lookup hands out an allocated IID, so its value is copied before the block is freed.
    parsed = *named;
    NS_Free(named);
  }
  // The callee gets a pointer, and an interface parameter may read its IID through the same slot
  // later, so the copy lives in the record and not on the stack.
  auto* iid = static_cast<nsIID*>(aInfos->KeepBlock(NS_Alloc(sizeof(nsIID))));
  *iid = parsed;
  aOut = iid;
  return NS_OK;
}

nsresult nsHttpdWebservices::prepare_in_objet_param(nsIHttpdWebservicesProvider* aProvider,
                                                    Infos* aInfos, void*& aValue, bool aIidIs,
                                                    nsIVariant* aArg) {
  nsIID iid;
  if (aIidIs) {
    uint8_t dep = aInfos->DependentIndex();
    NS_ENSURE_TRUE(dep < aInfos->ParamCount(), NS_ERROR_INVALID_ARG);
    const nsXPTParamInfo& depInfo = aInfos->Param(dep);
    // The IID has to come from the caller as an argument of its own, which is why
    // MarkImplicitParams never marks a T_IID parameter as implicit.
    NS_ENSURE_TRUE(depInfo.IsIn() && depInfo.GetType().TagPart() == nsXPTType::T_IID,
                   NS_ERROR_UNEXPECTED);
    // An IID parameter declared later has not been prepared yet.
    const void* given = aInfos->mParams[dep].val.p;
    // Parameters are prepared in ascending order: an object at index 0 whose IID stands at index 1
    // ends here, while the reverse order works.
    if (!given) return NS_ERROR_FAILURE;
    iid = *static_cast<const nsIID*>(given);
  } else {
    if (!aInfos->DeclaredIID(iid)) return NS_ERROR_FAILURE;
  }
  return prepare_in_objet_param(aProvider, aInfos, aValue, iid, aArg);
}

// Shared by single objects and by the elements of variant arrays; the IID is already settled, and
// ParseObject returns a pointer of that interface.
nsresult nsHttpdWebservices::prepare_in_objet_param(nsIHttpdWebservicesProvider* aProvider,
                                                    Infos* aInfos, void*& aValue, const nsIID& aIID,
                                                    nsIVariant* aArg) {
  nsCOMPtr<nsISupports> object;
  nsresult rv = ParseObject(aProvider, aArg, aIID, getter_AddRefs(object));
  NS_ENSURE_SUCCESS(rv, rv);
  // The local reference ends with this method, so the record's hold is what keeps the plain
  // pointer in aValue valid during the call.
  aInfos->KeepObject(object);
  aValue = object.get();
  return NS_OK;
}
