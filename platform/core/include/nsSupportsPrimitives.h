// Boxed values ("@mozilla.org/supports-<type>;1"): plain data carried where an
// interface is expected. Each box answers its own interface and
// nsISupportsPrimitive; toString gives the value as text (numbers in decimal,
// booleans as "true"/"false", IDs in braces). Reads and writes are atomic
// with respect to each other, so a box may be shared between threads.
#ifndef VEMTO_NSSUPPORTSPRIMITIVES_H
#define VEMTO_NSSUPPORTSPRIMITIVES_H

#include <mutex>

#include "nsCOMPtr.h"
#include "nsISupportsPrimitives.h"
#include "nsString.h"

// The documented class of the supports-string box.
// {acf8dc42-4a25-11d3-9890-006008962422}
#define NS_SUPPORTS_STRING_CID                                                     \
  {                                                                                \
    0xacf8dc42, 0x4a25, 0x11d3, { 0x98, 0x90, 0x00, 0x60, 0x08, 0x96, 0x24, 0x22 } \
  }
#define NS_SUPPORTS_STRING_CONTRACTID "@mozilla.org/supports-string;1"
// {eee64242-e409-4bd8-ae03-a6a3022e8718}
#define NS_SUPPORTS_CSTRING_CID                                                    \
  {                                                                                \
    0xeee64242, 0xe409, 0x4bd8, { 0xae, 0x03, 0xa6, 0xa3, 0x02, 0x2e, 0x87, 0x18 } \
  }
#define NS_SUPPORTS_CSTRING_CONTRACTID "@mozilla.org/supports-cstring;1"

class nsSupportsCString final : public nsISupportsCString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSCSTRING

  nsSupportsCString() = default;
  explicit nsSupportsCString(const nsACString& data) : mData(data) {}

 private:
  ~nsSupportsCString() = default;
  std::mutex mLock;
  nsCString mData;
};

class nsSupportsString final : public nsISupportsString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSSTRING

  nsSupportsString() = default;
  explicit nsSupportsString(const nsAString& data) : mData(data) {}

 private:
  ~nsSupportsString() = default;
  std::mutex mLock;
  nsString mData;
};

// The other boxes are made by contract ID (or by class ID: see
// nsSupportsPrimitives.cpp); their classes are private.

#endif
