// The canonical JSON form of first-generation packets (see AMFJson.h).
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "AMFJson.h"
#include "AMFJsonPacket.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFArrayPair.h"
#include "nsICollection.h"
#include "nsString.h"

namespace vemto::amf::interop {

namespace {

using json = nlohmann::json;

// Declared ahead because ArrayToJson and ToJson call each other for nested arrays.
nsresult ToJson(nsIAMFAny* aValue, json& aOut, int aDepth);

// One array type stands for both JSON arrays and objects, so the form is chosen from the content.
// The dense entries are collected twice, as a list and under their decimal keys, and the list is
// used if there are no named entries and no gaps. A full array of length 2 gives [V, V]; with a
// further entry "x" it gives an object with the keys "0", "1" and "x".
nsresult ArrayToJson(nsIAMFArray* aArray, json& aOut, int aDepth) {
  uint32_t length = 0, count = 0;
  aArray->GetLength(&length);
  aArray->GetCount(&count);
  nsCOMPtr<nsICollection> pairs;
  nsresult rv = aArray->GetElements(getter_AddRefs(pairs));
  if (NS_FAILED(rv)) return rv;
  uint32_t named = 0;
  pairs->Count(&named);
  json dense = json::array();
  json object = json::object();
  // count - named is the number of dense entries in use, and the loop stops once that many are
  // found. With length 1000000, count 2 and named 1 it ends right after the first entry it meets,
  // without walking the remaining indexes.
  for (uint32_t i = 0; i < length && dense.size() < count - named; ++i) {
    nsCOMPtr<nsISupports> element;
    // An index that cannot be read is a gap. It is left out rather than written as null, and it
    // makes the size test below choose the object form.
    if (NS_FAILED(aArray->GetElementAt(int32_t(i), getter_AddRefs(element)))) continue;
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element);
    json item;
    rv = ToJson(value, item, aDepth + 1);
    if (NS_FAILED(rv)) return rv;
    // The copy must come before the move in the next line, which leaves item without its content.
    object[std::to_string(i)] = item;
    dense.push_back(std::move(item));
  }
  // With entries at 0 and 2 and a length of 3, dense holds 2 items, so the test fails and the
  // result is an object with the keys "0" and "2". An empty array passes with 0 == 0 and gives [].
  if (named == 0 && dense.size() == length) {
    aOut = std::move(dense);
    return NS_OK;
  }
  for (uint32_t i = 0; i < named; ++i) {
    nsCOMPtr<nsIAMFArrayPair> pair;
    rv = pairs->QueryElementAt(i, NS_GET_IID(nsIAMFArrayPair), getter_AddRefs(pair));
    if (NS_FAILED(rv)) return rv;
    nsCString key;
    nsCOMPtr<nsISupports> element;
    pair->GetKey(key);
    pair->GetValue(getter_AddRefs(element));
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element);
    rv = ToJson(value, object[std::string(key.get(), key.Length())], aDepth + 1);
    if (NS_FAILED(rv)) return rv;
  }
  aOut = std::move(object);
  return NS_OK;
}

// Unlike the second generation's function, this one takes a null pointer as JSON null, so an
// absent value is no error. The depth limit is the same: 100 is still written, 101 fails, which
// also stops an array that contains itself.
nsresult ToJson(nsIAMFAny* aValue, json& aOut, int aDepth) {
  if (aDepth > 100) return NS_ERROR_FAILURE;
  if (!aValue) {
    aOut = nullptr;
    return NS_OK;
  }
  uint16_t type = 0;
  aValue->GetType(&type);
  switch (type) {
    case nsIAMFAny::TYPE_EMPTY:
      aOut = nullptr;
      return NS_OK;
    case nsIAMFAny::TYPE_INTEGER: {
      int32_t number = 0;
      aValue->GetInt32(&number);
      // The tag keeps an integer apart from a double of the same value, which goes out as a bare
      // number.
      aOut = {{"$int", number}};
      return NS_OK;
    }
    case nsIAMFAny::TYPE_BOOL: {
      bool flag = false;
      aValue->GetBool(&flag);
      aOut = flag;
      return NS_OK;
    }
    case nsIAMFAny::TYPE_DOUBLE: {
      double number = 0;
      aValue->GetDouble(&number);
      // The library would dump non-finite numbers as null, which could not be told from an empty
      // value, so they are written as tagged strings.
      if (std::isnan(number))
        aOut = {{"$double", "NaN"}};
      else if (std::isinf(number))
        aOut = {{"$double", number > 0 ? "Infinity" : "-Infinity"}};
      else
        aOut = number;
      return NS_OK;
    }
    case nsIAMFAny::TYPE_STRING: {
      nsCString text;
      aValue->GetACString(text);
      // There is one string type here, so strings go out plain; a value that was read from the
      // "$cstring" form comes back without its tag. The bytes are not checked for UTF-8 until
      // WritePacketJson dumps the text.
      aOut = std::string(text.get(), text.Length());
      return NS_OK;
    }
    case nsIAMFAny::TYPE_BYTEARRAY: {
      uint32_t length = 0;
      uint8_t* bytes = nullptr;
      aValue->GetByteArrayData(&length, &bytes);
      std::string hex;
      // A length of 0 skips the loop, so a null bytes pointer is not touched and the result is
      // {"$bytes": ""}.
      for (uint32_t i = 0; i < length; ++i) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
      }
      aOut = {{"$bytes", hex}};
      return NS_OK;
    }
    case nsIAMFAny::TYPE_INTERFACE: {
      nsCOMPtr<nsISupports> object;
      aValue->GetInterface(getter_AddRefs(object));
      nsCOMPtr<nsIAMFArray> array = do_QueryInterface(object);
      // Objects that are not an nsIAMFArray have no canonical form.
      if (!array) return NS_ERROR_FAILURE;
      return ArrayToJson(array, aOut, aDepth);
    }
    default:
      return NS_ERROR_FAILURE;
  }
}

