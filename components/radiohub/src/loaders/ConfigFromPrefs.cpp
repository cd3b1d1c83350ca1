// An e-paper device's "appli.cfg": the picture-frame preferences it
// applies, those common to every device first and its own over them.
#include <algorithm>
#include <string>
#include <vector>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "nsIProperty.h"
#include "nsISimpleEnumerator.h"
#include "nsIWritablePropertyBag.h"
#include "registry/ConfigFile.h"
#include "registry/PictureFramePrefs.h"

namespace {

// The names of a bag's members, taken before any of them is deleted.
nsresult MemberNames(nsIPropertyBag* aBag, std::vector<nsString>& aNames) {
  nsCOMPtr<nsISimpleEnumerator> members;
  nsresult rv = aBag->GetEnumerator(getter_AddRefs(members));
  NS_ENSURE_SUCCESS(rv, rv);
  bool more = false;
  while (NS_SUCCEEDED(members->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> member;
    if (NS_FAILED(members->GetNext(getter_AddRefs(member)))) break;
    nsCOMPtr<nsIProperty> property = do_QueryInterface(member, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsAutoString name;
    rv = property->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    aNames.push_back(name);
  }
  return NS_OK;
}

}  // namespace

using vemto::radiohub::KeyPrefs;

nsresult nsRadioHub::SetConfigFileFromPrefs(nsIFile* aFile, const nsACString& aId) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aFile);
  NS_ENSURE_TRUE(mPrefBranch, NS_ERROR_NOT_INITIALIZED);
  bool exists = false;
  nsresult rv = aFile->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  // A missing file is made by the write below, whole, never empty first.
  if (exists)
    LOG4_DEBUG(mLogger, "Config file exists");
  else
    LOG4_DEBUG(mLogger, "Config file doesn't exist : creating");
  nsCOMPtr<nsIVariant> document;
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  bool changed = false;
  rv = ReadSavedConfiguration(exists ? aFile : nullptr, WithoutObject::EmptyBag,
                              getter_AddRefs(document), getter_AddRefs(bag), &changed);
  NS_ENSURE_SUCCESS(rv, rv);

  LOG4_DEBUG(mLogger, "Getting pref list from %s",
             vemto::radiohub::OwnPictureFrameBranch(aId).get());
  std::vector<KeyPrefs> keys;
  rv = vemto::radiohub::DevicePrefsByKey(mPrefBranch, aId, keys);
  NS_ENSURE_SUCCESS(rv, rv);
  // Each key is compared once, with the value that wins it: comparing the
  // common value that the device's own one hides would count as a change
  // and write the file again at every refresh.
  std::vector<std::string> wanted;
  for (const KeyPrefs& key : keys) {
    bool merged = false;
    rv = BringPrefIntoSaved(key, bag, &changed, MissingSaved::Warn, &merged);
    NS_ENSURE_SUCCESS(rv, rv);
    if (merged) wanted.push_back(key.key);
  }

  LOG4_DEBUG(mLogger, "Checking for extra key in config file");
  std::vector<nsString> members;
  rv = MemberNames(bag, members);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWritablePropertyBag> deletable = do_QueryInterface(bag, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsString& member : members) {
    const NS_ConvertUTF16toUTF8 key(member);
    if (std::find(wanted.begin(), wanted.end(), key.get()) != wanted.end()) continue;
    LOG4_DEBUG(mLogger, "Wrong or old key in config file : %s", key.get());
    rv = deletable->DeleteProperty(member);
    NS_ENSURE_SUCCESS(rv, rv);
    changed = true;
  }

  if (changed) {
    LOG4_DEBUG(mLogger, "Going to save new config file");
    rv = vemto::radiohub::WriteJsonObject(aFile, document);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  HUB_TRACE_END();
  return NS_OK;
}
