// Whether a paired e-paper device still has to take its configuration: the
// picture-frame preferences compared with what its ".config" saved.
#include <string>
#include <vector>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/ConfigFile.h"
#include "registry/DevicePaths.h"
#include "registry/PictureFramePrefs.h"
#include "registry/RegistryFiles.h"
#include "vemto/SecretPrefs.h"

// Works on a canonical copy of the serial number, so the path does not depend on how the device
// holds it. aExists chooses how a missing file is answered: with it, the call succeeds, reports
// false and still hands out the file; without it, the call fails.
nsresult nsRadioHub::SavedConfigurationFile(Tavrin* aDevice, nsIFile** aFile, bool* aExists) {
  nsAutoCString psn(aDevice->mPsn);
  nsresult rv = vemto::radiohub::CanonicalPsn(psn);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIFile> file;
  rv = vemto::radiohub::DeviceFile(
      nsLiteralCString(vemto::radiohub::kTavrinRoot) + psn + "/.config"_ns, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aExists) {
    *aExists = exists;
  } else if (!exists) {
    LOG4_ERROR(mLogger, "File doesn't exist.");
    return NS_ERROR_FAILURE;
  }
  file.forget(aFile);
  return NS_OK;
}

// A null aFile is treated like a file that holds no object, and aWithout then decides between
// failing and a new empty object. A failed read is returned whatever aWithout says. The new object
// exists in memory only; nothing is written to the file.
nsresult nsRadioHub::ReadSavedConfiguration(nsIFile* aFile, WithoutObject aWithout,
                                            nsIVariant** aVariant, nsIWritablePropertyBag2** aBag,
                                            bool* aReplaced) {
  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  nsresult rv = NS_OK;
  if (aFile) {
    rv = vemto::radiohub::ReadJsonObject(aFile, getter_AddRefs(variant), getter_AddRefs(bag));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!bag) {
    LOG4_ERROR(mLogger,
               "Can't create property bag from tavrin configuration file. This should never "
               "happend in here");
    if (aWithout == WithoutObject::Fail) return NS_ERROR_FAILURE;
    rv = vemto::radiohub::NewJsonObject(getter_AddRefs(variant), getter_AddRefs(bag));
    NS_ENSURE_SUCCESS(rv, rv);
    // Set only on replacement and never cleared, so the caller must start it at false.
    if (aReplaced) *aReplaced = true;
  }
  variant.forget(aVariant);
  bag.forget(aBag);
  return NS_OK;
}

