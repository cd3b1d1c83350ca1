// The authentication method a paired e-paper device is configured with.
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/ConfigFile.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"

namespace {

constexpr char16_t kMethodKey[] = u"pictureframe.wpan1.authentication.method";

}  // namespace

nsresult nsRadioHub::SetTavrinConfigAuthenticationMethod(RefPtr<Tavrin> aDevice) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  nsCOMPtr<nsIFile> file;
  nsresult rv = SavedConfigurationFile(aDevice, getter_AddRefs(file));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  rv = vemto::radiohub::ReadJsonObject(file, getter_AddRefs(variant), getter_AddRefs(bag));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!bag) {
    LOG4_ERROR(mLogger,
               "Can't create property bag from tavrin configuration file. This should never "
               "happend in here");
    return NS_ERROR_FAILURE;
  }

  NS_ENSURE_TRUE(mPrefBranch, NS_ERROR_NOT_INITIALIZED);
  const nsAutoCString pref("vemto.radio-hub.device.tavrin."_ns + aDevice->id +
                           ".pictureframe.wpan1.authentication.method"_ns);
  char* method = nullptr;
  rv = mPrefBranch->GetCharPref(pref.get(), &method);
  if (NS_SUCCEEDED(rv) && method)
    aDevice->authMethodConfig.Adopt(method);
  else
    aDevice->authMethodConfig.Truncate();
  NS_ENSURE_SUCCESS(rv, rv);
  // Any other text means no authentication; a typo such as "PinCode"
  // would silently turn it off, so it shows here.
  if (!aDevice->authMethodConfig.EqualsLiteral("pincode") &&
      !aDevice->authMethodConfig.EqualsLiteral("none"))
    LOG4_ERROR(mLogger, "Authentication method '%s' of tavrin %s is neither pincode nor none",
               aDevice->authMethodConfig.get(), aDevice->id.get());

  nsAutoCString saved;
  if (NS_SUCCEEDED(bag->GetPropertyAsAUTF8String(nsDependentString(kMethodKey), saved)) &&
      saved.Equals(aDevice->authMethodConfig)) {
    HUB_TRACE_END();
    return NS_OK;
  }
  LOG4_DEBUG(mLogger, "No .config method or wrong value set setting : %s",
             aDevice->authMethodConfig.get());
  rv = bag->SetPropertyAsAUTF8String(nsDependentString(kMethodKey), aDevice->authMethodConfig);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "Going to save new config file");
  rv = vemto::radiohub::WriteJsonObject(file, variant);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}
