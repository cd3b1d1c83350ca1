/*
 * Turns Bluetooth keyboard reports, given as hex text, into key events on one virtual keyboard.
 * Init creates the keyboard on the shared backend and has to succeed before events get through;
 * the destructor removes it again. ProcessBluetoothReport decodes the text and plays a full
 * stroke: modifiers down, key down, key up, modifiers up. Presses and releases, of modifiers too,
 * pass through Key, which checks the code against kKeys, and then Emit, which writes to the
 * backend.
 */
#include "keyboards/VirtualHID.h"

#include <algorithm>
#include <cerrno>

#include "Log4Sequence.h"
#include "keyboards/KeyboardBackend.h"

namespace {

struct Modifier {
  int32_t bit;
  int32_t key;
  const char* name;
};

// Handled in this order, both down and up.
constexpr Modifier kModifiers[] = {
    {0x10, 97, "MODIFIER_RIGHT_CONTROL"}, {0x01, 29, "MODIFIER_LEFT_CONTROL"},
    {0x02, 42, "MODIFIER_LEFT_SHIFT"},    {0x20, 54, "MODIFIER_RIGHT_SHIFT"},
    {0x04, 56, "MODIFIER_LEFT_ALT"},      {0x40, 100, "MODIFIER_RIGHT_ALT"},
    {0x08, 125, "MODIFIER_LEFT_GUI"},     {0x80, 126, "MODIFIER_RIGHT_GUI"},
};

int HexDigit(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  return -1;
}

// Byte `aIndex` of a report: the number its two digits begin with, 0 when
// they begin with none or the text is too short.
int32_t ReportByte(const nsACString& aReport, uint32_t aIndex) {
  int32_t value = 0;
  // Byte 1 is characters 2 and 3: in "01A2" it is 0xA2, 162. The digits "7G" give 7 and "G7" give
  // 0, as reading ends at the first character that is no hex digit.
  for (uint32_t at = 2 * aIndex; at < 2 * aIndex + 2 && at < aReport.Length(); ++at) {
    const int digit = HexDigit(aReport.CharAt(at));
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

VirtualHID::VirtualHID(const nsACString& aName)
    : mName(aName), mLogger(vemto::logservice::GetLogger("radioHub")) {
  LOG4_DEBUG(mLogger, "Creating Virtual Human Interface Device");
}

VirtualHID::~VirtualHID() {
  LOG4_DEBUG(mLogger, "Destroying Virtual Human Interface Device");
  if (mBackend) mBackend->Destroy(mHandle);
}

nsresult VirtualHID::Init() {
  LOG4_DEBUG(mLogger, "Begin Init");
  if (mBackend) return NS_OK;
  std::shared_ptr<vemto::radiohub::KeyboardBackend> backend = vemto::radiohub::Keyboards();
  nsresult rv = backend->Create(mName, kKeys, &mHandle);
  NS_ENSURE_SUCCESS(rv, rv);
  // Kept only once Create has succeeded, so a set mBackend means mHandle is valid. After a failure
  // Init can be tried again, and the destructor has nothing to remove.
  mBackend = backend;
  LOG4_DEBUG(mLogger, "Creating HID virtual FD %d device named %s", mHandle, mName.get());
  LOG4_DEBUG(mLogger, "End Init");
  return NS_OK;
}

nsresult VirtualHID::Emit(int32_t aType, int32_t aCode, int32_t aValue) {
  NS_ENSURE_TRUE(mBackend, NS_ERROR_NOT_INITIALIZED);
  nsresult rv = mBackend->Emit(mHandle, uint16_t(aType), uint16_t(aCode), aValue);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "Write to file descriptor %d failed with errno= '%ld' ", mHandle,
               long(errno));
  }
  return rv;
}

nsresult VirtualHID::ProcessKeyPress(int32_t aCode) {
  LOG4_DEBUG(mLogger, "Begin ProcessKeyPress");
  return Key(aCode, 1);
}

nsresult VirtualHID::ProcessKeyRelease(int32_t aCode) {
  LOG4_DEBUG(mLogger, "Begin ProcessKeyRelease");
  return Key(aCode, 0);
}

nsresult VirtualHID::Key(int32_t aCode, int32_t aValue) {
  // A code outside kKeys is refused before anything is written. The list holds 16-bit codes, so
  // the narrowing in Emit cannot change one that got past here.
  if (std::find(kKeys.begin(), kKeys.end(), aCode) == kKeys.end()) {
    LOG4_WARN(mLogger, "Can't Process key with code %d, not enabled in virtual device", aCode);
    return NS_ERROR_FAILURE;
  }
  if (aValue)
    LOG4_DEBUG(mLogger, "Processing key press with code %d", aCode);
  else
    LOG4_DEBUG(mLogger, "Processing key release with code %d", aCode);
  nsresult rv = Emit(EV_KEY, aCode, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  // Input readers act on the key once SYN_REPORT closes the group of events; a failed key write
  // returns before it.
  rv = Emit(EV_SYN, SYN_REPORT, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "End %s", aValue ? "ProcessKeyPress" : "ProcessKeyRelease");
  return NS_OK;
}

nsresult VirtualHID::ProcessModifierKeysPress(int32_t aModifiers) {
  LOG4_DEBUG(mLogger, "Begin ProcessModifierKeysPress");
  // Several bits may be set: 0x03 presses 29 and then 42. A key that fails is passed over, and the
  // result is NS_OK all the same.
  for (const Modifier& modifier : kModifiers) {
    if (!(aModifiers & modifier.bit)) continue;
    LOG4_DEBUG(mLogger, "%s", modifier.name);
    ProcessKeyPress(modifier.key);
  }
  LOG4_DEBUG(mLogger, "End ProcessModifierKeysPress");
  return NS_OK;
}

nsresult VirtualHID::ProcessModifierKeysRelease(int32_t aModifiers) {
  LOG4_DEBUG(mLogger, "Begin ProcessModifierKeysRelease");
  for (const Modifier& modifier : kModifiers) {
    if (!(aModifiers & modifier.bit)) continue;
    LOG4_DEBUG(mLogger, "%s", modifier.name);
    ProcessKeyRelease(modifier.key);
  }
  LOG4_DEBUG(mLogger, "End ProcessModifierKeysRelease");
  return NS_OK;
}

nsresult VirtualHID::ProcessBluetoothReport(const nsACString& aReport) {
  LOG4_DEBUG(mLogger, "Begin ProcessBluetoothReport");
  const nsCString report(aReport);
  LOG4_DEBUG(mLogger, "Bluetooth Report is  %s", report.get());
  int32_t bytes[9];
  for (uint32_t i = 0; i < 9; ++i) bytes[i] = ReportByte(report, i);
  const int32_t modifiers = bytes[1];
  // Of the six key bytes only the first is typed; the others are just logged.
  mLastKey = bytes[3];
  LOG4_DEBUG(mLogger,
             "Bluetooth report :\n\t\tReport Id %d\n\t\tmodifier %d\n\t\treserved %d\n\t\tkey1 "
             "%d\n\t\tkey2 %d\n\t\tkey3 %d\n\t\tkey4 %d\n\t\tkey5 %d\n\t\tkey6 %d\n",
             bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
             bytes[8]);
  // The modifiers enclose the key so that it is typed under them. With "0102001E" left shift (42)
  // goes down, key 30 goes down and up, then 42 goes up, provided kKeys holds both.
  ProcessModifierKeysPress(modifiers);
  ProcessKeyPress(mLastKey);
  ProcessKeyRelease(mLastKey);
  ProcessModifierKeysRelease(modifiers);
  LOG4_DEBUG(mLogger, "End ProcessBluetoothReport");
  return NS_OK;
}
