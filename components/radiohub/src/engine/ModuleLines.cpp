/*
 * Sorts one line of module output into a ModuleLine kind, from the text and the caller's prompt
 * flag alone, with no state kept between calls. The tests run from top to bottom and the first
 * match wins, so moving one changes the kind of lines that hold several keywords. A line that
 * matches nothing becomes Other.
 */
#include "engine/ModuleLines.h"

#include "engine/BLEDevice.h"
#include "registry/RegistryFiles.h"

namespace vemto::radiohub {

namespace {

constexpr uint32_t kMacDigits = 12;  // the address's digits

bool Contains(const nsACString& aLine, const char* aText) {
  return aLine.Find(nsDependentCString(aText)) != kNotFound;
}

// An advertisement begins with the advertiser's address: twelve hexadecimal
// digits and a comma.
bool BeginsWithAddress(const nsACString& aLine) {
  // The length test comes first because the comma is read at index 12, which a line of twelve
  // characters does not have.
  if (aLine.Length() <= kMacDigits || aLine.CharAt(kMacDigits) != ',') return false;
  nsAutoCString address(Substring(aLine, 0, kMacDigits));
  return NS_SUCCEEDED(CanonicalMac(address));
}

}  // namespace

ModuleLine ClassifyModuleLine(const nsACString& aLine, bool aPromptAwaited) {
  if (BeginsWithAddress(aLine)) {
    // A line that starts with an address is settled here and does not reach the keyword tests
    // below.
    if (Contains(aLine, "Brcst")) return ModuleLine::Broadcast;
    return IsTavrinAdvertise(aLine) ? ModuleLine::ScanResult : ModuleLine::Other;
  }
  if (StringBeginsWith(aLine, "Notify,"_ns)) return ModuleLine::Notification;
  if (Contains(aLine, "ERR")) return ModuleLine::Error;
  if (Contains(aLine, "AOK")) return ModuleLine::Acknowledge;
  if (Contains(aLine, "MLDP")) return ModuleLine::DataMode;
  // Catches a notification with junk in front of it, which the prefix test above misses.
  if (Contains(aLine, "Notify,")) return ModuleLine::Notification;
  if (Contains(aLine, "R,") && Contains(aLine, ".")) return ModuleLine::ReadValue;
  if (Contains(aLine, "Connection End")) return ModuleLine::ConnectionEnd;
  if (Contains(aLine, "Connected")) return ModuleLine::Connected;
  if (Contains(aLine, "No Connection")) return ModuleLine::NoConnection;
  if (Contains(aLine, "Reboot")) return ModuleLine::Reboot;
  // With no prompt awaited, CMD counts for nothing and the line goes on to the remaining tests.
  if (aPromptAwaited && Contains(aLine, "CMD")) return ModuleLine::Prompt;
  if (Contains(aLine, "END")) return ModuleLine::ListEnd;
  if (Contains(aLine, "Brcst")) return ModuleLine::Broadcast;
  if (IsTavrinAdvertise(aLine)) return ModuleLine::ScanResult;
  return ModuleLine::Other;
}

}  // namespace vemto::radiohub
