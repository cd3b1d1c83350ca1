/*
 * Reads mount settings by key from a preference branch or a property bag behind one interface. The
 * typed getters pass on a failure code, so their caller decides what a missing key means.
 * GetCondition hides failures instead: it asks for the stored type first, takes a boolean as a
 * fixed answer and hands text to ParseCondition, which both classes share.
 */
#include "io/manager/MountRecord.h"

#include <algorithm>

#include "identity/nsWebserverCrypto.h"
#include "nsIVariant.h"

namespace vemto::webserver {

// The variable value goes in before the split: "user=<>" with "ann" becomes "user=ann", then
// property "user" and value "ann". Only the first "<" is replaced.
MountCondition ParseCondition(const nsAString& aText, const nsAString& aVariableValue) {
  nsString text(aText);
  int32_t variable = text.FindChar(u'<');
  if (variable >= 0) {
    // A "<" that ends the text has nothing after it, so the count drops from 2 to 1 and stays
    // inside the string.
    text.Replace(variable, std::min<uint32_t>(2, text.Length() - variable), aVariableValue);
  }
  MountCondition condition;
  condition.type = MountCondition::kContextProperty;
  int32_t equals = text.FindChar(u'=');
  // The first "=" splits, so "a=b=c" tests "a" for "b=c". With "=" at index 0 there is no name
  // before it, and the whole text becomes the property.
  if (equals > 0) {
    condition.property = Substring(text, 0, equals);
    condition.value = Substring(text, equals + 1);
  } else {
    condition.property = text;
  }
  return condition;
}

nsCString PrefMountRecord::KeyName(const char* aKey) const {
  nsCString name(mName);
  name.Append('.');
  name.Append(aKey);
  return name;
}

nsresult PrefMountRecord::GetString8(const char* aKey, nsACString& aValue) {
  // pref: vemto.webserver.io.mount-points.<point>.<key>
  return ReadStringPref(mPrefs, KeyName(aKey).get(), aValue);
}

nsresult PrefMountRecord::GetString16(const char* aKey, nsAString& aValue) {
  nsAutoCString value;
  nsresult rv = GetString8(aKey, value);
  if (NS_FAILED(rv)) return rv;
  CopyUTF8toUTF16(value, aValue);
  return NS_OK;
}

nsresult PrefMountRecord::GetInt(const char* aKey, int32_t* aValue) {
  // pref: vemto.webserver.io.mount-points.<point>.<key>
  return mPrefs->GetIntPref(KeyName(aKey).get(), aValue);
}

nsresult PrefMountRecord::GetBool(const char* aKey, bool* aValue) {
  // pref: vemto.webserver.io.mount-points.<point>.<key>
  return mPrefs->GetBoolPref(KeyName(aKey).get(), aValue);
}

MountCondition PrefMountRecord::GetCondition(const char* aKey, const nsAString& aVariableValue) {
  const nsCString key = KeyName(aKey);
  int32_t type = nsIPrefBranch::PREF_INVALID;
  // pref: vemto.webserver.io.mount-points.<point>.<key>
  if (NS_FAILED(mPrefs->GetPrefType(key.get(), &type))) return {};
  if (type == nsIPrefBranch::PREF_BOOL) {
    MountCondition condition;
    // pref: vemto.webserver.io.mount-points.<point>.<key>
    if (NS_FAILED(mPrefs->GetBoolPref(key.get(), &condition.fixedValue))) return {};
    return condition;
  }
  nsAutoString text;
  // Any other type, such as an integer, gives the default condition, a fixed yes.
  if (type != nsIPrefBranch::PREF_STRING || NS_FAILED(GetString16(aKey, text))) return {};
  return ParseCondition(text, aVariableValue);
}

nsresult BagMountRecord::GetString8(const char* aKey, nsACString& aValue) {
  return mBag->GetPropertyAsACString(NS_ConvertASCIItoUTF16(aKey), aValue);
}

nsresult BagMountRecord::GetString16(const char* aKey, nsAString& aValue) {
  return mBag->GetPropertyAsAString(NS_ConvertASCIItoUTF16(aKey), aValue);
}

nsresult BagMountRecord::GetInt(const char* aKey, int32_t* aValue) {
  return mBag->GetPropertyAsInt32(NS_ConvertASCIItoUTF16(aKey), aValue);
}

nsresult BagMountRecord::GetBool(const char* aKey, bool* aValue) {
  return mBag->GetPropertyAsBool(NS_ConvertASCIItoUTF16(aKey), aValue);
}

MountCondition BagMountRecord::GetCondition(const char* aKey, const nsAString& aVariableValue) {
  nsCOMPtr<nsIVariant> value;
  if (NS_FAILED(mBag->GetProperty(NS_ConvertASCIItoUTF16(aKey), getter_AddRefs(value))) || !value)
    return {};
  uint16_t type = 0;
  if (NS_FAILED(value->GetDataType(&type))) return {};
  if (type == nsIDataType::VTYPE_BOOL) {
    MountCondition condition;
    if (NS_FAILED(value->GetAsBool(&condition.fixedValue))) return {};
    return condition;
  }
  nsAutoString text;
  // The variant converts to text here, so unlike in a preference a number is taken as condition
  // text too.
  if (NS_FAILED(value->GetAsAString(text))) return {};
  return ParseCondition(text, aVariableValue);
}

}  // namespace vemto::webserver
