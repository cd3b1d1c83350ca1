// Out, in/out, retval and dipper parameters: storage for the method to
// write before the call, and variants made from what it wrote after.
#include <cstring>

#include "Log4Sequence.h"
#include "nsIInterfaceInfo.h"
#include "nsVariant.h"
#include "nsXPCOMStrings.h"
#include "vemto/VariantUtils.h"
#include "webservices/NumberTypes.h"
#include "webservices/nsHttpdWebservices.h"

namespace {

// A zeroed cell of aSize bytes, kept by the record.
void* NewCell(nsHttpdWebservicesServiceInfos* aInfos, size_t aSize) {
  void* cell = NS_Alloc(aSize);
  // The zeroes matter: if the method leaves a result unwritten, the copying afterwards finds 0 or
  // a null pointer instead of stray memory.
  memset(cell, 0, aSize);
  return aInfos->KeepBlock(cell);
}

// Meant for tags up to T_BOOL. Narrower types get 4 bytes as well: a 16-bit integer or a bool uses
// part of its cell, a float all 4, a double all 8.
size_t CellSize(uint8_t aTag) {
  switch (aTag) {
    case nsXPTType::T_I64:
    case nsXPTType::T_U64:
    case nsXPTType::T_DOUBLE:
      return 8;
    default:
      return 4;
  }
}

// The method allocated the text, so it is freed whether or not aOut wants it and whether or not
// the setter succeeded; the setter keeps its own copy. Clearing the cell prevents a second free.
template <class T>
nsresult copy_out_string_param(void*& aValue, nsIWritableVariant* aOut,
                               nsresult (nsIWritableVariant::*aSetter)(const T*)) {
  T*& text = *static_cast<T**>(aValue);
  nsresult rv = NS_OK;
  if (aOut) {
    // A method that returns no text answers null.
    rv = text ? (aOut->*aSetter)(text) : aOut->SetAsEmpty();
  }
  NS_Free(text);
  text = nullptr;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Here the string object was supplied by prepare_out_param and the method only filled it, so
// nothing is freed.
template <class T>
nsresult copy_out_nstring_param(
    void*& aValue, nsIWritableVariant* aOut,
    nsresult (nsIWritableVariant::*aSetter)(const typename T::abstract_string_type&)) {
  if (!aOut) return NS_OK;
  nsresult rv = (aOut->*aSetter)(*static_cast<typename T::abstract_string_type*>(aValue));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult SetNumber(nsIWritableVariant* aOut, uint8_t aTag, const void* aCell) {
  // A bool is read as a byte, so any value the callee left is valid.
  if (aTag == nsXPTType::T_BOOL) return aOut->SetAsBool(*static_cast<const uint8_t*>(aCell) != 0);
  return vemto::httpengine::WithNumberType(aTag, NS_ERROR_FAILURE, [&](const auto& aType) {
    using T = typename std::remove_cvref_t<decltype(aType)>::type;
    return (aOut->*aType.set)(*static_cast<const T*>(aCell));
  });
}

}  // namespace

// Leaves in the slot the address through which the method writes its result. What that address
// leads to depends on the type: a number cell, a cell for one pointer, room for an IID, or a
// string object. copy_out_param must read each type back in the same shape, so a change to one
// needs the matching change in the other.
nsresult nsHttpdWebservices::prepare_out_param(nsIHttpdWebservicesProvider*, Infos* aInfos,
                                               nsXPTCVariant& aSlot) {
  aSlot.Init(nsXPTType::T_VOID);
  const nsXPTParamInfo& param = *aInfos->mParamInfo;
  const uint8_t tag = param.GetType().TagPart();
  // The number types and bool have the lowest tags, so one comparison covers them all.
  if (tag <= nsXPTType::T_BOOL) {
    aSlot.val.p = NewCell(aInfos, CellSize(tag));
    return NS_OK;
  }
  switch (tag) {
    case nsXPTType::T_IID:
      // For an out parameter the method stores the address of an IID it allocates, so the cell
      // holds a pointer. Otherwise it writes the IID itself into the cell, which needs the full
      // size.
      aSlot.val.p = NewCell(aInfos, param.IsOut() ? sizeof(void*) : sizeof(nsIID));
      return NS_OK;
    case nsXPTType::T_CHAR_STR:
    case nsXPTType::T_WCHAR_STR:
    case nsXPTType::T_INTERFACE:
    case nsXPTType::T_INTERFACE_IS:
      aSlot.val.p = NewCell(aInfos, sizeof(void*));
      return NS_OK;
    case nsXPTType::T_ARRAY: {
      const uint8_t n = aInfos->DependentIndex();
      NS_ENSURE_TRUE(n < aInfos->ParamCount(), NS_ERROR_INVALID_ARG);
      // The length is written to a uint32_t cell and read back as one, so a length parameter of
      // another type is refused.
      if (uint8_t(aInfos->Param(n).GetType()) != nsXPTType::T_U32) return NS_ERROR_FAILURE;
      nsXPTType element;
      nsresult rv =
          aInfos->mInterfaceInfo->GetTypeForParam(aInfos->mMethodIndex, &param, 1, &element);
      NS_ENSURE_SUCCESS(rv, rv);
      const uint8_t elementTag = element.TagPart();
      // These are the element types that copy_out_array_param can convert. Refusing others now
      // means the method is not called for a result that could not be returned.
      if (elementTag > nsXPTType::T_BOOL && elementTag != nsXPTType::T_CHAR_STR &&
          elementTag != nsXPTType::T_WCHAR_STR && elementTag != nsXPTType::T_INTERFACE) {
        return NS_ERROR_FAILURE;
      }
      // The length parameter gets its cell here together with the array, because
      // copy_out_array_param reads the count from that slot.
      aInfos->mParams[n].Init(nsXPTType::T_VOID);
      aSlot.val.p = NewCell(aInfos, sizeof(void*));
      aInfos->mParams[n].val.p = NewCell(aInfos, sizeof(uint32_t));
      return NS_OK;
    }
    case nsXPTType::T_UTF8STRING:
    case nsXPTType::T_CSTRING:
      // The slot is a void* and keeps no type, so the address must be that of the abstract string
      // class, which is what the method is given and what the copying casts back to.
      aSlot.val.p = static_cast<nsACString*>(aInfos->NewCString());
      return NS_OK;
    case nsXPTType::T_ASTRING:
      aSlot.val.p = static_cast<nsAString*>(aInfos->NewString());
      return NS_OK;
    default:
      // Characters, void, DOM strings, sized strings, script values.
      return NS_ERROR_FAILURE;
  }
}

// A null aOut means that nobody wants the value, yet strings, objects and arrays from the method
// still have to be released. That is why those types go on to their helpers, while a number can
// return at once.
nsresult nsHttpdWebservices::copy_out_param(nsIHttpdWebservicesProvider* aProvider, Infos* aInfos,
                                            void*& aValue, nsIWritableVariant* aOut) {
  const nsXPTParamInfo& param = *aInfos->mParamInfo;
  const uint8_t tag = param.GetType().TagPart();
  if (tag <= nsXPTType::T_BOOL) {
    if (!aOut) return NS_OK;
    nsresult rv = SetNumber(aOut, tag, aValue);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  nsresult rv = NS_OK;
  switch (tag) {
    case nsXPTType::T_IID:
      rv = copy_iid_param(aInfos, aValue, !param.IsOut(), aOut);
      break;
    case nsXPTType::T_CHAR_STR:
      rv = copy_out_string_param<char>(aValue, aOut, &nsIWritableVariant::SetAsString);
      break;
    case nsXPTType::T_WCHAR_STR:
      rv = copy_out_string_param<char16_t>(aValue, aOut, &nsIWritableVariant::SetAsWString);
      break;
    case nsXPTType::T_INTERFACE: {
      nsISupports*& object = *static_cast<nsISupports**>(aValue);
      nsISupports* returned = object;
      // The helper takes over the method's reference, so the cell must not keep a pointer to it.
      object = nullptr;
      rv = copy_out_objet_param(aProvider, aInfos, nullptr, returned, aOut);
      break;
    }
    case nsXPTType::T_INTERFACE_IS: {
      nsISupports*& object = *static_cast<nsISupports**>(aValue);
      nsISupports* returned = object;
      object = nullptr;
      // The IID comes from the parameter this one depends on; nsISupports stands in when there is
      // no such parameter or it holds no IID.
      nsIID iid = NS_GET_IID(nsISupports);
      const uint8_t dep = aInfos->DependentIndex();
      if (dep < aInfos->ParamCount()) {
        const void* storage = aInfos->mParams[dep].val.p;
        if (aInfos->Param(dep).IsOut()) {
          // The method wrote the address of the IID it allocated.
          const nsIID* given = storage ? *static_cast<nsIID* const*>(storage) : nullptr;
          if (given) iid = *given;
        } else if (storage) {
          // For a parameter that is not out, the storage is the IID itself, not the address of
          // one, so there is one dereference less than above.
          iid = *static_cast<const nsIID*>(storage);
        }
      }
      rv = copy_out_objet_param(aProvider, aInfos, &iid, returned, aOut);
      break;
    }
    case nsXPTType::T_ARRAY:
      rv = copy_out_array_param(aProvider, aInfos, aValue, aOut);
      break;
    case nsXPTType::T_UTF8STRING:
      rv = copy_out_nstring_param<nsCString_external>(aValue, aOut,
                                                      &nsIWritableVariant::SetAsAUTF8String);
      break;
    case nsXPTType::T_CSTRING:
      rv = copy_out_nstring_param<nsCString_external>(aValue, aOut,
                                                      &nsIWritableVariant::SetAsACString);
      break;
    case nsXPTType::T_ASTRING:
      rv = copy_out_nstring_param<nsString_external>(aValue, aOut,
                                                     &nsIWritableVariant::SetAsAString);
      break;
    default:
      return NS_ERROR_FAILURE;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The IID is answered as the name of its interface. A null IID fails even without aOut, and so
// does an IID for which the interface manager gives no name.
nsresult nsHttpdWebservices::copy_iid_param(Infos* aInfos, void*& aValue, bool aInPlace,
                                            nsIWritableVariant* aOut) {
  // An IID the method allocated belongs to the call from now on; the cell
  // keeps pointing at it, because an interface result named by this IID
  // reads it there afterwards.
  const nsIID* iid =
      aInPlace ? static_cast<const nsIID*>(aValue)
               : static_cast<const nsIID*>(aInfos->KeepBlock(*static_cast<nsIID**>(aValue)));
  NS_ENSURE_TRUE(iid, NS_ERROR_UNEXPECTED);
  if (!aOut) return NS_OK;
  char* name = nullptr;
  nsresult rv = mInterfaceInfoManager->GetNameForIID(iid, &name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aOut->SetAsACString(nsDependentCString(name));
  // The variant has copied the name by now, and freeing it before rv is checked covers the failing
  // path too.
  NS_Free(name);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsHttpdWebservices::copy_out_objet_param(nsIHttpdWebservicesProvider* aProvider,
                                                  Infos* aInfos, const nsIID* aIID,
                                                  nsISupports* aObject, nsIWritableVariant* aOut) {
  if (!aObject) {
    if (!aOut) return NS_ERROR_FAILURE;
    aOut->SetAsEmpty();
    return NS_OK;
  }
  // Takes over the method's reference: the record holds the object until
  // the call ends.
  aInfos->KeepObject(aObject);
  // Must come after KeepObject: an object arriving with one reference goes to two and back to one,
  // whereas releasing first would destroy it before it is serialized.
  aObject->Release();
  if (!aOut) return NS_ERROR_FAILURE;
  nsIID iid;
  // Array elements and T_INTERFACE_IS results bring their IID along; for a plain interface result
  // it is the one declared for the parameter.
  if (aIID) {
    iid = *aIID;
  } else {
    if (!aInfos->DeclaredIID(iid)) return NS_ERROR_FAILURE;
  }
  return SerializeObject(aProvider, &iid, aObject, aOut);
}

// The holder owns the method's array from its construction on, so the returns after that need no
// cleanup of their own. Numbers and strings are copied to aOut in one step; interface elements are
// first turned, one by one, into variants. A null array with a count of 5 is given to the holder
// with length 0 and answered as an empty array.
nsresult nsHttpdWebservices::copy_out_array_param(nsIHttpdWebservicesProvider* aProvider,
                                                  Infos* aInfos, void*& aValue,
                                                  nsIWritableVariant* aOut) {
  const uint8_t n = aInfos->DependentIndex();
  NS_ENSURE_TRUE(n < aInfos->ParamCount(), NS_ERROR_INVALID_ARG);
  if (uint8_t(aInfos->Param(n).GetType()) != nsXPTType::T_U32) return NS_ERROR_FAILURE;
  void*& returned = *static_cast<void**>(aValue);
  const uint32_t count = *static_cast<const uint32_t*>(aInfos->mParams[n].val.p);
  nsXPTType element;
  nsresult rv = aInfos->mInterfaceInfo->GetTypeForParam(aInfos->mMethodIndex, aInfos->mParamInfo, 1,
                                                        &element);
  NS_ENSURE_SUCCESS(rv, rv);
  const uint8_t tag = element.TagPart();
  // The holder frees the method's array, with its strings or objects, on
  // every path; the element types match the variant data types.
  nsVariantArrayHolder array(tag == nsXPTType::T_INTERFACE ? nsIDataType::VTYPE_INTERFACE : tag,
                             NS_GET_IID(nsISupports), returned ? count : 0, returned);
  // The holder frees the array from here on, so the cell gives up its pointer.
  returned = nullptr;
  if (count == 0 || !array.mData) {
    if (!aOut) return NS_OK;
    rv = aOut->SetAsEmptyArray();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  if (tag <= nsXPTType::T_BOOL || tag == nsXPTType::T_CHAR_STR || tag == nsXPTType::T_WCHAR_STR) {
    if (!aOut) return NS_OK;
    rv = aOut->SetAsArray(tag, nullptr, count, array.mData);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  if (tag != nsXPTType::T_INTERFACE) return NS_ERROR_FAILURE;
  if (!aOut) return NS_OK;
  nsIID elementIID;
  if (!aInfos->DeclaredIID(elementIID)) return NS_ERROR_FAILURE;
  auto** elements = array.Elements<nsISupports*>();
  // Each slot is exchanged in place, so the holder can release the array at any moment. If element
  // 1 of 3 fails, slot 0 holds a variant, slot 1 is null and slot 2 still holds the method's
  // object, and each reference is dropped once.
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIWritableVariant> item = new nsVariant();
    nsISupports* object = elements[i];
    if (object) {
      // copy_out_objet_param takes the element's reference over.
      elements[i] = nullptr;
      rv = copy_out_objet_param(aProvider, aInfos, &elementIID, object, item);
    } else {
      rv = item->SetAsEmpty();
    }
    NS_ENSURE_SUCCESS(rv, rv);
    item->SetWritable(false);
    // The slot takes over the variant's reference, which the holder releases at the end.
    elements[i] = item.forget().take();
  }
  // The slots now hold nsIWritableVariant pointers. That interface derives from nsIVariant, so
  // they can be read under its IID. aOut makes its own copy of the array, with its own references.
  rv = aOut->SetAsArray(nsIDataType::VTYPE_INTERFACE_IS, &NS_GET_IID(nsIVariant), count,
                        array.mData);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
