// The authentication method a paired e-paper device is configured with.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/ConfigFile.h"
#include "registry/DevicePaths.h"
#include "registry/PictureFramePrefs.h"
#include "registry/RegistryFiles.h"

using vemto::radiohub::kMethodKey;

// Only logs: the callers carry on with the odd text as the device's method.
void nsRadioHub::ShowUnknownAuthenticationMethod(const Tavrin& aDevice) {
  // Any other text means no authentication; a typo such as "PinCode"
  // would silently turn it off, so it shows.
  if (!aDevice.mAuthenticationMethodConfig.EqualsLiteral("pincode") &&
      !aDevice.mAuthenticationMethodConfig.EqualsLiteral("none"))
    LOG4_ERROR(mLogger, "Authentication method '%s' of tavrin %s is neither pincode nor none",
               aDevice.mAuthenticationMethodConfig.get(), aDevice.mId.get());
}

// Brings the method pref into the device and into its ".config". The file is written only when its
// method is missing or differs, so repeated calls with an unchanged pref leave it alone.
nsresult nsRadioHub::SetTavrinConfigAuthenticationMethod(RefPtr<Tavrin> aDevice) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  nsCOMPtr<nsIFile> file;
  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  nsresult rv = ReadSavedConfiguration(aDevice, getter_AddRefs(file), getter_AddRefs(variant),
                                       getter_AddRefs(bag));
  if (NS_FAILED(rv)) return rv;

  NS_ENSURE_TRUE(mPrefBranch, NS_ERROR_NOT_INITIALIZED);
  rv = ReadMethodPref(aDevice);
  // ReadMethodPref leaves the old method in place on failure; it is emptied so that the device
  // does not go on with a value the prefs no longer give.
  if (NS_FAILED(rv)) aDevice->mAuthenticationMethodConfig.Truncate();
  NS_ENSURE_SUCCESS(rv, rv);
  ShowUnknownAuthenticationMethod(*aDevice);

  nsAutoCString saved;
  // A missing property and a different text both fall through to the write: saved "none" with pref
  // "pincode" is rewritten, "pincode" on both sides returns here.
  if (NS_SUCCEEDED(bag->GetPropertyAsAUTF8String(nsDependentString(kMethodKey), saved)) &&
      saved.Equals(aDevice->mAuthenticationMethodConfig)) {
    HUB_TRACE_END();
    return NS_OK;
  }
  LOG4_DEBUG(mLogger, "No .config method or wrong value set setting : %s",
             aDevice->mAuthenticationMethodConfig.get());
  // The change is made in the bag but the variant is what gets written: the variant holds this
  // same bag, so its JSON text includes the new method.
  rv = bag->SetPropertyAsAUTF8String(nsDependentString(kMethodKey),
                                     aDevice->mAuthenticationMethodConfig);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "Going to save new config file");
  rv = vemto::radiohub::WriteJsonObject(file, variant);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}
