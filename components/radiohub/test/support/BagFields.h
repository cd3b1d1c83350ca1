// The property bags the hub hands out, read back for comparison: each
// property as "<kind>:<text>" by name (u an unsigned 32-bit number, b a
// boolean, s a text), and the caller-owned arrays of bags freed as the
// caller must.
#ifndef RADIOHUB_TEST_SUPPORT_BAGFIELDS_H
#define RADIOHUB_TEST_SUPPORT_BAGFIELDS_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIDataType.h"
#include "nsIProperty.h"
#include "nsIPropertyBag.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "nsMemory.h"
#include "nsString.h"

namespace vemto::radiohub::test {

using BagFields = std::map<std::string, std::string>;

inline BagFields ReadBagFields(nsIPropertyBag* aBag) {
  BagFields fields;
  nsCOMPtr<nsISimpleEnumerator> entries;
  EXPECT_EQ(NS_OK, aBag->GetEnumerator(getter_AddRefs(entries)));
  bool more = false;
  while (entries && NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> entry;
    EXPECT_EQ(NS_OK, entries->GetNext(getter_AddRefs(entry)));
    nsCOMPtr<nsIProperty> property = do_QueryInterface(entry);
    nsAutoString name;
    nsCOMPtr<nsIVariant> value;
    property->GetName(name);
    property->GetValue(getter_AddRefs(value));
    uint16_t type = 0;
    value->GetDataType(&type);
    std::string text;
    if (type == nsIDataType::VTYPE_UINT32) {
      uint32_t number = 0;
      value->GetAsUint32(&number);
      text = "u:" + std::to_string(number);
    } else if (type == nsIDataType::VTYPE_BOOL) {
      bool flag = false;
      value->GetAsBool(&flag);
      text = flag ? "b:true" : "b:false";
    } else {
      nsAutoCString string;
      value->GetAsACString(string);
      text = "s:" + std::string(string.get());
    }
    fields[NS_ConvertUTF16toUTF8(name).get()] = text;
  }
  return fields;
}

// Reads and frees an array of bags handed out with its count.
inline std::vector<BagFields> TakeBagList(uint32_t aCount, nsIPropertyBag** aBags) {
  std::vector<BagFields> list;
  for (uint32_t i = 0; i < aCount; ++i) list.push_back(ReadBagFields(aBags[i]));
  NS_FREE_XPCOM_ISUPPORTS_POINTER_ARRAY(aCount, aBags);
  return list;
}

}  // namespace vemto::radiohub::test

#endif
