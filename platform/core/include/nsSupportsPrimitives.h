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
