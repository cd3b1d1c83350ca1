// The authentication value the hub writes before it connects: pin-code mode
// and the pin, least significant byte first; no pin, a pin out of range or
// a bad default fall back to the default pin; no log line shows a pin.
#include <gtest/gtest.h>

#include "EngineScenario.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"

namespace vemto::radiohub::test {
namespace {

// Runs the hub's AUTHENTICATION step once per table row on one shared device and reads what
// reached the module: first the SUW write with the value, then the E command with the device's
// address. A row changes the configured method, the pin and the default-pin preference, then puts
// the hub back into the same starting state. Commands and log lines pile up over the rows, so each
// row compares against counts taken before its event. The log as a whole is searched for pins at
// the end.
constexpr char kDefaultPinPref[] = "vemto.radio-hub.wpan_1.default-pincode";
constexpr char kNoPinWarning[] =
    "Pin code authentication mode activated but no pin set setting pin to ********";

TEST_F(EngineScenario, TheAuthenticationValueCarriesThePinOrTheDefault) {
  mModule.SetConnectsOnRequest(false);
  nsCOMPtr<nsIPrefService> service = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> prefs;
  service->GetBranch(nullptr, getter_AddRefs(prefs));
  RefPtr<Tavrin> device = new Tavrin();
  device->mPsn = "05A00001";  // no saved configuration: the record is used as it is
  device->mMacAddress = "001EC0000001";
  HubAccess::ConnectedTavrin(mHub) = device;
  // Pin 0x1A2B becomes 2b, 1a, then 00 and the mode byte 01: "2b1a0001". Zero is a real pin and
  // 0xFFFF the highest; -1 means no pin is set, while -5 and 70000 are logged as invalid. The
  // preference is read as hexadecimal, so "abcd" gives "cdab0001". Without pincode mode the value
  // is all zeros, whatever the pin.
  const struct {
    const char* method;
    int32_t pin;
    const char* defaultPin;  // null: the shipped default
    const char* value;
    const char* line;  // a line the row logs, or ""
  } cases[] = {
      {"pincode", 0x1A2B, nullptr, "2b1a0001",
       "Downloaded pin code for this tavrin OK pin ******** "},
      {"pincode", 0x0A, nullptr, "0a000001", ""},
      {"pincode", 0, nullptr, "00000001", ""},
      {"pincode", 0xFFFF, nullptr, "ffff0001", ""},
      {"PinCode", 0x1A2B, nullptr, "00000000", "There is no Authentication mode"},
      {"", 0x1A2B, nullptr, "00000000", "There is no Authentication mode"},
      {"none", -1, nullptr, "00000000", "There is no Authentication mode"},
      {"pincode", -1, nullptr, "86520001", kNoPinWarning},
      {"pincode", 70000, nullptr, "86520001",
       "Pin code of this tavrin is invalid, using the default one"},
      {"pincode", -5, nullptr, "86520001",
       "Pin code of this tavrin is invalid, using the default one"},
      {"pincode", -1, "abcd", "cdab0001", kNoPinWarning},
      {"pincode", -1, "12345", "86520001",
       "Default pin code preference vemto.radio-hub.wpan_1.default-pincode is invalid, using the "
       "built-in one"},
      {"pincode", -1, "52x6", "86520001",
       "Default pin code preference vemto.radio-hub.wpan_1.default-pincode is invalid, using the "
       "built-in one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.pin));
    // Clearing the preference keeps one row's default from carrying over into the next.
    if (c.defaultPin)
      prefs->SetCharPref(kDefaultPinPref, c.defaultPin);
    else
      prefs->ClearUserPref(kDefaultPinPref);
    device->mAuthenticationMethodConfig = c.method;
    device->mPinCode = c.pin;
    // Some rows expect the same line, so the check below is for one more occurrence than before.
    const size_t lines = *c.line ? Logged(c.line) : 0;
    HubAccess::SetRunningState(mHub, ST_STOP_SCAN);
    const size_t before = mModule.Commands().size();
    ASSERT_EQ(NS_OK, mHub->DispatchAsyncEvent(nsRadioHub::AUTHENTICATION, nullptr));
    ASSERT_TRUE(PumpUntil([&] { return mModule.Commands().size() == before + 2; }));
    // The step leaves the engine's timer to the test; cancelled here, it cannot fire into the next
    // row.
    HubAccess::EngineTimer(mHub)->Cancel();
    // The connection is requested even when the value is all zeros.
    EXPECT_EQ(
        (std::vector<std::string>{std::string("SUW,00000000000000004000000000564D54,") + c.value,
                                  "E,0,001EC0000001"}),
        Commands(before));
    if (*c.line) {
      EXPECT_EQ(lines + 1, Logged(c.line));
    }
  }
  // One line for each of the 13 rows, those without authentication included; a row added to the
  // table changes this count and the next.
  EXPECT_EQ(13u, Logged("Characteristic cmd for authentication is "
                        "SUW,00000000000000004000000000564D54,********\n"));
  EXPECT_EQ(13u, Logged("Authentication charac value is ******** "));
  const std::string logged = AllLogged();
  // Pins are looked for in both byte orders, in both letter cases for 0x1A2B, and in decimal: 6699
  // is 0x1A2B and 65535 is 0xFFFF. The pins 0 and 0x0A are left out, since such short digits also
  // occur in harmless text.
  for (const char* pin :
       {"1a2b", "1A2B", "2b1a", "6699", "5286", "8652", "abcd", "cdab", "70000", "65535", "ffff"})
    EXPECT_EQ(std::string::npos, logged.find(pin)) << pin;
}

}  // namespace
}  // namespace vemto::radiohub::test