// Reads one text field of a header or body record. If the lookup leaves entry null, or the entry
// is no nsIAMFAny, the result is the empty string and not an error.
std::string Text(nsIAMFArray* aRecord, const char* aKey) {
  nsCOMPtr<nsISupports> entry;
  aRecord->GetElement(nsDependentCString(aKey), getter_AddRefs(entry));
  nsCOMPtr<nsIAMFAny> value = do_QueryInterface(entry);
  nsCString text;
  if (value) value->GetACString(text);
  return std::string(text.get(), text.Length());
}

// List entries are wrapped twice: the element is an nsIAMFAny whose interface is the nsIAMFArray
// holding the record's named fields. If either step fails, the whole list fails.
nsresult ListToJson(nsIAMFArray* aList, bool aHeaders, json& aOut) {
  aOut = json::array();
  uint32_t length = 0;
  aList->GetLength(&length);
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsISupports> element, object;
    aList->GetElementAt(int32_t(i), getter_AddRefs(element));
    nsCOMPtr<nsIAMFAny> wrapper = do_QueryInterface(element);
    if (!wrapper || NS_FAILED(wrapper->GetInterface(getter_AddRefs(object))))
      return NS_ERROR_FAILURE;
    nsCOMPtr<nsIAMFArray> record = do_QueryInterface(object);
    if (!record) return NS_ERROR_FAILURE;
    json& entry = aOut.emplace_back(json::object());
    if (aHeaders) {
      entry["name"] = Text(record, "key");
      nsCOMPtr<nsISupports> required;
      record->GetElement("required"_ns, getter_AddRefs(required));
      nsCOMPtr<nsIAMFAny> flag = do_QueryInterface(required);
      // Stays false if the record has no usable "required" entry.
      bool value = false;
      if (flag) flag->GetBool(&value);
      entry["required"] = value;
    } else {
      entry["target"] = Text(record, "target");
      entry["response"] = Text(record, "response");
    }
    nsCOMPtr<nsISupports> stored;
    record->GetElement("value"_ns, getter_AddRefs(stored));
    nsCOMPtr<nsIAMFAny> value = do_QueryInterface(stored);
    // The depth starts at 0 again for a record's value, because the list and the record do not
    // count as nesting. A missing value gives null here.
    nsresult rv = ToJson(value, entry["value"], 0);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// Creates an empty value and initializes it by JSON type. aValue is assigned just before success,
// so a failure leaves the caller's pointer as it was.
nsresult FromJson(const json& aIn, nsCOMPtr<nsIAMFAny>& aValue, int aDepth) {
  if (aDepth > 100) return NS_ERROR_ILLEGAL_VALUE;
  nsCOMPtr<nsIAMFAny> value = do_CreateInstance(NS_AMFANY_CONTRACTID);
  if (!value) return NS_ERROR_UNEXPECTED;
  nsresult rv = NS_OK;
  if (aIn.is_boolean()) {
    rv = value->InitBool(aIn.get<bool>());
  } else if (aIn.is_number()) {
    // Whole numbers land here too: a bare 3 becomes the double 3.0, and an integer needs the
    // "$int" form.
    rv = value->InitDouble(aIn.get<double>());
  } else if (aIn.is_string()) {
    const std::string& text = aIn.get_ref<const std::string&>();
    rv = value->InitACString(nsDependentCSubstring(text.data(), text.size()));
  } else if (aIn.is_array() || aIn.is_object()) {
    // The object test has to come first, since an array with one element also has size 1 and
    // asking its iterator for a key throws.
    const bool typed = aIn.is_object() && aIn.size() == 1 && aIn.begin().key().starts_with("$");
    if (typed) {
      const std::string& tag = aIn.begin().key();
      const json& payload = aIn.begin().value();
      if (tag == "$int" && payload.is_number_integer()) {
        rv = value->InitInt32(payload.get<int32_t>());
      } else if (tag == "$cstring" && payload.is_string()) {
        const std::string& text = payload.get_ref<const std::string&>();
        // Initialized exactly like a plain string, so the tag is accepted but does not survive a
        // round trip.
        rv = value->InitACString(nsDependentCSubstring(text.data(), text.size()));
      } else if (tag == "$double" && payload.is_string()) {
        const std::string& name = payload.get_ref<const std::string&>();
        double number = name == "NaN"        ? std::numeric_limits<double>::quiet_NaN()
                        : name == "Infinity" ? std::numeric_limits<double>::infinity()
                                             : -std::numeric_limits<double>::infinity();
        rv = value->InitDouble(number);
      } else if (tag == "$bytes" && payload.is_string()) {
        const std::string& hex = payload.get_ref<const std::string&>();
        // Without this test the last substr would return a single digit, and "0a0" would pass as
        // the bytes 10 and 0.
        if (hex.size() % 2) return NS_ERROR_ILLEGAL_VALUE;
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < hex.size(); i += 2)
          bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // For "0a0b" the loop has read "0a" as 10 and "0b" as 11, which gives two bytes.
        rv = value->InitByteArray(uint32_t(bytes.size()), bytes.data());
      } else {
        return NS_ERROR_ILLEGAL_VALUE;
      }
    } else {
      nsCOMPtr<nsIAMFArray> array = do_CreateInstance(NS_AMFARRAY_CONTRACTID);
      if (!array) return NS_ERROR_UNEXPECTED;
      // For an array, items() supplies the index as key, which goes unused because AppendElement
      // keeps the order. An object's members are stored by name. Both [] and {} end up as an array
      // without entries, which ArrayToJson writes as [].
      for (const auto& [key, member] : aIn.items()) {
        nsCOMPtr<nsIAMFAny> element;
        rv = FromJson(member, element, aDepth + 1);
        if (NS_FAILED(rv)) return rv;
        rv = aIn.is_array() ? array->AppendElement(element)
                            : array->SetElement(nsDependentCString(key.c_str()), element);
        if (NS_FAILED(rv)) return rv;
      }
      rv = value->InitInterface(array);
    }
  }  // null stays empty
  if (NS_FAILED(rv)) return rv;
  aValue = value;
  return NS_OK;
}

}  // namespace

