// What a method handed back, into the call's result value. Everything the
// method handed out is taken over by the call record, with or without a
// value to fill.
#include <cstring>
#include <memory>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "nsString.h"
#include "prmem.h"
#include "service/nsAMFService.h"
#include "values/AMFValues.h"

namespace {

using Slot = nsXPTCVariant;

// One number or boolean of aTag at aCell into the value.
nsresult InitNumber(nsIAMFAny* aValue, uint8_t aTag, const void* aCell) {
  // The argument only carries the type to read, and its value is ignored. Copying the bytes avoids
  // any demand on the alignment or the declared type of the cell.
  auto read = [aCell](auto aZero) {
    decltype(aZero) v;
    std::memcpy(&v, aCell, sizeof v);
    return v;
  };
  switch (aTag) {
    case nsXPTType::T_I8:
      return aValue->InitInt8(read(int8_t()));
    case nsXPTType::T_I16:
      return aValue->InitInt16(read(int16_t()));
    case nsXPTType::T_I32:
      return aValue->InitInt32(read(int32_t()));
    case nsXPTType::T_I64:
      return aValue->InitInt64(read(int64_t()));
    case nsXPTType::T_U8:
      return aValue->InitUint8(read(uint8_t()));
    case nsXPTType::T_U16:
      return aValue->InitUint16(read(uint16_t()));
    case nsXPTType::T_U32:
      return aValue->InitUint32(read(uint32_t()));
    case nsXPTType::T_U64:
      return aValue->InitUint64(read(uint64_t()));
    // Widening a float to a double changes no value, so the result model needs no separate float.
    case nsXPTType::T_FLOAT:
      return aValue->InitDouble(double(read(float())));
    case nsXPTType::T_DOUBLE:
      return aValue->InitDouble(read(double()));
    case nsXPTType::T_BOOL:
      // Read as a byte and compared with 0, since loading a bool from a byte other than 0 or 1
      // would be undefined.
      return aValue->InitBool(read(uint8_t()) != 0);
    default:
      return NS_ERROR_FAILURE;
  }
}

// A text the method handed out, kept by the record; copied into the value.
nsresult TakeText(nsAMFServiceInfos& aInfos, char* aText, nsIAMFAny* aValue) {
  // Taken over before the early return, so the text is released with the record even when no value
  // is wanted.
  aInfos.mOwned.KeepBlock(aText);
  if (!aValue) return NS_OK;
  // A null pointer from the method becomes an empty text and not an error.
  return aValue->InitACString(aText ? nsDependentCString(aText) : nsDependentCString(""));
}

// The UTF-16 form keeps the same order: ownership first, then the copy, with null read as an empty
// text.
nsresult TakeText(nsAMFServiceInfos& aInfos, char16_t* aText, nsIAMFAny* aValue) {
  aInfos.mOwned.KeepBlock(aText);
  if (!aValue) return NS_OK;
  return aValue->InitAString(aText ? nsDependentString(aText) : nsDependentString(u""));
}

}  // namespace

