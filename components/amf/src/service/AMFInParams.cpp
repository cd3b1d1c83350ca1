// Request values into parameter slots, and storage for out-parameters.
// Everything allocated here goes into the call record at once.
#include <cstring>
#include <memory>

#include "Log4Sequence.h"
#include "nsICategoryManager.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "service/nsAMFService.h"

namespace {

using Slot = nsXPTCVariant;

// A hidden size companion that an earlier array has set.
constexpr uint8_t kSizeFilled = 2;

// The element tags an array parameter may carry, either way.
bool IsArrayElementTag(uint8_t aTag) { return aTag < 32 && ((0x707FFu >> aTag) & 1) != 0; }

// A parameter that ends at its first NUL would take a text holding one
// for less than was sent ("a\0../x" as "a"): such a text is refused.
nsresult CopyText(nsAMFServiceInfos& aInfos, nsIAMFAny* aValue, const char** aText) {
  // The string object belongs to the record before it is filled, so the pointer put into aText
  // outlasts this function, and a failed read leaves nothing to free here.
  nsCString* text = aInfos.mOwned.NewCString();
  nsresult rv = aValue->GetACString(*text);
  NS_ENSURE_SUCCESS(rv, rv);
  if (text->Contains('\0')) return NS_ERROR_INVALID_ARG;
  *aText = text->get();
  return NS_OK;
}

// The UTF-16 form works the same way: the record owns the string and aText points into its buffer.
// The overload is picked by the pointer type the caller passes, so the cells of a T_WCHAR_STR
// array must be cast to const char16_t** to get here.
nsresult CopyText(nsAMFServiceInfos& aInfos, nsIAMFAny* aValue, const char16_t** aText) {
  nsString* text = aInfos.mOwned.NewString();
  nsresult rv = aValue->GetAString(*text);
  NS_ENSURE_SUCCESS(rv, rv);
  if (text->Contains(u'\0')) return NS_ERROR_INVALID_ARG;
  *aText = text->get();
  return NS_OK;
}

// Reads one scalar of the value model into aOut by the tag; false for a
// tag that is not a number or boolean.
bool ReadNumber(nsIAMFAny* aValue, uint8_t aTag, void* aOut, nsresult& aRv) {
  // The tag picks both the getter and the number of bytes written, so aOut must have room for that
  // type: one byte for T_BOOL, eight for T_I64. The returned bool only says whether the tag was
  // handled. Whether the value could be read is in aRv, which callers must check after true and
  // which stays untouched after false.
  switch (aTag) {
    case nsXPTType::T_I8: {
      // This getter takes an unsigned byte, so the bits go through a local and are copied
      // unchanged: 0xFF arrives at the method as int8_t -1.
      uint8_t v = 0;
      aRv = aValue->GetInt8(&v);
      std::memcpy(aOut, &v, 1);
      return true;
    }
    case nsXPTType::T_I16:
      aRv = aValue->GetInt16(static_cast<int16_t*>(aOut));
      return true;
    case nsXPTType::T_I32:
      aRv = aValue->GetInt32(static_cast<int32_t*>(aOut));
      return true;
    case nsXPTType::T_I64:
      aRv = aValue->GetInt64(static_cast<int64_t*>(aOut));
      return true;
    case nsXPTType::T_U8:
      aRv = aValue->GetUint8(static_cast<uint8_t*>(aOut));
      return true;
    case nsXPTType::T_U16:
      aRv = aValue->GetUint16(static_cast<uint16_t*>(aOut));
      return true;
    case nsXPTType::T_U32:
      aRv = aValue->GetUint32(static_cast<uint32_t*>(aOut));
      return true;
    case nsXPTType::T_U64:
      aRv = aValue->GetUint64(static_cast<uint64_t*>(aOut));
      return true;
    case nsXPTType::T_FLOAT:
      aRv = aValue->GetFloat(static_cast<float*>(aOut));
      return true;
    case nsXPTType::T_DOUBLE:
      aRv = aValue->GetDouble(static_cast<double*>(aOut));
      return true;
    case nsXPTType::T_BOOL: {
      bool v = false;
      aRv = aValue->GetBool(&v);
      // One byte that is 0 or 1 whatever the getter wrote.
      *static_cast<uint8_t*>(aOut) = v ? 1 : 0;
      return true;
    }
    default:
      return false;
  }
}

// Byte i of a byte array widened into element i of a block of aTag.
void WidenByte(uint8_t aByte, uint8_t aTag, void* aBlock, uint32_t aIndex) {
  // Signed and floating elements use this signed view, unsigned ones the raw byte: 0xFF becomes -1
  // in a T_I32 or T_DOUBLE element but 255 in a T_U32 one.
  const auto s = int8_t(aByte);
  switch (aTag) {
    case nsXPTType::T_I16:
      static_cast<int16_t*>(aBlock)[aIndex] = s;
      break;
    case nsXPTType::T_I32:
      static_cast<int32_t*>(aBlock)[aIndex] = s;
      break;
    case nsXPTType::T_I64:
      static_cast<int64_t*>(aBlock)[aIndex] = s;
      break;
    case nsXPTType::T_U16:
      static_cast<uint16_t*>(aBlock)[aIndex] = aByte;
      break;
    case nsXPTType::T_U32:
      static_cast<uint32_t*>(aBlock)[aIndex] = aByte;
      break;
    case nsXPTType::T_U64:
      // Unsigned elements take the byte as it is, never sign-extended.
      static_cast<uint64_t*>(aBlock)[aIndex] = aByte;
      break;
    case nsXPTType::T_FLOAT:
      static_cast<float*>(aBlock)[aIndex] = float(s);
      break;
    case nsXPTType::T_DOUBLE:
      static_cast<double*>(aBlock)[aIndex] = double(s);
      break;
    // Any non-zero byte is stored as 1, so the element holds a valid boolean even when the byte
    // was, say, 0x02.
    case nsXPTType::T_BOOL:
      static_cast<uint8_t*>(aBlock)[aIndex] = aByte ? 1 : 0;
      break;
    default:
      static_cast<uint8_t*>(aBlock)[aIndex] = aByte;
      break;
  }
}

}  // namespace

