// A named virtual keyboard: made on the keyboard backend by Init, typed
// into key by key or by whole keyboard reports, destroyed with the object.
// The keyboards of the hub are shared between its lists and the device
// records of their positions; callers never feed one from two threads.
#ifndef RADIOHUB_KEYBOARDS_VIRTUALHID_H
#define RADIOHUB_KEYBOARDS_VIRTUALHID_H

#include <array>
#include <cstdint>
#include <memory>

#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsString.h"

namespace vemto::radiohub {
class KeyboardBackend;
}

class VirtualHID {
 public:
  // The only keys a keyboard types: F1-F12, Enter, the eight modifiers,
  // the digits and A-F.
  static constexpr std::array<uint16_t, 37> kKeys = {
      59,  60,  61, 62, 63, 64, 65, 66, 67, 68, 87, 88, 28, 29, 42, 54, 56, 97, 100,
      125, 126, 11, 2,  3,  4,  5,  6,  7,  8,  9,  10, 30, 48, 46, 32, 18, 33};

  explicit VirtualHID(const nsACString& aName);
  ~VirtualHID();
  VirtualHID(const VirtualHID&) = delete;
  VirtualHID& operator=(const VirtualHID&) = delete;

  nsresult Init();
  // One event; before Init there is nowhere to write it.
  nsresult Emit(int32_t aType, int32_t aCode, int32_t aValue);
  // A key down (press) or up (release), each followed by a report end; a
  // key outside kKeys is refused before anything is written.
  nsresult ProcessKeyPress(int32_t aCode);
  nsresult ProcessKeyRelease(int32_t aCode);
  // Each modifier bit set, in a fixed order; always NS_OK.
  nsresult ProcessModifierKeysPress(int32_t aModifiers);
  nsresult ProcessModifierKeysRelease(int32_t aModifiers);
  // A boot keyboard report as 18 hexadecimal digits: one stroke of its
  // first key with its modifiers held around it. Always NS_OK.
  nsresult ProcessBluetoothReport(const nsACString& aReport);

  const nsCString& Name() const { return mName; }
  int32_t LastKey() const { return mLastKey; }
  // Enter ends an RFID reader's sequence.
  static constexpr int32_t kEnterKey = 28;
  bool IsLastKeyEnter() const { return mLastKey == kEnterKey; }

 private:
  nsresult Key(int32_t aCode, int32_t aValue);

  const nsCString mName;
  std::shared_ptr<vemto::radiohub::KeyboardBackend> mBackend;
  int mHandle = -1;
  int32_t mLastKey = 0;
  nsCOMPtr<nsILog4Logger> mLogger;
};

#endif
