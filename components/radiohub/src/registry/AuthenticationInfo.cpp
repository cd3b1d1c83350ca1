// The authentication method and pin the hub uses with an e-paper device:
// what its ".config" saved when it last took its configuration, unless the
// device's authentication state shows that no longer suits it.
#include <string>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/PictureFramePrefs.h"
#include "vemto/SecretPrefs.h"

using vemto::radiohub::kMethodKey;
using vemto::radiohub::kPinKey;

namespace {

// The key is appended to a prefix that carries the device's id, so device "12" reads its settings
// under "vemto.radio-hub.device.tavrin.12." followed by the key.
nsAutoCString DevicePref(const Tavrin& aDevice, const char16_t* aKey) {
  return "vemto.radio-hub.device.tavrin."_ns + aDevice.mId + "."_ns + NS_ConvertUTF16toUTF8(aKey);
}

}  // namespace

// Copies the method pref into the device and returns the answer of the pref read. On failure the
// device keeps the method it had, so a caller that wants none left must clear it itself.
nsresult nsRadioHub::ReadMethodPref(Tavrin* aDevice) {
  NS_ENSURE_TRUE(mPrefBranch, NS_ERROR_NOT_INITIALIZED);
  char* method = nullptr;
  nsresult rv = mPrefBranch->GetCharPref(DevicePref(*aDevice, kMethodKey).get(), &method);
  // Adopt takes over the buffer that GetCharPref allocated, so it is not freed here.
  if (NS_SUCCEEDED(rv) && method) aDevice->mAuthenticationMethodConfig.Adopt(method);
  return rv;
}

// Looks at the device's method when the pin pref is missing, so the method must be settled before
// this is called. For "pincode" a missing pin is a failure; for another method it is NS_OK and
// mPinCode stays as it was.
nsresult nsRadioHub::ReadPinPref(Tavrin* aDevice) {
  NS_ENSURE_TRUE(mPrefBranch, NS_ERROR_NOT_INITIALIZED);
  int32_t pin = 0;
  nsresult rv = mPrefBranch->GetIntPref(DevicePref(*aDevice, kPinKey).get(), &pin);
  if (NS_SUCCEEDED(rv)) {
    aDevice->mPinCode = pin;
    return rv;
  }
  // Only the pin-code method uses a pin: a device of another method
  // normally has none, and keeps the one it has.
  if (!aDevice->mAuthenticationMethodConfig.EqualsLiteral("pincode")) {
    LOG4_DEBUG(mLogger, "No pin preference, none needed for method %s",
               aDevice->mAuthenticationMethodConfig.get());
    return NS_OK;
  }
  return rv;
}

// Settles the method first, then the authentication state, then the pin, because the choice of the
// pin's source needs the state and ReadPinPref needs the final method. The results go into the
// device's fields; nothing is written back to the file here.
nsresult nsRadioHub::GetTavrinConfigAuthenticationInfo(RefPtr<Tavrin> aDevice) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  nsCOMPtr<nsIFile> file;
  nsCOMPtr<nsIVariant> variant;
  nsCOMPtr<nsIWritablePropertyBag2> saved;
  nsresult rv = ReadSavedConfiguration(aDevice, getter_AddRefs(file), getter_AddRefs(variant),
                                       getter_AddRefs(saved));
  if (NS_FAILED(rv)) return rv;

  nsAutoCString method;
  if (NS_SUCCEEDED(saved->GetPropertyAsAUTF8String(nsDependentString(kMethodKey), method))) {
    aDevice->mAuthenticationMethodConfig = method;
  } else {
    LOG4_ERROR(mLogger,
               "Couldn't access config authentication method, shouldn't append because we set it "
               "at pairing");
    // With no method in the file, the pref is the last source: if that is missing too, the call
    // ends before any pin is read.
    rv = ReadMethodPref(aDevice);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  LOG4_DEBUG(mLogger, "Found authentication method from save config file : %s",
             aDevice->mAuthenticationMethodConfig.get());

  Tavrin::authenticationState state = Tavrin::AUTHENTICATION_UNKNOWN;
  rv = aDevice->GetAuthenticationState(state);
  NS_ENSURE_SUCCESS(rv, rv);
  if (state == Tavrin::AUTHENTICATION_METHOD_MISMATCH) {
    LOG4_WARN(mLogger,
              "Tavrin authentication method mismatch between save config and advertise, take "
              "method from prefs");
    // Replaces the method taken from the file above, so the check and the pin reading below work
    // with the pref's method.
    rv = ReadMethodPref(aDevice);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ShowUnknownAuthenticationMethod(*aDevice);

  // After a mismatch the saved pin is passed over as well, since it was stored with the method
  // just replaced. Saved "none" and pref "pincode", for example, gives the pin from the prefs even
  // if the file holds one.
  if (state == Tavrin::AUTHENTICATION_BAD_PINCODE ||
      state == Tavrin::AUTHENTICATION_METHOD_MISMATCH) {
    LOG4_WARN(mLogger,
              "Tavrin authentication fails with right method, bad pincode value, take value from "
              "prefs");
    rv = ReadPinPref(aDevice);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    int32_t pin = 0;
    if (NS_SUCCEEDED(saved->GetPropertyAsInt32(nsDependentString(kPinKey), &pin))) {
      aDevice->mPinCode = pin;
    } else {
      LOG4_WARN(mLogger,
                "Couldn't access config authentication pincode, should be first connection "
                "attempt");
      // A file without a pin is normal for a device that uses none: ReadPinPref then answers NS_OK
      // for method "none", and fails only when the method is "pincode" and the pref is missing
      // too.
      rv = ReadPinPref(aDevice);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  LOG4_DEBUG(
      mLogger, "Found authentication pin from save config file : %s",
      vemto::LoggedValue(NS_ConvertUTF16toUTF8(kPinKey).get(), std::to_string(aDevice->mPinCode))
          .c_str());
  HUB_TRACE_END();
  return NS_OK;
}
