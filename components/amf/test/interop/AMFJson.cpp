/*
 * Turns second-generation packets into canonical JSON text and back. On the way out, PacketToJson
 * hands ListToJson to the shared WritePacketJson, which runs it on the headers and then on the
 * bodies; a record's value goes through ToJson, which recurses by way of BagToJson and
 * ArrayToJson. On the way in, JsonToPacket parses the text and has FromJson build a variant tree
 * for a value, with TypedFromJson reading the "$" forms. The recursion carries a depth count and
 * shares no other state. Variants, bags and packets are created by contract ID, so the component
 * model must be running first.
 */
#include "AMFJson.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "AMFJsonPacket.h"
#include "nsComponentManagerUtils.h"
#include "nsIArray.h"
#include "nsIDataType.h"
#include "nsIProperty.h"
#include "nsIPropertyBag.h"
#include "nsIPropertyBag2.h"
#include "nsISimpleEnumerator.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritableVariant.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "vemto/VariantUtils.h"

namespace vemto::amf::interop {

namespace {

using json = nlohmann::json;

std::string Utf8(const nsAString& aText) {
  NS_ConvertUTF16toUTF8 text(aText);
  return std::string(text.get(), text.Length());
}

// A byte takes two digits with a leading zero, so 10 gives "0a" and no bytes give "". Without the
// padding the text could not be split into pairs again.
std::string Hex(const uint8_t* aBytes, uint32_t aCount) {
  std::string text;
  for (uint32_t i = 0; i < aCount; ++i) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", aBytes[i]);
    text += pair;
  }
  return text;
}

// Declared ahead because the bag and array writers call it for nested values while it calls them.
nsresult ToJson(nsIVariant* aValue, json& aOut, int aDepth);

// json::object keeps its keys sorted, so two bags with the same content give the same text
// whatever order the enumerator uses. On failure aOut may be half filled; the callers pass the
// error up and do not use it.
nsresult BagToJson(nsIPropertyBag* aBag, json& aOut, int aDepth) {
  nsCOMPtr<nsISimpleEnumerator> items;
  nsresult rv = aBag->GetEnumerator(getter_AddRefs(items));
  if (NS_FAILED(rv)) return rv;
  aOut = json::object();
  bool more = false;
  while (NS_SUCCEEDED(items->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = items->GetNext(getter_AddRefs(item));
    if (NS_FAILED(rv)) return rv;
    nsCOMPtr<nsIProperty> property = do_QueryInterface(item);
    if (!property) return NS_ERROR_FAILURE;
    nsString name;
    nsCOMPtr<nsIVariant> value;
    property->GetName(name);
    property->GetValue(getter_AddRefs(value));
    // The index operator adds the member and returns a reference to it, which ToJson fills in
    // place. A property that yields a null value pointer makes the whole bag fail.
    rv = ToJson(value, aOut[Utf8(name)], aDepth + 1);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult ArrayToJson(nsIVariant* aValue, json& aOut, int aDepth) {
  nsVariantArrayHolder array;
  nsresult rv = array.GetFrom(aValue);
  if (NS_FAILED(rv)) return rv;
  // Tested before the count, so that an empty byte array stays {"$bytes": ""} and does not turn
  // into [].
  if (array.mType == nsIDataType::VTYPE_UINT8 || array.mType == nsIDataType::VTYPE_INT8) {
    aOut = {{"$bytes", Hex(array.Elements<uint8_t>(), array.mCount)}};
    return NS_OK;
  }
  aOut = json::array();
  // Comes before the element type check: an empty array is written as [] even if its elements
  // would be of a type that is refused below.
  if (array.mCount == 0) return NS_OK;
  if (array.mType != nsIDataType::VTYPE_INTERFACE && array.mType != nsIDataType::VTYPE_INTERFACE_IS)
    return NS_ERROR_FAILURE;
  for (uint32_t i = 0; i < array.mCount; ++i) {
    nsCOMPtr<nsIVariant> element = do_QueryInterface(array.Elements<nsISupports*>()[i]);
    if (!element) return NS_ERROR_FAILURE;
    // The reference from emplace_back is filled before the next append, which may move the slots
    // and leave an older reference dangling.
    rv = ToJson(element, aOut.emplace_back(), aDepth + 1);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// A packet's own value has depth 0 and nesting adds 1, so depth 100 is still written and 101
// fails. This also ends the recursion for a bag that contains itself. A null pointer is an error
// here; JSON null comes from a variant of an empty or void type.
nsresult ToJson(nsIVariant* aValue, json& aOut, int aDepth) {
  if (!aValue || aDepth > 100) return NS_ERROR_FAILURE;
  uint16_t type = 0;
  aValue->GetDataType(&type);
  nsresult rv = NS_OK;
  switch (type) {
    case nsIDataType::VTYPE_EMPTY:
    case nsIDataType::VTYPE_VOID:
      aOut = nullptr;
      return NS_OK;
    case nsIDataType::VTYPE_BOOL: {
      bool flag = false;
      rv = aValue->GetAsBool(&flag);
      aOut = flag;
      return rv;
    }
    case nsIDataType::VTYPE_FLOAT:
    case nsIDataType::VTYPE_DOUBLE: {
      double number = 0;
      rv = aValue->GetAsDouble(&number);
      // JSON has no literal for these, and the library would dump them as null, so they go out as
      // tagged strings.
      if (std::isnan(number))
        aOut = {{"$double", "NaN"}};
      else if (std::isinf(number))
        aOut = {{"$double", number > 0 ? "Infinity" : "-Infinity"}};
      else
        aOut = number;
      return rv;
    }
    case nsIDataType::VTYPE_INT8:
    case nsIDataType::VTYPE_INT16:
    case nsIDataType::VTYPE_INT32:
    case nsIDataType::VTYPE_INT64: {
      int64_t number = 0;
      rv = aValue->GetAsInt64(&number);
      // The library reads a list of string and value pairs as an object, so the double braces give
      // one member. The tag keeps the integer 5 apart from the double 5, which is written as a
      // bare number.
      aOut = {{"$int", number}};
      return rv;
    }
    case nsIDataType::VTYPE_CSTRING: {
      nsCString text;
      rv = aValue->GetAsACString(text);
      // The bytes go in unconverted. If they are not UTF-8, the error shows up later, when
      // WritePacketJson dumps the text.
      aOut = {{"$cstring", std::string(text.get(), text.Length())}};
      return rv;
    }
    case nsIDataType::VTYPE_UTF8STRING:
    case nsIDataType::VTYPE_ASTRING:
    case nsIDataType::VTYPE_DOMSTRING: {
      nsCString text;
      rv = aValue->GetAsAUTF8String(text);
      aOut = std::string(text.get(), text.Length());
      return rv;
    }
    case nsIDataType::VTYPE_EMPTY_ARRAY:
      aOut = json::array();
      return NS_OK;
    case nsIDataType::VTYPE_ARRAY:
      return ArrayToJson(aValue, aOut, aDepth);
    case nsIDataType::VTYPE_INTERFACE:
    case nsIDataType::VTYPE_INTERFACE_IS: {
      nsCOMPtr<nsISupports> object;
      rv = aValue->GetAsISupports(getter_AddRefs(object));
      if (NS_FAILED(rv)) return rv;
      nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(object);
      if (!bag) return NS_ERROR_FAILURE;
      return BagToJson(bag, aOut, aDepth);
    }
    // The types not listed above, unsigned integers among them, have no canonical form.
    default:
      return NS_ERROR_FAILURE;
  }
}

// aHeaders chooses which fields are read from a record: key and required for a header, target and
// response for a body. The value is read the same way for both.
nsresult ListToJson(nsIArray* aList, bool aHeaders, json& aOut) {
  aOut = json::array();
  uint32_t length = 0;
  aList->GetLength(&length);
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsIPropertyBag2> record;
    nsresult rv = aList->QueryElementAt(i, NS_GET_IID(nsIPropertyBag2), getter_AddRefs(record));
    if (NS_FAILED(rv)) return rv;
    json& entry = aOut.emplace_back(json::object());
    if (aHeaders) {
      nsString name;
      bool required = false;
      record->GetPropertyAsAString(u"key"_ns, name);
      record->GetPropertyAsBool(u"required"_ns, &required);
      entry["name"] = Utf8(name);
      entry["required"] = required;
    } else {
      nsString target, response;
      record->GetPropertyAsAString(u"target"_ns, target);
      record->GetPropertyAsAString(u"response"_ns, response);
      entry["target"] = Utf8(target);
      entry["response"] = Utf8(response);
    }
    nsCOMPtr<nsIVariant> value;
    record->Get(u"value"_ns, getter_AddRefs(value));
    rv = ToJson(value, entry["value"], 0);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// JSON to variants.

nsCOMPtr<nsIWritableVariant> NewVariant() { return do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID); }

// Gives -1 for a character that is no hex digit, so callers must test the sign before they shift.
// For example, 'b' gives 1 + 10 = 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

nsresult FromJson(const json& aIn, nsCOMPtr<nsIVariant>& aValue, int aDepth);

// Builds the value of a one-member "$" object. An unknown tag, or a known tag with a payload of
// the wrong JSON type, falls through to the error at the end.
nsresult TypedFromJson(const std::string& aTag, const json& aIn, nsIWritableVariant* aVariant) {
  if (aTag == "$int" && aIn.is_number_integer()) {
    int64_t number = aIn.get<int64_t>();
    // The number is held in 64 bits for this test, so 2147483648 is refused instead of being cut
    // to a negative 32-bit value.
    if (number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max())
      return NS_ERROR_ILLEGAL_VALUE;
    return aVariant->SetAsInt32(int32_t(number));
  }
  if (aTag == "$cstring" && aIn.is_string())
    return aVariant->SetAsACString(nsDependentCSubstring(aIn.get_ref<const std::string&>().data(),
                                                         aIn.get_ref<const std::string&>().size()));
  if (aTag == "$double" && aIn.is_string()) {
    const std::string& name = aIn.get_ref<const std::string&>();
    if (name == "NaN") return aVariant->SetAsDouble(std::numeric_limits<double>::quiet_NaN());
    if (name == "Infinity") return aVariant->SetAsDouble(std::numeric_limits<double>::infinity());
    if (name == "-Infinity") return aVariant->SetAsDouble(-std::numeric_limits<double>::infinity());
    return NS_ERROR_ILLEGAL_VALUE;
  }
  if (aTag == "$bytes" && aIn.is_string()) {
    const std::string& hex = aIn.get_ref<const std::string&>();
    // An odd length would make the loop read a digit past the last full pair.
    if (hex.size() % 2) return NS_ERROR_ILLEGAL_VALUE;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
      int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
      if (high < 0 || low < 0) return NS_ERROR_ILLEGAL_VALUE;
      // For "7f" this is 7 << 4 | 15 = 127.
      bytes.push_back(uint8_t(high << 4 | low));
    }
    return aVariant->SetAsArray(nsIDataType::VTYPE_UINT8, nullptr, uint32_t(bytes.size()),
                                bytes.data());
  }
  return NS_ERROR_ILLEGAL_VALUE;
}

// Fills a fresh variant according to the JSON type and assigns aValue just before success, so a
// failure leaves it unchanged. The depth limit matches that of ToJson.
nsresult FromJson(const json& aIn, nsCOMPtr<nsIVariant>& aValue, int aDepth) {
  if (aDepth > 100) return NS_ERROR_ILLEGAL_VALUE;
  nsCOMPtr<nsIWritableVariant> variant = NewVariant();
  if (!variant) return NS_ERROR_UNEXPECTED;
  nsresult rv = NS_OK;
  if (aIn.is_null()) {
    rv = variant->SetAsEmpty();
  } else if (aIn.is_boolean()) {
    rv = variant->SetAsBool(aIn.get<bool>());
  } else if (aIn.is_number()) {
    // A bare 3 parses as an integer but still becomes the double 3.0; an integer variant needs the
    // "$int" form.
    rv = variant->SetAsDouble(aIn.get<double>());
  } else if (aIn.is_string()) {
    const std::string& text = aIn.get_ref<const std::string&>();
    rv = variant->SetAsAUTF8String(nsDependentCSubstring(text.data(), text.size()));
  } else if (aIn.is_array()) {
    if (aIn.empty()) {
      rv = variant->SetAsEmptyArray();
    } else {
      // Owns the element variants while the table below lends out their raw pointers, so it must
      // live until SetAsArray has returned.
      std::vector<nsCOMPtr<nsIVariant>> elements;
      for (const json& element : aIn) {
        rv = FromJson(element, elements.emplace_back(), aDepth + 1);
        if (NS_FAILED(rv)) return rv;
      }
      std::vector<nsISupports*> table;
      for (auto& element : elements) table.push_back(element.get());
      static const nsIID kVariantIID = NS_GET_IID(nsIVariant);
      rv = variant->SetAsArray(nsIDataType::VTYPE_INTERFACE, &kVariantIID, uint32_t(table.size()),
                               table.data());
    }
  } else if (aIn.size() == 1 && aIn.begin().key().starts_with("$")) {
    // One member is required for the tagged reading: an object with two members, one of them
    // "$int", becomes an ordinary bag.
    rv = TypedFromJson(aIn.begin().key(), aIn.begin().value(), variant);
  } else {
    nsCOMPtr<nsIWritablePropertyBag> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
    if (!bag) return NS_ERROR_UNEXPECTED;
    for (const auto& [name, member] : aIn.items()) {
      nsCOMPtr<nsIVariant> value;
      rv = FromJson(member, value, aDepth + 1);
      if (NS_FAILED(rv)) return rv;
      rv = bag->SetProperty(NS_ConvertUTF8toUTF16(name.c_str()), value);
      if (NS_FAILED(rv)) return rv;
    }
    rv = variant->SetAsInterface(NS_GET_IID(nsIPropertyBag), bag);
  }
  if (NS_FAILED(rv)) return rv;
  aValue = variant;
  return NS_OK;
}

// Throws the library's exception if aText is not a string, so it must be called inside the try
// block of JsonToPacket. It passes the length along, which keeps embedded null characters.
nsAutoString Utf16(const json& aText) {
  const std::string& text = aText.get_ref<const std::string&>();
  return NS_ConvertUTF8toUTF16(nsDependentCSubstring(text.data(), text.size()));
}

}  // namespace

// The list interface is named explicitly because it appears in no parameter type and so cannot be
// deduced.
nsresult PacketToJson(nsIAMFObject2* aPacket, std::string& aJson) {
  return WritePacketJson<nsIArray>(
      aPacket,
      [](nsIArray* aList, bool aHeaders, json& aOut) { return ListToJson(aList, aHeaders, aOut); },
      aJson);
}

nsresult JsonToPacket(const std::string& aJson, nsCOMPtr<nsIAMFObject2>& aPacket) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line tests.
  json packet = json::parse(aJson, nullptr, false);
  if (packet.is_discarded() || !packet.is_object()) return NS_ERROR_ILLEGAL_VALUE;
  try {
    nsCOMPtr<nsIAMFObject2> result = do_CreateInstance(NS_AMFOBJECT2_CONTRACTID);
    if (!result) return NS_ERROR_UNEXPECTED;
    nsresult rv = result->SetVersion(packet.at("version").get<uint16_t>());
    if (NS_FAILED(rv)) return rv;
    // A missing "headers" counts as an empty list, as does a missing "bodies" below, while a
    // missing "version" throws and is reported as an illegal value.
    for (const json& header : packet.value("headers", json::array())) {
      nsCOMPtr<nsIVariant> value;
      rv = FromJson(header.at("value"), value, 0);
      if (NS_FAILED(rv)) return rv;
      rv = result->AddHeader(Utf16(header.at("name")), header.at("required").get<bool>(), value);
      if (NS_FAILED(rv)) return rv;
    }
    for (const json& body : packet.value("bodies", json::array())) {
      nsCOMPtr<nsIVariant> value;
      rv = FromJson(body.at("value"), value, 0);
      if (NS_FAILED(rv)) return rv;
      rv = result->AddBody(Utf16(body.at("target")), Utf16(body.at("response")), value);
      if (NS_FAILED(rv)) return rv;
    }
    // Handed over after the last body went in, so the caller never sees a half-built packet.
    aPacket = result;
  } catch (const json::exception&) {
    // Reached when a required member is absent or has the wrong type, since at, get and get_ref
    // throw then.
    return NS_ERROR_ILLEGAL_VALUE;
  }
  return NS_OK;
}

}  // namespace vemto::amf::interop
