// The containers of the value writer: property bags as objects, variant
// arrays as arrays.
#include <type_traits>

#include "Log4Sequence.h"
#include "nsIDataType.h"
#include "nsIProperty.h"
#include "nsIPropertyBag.h"
#include "nsISimpleEnumerator.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "vemto/VariantUtils.h"
#include "writer/AMFValueWriter.h"

namespace vemto::amf {

// Leaves a property bag in aBag or returns an error: a null object is an invalid argument, and an
// object without the interface fails with the error of the query.
nsresult BagOf(nsISupports* aObject, nsCOMPtr<nsIPropertyBag>& aBag) {
  if (!aObject) return NS_ERROR_INVALID_ARG;
  nsresult rv = NS_OK;
  aBag = do_QueryInterface(aObject, &rv);
  if (NS_FAILED(rv)) return rv;
  // A query that reports success but gives no pointer is still a failure, so callers can use aBag
  // after NS_OK without a check.
  return aBag ? NS_OK : NS_ERROR_NO_INTERFACE;
}

nsresult ElementObject(nsISupports* aElement, nsCOMPtr<nsIVariant>& aVariant,
                       nsCOMPtr<nsIPropertyBag>& aBag) {
  // A variant is preferred: an object that is both variant and bag is taken as a variant, and aBag
  // is then left as it was. A null element matches neither and comes back from BagOf as
  // NS_ERROR_INVALID_ARG.
  aVariant = do_QueryInterface(aElement);
  if (aVariant) return NS_OK;
  nsresult rv = BagOf(aElement, aBag);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

namespace {

// The refusal of an array element type that has no form in either encoding:
// NS_ERROR_NOT_IMPLEMENTED for the known types, NS_ERROR_FAILURE for codes
// outside the table.
nsresult RefusedElementType(uint16_t aType) {
  // Several of these types are writable as single values, such as VTYPE_ASTRING, but not as the
  // element type of an array.
  switch (aType) {
    case nsIDataType::VTYPE_ID:
    case nsIDataType::VTYPE_DOMSTRING:
    case nsIDataType::VTYPE_ARRAY:
    case nsIDataType::VTYPE_STRING_SIZE_IS:
    case nsIDataType::VTYPE_WSTRING_SIZE_IS:
    case nsIDataType::VTYPE_UTF8STRING:
    case nsIDataType::VTYPE_CSTRING:
    case nsIDataType::VTYPE_ASTRING:
    case nsIDataType::VTYPE_EMPTY_ARRAY:
      return NS_ERROR_NOT_IMPLEMENTED;
    default:
      return NS_ERROR_FAILURE;
  }
}

}  // namespace

nsresult NextProperty(nsISimpleEnumerator* aItems, nsACString& aName, nsCOMPtr<nsIVariant>& aValue,
                      bool& aDone) {
  nsCOMPtr<nsISupports> item;
  // The end of the walk is recognised by GetNext failing, so it is reported through aDone with
  // NS_OK and not as an error. The caller must test aDone before it uses aName or aValue.
  aDone = NS_FAILED(aItems->GetNext(getter_AddRefs(item)));
  if (aDone) return NS_OK;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProperty> property = do_QueryInterface(item, &rv);
  if (NS_SUCCEEDED(rv) && !property) rv = item ? NS_ERROR_NO_INTERFACE : NS_ERROR_INVALID_ARG;
  NS_ENSURE_SUCCESS(rv, rv);
  nsString name;
  rv = property->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = property->GetValue(getter_AddRefs(aValue));
  NS_ENSURE_SUCCESS(rv, rv);
  // A property without a variant is an error; it is not written as an AMF null.
  if (!aValue) return NS_ERROR_INVALID_ARG;
  // Property names are UTF-16 and both encodings write UTF-8. aName is set last, so it changes
  // only when the whole property could be read.
  CopyUTF16toUTF8(name, aName);
  return NS_OK;
}

nsresult ValueWriter::WriteObject(nsIVariant* aValue, Form aForm) {
  nsCOMPtr<nsISupports> object;
  nsresult rv = aValue->GetAsISupports(getter_AddRefs(object));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPropertyBag> bag;
  rv = BagOf(object, bag);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteBag(bag, aForm);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ValueWriter::WriteBag(nsIPropertyBag* aBag, Form aForm) {
  // Bags can hold further bags, even themselves, so each one must be granted a level before it is
  // walked.
  ContainerLevel level(mWire.Depth());
  if (!level.Entered()) return NS_ERROR_FAILURE;
  const bool amf0 = aForm == Form::kAMF0;
  // The enumerator is obtained before the object is opened, so a bag that cannot be walked leaves
  // no half-written object.
  nsCOMPtr<nsISimpleEnumerator> items;
  nsresult rv = aBag->GetEnumerator(getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(items, NS_ERROR_UNEXPECTED);
  rv = amf0 ? mWire.ObjectAMF0() : mWire.ObjectAMF3();
  NS_ENSURE_SUCCESS(rv, rv);
  // Once an AMF3 object is open its members are inside AMF3, whichever of the AMF3 forms the bag
  // itself was given.
  const Form member = amf0 ? Form::kAMF0 : Form::kInsideAMF3;
  for (;;) {
    // Name and value are declared inside the loop so that nothing from the previous property is
    // carried over.
    nsCString name;
    nsCOMPtr<nsIVariant> value;
    bool done = false;
    rv = NextProperty(items, name, value, done);
    NS_ENSURE_SUCCESS(rv, rv);
    if (done) break;
    // An empty AMF3 name is the byte that ends the members: the value after
    // it would corrupt the packet. (AMF0 ends members at the end marker, so
    // an empty name is written there like any other.)
    if (!amf0 && name.IsEmpty()) return NS_ERROR_FAILURE;
    rv = amf0 ? mWire.NameAMF0(name) : mWire.NameAMF3(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Write(value, member);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // AMF0 closes the members with an end marker, AMF3 with the empty name that the check above
  // keeps out of the members.
  return amf0 ? mWire.ObjectEndAMF0() : mWire.EndAMF3();
}

nsresult ValueWriter::WriteArray(nsIVariant* aValue, Form aForm) {
  const bool amf0 = aForm == Form::kAMF0;
  // Created here so that it lasts until the elements are written, but tested only after the
  // byte-array case has returned.
  ContainerLevel level(mWire.Depth());
  nsVariantArrayHolder array;
  nsresult rv = aValue->GetAsArray(&array.mType, &array.mIID, &array.mCount, &array.mData);
  NS_ENSURE_SUCCESS(rv, rv);
  // An AMF3 byte array holds no values: it does not count as a level.
  if (!amf0 && (array.mType == nsIDataType::VTYPE_INT8 || array.mType == nsIDataType::VTYPE_UINT8))
    return mWire.ByteArrayAMF3(array.mCount, array.Elements<uint8_t>());
  if (!level.Entered()) return NS_ERROR_FAILURE;
  if (amf0) {
    rv = mWire.StrictArrayAMF0(array.mCount);
  } else {
    rv = mWire.ArrayAMF3(array.mCount);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mWire.EndAMF3();  // no named part
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // The header alone is a complete empty array, whatever its element type.
  if (array.mCount == 0) return NS_OK;
  return WriteElements(array, amf0 ? Form::kAMF0 : Form::kInsideAMF3);
}

nsresult ValueWriter::WriteElements(const nsVariantArrayHolder& aArray, Form aForm) {
  // One loop serves each numeric width, with T taken from the pointer passed in. An int32_t of 7
  // goes to WriteDouble as 7.0 for AMF0 and to WriteInteger for AMF3; a uint64_t goes to
  // WriteUnsigned for AMF3, and floating types always go to WriteDouble.
  auto numbers = [&](const auto* aElements) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(aElements)>>;
    for (uint32_t i = 0; i < aArray.mCount; ++i) {
      nsresult rv = NS_OK;
      if (aForm == Form::kAMF0 || std::is_floating_point_v<T>)
        rv = WriteDouble(double(aElements[i]), aForm);
      else if (std::is_signed_v<T>)
        rv = WriteInteger(int64_t(aElements[i]), aForm);
      else
        rv = WriteUnsigned(uint64_t(aElements[i]), aForm);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  };
  switch (aArray.mType) {
    // WriteArray sends 8-bit integers to ByteArrayAMF3 in the AMF3 forms, so from there only AMF0
    // arrays reach the int8_t and uint8_t number loops; VTYPE_CHAR comes in both encodings.
    case nsIDataType::VTYPE_INT8:
      return numbers(aArray.Elements<int8_t>());
    case nsIDataType::VTYPE_INT16:
      return numbers(aArray.Elements<int16_t>());
    case nsIDataType::VTYPE_INT32:
      return numbers(aArray.Elements<int32_t>());
    case nsIDataType::VTYPE_INT64:
      return numbers(aArray.Elements<int64_t>());
    case nsIDataType::VTYPE_UINT8:
    case nsIDataType::VTYPE_CHAR:  // the byte taken as unsigned
      return numbers(aArray.Elements<uint8_t>());
    case nsIDataType::VTYPE_UINT16:
    case nsIDataType::VTYPE_WCHAR:
      return numbers(aArray.Elements<uint16_t>());
    case nsIDataType::VTYPE_UINT32:
      return numbers(aArray.Elements<uint32_t>());
    case nsIDataType::VTYPE_UINT64:
      return numbers(aArray.Elements<uint64_t>());
    case nsIDataType::VTYPE_FLOAT:
      return numbers(aArray.Elements<float>());
    case nsIDataType::VTYPE_DOUBLE:
      return numbers(aArray.Elements<double>());
    default:
      return WriteOtherElements(aArray, aForm);
  }
}

nsresult ValueWriter::WriteOtherElements(const nsVariantArrayHolder& aArray, Form aForm) {
  const bool amf0 = aForm == Form::kAMF0;
  // These two helpers fix the encoding once, so that the cases below need not repeat the choice
  // for nulls and texts.
  auto null = [&] { return amf0 ? mWire.NullAMF0() : mWire.NullAMF3(); };
  auto text = [&](const nsACString& aText) {
    return amf0 ? mWire.StringAMF0(aText) : mWire.StringAMF3(aText);
  };
  for (uint32_t i = 0; i < aArray.mCount; ++i) {
    nsresult rv = NS_OK;
    switch (aArray.mType) {
      case nsIDataType::VTYPE_BOOL: {
        // Read as bytes: a bool load of any other byte than 0 or 1 is undefined.
        bool flag = aArray.Elements<uint8_t>()[i] != 0;
        rv = amf0 ? mWire.BooleanAMF0(flag) : mWire.BooleanAMF3(flag);
        break;
      }
      case nsIDataType::VTYPE_VOID:
      case nsIDataType::VTYPE_EMPTY:
        rv = null();
        break;
      case nsIDataType::VTYPE_CHAR_STR: {
        const char* chars = aArray.Elements<char*>()[i];
        // A null pointer becomes an AMF null, while an empty string stays a string. The characters
        // are wrapped without a copy and passed on as they are, so they must be null-terminated
        // and already UTF-8.
        rv = chars ? text(nsDependentCString(chars)) : null();
        break;
      }
      case nsIDataType::VTYPE_WCHAR_STR: {
        const char16_t* chars = aArray.Elements<char16_t*>()[i];
        rv = chars ? text(NS_ConvertUTF16toUTF8(chars)) : null();
        break;
      }
      case nsIDataType::VTYPE_INTERFACE:
      case nsIDataType::VTYPE_INTERFACE_IS: {
        nsCOMPtr<nsIVariant> variant;
        nsCOMPtr<nsIPropertyBag> bag;
        // A null object is refused here and fails the array, unlike a null string pointer.
        rv = ElementObject(aArray.Elements<nsISupports*>()[i], variant, bag);
        NS_ENSURE_SUCCESS(rv, rv);
        if (variant) {
          rv = Write(variant, aForm);
        } else {
          // A bag goes straight to WriteBag and not through Write, so Count is called here, and
          // the bag is written only if it succeeds.
          rv = mWire.Count();
          if (NS_SUCCEEDED(rv)) rv = WriteBag(bag, aForm);
        }
        break;
      }
      default:
        // Reached with the first element, when WriteArray has already written the array's header.
        return RefusedElementType(aArray.mType);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace vemto::amf