// Strings and keys reach the JSON as raw bytes, so a packet whose text is not UTF-8 gives
// NS_ERROR_FAILURE from the final dump, and aJson keeps its old content.
nsresult PacketToJson(nsIAMFObject* aPacket, std::string& aJson) {
  return WritePacketJson<nsIAMFArray>(
      aPacket,
      [](nsIAMFArray* aList, bool aHeaders, json& aOut) {
        return ListToJson(aList, aHeaders, aOut);
      },
      aJson);
}

// Builds the packet in a local object and hands it over at the end, so aPacket is unchanged on
// failure. "version" must be present, while missing "headers" or "bodies" count as empty lists.
nsresult JsonToPacket(const std::string& aJson, nsCOMPtr<nsIAMFObject>& aPacket) {
  json packet = json::parse(aJson, nullptr, false);
  if (packet.is_discarded() || !packet.is_object()) return NS_ERROR_ILLEGAL_VALUE;
  try {
    nsCOMPtr<nsIAMFObject> result = do_CreateInstance(NS_AMFOBJECT_CONTRACTID);
    if (!result) return NS_ERROR_UNEXPECTED;
    result->SetVersion(packet.at("version").get<uint16_t>());
    for (const json& header : packet.value("headers", json::array())) {
      nsCOMPtr<nsIAMFAny> value;
      nsresult rv = FromJson(header.at("value"), value, 0);
      if (NS_FAILED(rv)) return rv;
      // Refers into the list returned by packet.value, a temporary that the range-based for keeps
      // alive until the loop ends.
      const std::string& name = header.at("name").get_ref<const std::string&>();
      rv = result->AddHeader(nsDependentCSubstring(name.data(), name.size()),
                             header.at("required").get<bool>(), value);
      if (NS_FAILED(rv)) return rv;
    }
    for (const json& body : packet.value("bodies", json::array())) {
      nsCOMPtr<nsIAMFAny> value;
      nsresult rv = FromJson(body.at("value"), value, 0);
      if (NS_FAILED(rv)) return rv;
      const std::string& target = body.at("target").get_ref<const std::string&>();
      const std::string& response = body.at("response").get_ref<const std::string&>();
      rv = result->AddBody(nsDependentCSubstring(target.data(), target.size()),
                           nsDependentCSubstring(response.data(), response.size()), value);
      if (NS_FAILED(rv)) return rv;
    }
    aPacket = result;
  } catch (const std::exception&) {
    // The handler takes std::exception and not just the library's own type, because std::stoi in
    // FromJson throws std::invalid_argument for a hex pair such as "zz".
    return NS_ERROR_ILLEGAL_VALUE;
  }
  return NS_OK;
}

}  // namespace vemto::amf::interop
