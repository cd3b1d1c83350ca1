// The members of a registry JSON file as one comparable text, whatever
// order the writer chose: `"key":value` pairs sorted and joined by ",";
// "<none>" when the file holds no object.
#ifndef RADIOHUB_TEST_SUPPORT_JSONMEMBERS_H
#define RADIOHUB_TEST_SUPPORT_JSONMEMBERS_H

#include <algorithm>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIDataType.h"
#include "nsIProperty.h"
#include "nsISimpleEnumerator.h"
#include "nsLocalFile.h"
#include "registry/ConfigFile.h"

namespace vemto::radiohub::test {

// Turns a JSON file into text that tests can compare with one expected string. JsonMembers reads
// the object into a property bag, walks its enumerator, has JsonValueText format each value by its
// variant type, then sorts and joins the pairs, so a file of {"b":1,"a":true} yields
// "a":true,"b":1.
inline std::string JsonValueText(nsIVariant* aValue) {
  uint16_t type = nsIDataType::VTYPE_EMPTY;
  aValue->GetDataType(&type);
  if (type == nsIDataType::VTYPE_BOOL) {
    bool value = false;
    aValue->GetAsBool(&value);
    return value ? "true" : "false";
  }
  // Relies on the numbering of nsIDataType, where the signed and unsigned integer types come
  // first, up to VTYPE_UINT64. Floating-point values lie above it and come out quoted as text.
  if (type <= nsIDataType::VTYPE_UINT64) {
    int64_t value = 0;
    aValue->GetAsInt64(&value);
    return std::to_string(value);
  }
  nsAutoCString text;
  aValue->GetAsAUTF8String(text);
  // The quotes keep types apart: the number 3 gives 3, the text 3 gives "3". Characters inside are
  // not escaped, so expected strings must be written the same way.
  return "\"" + std::string(text.get()) + "\"";
}

inline std::string JsonMembers(const std::string& aPath) {
  nsCOMPtr<nsIFile> file;
  NS_NewNativeLocalFile(nsDependentCString(aPath.c_str()), true, getter_AddRefs(file));
  nsCOMPtr<nsIVariant> document;
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  // A path that gives no file object, a failed read and a missing bag all end here. An empty
  // object does not: it yields an empty string.
  if (!file || NS_FAILED(ReadJsonObject(file, getter_AddRefs(document), getter_AddRefs(bag))) ||
      !bag)
    return "<none>";
  nsCOMPtr<nsISimpleEnumerator> members;
  bag->GetEnumerator(getter_AddRefs(members));
  std::vector<std::string> pairs;
  bool more = false;
  while (members && NS_SUCCEEDED(members->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    members->GetNext(getter_AddRefs(next));
    nsCOMPtr<nsIProperty> member = do_QueryInterface(next);
    nsAutoString name;
    nsCOMPtr<nsIVariant> value;
    member->GetName(name);
    member->GetValue(getter_AddRefs(value));
    pairs.push_back("\"" + std::string(NS_ConvertUTF16toUTF8(name).get()) +
                    "\":" + JsonValueText(value));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string joined;
  // A pair always contains quotes and a colon, so joined is empty only before the first one and no
  // leading comma appears.
  for (const std::string& pair : pairs) joined += (joined.empty() ? "" : ",") + pair;
  return joined;
}

}  // namespace vemto::radiohub::test

#endif
