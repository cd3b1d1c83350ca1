/*
 * Renders a variant as text by switching on its data type. Bags and arrays go to BagText and
 * ArrayText, which call VariantText for what they hold, so the three recurse together through
 * nested values. Nothing bounds that recursion, so a value passed in must not contain itself.
 * Whatever cannot be read becomes a question mark or a type number in the text, and the comparison
 * in the test then fails with something to look at.
 */
#include "VariantText.h"

#include <cstdio>
#include <map>

#include "nsCOMPtr.h"
#include "nsIDataType.h"
#include "nsIProperty.h"
#include "nsIPropertyBag.h"
#include "nsISimpleEnumerator.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "vemto/VariantUtils.h"

namespace {

std::string BagText(nsIPropertyBag* bag) {
  // A map, so that the text does not depend on the order in which the bag enumerates its members.
  std::map<std::string, std::string> members;
  nsCOMPtr<nsISimpleEnumerator> items;
  if (NS_FAILED(bag->GetEnumerator(getter_AddRefs(items)))) return "{?}";
  bool more = false;
  while (NS_SUCCEEDED(items->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    items->GetNext(getter_AddRefs(item));
    nsCOMPtr<nsIProperty> property = do_QueryInterface(item);
    // An item that is no property gives up the whole bag, so that a partial list cannot pass for a
    // full one.
    if (!property) return "{?}";
    nsString name;
    nsCOMPtr<nsIVariant> value;
    property->GetName(name);
    property->GetValue(getter_AddRefs(value));
    members[NS_ConvertUTF16toUTF8(name).get()] = VariantText(value);
  }
  std::string text = "{";
  for (const auto& [name, value] : members) {
    if (text.size() > 1) text += ",";
    text += name + ":" + value;
  }
  return text + "}";
}

std::string ArrayText(nsIVariant* value) {
  nsVariantArrayHolder array;
  if (NS_FAILED(array.GetFrom(value))) return "[?]";
  // The prefix tells bytes from an array of variants, whose elements carry their own type letters.
  std::string text = array.mType == nsIDataType::VTYPE_UINT8 ? "u8[" : "[";
  for (uint32_t i = 0; i < array.mCount; ++i) {
    if (i) text += ",";
    if (array.mType == nsIDataType::VTYPE_UINT8) {
      // Two digits and the terminator; the comma was added above.
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t*>(array.mData)[i]);
      text += hex;
    } else if (array.mType == nsIDataType::VTYPE_INTERFACE) {
      // An element that is no variant becomes a null pointer here and reads "nullptr".
      nsCOMPtr<nsIVariant> element = do_QueryInterface(static_cast<nsISupports**>(array.mData)[i]);
      text += VariantText(element);
    } else {
      // Other element types show their number but not their content: three doubles read [?,?,?].
      text += "?";
    }
  }
  return text + "]";
}

}  // namespace

std::string VariantText(nsIVariant* value) {
  if (!value) return "nullptr";
  uint16_t type = 0;
  value->GetDataType(&type);
  switch (type) {
    case nsIDataType::VTYPE_DOUBLE: {
      double number = 0;
      value->GetAsDouble(&number);
      char text[32];
      // Six significant digits, so doubles that differ only beyond them give the same text.
      snprintf(text, sizeof text, "d%g", number);
      return text;
    }
    case nsIDataType::VTYPE_INT32: {
      int32_t number = 0;
      value->GetAsInt32(&number);
      return "i" + std::to_string(number);
    }
    case nsIDataType::VTYPE_BOOL: {
      bool flag = false;
      value->GetAsBool(&flag);
      return flag ? "true" : "false";
    }
    case nsIDataType::VTYPE_UTF8STRING: {
      nsCString text;
      value->GetAsAUTF8String(text);
      return "\"" + std::string(text.get(), text.Length()) + "\"";
    }
    case nsIDataType::VTYPE_CSTRING: {
      nsCString text;
      value->GetAsACString(text);
      // The leading c keeps an 8-bit string apart from a UTF-8 one with the same bytes, so a test
      // notices if the reader picks the wrong type.
      return "c\"" + std::string(text.get(), text.Length()) + "\"";
    }
    case nsIDataType::VTYPE_EMPTY:
      return "null";
    case nsIDataType::VTYPE_EMPTY_ARRAY:
      return "[]";
    case nsIDataType::VTYPE_ARRAY:
      return ArrayText(value);
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS: {
      nsIID* iid = nullptr;
      void* raw = nullptr;
      value->GetAsInterface(&iid, &raw);
      // GetAsInterface allocates the IID for its caller, so it is freed here.
      free(iid);
      nsCOMPtr<nsISupports> object = static_cast<nsISupports*>(raw);
      // GetAsInterface also hands over a reference. The nsCOMPtr above has taken one of its own by
      // now, so this drops the extra one; doing it first could destroy the object before it is
      // looked at.
      if (raw) static_cast<nsISupports*>(raw)->Release();
      nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(object);
      return bag ? BagText(bag) : "object";
    }
    default:
      // The number identifies a type that has no text form here.
      return "type" + std::to_string(type);
  }
}
