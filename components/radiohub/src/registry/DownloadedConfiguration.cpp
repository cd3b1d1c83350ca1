// What a device took with its configuration: the picture-frame preferences
// recorded in its ".config", so that it is no longer pending.
#include <string>
#include <vector>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/ConfigFile.h"
#include "registry/PictureFramePrefs.h"
#include "vemto/SecretPrefs.h"

using vemto::LoggedValue;

namespace {

const char* Equality(bool aEqual) { return aEqual ? "true" : " false"; }

}  // namespace

// The pref's type picks the getters and setters, and the saved property takes the pref's value
// when it is missing or differs. `aChanged` is only ever set to true, so a caller starts it at
// false and gathers the answer over many calls. `aMerged` tells whether the pref still existed,
// also when the values were equal.
nsresult nsRadioHub::BringPrefIntoSaved(const std::string& aName, nsIWritablePropertyBag2* aSaved,
                                        bool* aChanged, MissingSaved aTell, bool* aMerged) {
  const char* name = aName.c_str();
  const std::string key = vemto::radiohub::ConfigurationKey(aName);
  const NS_ConvertUTF8toUTF16 property(key.c_str());
  if (aMerged) *aMerged = false;
  int32_t type = nsIPrefBranch::PREF_INVALID;
  // Gone since the listing: nothing to merge.
  if (NS_FAILED(mPrefBranch->GetPrefType(name, &type)) || type == nsIPrefBranch::PREF_INVALID)
    return NS_OK;
  auto tellMissing = [&] {
    if (aTell == MissingSaved::Warn)
      LOG4_WARN(mLogger, "Couldn't get property %s", key.c_str());
    else
      LOG4_DEBUG(mLogger, "Couldn't get property %s", key.c_str());
  };
  // Starts true so that a missing property counts as a difference. With pref false and no
  // property, both locals are false, yet the property must still be written.
  bool differs = true;
  nsresult rv = NS_OK;
  if (type == nsIPrefBranch::PREF_BOOL) {
    bool pref = false;
    bool saved = false;
    mPrefBranch->GetBoolPref(name, &pref);
    if (NS_SUCCEEDED(aSaved->GetPropertyAsBool(property, &saved))) {
      differs = pref != saved;
      LOG4_DEBUG(mLogger, "Comparing bool pref %s value %s to prop name %s value %s equals %s",
                 name, LoggedValue(name, pref ? "true" : "false").c_str(), key.c_str(),
                 LoggedValue(name, saved ? "true" : "false").c_str(), Equality(!differs));
    } else {
      tellMissing();
    }
    if (differs) rv = aSaved->SetPropertyAsBool(property, pref);
  } else if (type == nsIPrefBranch::PREF_INT) {
    int32_t pref = 0;
    int32_t saved = 0;
    mPrefBranch->GetIntPref(name, &pref);
    if (NS_SUCCEEDED(aSaved->GetPropertyAsInt32(property, &saved))) {
      differs = pref != saved;
      LOG4_DEBUG(mLogger, "Comparing int pref %s value %s to prop name %s value %s equals %s", name,
                 LoggedValue(name, std::to_string(pref)).c_str(), key.c_str(),
                 LoggedValue(name, std::to_string(saved)).c_str(), Equality(!differs));
    } else {
      tellMissing();
    }
    if (differs) rv = aSaved->SetPropertyAsInt32(property, pref);
  } else {
    char* text = nullptr;
    nsAutoCString pref;
    // Adopt takes ownership of the buffer from GetCharPref, so it must not be freed here as well.
    if (NS_SUCCEEDED(mPrefBranch->GetCharPref(name, &text)) && text) pref.Adopt(text);
    nsAutoCString saved;
    if (NS_SUCCEEDED(aSaved->GetPropertyAsAUTF8String(property, saved))) {
      differs = !pref.Equals(saved);
      LOG4_DEBUG(mLogger, "Comparing string pref %s value %s to prop name %s value %s equals %s",
                 name, LoggedValue(name, pref.get()).c_str(), key.c_str(),
                 LoggedValue(name, saved.get()).c_str(), Equality(!differs));
    } else {
      tellMissing();
    }
    if (differs) rv = aSaved->SetPropertyAsAUTF8String(property, pref);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  // Both flags are set only after the property was stored, so a failed setter reports neither a
  // change nor a merge.
  if (differs) *aChanged = true;
  if (aMerged) *aMerged = true;
  return NS_OK;
}

// Several prefs can stand for one key. They are tried from the last name to the first, and the
// first that still exists decides: of names a and b, b is taken and a is read only if b is gone.
// Bringing in both would let the later one tried overwrite the other.
nsresult nsRadioHub::BringPrefIntoSaved(const vemto::radiohub::KeyPrefs& aKey,
                                        nsIWritablePropertyBag2* aSaved, bool* aChanged,
                                        MissingSaved aTell, bool* aMerged) {
  // Kept in a local because the loop needs the answer even when the caller passes no `aMerged`.
  bool merged = false;
  for (auto name = aKey.names.rbegin(); name != aKey.names.rend() && !merged; ++name) {
    nsresult rv = BringPrefIntoSaved(*name, aSaved, aChanged, aTell, &merged);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (aMerged) *aMerged = merged;
  return NS_OK;
}

// Makes sure the ".config" exists, reads it once, brings in the prefs key by key and writes it at
// most once. Properties without a pref are left as they are, since nothing here removes one.
nsresult nsRadioHub::SetDownloadedTavrinConfig(RefPtr<Tavrin> aDevice) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  NS_ENSURE_TRUE(mPrefBranch, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIFile> file;
  bool exists = false;
  nsresult rv = SavedConfigurationFile(aDevice, getter_AddRefs(file), &exists);
  if (NS_FAILED(rv)) return rv;
  // A missing file is made again with the device id as its one key; the prefs then join it through
  // the same path as for a file that was there.
  if (!exists) {
    nsAutoCString path;
    file->GetNativePath(path);
    LOG4_ERROR(mLogger, "At this point the config file %s should exist, backing up.", path.get());
    // Made again in the device's folder only, never with the folder.
    bool folder = false;
    rv = DeviceDirectoryExists(TAVRIN, aDevice->mPsn, &folder);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!folder) return NS_ERROR_FILE_NOT_FOUND;
    nsresult converted = NS_OK;
    // The id is kept as text but stored as a number, "12" as 12. Text that is no number ends the
    // call before a file is made.
    const int32_t id = aDevice->mId.ToInteger(&converted);
    NS_ENSURE_SUCCESS(converted, converted);
    rv = SetConfigKey(TAVRIN, aDevice->mPsn, u"vemto.radio-hub.device.id"_ns, typedValue(id));
    NS_ENSURE_SUCCESS(rv, rv);
    // `exists` still holds the answer from before SetConfigKey, so it is asked again.
    rv = file->Exists(&exists);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!exists) {
      LOG4_ERROR(mLogger, "Can't create or get the tavrin config file");
      return NS_ERROR_FAILURE;
    }
  }
  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> saved;
  bool changed = false;
  // `changed` goes to this read as well as to the merging below, so one flag decides about the
  // write. The object asked for with EmptyBag lets the merge start from nothing when the file
  // holds none.
  rv = ReadSavedConfiguration(file, WithoutObject::EmptyBag, getter_AddRefs(variant),
                              getter_AddRefs(saved), &changed);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<vemto::radiohub::KeyPrefs> keys;
  rv = vemto::radiohub::DevicePrefsByKey(mPrefBranch, aDevice->mId, keys);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const vemto::radiohub::KeyPrefs& key : keys) {
    // A failure leaves before the write, so the file keeps its old content and never gets only
    // some of the keys.
    rv = BringPrefIntoSaved(key, saved, &changed);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // When the prefs all match what is saved, the file is not rewritten.
  if (changed) {
    LOG4_DEBUG(mLogger, "Going to save new config file");
    rv = vemto::radiohub::WriteJsonObject(file, variant);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  HUB_TRACE_END();
  return NS_OK;
}
