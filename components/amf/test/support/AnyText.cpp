/*
 * Renders a value as text by switching on its type, so that a test can compare one string instead
 * of calling getters. An array goes to ArrayText, which calls AnyText again for its entries, so
 * nested arrays come out nested. Entries pass through a sorted map, which makes the text
 * independent of the order in which the array hands them out.
 */
#include "AnyText.h"

#include <cstdio>
#include <map>

#include "nsCOMPtr.h"
#include "nsIAMFArray.h"
#include "nsIAMFArrayPair.h"
#include "nsICollection.h"
#include "nsString.h"

namespace {

std::string ArrayText(nsIAMFArray* array, int depth) {
  uint32_t length = 0;
  array->GetLength(&length);
  std::map<std::string, std::string> entries;
  // The dense entries by index, the named ones as pairs.
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsISupports> element;
    // An index with no entry is skipped, so a gap shows only in the length: one entry at 0 and a
    // length of 5 gives {0:i1}#5.
    if (NS_FAILED(array->GetElementAt(int32_t(i), getter_AddRefs(element)))) continue;
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element);
    // Indexes share the map with names and sort as text, so 10 comes before 2.
    entries[std::to_string(i)] = depth > 80 ? "..." : AnyText(value);
  }
  nsCOMPtr<nsICollection> pairs;
  if (NS_FAILED(array->GetElements(getter_AddRefs(pairs)))) return "{?}";
  uint32_t count = 0;
  pairs->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIAMFArrayPair> pair;
    pairs->QueryElementAt(i, NS_GET_IID(nsIAMFArrayPair), getter_AddRefs(pair));
    nsCString key;
    nsCOMPtr<nsISupports> element;
    pair->GetKey(key);
    pair->GetValue(getter_AddRefs(element));
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element);
    entries[key.get()] = AnyText(value);
  }
  std::string text = "{";
  // A size above 1 means that something already follows the opening brace, so a comma is due.
  for (const auto& [key, value] : entries) text += (text.size() > 1 ? "," : "") + key + ":" + value;
  text += "}";
  if (length) text += "#" + std::to_string(length);
  return text;
}

}  // namespace

std::string AnyText(nsIAMFAny* value) {
  // A missing value reads "nullptr", which keeps it apart from a value of the empty type, "null".
  if (!value) return "nullptr";
  uint16_t type = 0;
  value->GetType(&type);
  switch (type) {
    case nsIAMFAny::TYPE_EMPTY:
      return "null";
    case nsIAMFAny::TYPE_INTEGER: {
      uint32_t pattern = 0;
      value->GetInteger(&pattern);
      // The pattern is printed unsigned, so -1 reads i536870911.
      return "i" + std::to_string(pattern);
    }
    case nsIAMFAny::TYPE_BOOL: {
      bool flag = false;
      value->GetBool(&flag);
      return flag ? "true" : "false";
    }
    case nsIAMFAny::TYPE_DOUBLE: {
      double number = 0;
      value->GetDouble(&number);
      char text[32];
      // %g keeps six significant digits: 268435455 and 268435456 both read d2.68435e+08.
      snprintf(text, sizeof text, "d%g", number);
      return text;
    }
    case nsIAMFAny::TYPE_STRING: {
      nsCString text;
      value->GetACString(text);
      return "\"" + std::string(text.get(), text.Length()) + "\"";
    }
    case nsIAMFAny::TYPE_BYTEARRAY: {
      uint32_t length = 0;
      uint8_t* bytes = nullptr;
      // This getter lends the value's own buffer, so it is not freed here; GetByteArray would hand
      // out a copy to free.
      value->GetByteArrayData(&length, &bytes);
      std::string text = "u8[";
      for (uint32_t i = 0; i < length; ++i) {
        // Room for a comma, two digits and the terminator.
        char hex[4];
        snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", bytes[i]);
        text += hex;
      }
      return text + "]";
    }
    case nsIAMFAny::TYPE_INTERFACE: {
      nsCOMPtr<nsISupports> object;
      value->GetInterface(getter_AddRefs(object));
      nsCOMPtr<nsIAMFArray> array = do_QueryInterface(object);
      return array ? ArrayText(array, 0) : "object";
    }
    default:
      return "type" + std::to_string(type);
  }
}
