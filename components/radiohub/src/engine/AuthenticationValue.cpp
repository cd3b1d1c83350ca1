// The authentication value the hub writes into its own characteristic and
// into the device's: pin-code mode and the pin, least significant byte first.
// The pin is a secret: log lines show it masked.
#include "Log4Sequence.h"
#include "engine/BLEUtils.h"
#include "hub/nsRadioHub.h"
#include "registry/RegistryFiles.h"
#include "vemto/SecretPrefs.h"

namespace {

constexpr char kDefaultPinPref[] = "vemto.radio-hub.wpan_1.default-pincode";
// Devices in the field authenticate with this pin when none is set for
// them; the preference's default holds the same text.
constexpr char kFallbackPin[] = "5286";
constexpr int32_t kNoPin = -1;
constexpr int32_t kMostPin = 0xFFFF;

bool IsPinText(const nsACString& aText) {
  nsAutoCString digits(aText);
  return NS_SUCCEEDED(vemto::radiohub::CanonicalHex(digits, 4));
}

std::string Masked() { return vemto::LoggedValue("", "", true); }

}  // namespace

nsCString nsRadioHub::DefaultPinCode() {
  nsCString pin;
  char* value = nullptr;
  if (mPrefBranch && NS_SUCCEEDED(mPrefBranch->GetCharPref(kDefaultPinPref, &value)) && value)
    pin.Adopt(value);
  if (!IsPinText(pin)) {
    LOG4_ERROR(mLogger, "Default pin code preference %s is invalid, using the built-in one",
               kDefaultPinPref);
    pin.AssignLiteral(kFallbackPin);
  }
  return pin;
}

void nsRadioHub::BuildAuthenticationValue(nsCString& aValue) {
  const Tavrin* device = mConnectedTavrin;
  if (device && device->mAuthenticationMethodConfig.EqualsLiteral("pincode")) {
    LOG4_DEBUG(mLogger, "Authentication mode is by pin code");
    aValue.AssignLiteral("0100");
    int32_t pin = device->mPinCode;
    // A pin is 16 bits: anything else would give a value of the wrong
    // length, so it counts as none.
    if (pin != kNoPin && (pin < 0 || pin > kMostPin)) {
      LOG4_ERROR(mLogger, "Pin code of this tavrin is invalid, using the default one");
      pin = kNoPin;
    }
    if (pin == kNoPin) {
      LOG4_WARN(mLogger, "Pin code authentication mode activated but no pin set setting pin to %s",
                Masked().c_str());
      aValue.Append(DefaultPinCode());
    } else {
      LOG4_DEBUG(mLogger, "Downloaded pin code for this tavrin OK pin %s ", Masked().c_str());
      nsAutoCString hex;
      hex.AppendPrintf("%x", static_cast<uint32_t>(pin));
      while (hex.Length() < 4) hex.Insert('0', 0);
      aValue.Append(hex);
    }
  } else {
    LOG4_DEBUG(mLogger, "There is no Authentication mode");
    aValue.AssignLiteral("00000000");
  }
  LOG4_DEBUG(mLogger, "Authentication charac value is %s ", Masked().c_str());
  SwapHexaStringByteOrder(aValue);
}