// Numbers go straight into the slot. Everything else becomes a pointer to something the record
// keeps alive across the call. aInfos.mParam must already be set to this parameter, as CallMethod
// does, because the tag, the companion index and the declared interface are all derived from it.
nsresult nsAMFService::PrepareInParam(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                                      Slot& aSlot, nsIAMFAny* aValue) {
  aSlot.Init(aInfos.mParam->GetType());
  const uint8_t tag = aInfos.Tag();
  nsresult rv = NS_OK;
  // A true result means the tag was a number or boolean and the slot has been dealt with, so only
  // rv is left to check. False sends the tag on to the pointer-like types below.
  if (ReadNumber(aValue, tag, &aSlot.val, rv)) {
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  switch (tag) {
    case nsXPTType::T_IID:
      return PrepareInIID(aInfos, aSlot, aValue);
    case nsXPTType::T_CHAR_STR: {
      const char* text = nullptr;
      rv = CopyText(aInfos, aValue, &text);
      NS_ENSURE_SUCCESS(rv, rv);
      // The cast only fits the slot's untyped pointer. The text stays the record's, and an XPCOM
      // method must not modify or free an in string.
      aSlot.val.p = const_cast<char*>(text);
      return NS_OK;
    }
    case nsXPTType::T_WCHAR_STR: {
      const char16_t* text = nullptr;
      rv = CopyText(aInfos, aValue, &text);
      NS_ENSURE_SUCCESS(rv, rv);
      aSlot.val.p = const_cast<char16_t*>(text);
      return NS_OK;
    }
    // Here the method gets the string object itself, which carries its length. A NUL inside the
    // text cuts nothing off, so it is not refused as it is in CopyText.
    case nsXPTType::T_UTF8STRING:
    case nsXPTType::T_CSTRING: {
      nsCString* text = aInfos.mOwned.NewCString();
      rv = aValue->GetACString(*text);
      NS_ENSURE_SUCCESS(rv, rv);
      aSlot.val.p = text;
      return NS_OK;
    }
    case nsXPTType::T_ASTRING: {
      nsString* text = aInfos.mOwned.NewString();
      rv = aValue->GetAString(*text);
      NS_ENSURE_SUCCESS(rv, rv);
      aSlot.val.p = text;
      return NS_OK;
    }
    // The slot's pointer serves as the cell PrepareInObject writes to. An empty value leaves it
    // null and still succeeds, so the method can receive a null object.
    case nsXPTType::T_INTERFACE:
      rv =
          PrepareInObject(aProvider, aInfos, reinterpret_cast<nsISupports**>(&aSlot.val.p), aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    case nsXPTType::T_ARRAY:
      rv = PrepareInArrayParam(aProvider, aInfos, aSlot, aValue);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    // Tags without a case fail the body before the method is called. T_INTERFACE_IS is one of
    // them: it is handled as an out-parameter but not as an in-parameter.
    default:
      return NS_ERROR_FAILURE;
  }
}

// The text may be an ID or an interface name. It is first parsed as an ID, and only when that
// fails is it looked up as a name, so "nsISupports" takes the second way.
nsresult nsAMFService::PrepareInIID(nsAMFServiceInfos& aInfos, Slot& aSlot, nsIAMFAny* aValue) {
  nsCString text;
  nsresult rv = aValue->GetACString(text);
  NS_ENSURE_SUCCESS(rv, rv);
  // The ID lives in a record block and not in a local because it is needed after the call as well:
  // CopyOutParam reads it through the slot to type a T_INTERFACE_IS result.
  auto* iid = static_cast<nsIID*>(aInfos.mOwned.NewBlock(1, sizeof(nsIID)));
  NS_ENSURE_TRUE(iid, NS_ERROR_OUT_OF_MEMORY);
  aSlot.val.p = iid;
  if (iid->Parse(text.get())) return NS_OK;
  nsIID* named = nullptr;
  // The manager hands out an allocated ID. Its contents are copied into the record's block, which
  // the slot already points at, and the allocation is freed at once.
  rv = mInterfaceInfos->GetIIDForName(text.get(), &named);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(named, NS_ERROR_FAILURE);
  *iid = *named;
  NS_Free(named);
  return NS_OK;
}

// An object comes from the serializer registered for the declared interface, or else from the
// provider's reading of the value as text. The function serves a single parameter, with the slot
// as aObject, and the elements of an array, with one cell of the block as aObject.
nsresult nsAMFService::PrepareInObject(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                                       nsISupports** aObject, nsIAMFAny* aValue) {
  *aObject = nullptr;
  uint16_t type = 0;
  nsresult rv = aValue->GetType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty value stands for a null object: *aObject was cleared above, so this is a success and
  // no lookup is made.
  if (type == nsIAMFAny::TYPE_EMPTY) return NS_OK;

  // The null test on the pointer decides whether the interface is known. From here on the ID and
  // its name are held by unique_ptr, so the early returns below free them.
  nsIID* declared = nullptr;
  aInfos.mInterfaceInfo->GetIIDForParam(aInfos.mMethodIndex, aInfos.mParam, &declared);
  if (!declared) return NS_ERROR_FAILURE;
  std::unique_ptr<nsIID, decltype(&NS_Free)> iid(declared, &NS_Free);
  char* name = nullptr;
  rv = mInterfaceInfos->GetNameForIID(declared, &name);
  NS_ENSURE_SUCCESS(rv, rv);
  std::unique_ptr<char, decltype(&NS_Free)> ownedName(name, &NS_Free);

  nsCOMPtr<nsISupports> made;
  nsresult lookup = NS_OK;
  // A failed lookup is treated like a missing serializer: lookup is not examined and the text form
  // is tried.
  nsCOMPtr<nsIAMFServiceSerializer> serializer = SerializerFor(name, lookup);
  if (serializer) {
    rv = serializer->Parse(this, aProvider, aValue, *declared, getter_AddRefs(made));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // This is reached without a serializer and also when one succeeded but made no object. A
  // serializer that reports an error has already ended the preparation above.
  if (!made) {
    nsCString text;
    rv = aValue->GetACString(text);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aProvider->StringToObject(text, getter_AddRefs(made));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(made, NS_ERROR_FAILURE);
  }
  // The method calls through the declared interface's table, and QueryInterface may return a
  // different pointer from the one in made. Passing made itself could call through the wrong
  // table.
  nsCOMPtr<nsISupports> typed;
  rv = made->QueryInterface(*declared, getter_AddRefs(typed));
  NS_ENSURE_SUCCESS(rv, rv);
  // The cell receives a bare pointer, while typed drops its reference on return. The record's own
  // reference is what keeps the object alive during the call.
  aInfos.mOwned.KeepObject(typed);
  *aObject = typed;
  return NS_OK;
}

// Fills two slots, the array's and that of its hidden size. A list is converted element by
// element. A byte array is lent as it is to one-byte elements and widened for larger numbers and
// booleans.
nsresult nsAMFService::PrepareInArrayParam(nsIAMFServiceProvider* aProvider,
                                           nsAMFServiceInfos& aInfos, Slot& aSlot,
                                           nsIAMFAny* aValue) {
  const uint8_t sizeIndex = aInfos.CompanionIndex();
  const nsXPTParamInfo& sizeParam = aInfos.Param(sizeIndex);
  // A size of the other direction would be read from, or written into, a
  // slot prepared for something else.
  if (!aInfos.mHidden[sizeIndex]) return NS_ERROR_FAILURE;
  // The first array that uses this size sets up its slot. For a later one the slot must stay as it
  // is, because the count already in it is compared below.
  Slot& sizeSlot = aInfos.mSlots[sizeIndex];
  if (aInfos.mHidden[sizeIndex] != kSizeFilled) sizeSlot.Init(sizeParam.GetType());
  // The count is stored and compared as val.u32, so a size parameter of any other type is refused.
  if (uint8_t(sizeParam.GetType()) != nsXPTType::T_U32) return NS_ERROR_FAILURE;

  uint16_t type = 0;
  nsresult rv = aValue->GetType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFArray> list;
  uint8_t* bytes = nullptr;
  uint32_t count = 0;
  if (type == nsIAMFAny::TYPE_INTERFACE) {
    nsCOMPtr<nsISupports> object;
    rv = aValue->GetInterface(getter_AddRefs(object));
    NS_ENSURE_SUCCESS(rv, rv);
    list = do_QueryInterface(object, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = list->GetLength(&count);
    NS_ENSURE_SUCCESS(rv, rv);
    // The length is a counter a request sets freely; only entries that
    // exist can be elements, and the block is sized by it.
    uint32_t entries = 0;
    rv = list->GetCount(&entries);
    NS_ENSURE_SUCCESS(rv, rv);
    // A list with a length of 1000 but 3 entries fails here, before a block for 1000 elements is
    // allocated.
    NS_ENSURE_TRUE(count <= entries, NS_ERROR_FAILURE);
  } else if (type == nsIAMFAny::TYPE_BYTEARRAY) {
    rv = aValue->GetByteArrayData(&count, &bytes);
    NS_ENSURE_SUCCESS(rv, rv);
    // A byte array may lack a data pointer only when it is empty.
    NS_ENSURE_TRUE(bytes || count == 0, NS_ERROR_FAILURE);
  } else {
    return NS_ERROR_FAILURE;
  }
  // Arrays that share one size must agree on it: the method reads that many
  // elements from each.
  if (aInfos.mHidden[sizeIndex] == kSizeFilled && sizeSlot.val.u32 != count) {
    return NS_ERROR_FAILURE;
  }
  // Set only after the comparison above, which must see the state the previous array left.
  // CallMethod tests this mark for non-zero, so the size parameter stays hidden from the argument
  // list.
  aInfos.mHidden[sizeIndex] = kSizeFilled;
  sizeSlot.val.u32 = count;
  // For an empty array the size is stored as 0, no block is allocated and the element type is not
  // looked at.
  if (count == 0) return NS_OK;

  nsXPTType elementType;
  // Dimension 1 asks for the type of the array's elements, where 0 would give the array type
  // itself.
  rv = aInfos.mInterfaceInfo->GetTypeForParam(aInfos.mMethodIndex, aInfos.mParam, 1, &elementType);
  NS_ENSURE_SUCCESS(rv, rv);
  const uint8_t tag = elementType.TagPart();
  const size_t size = StorageSize(tag);
  // This relies on the order of the type tags: the numbers come first and T_BOOL closes them.
  // These are the tags ReadNumber accepts.
  const bool numeric = tag <= nsXPTType::T_BOOL;
  const bool pointers = tag == nsXPTType::T_CHAR_STR || tag == nsXPTType::T_WCHAR_STR ||
                        tag == nsXPTType::T_INTERFACE;
  if (!numeric && !pointers) return NS_ERROR_FAILURE;
  if (!list) {
    // Bytes can be turned into numbers but not into texts or objects, so an array of pointers
    // needs a list.
    if (pointers) return NS_ERROR_FAILURE;
    if (size == 1 && tag != nsXPTType::T_BOOL) {
      // Octets reach the method as the value's own bytes, kept alive by the
      // parameter list the record holds.
      aSlot.val.p = bytes;
      return NS_OK;
    }
  }
  void* block = aInfos.mOwned.NewBlock(count, size);
  NS_ENSURE_TRUE(block, NS_ERROR_OUT_OF_MEMORY);
  aSlot.val.p = block;
  // A failure in any element fails the whole parameter. What earlier elements allocated is already
  // the record's and needs no cleanup here.
  for (uint32_t i = 0; i < count; ++i) {
    if (!list) {
      // The bytes 01 FF 7F for a T_I16 array become the elements 1, -1 and 127, and the size slot
      // holds 3.
      WidenByte(bytes[i], tag, block, i);
      continue;
    }
    nsCOMPtr<nsISupports> element;
    rv = list->GetElementAt(int32_t(i), getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The offset is counted in bytes: element 3 of a four-byte type starts at byte 12. Widening i
    // first keeps the product from wrapping at 32 bits where size_t is wider.
    void* cell = static_cast<uint8_t*>(block) + size_t(i) * size;
    if (ReadNumber(value, tag, cell, rv)) {
      NS_ENSURE_SUCCESS(rv, rv);
    } else if (tag == nsXPTType::T_CHAR_STR) {
      rv = CopyText(aInfos, value, static_cast<const char**>(cell));
      NS_ENSURE_SUCCESS(rv, rv);
    } else if (tag == nsXPTType::T_WCHAR_STR) {
      rv = CopyText(aInfos, value, static_cast<const char16_t**>(cell));
      NS_ENSURE_SUCCESS(rv, rv);
    } else {
      rv = PrepareInObject(aProvider, aInfos, static_cast<nsISupports**>(cell), value);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  return NS_OK;
}

// The slot gets the address of storage the method writes to: a string object for the string
// classes, otherwise a cell holding the number or the pointer handed out. CopyOutParam later reads
// the same storage, so the two must agree on its layout for every tag.
nsresult nsAMFService::PrepareOutParam(nsAMFServiceInfos& aInfos, Slot& aSlot) {
  aSlot.InitIndirect(nullptr);
  const uint8_t tag = aInfos.Tag();
  switch (tag) {
    case nsXPTType::T_ARRAY: {
      nsresult rv = PrepareOutArrayParam(aInfos, aSlot);
      NS_ENSURE_SUCCESS(rv, rv);
      return NS_OK;
    }
    case nsXPTType::T_UTF8STRING:
    case nsXPTType::T_CSTRING:
      aSlot.val.p = aInfos.mOwned.NewCString();
      return NS_OK;
    case nsXPTType::T_ASTRING:
      aSlot.val.p = aInfos.mOwned.NewString();
      return NS_OK;
    default:
      break;
  }
  // A size of 0 marks a tag that has no storage form here, and the body fails before the call.
  const size_t size = StorageSize(tag);
  if (size == 0) return NS_ERROR_FAILURE;
  aSlot.val.p = aInfos.mOwned.NewBlock(1, size);
  NS_ENSURE_TRUE(aSlot.val.p, NS_ERROR_OUT_OF_MEMORY);
  if (tag == nsXPTType::T_INTERFACE_IS) {
    // A hidden out IID companion receives the ID the method hands out: an
    // IID pointer cell of its own, read after the call.
    const uint8_t iidIndex = aInfos.CompanionIndex();
    // Only an IID that is itself an out-parameter is hidden. One the caller sends runs the other
    // way from this parameter, stays visible and gets its slot from PrepareInIID.
    if (aInfos.mHidden[iidIndex]) {
      if (aInfos.Param(iidIndex).GetType().TagPart() != nsXPTType::T_IID) {
        return NS_ERROR_FAILURE;
      }
      void* cell = aInfos.mOwned.NewBlock(1, sizeof(nsIID*));
      NS_ENSURE_TRUE(cell, NS_ERROR_OUT_OF_MEMORY);
      aInfos.mSlots[iidIndex].InitIndirect(cell);
    }
  }
  return NS_OK;
}

// The method reports an array through two cells, one for the block's address and one for the
// count. Both are made here and read by CopyOutArrayParam after the call.
nsresult nsAMFService::PrepareOutArrayParam(nsAMFServiceInfos& aInfos, Slot& aSlot) {
  const uint8_t sizeIndex = aInfos.CompanionIndex();
  // A size that is not hidden runs the other way: it carries a value from the caller and has no
  // cell the method could store a count in.
  if (!aInfos.mHidden[sizeIndex]) return NS_ERROR_FAILURE;
  if (uint8_t(aInfos.Param(sizeIndex).GetType()) != nsXPTType::T_U32) return NS_ERROR_FAILURE;
  nsXPTType elementType;
  nsresult rv =
      aInfos.mInterfaceInfo->GetTypeForParam(aInfos.mMethodIndex, aInfos.mParam, 1, &elementType);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked before the call, so that an element type the service cannot hand back fails the body
  // without running the method.
  if (!IsArrayElementTag(elementType.TagPart())) return NS_ERROR_FAILURE;
  // CallMethod passes over hidden parameters, so the size slot has to be set up here together with
  // the array's.
  Slot& sizeSlot = aInfos.mSlots[sizeIndex];
  sizeSlot.InitIndirect(nullptr);
  // The method stores a pointer here: a pointer-sized cell.
  aSlot.val.p = aInfos.mOwned.NewBlock(1, sizeof(void*));
  NS_ENSURE_TRUE(aSlot.val.p, NS_ERROR_OUT_OF_MEMORY);
  sizeSlot.val.p = aInfos.mOwned.NewBlock(1, sizeof(uint32_t));
  NS_ENSURE_TRUE(sizeSlot.val.p, NS_ERROR_OUT_OF_MEMORY);
  return NS_OK;
}

// The category maps an interface name to a contract ID, and the service behind that ID is
// returned. aRv reports only the category lookup: a null result can come with a success code when
// the service could not be obtained.
nsCOMPtr<nsIAMFServiceSerializer> nsAMFService::SerializerFor(const char* aInterfaceName,
                                                              nsresult& aRv) {
  nsCOMPtr<nsIAMFServiceSerializer> serializer;
  char* contract = nullptr;
  aRv = mCategories->GetCategoryEntry(NS_AMFSERIALIZER_CATEGORY, aInterfaceName, &contract);
  if (NS_FAILED(aRv) || !contract) return serializer;
  serializer = do_GetService(contract);
  // The category manager hands out an allocated string, which is no longer needed once the service
  // has been asked for.
  NS_Free(contract);
  return serializer;
}