// BuildResult calls this for each visible out-parameter, after a failed method too. A null aValue
// means that only ownership is to be taken over. aInfos.mParam must be set to the parameter aSlot
// belongs to.
nsresult nsAMFService::CopyOutParam(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                                    Slot& aSlot, nsIAMFAny* aValue) {
  const uint8_t tag = aInfos.Tag();
  void* storage = aSlot.val.p;
  if (!storage) return NS_ERROR_FAILURE;
  nsresult rv = NS_OK;
  if (tag <= nsXPTType::T_BOOL) {
    // A number owns nothing, so without a value there is nothing to take over.
    if (!aValue) return NS_OK;
    rv = InitNumber(aValue, tag, storage);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  switch (tag) {
    case nsXPTType::T_CHAR_STR:
      rv = TakeText(aInfos, *static_cast<char**>(storage), aValue);
      break;
    case nsXPTType::T_WCHAR_STR:
      rv = TakeText(aInfos, *static_cast<char16_t**>(storage), aValue);
      break;
    // Without an explicit IID the object is typed by the interface declared for the parameter.
    case nsXPTType::T_INTERFACE:
      rv = CopyOutObjectValue(aProvider, aInfos, nullptr, *static_cast<nsISupports**>(storage),
                              aValue);
      break;
    case nsXPTType::T_INTERFACE_IS: {
      // The IID comes from the companion: an in IID points at it, a hidden
      // out one was given a cell the method stored an IID pointer into.
      const uint8_t iidIndex = aInfos.CompanionIndex();
      const nsIID* iid = nullptr;
      // The two kinds differ by one level: a hidden companion's slot points to a cell holding the
      // IID pointer, while a visible one's slot points to the IID itself. The ID behind the cell
      // was allocated by the method, so the record takes it over.
      if (aInfos.mHidden[iidIndex]) {
        auto* cell = static_cast<nsIID**>(aInfos.mSlots[iidIndex].val.p);
        if (cell) iid = static_cast<nsIID*>(aInfos.mOwned.KeepBlock(*cell));
      } else if (aInfos.Param(iidIndex).GetType().TagPart() == nsXPTType::T_IID) {
        iid = static_cast<const nsIID*>(aInfos.mSlots[iidIndex].val.p);
      }
      nsISupports* object = *static_cast<nsISupports**>(storage);
      rv = CopyOutObjectValue(aProvider, aInfos, iid, object, aValue);
      // An object whose type nobody named cannot be handed back. The test comes after the call
      // above so that the method's reference has been taken over by then.
      if (NS_SUCCEEDED(rv) && object && aValue && !iid) rv = NS_ERROR_FAILURE;
      break;
    }
    case nsXPTType::T_ARRAY:
      rv = CopyOutArrayParam(aProvider, aInfos, aSlot, aValue);
      break;
    case nsXPTType::T_UTF8STRING:
    case nsXPTType::T_CSTRING:
      // The string object was made by the record in PrepareOutParam, so ownership is settled and
      // only the copy remains.
      if (aValue) rv = aValue->InitACString(*static_cast<nsCString*>(storage));
      break;
    case nsXPTType::T_ASTRING:
      if (aValue) rv = aValue->InitAString(*static_cast<nsString*>(storage));
      break;
    default:
      return NS_ERROR_FAILURE;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// One-byte elements become a byte array, objects go through CopyOutArrayObjectValue, and numbers,
// booleans and texts become a list with one value per element. In each case the record takes over
// the method's block.
nsresult nsAMFService::CopyOutArrayParam(nsIAMFServiceProvider* aProvider,
                                         nsAMFServiceInfos& aInfos, Slot& aSlot,
                                         nsIAMFAny* aValue) {
  const uint8_t sizeIndex = aInfos.CompanionIndex();
  if (uint8_t(aInfos.Param(sizeIndex).GetType()) != nsXPTType::T_U32) return NS_ERROR_FAILURE;
  nsXPTType elementType;
  nsresult rv =
      aInfos.mInterfaceInfo->GetTypeForParam(aInfos.mMethodIndex, aInfos.mParam, 1, &elementType);
  NS_ENSURE_SUCCESS(rv, rv);
  const auto* countCell = static_cast<const uint32_t*>(aInfos.mSlots[sizeIndex].val.p);
  NS_ENSURE_TRUE(countCell, NS_ERROR_FAILURE);
  const uint32_t count = *countCell;
  // The slot points to the cell from PrepareOutArrayParam, and the cell holds the block's address,
  // hence the extra dereference.
  void* block = *static_cast<void**>(aSlot.val.p);
  const uint8_t tag = elementType.TagPart();

  if (tag == nsXPTType::T_I8 || tag == nsXPTType::T_U8) {
    if (!aValue) {
      aInfos.mOwned.KeepBlock(block);
      return NS_OK;
    }
    // A null block is accepted with a count of 0, which gives an empty byte array, but not with
    // elements announced.
    if (!block && count != 0) return NS_ERROR_FAILURE;
    // The value frees what it adopts with PR_Free: a copy from that heap
    // keeps the two allocators apart.
    uint8_t* bytes = nullptr;
    if (count) {
      bytes = static_cast<uint8_t*>(PR_Malloc(count));
      if (!bytes) {
        aInfos.mOwned.KeepBlock(block);
        return NS_ERROR_OUT_OF_MEMORY;
      }
      std::memcpy(bytes, block, count);
    }
    aInfos.mOwned.KeepBlock(block);
    rv = aValue->AdoptByteArray(count, bytes);
    // Ownership passes to the value only on success, so after a failure the copy is still this
    // function's to free.
    if (NS_FAILED(rv)) PR_Free(bytes);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  if (tag == nsXPTType::T_INTERFACE) {
    // Only the block is taken over here. The references in it are dealt with one by one in
    // CopyOutArrayObjectValue.
    aInfos.mOwned.KeepBlock(block);
    if (!block && count != 0) return NS_ERROR_FAILURE;
    rv = CopyOutArrayObjectValue(aProvider, aInfos, static_cast<nsISupports**>(block), count,
                                 aValue);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  aInfos.mOwned.KeepBlock(block);
  const bool text = tag == nsXPTType::T_CHAR_STR || tag == nsXPTType::T_WCHAR_STR;
  // Tested after KeepBlock, so that the block of an unsupported element type is still released
  // with the record.
  if (tag > nsXPTType::T_BOOL && !text) return NS_ERROR_FAILURE;
  if (!block && count != 0) return NS_ERROR_FAILURE;

  nsCOMPtr<nsIAMFArray> list;
  nsresult failure = aValue ? vemto::amf::NewBoundArray(aValue, list) : NS_OK;
  // The loop goes on after a failure because the remaining texts still have to be taken over. If
  // element 1 of 3 fails, element 2 is visited with a null value, which takes its text and copies
  // nothing.
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIAMFAny> element;
    if (list && NS_SUCCEEDED(failure)) failure = vemto::amf::AppendNewValue(list, element);
    if (NS_FAILED(failure)) element = nullptr;
    if (tag == nsXPTType::T_CHAR_STR) {
      rv = TakeText(aInfos, static_cast<char**>(block)[i], element);
    } else if (tag == nsXPTType::T_WCHAR_STR) {
      rv = TakeText(aInfos, static_cast<char16_t**>(block)[i], element);
    } else {
      // Numbers need no taking over, so without a value the element is skipped. The offset is in
      // bytes, index times element size.
      rv = element ? InitNumber(element, tag,
                                static_cast<const uint8_t*>(block) + size_t(i) * StorageSize(tag))
                   : NS_OK;
    }
    // Only the first failure is kept. Later elements are visited for ownership and must not
    // replace it.
    if (NS_SUCCEEDED(failure)) failure = rv;
  }
  NS_ENSURE_SUCCESS(failure, failure);
  return NS_OK;
}

// Ownership comes first, and only then is the object turned into a value, so the early returns
// after that point leak no reference.
nsresult nsAMFService::CopyOutObjectValue(nsIAMFServiceProvider* aProvider,
                                          nsAMFServiceInfos& aInfos, const nsIID* aIID,
                                          nsISupports* aObject, nsIAMFAny* aValue) {
  // A null object is not an error: there is no reference to take, and the value stays as it was
  // created.
  if (!aObject) return NS_OK;
  // Must come before the Release: if the method's reference were the last one, the object would be
  // gone before it could be serialized.
  aInfos.mOwned.KeepObject(aObject);
  aObject->Release();  // the method's reference; the record keeps its own
  if (!aValue) return NS_OK;
  // Declared outside the block below because aIID borrows this ID until SerializeObject has
  // returned.
  std::unique_ptr<nsIID, decltype(&NS_Free)> declared(nullptr, &NS_Free);
  if (!aIID) {
    nsIID* iid = nullptr;
    aInfos.mInterfaceInfo->GetIIDForParam(aInfos.mMethodIndex, aInfos.mParam, &iid);
    if (!iid) return NS_ERROR_FAILURE;
    declared.reset(iid);
    aIID = iid;
  }
  return SerializeObject(aProvider, aIID, aObject, aValue);
}

// Each reference in the block is taken over, whether or not a value is wanted and also after an
// earlier element has failed. aBlock itself already belongs to the record.
nsresult nsAMFService::CopyOutArrayObjectValue(nsIAMFServiceProvider* aProvider,
                                               nsAMFServiceInfos& aInfos, nsISupports** aBlock,
                                               uint32_t aCount, nsIAMFAny* aValue) {
  nsCOMPtr<nsIAMFArray> list;
  nsresult failure = aValue ? vemto::amf::NewBoundArray(aValue, list) : NS_OK;
  for (uint32_t i = 0; i < aCount; ++i) {
    nsCOMPtr<nsIAMFAny> element;
    // Without aValue there is no list, element stays null, and the call below only takes over the
    // reference.
    if (list && NS_SUCCEEDED(failure)) failure = vemto::amf::AppendNewValue(list, element);
    if (NS_FAILED(failure)) element = nullptr;
    nsresult rv = CopyOutObjectValue(aProvider, aInfos, nullptr, aBlock[i], element);
    if (NS_SUCCEEDED(failure)) failure = rv;
  }
  NS_ENSURE_SUCCESS(failure, failure);
  return NS_OK;
}
