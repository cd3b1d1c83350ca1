// A named virtual keyboard: made on the keyboard backend by Init, typed
// into key by key, destroyed with the object. The keyboards of the hub are
// shared between its lists and the device records of their positions.
#ifndef RADIOHUB_KEYBOARDS_VIRTUALHID_H
#define RADIOHUB_KEYBOARDS_VIRTUALHID_H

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
  explicit VirtualHID(const nsACString& aName);
  ~VirtualHID();
  VirtualHID(const VirtualHID&) = delete;
  VirtualHID& operator=(const VirtualHID&) = delete;

  nsresult Init();
  // A key down (press) or up (release), each followed by a report end.
  nsresult ProcessKeyPress(uint16_t aKey);
  nsresult ProcessKeyRelease(uint16_t aKey);

  const nsCString& Name() const { return mName; }

 private:
  nsresult Key(uint16_t aKey, int32_t aValue);

  const nsCString mName;
  std::shared_ptr<vemto::radiohub::KeyboardBackend> mBackend;
  int mHandle = -1;
  nsCOMPtr<nsILog4Logger> mLogger;
};

#endif