// The strict form: the file must exist and hold an object, otherwise the call fails. aFile is
// handed over only after the read has succeeded.
nsresult nsRadioHub::ReadSavedConfiguration(Tavrin* aDevice, nsIFile** aFile, nsIVariant** aVariant,
                                            nsIWritablePropertyBag2** aBag) {
  nsCOMPtr<nsIFile> file;
  nsresult rv = SavedConfigurationFile(aDevice, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  rv = ReadSavedConfiguration(file, WithoutObject::Fail, aVariant, aBag);
  if (NS_FAILED(rv)) return rv;
  file.forget(aFile);
  return NS_OK;
}

// The preference's type decides how the saved property is read. An integer of 5 against a saved 7
// differs, and so does a property that cannot be read as that type. mPrefBranch must be set, which
// GetIsConfigurationPending checks first.
bool nsRadioHub::PrefDiffersFromSaved(const std::string& aName, nsIPropertyBag2* aSaved) {
  const char* name = aName.c_str();
  const std::string key = vemto::radiohub::ConfigurationKey(aName);
  const nsAutoString property(NS_ConvertUTF8toUTF16(key.c_str()));
  // If the type cannot be found out, this start value leads to the string comparison at the end.
  int32_t type = nsIPrefBranch::PREF_INVALID;
  mPrefBranch->GetPrefType(name, &type);
  nsresult rv = NS_OK;
  if (type == nsIPrefBranch::PREF_BOOL) {
    bool pref = false;
    bool saved = false;
    mPrefBranch->GetBoolPref(name, &pref);
    rv = aSaved->GetPropertyAsBool(property, &saved);
    // The result is tested first because after a failed read "saved" holds only its start value;
    // that case falls through to the last check.
    if (NS_SUCCEEDED(rv) && pref != saved) {
      // Values reach the log through LoggedValue together with the preference's name; a new branch
      // should do the same.
      LOG4_DEBUG(mLogger, "Configuration pending : bool pref %s value %s to prop name %s value %s",
                 name, vemto::LoggedValue(name, pref ? "true" : "false").c_str(), key.c_str(),
                 vemto::LoggedValue(name, saved ? "true" : "false").c_str());
      return true;
    }
  } else if (type == nsIPrefBranch::PREF_INT) {
    int32_t pref = 0;
    int32_t saved = 0;
    mPrefBranch->GetIntPref(name, &pref);
    rv = aSaved->GetPropertyAsInt32(property, &saved);
    if (NS_SUCCEEDED(rv) && pref != saved) {
      LOG4_DEBUG(mLogger, "Configuration pending : int pref %s value %s to prop name %s value %s",
                 name, vemto::LoggedValue(name, std::to_string(pref)).c_str(), key.c_str(),
                 vemto::LoggedValue(name, std::to_string(saved)).c_str());
      if (aName.starts_with(vemto::radiohub::kCommonPictureFrameBranch))
        LOG4_DEBUG(mLogger, "Configuration is pending");
      return true;
    }
  } else {
    // Adopt takes over the buffer, so it is freed with the string. A preference that cannot be
    // read is compared as empty text.
    char* text = nullptr;
    nsAutoCString pref;
    if (NS_SUCCEEDED(mPrefBranch->GetCharPref(name, &text)) && text) pref.Adopt(text);
    nsAutoCString saved;
    rv = aSaved->GetPropertyAsAUTF8String(property, saved);
    if (NS_SUCCEEDED(rv) && !pref.Equals(saved)) {
      LOG4_DEBUG(mLogger,
                 "Configuration pending : string pref %s value %s to prop name %s value %s", name,
                 vemto::LoggedValue(name, pref.get()).c_str(), key.c_str(),
                 vemto::LoggedValue(name, saved.get()).c_str());
      return true;
    }
  }
  if (NS_FAILED(rv)) {
    LOG4_DEBUG(mLogger, "Couldn't get property %s : probably new pref", key.c_str());
    return true;
  }
  return false;
}

// Once the arguments are checked, a waiting pincode reset answers before anything else, so it
// needs neither preferences nor a saved file. On later failures aPending stays false, so the
// result code must be looked at first.
nsresult nsRadioHub::GetIsConfigurationPending(RefPtr<Tavrin> aDevice, bool* aPending) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  NS_ENSURE_ARG_POINTER(aPending);
  if (aDevice->mResetToPincodePending) {
    LOG4_DEBUG(mLogger,
               "Tavrin is waiting for veve2 pincode setup mode, configuration is pending.");
    *aPending = true;
    return NS_OK;
  }
  *aPending = false;
  NS_ENSURE_TRUE(mPrefBranch, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsIFile> file;
  // No aExists is passed, so a device without a ".config" gives a failure here, not a pending
  // configuration.
  nsresult rv = SavedConfigurationFile(aDevice, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> saved;
  // With an empty bag no saved property is found, so a file without an object makes the
  // configuration pending as soon as the device has one key.
  rv = ReadSavedConfiguration(file, WithoutObject::EmptyBag, getter_AddRefs(variant),
                              getter_AddRefs(saved));
  NS_ENSURE_SUCCESS(rv, rv);

  // Only the preference that wins a key is what the device took: the
  // common value that the device's own one hides is no change.
  std::vector<vemto::radiohub::KeyPrefs> keys;
  rv = vemto::radiohub::DevicePrefsByKey(mPrefBranch, aDevice->mId, keys);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const vemto::radiohub::KeyPrefs& key : keys) {
    // The last name is the winning one. With a common value of 10, the device's own 20 and a saved
    // 20, only the two 20s are compared and nothing is pending.
    if (!PrefDiffersFromSaved(key.names.back(), saved)) continue;
    *aPending = true;
    // One difference settles the answer, so the remaining keys are not read.
    break;
  }
  LOG4_DEBUG(mLogger, "End Configuration %s pending", *aPending ? "" : "not");
  return NS_OK;
}
