// Boxed values ("@mozilla.org/supports-<type>;1"): plain data carried where an
// interface is expected. Each box answers its own interface and
// nsISupportsPrimitive; toString gives the value as text (numbers in decimal,
// booleans as "true"/"false", IDs in braces). Reads and writes are atomic
// with respect to each other, so a box may be shared between threads.
#ifndef VEMTO_NSSUPPORTSPRIMITIVES_H
#define VEMTO_NSSUPPORTSPRIMITIVES_H

#include <mutex>
#include <type_traits>

#include "nsCOMPtr.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "vemto/InlineISupports.h"

// A box of 8-bit (nsISupportsCString) or 16-bit (nsISupportsString) text;
// toString hands out a copy of it.
template <class Iface, class String, uint16_t kType>
class nsSupportsText final : public Iface {
  using Text = typename String::substring_type;
  using Char = typename String::char_type;

 public:
  NS_DECL_THREADSAFE_ISUPPORTS_INLINE(nsSupportsText, Iface, nsISupportsPrimitive)

  nsSupportsText() = default;
  explicit nsSupportsText(const Text& data) : mData(data) {}

  NS_IMETHOD GetType(uint16_t* aType) override {
    if (!aType) return NS_ERROR_NULL_POINTER;
    *aType = kType;
    return NS_OK;
  }
  NS_IMETHOD GetData(Text& aData) override {
    std::lock_guard<std::mutex> guard(mLock);
    aData.Assign(mData);
    return NS_OK;
  }
  NS_IMETHOD SetData(const Text& aData) override {
    std::lock_guard<std::mutex> guard(mLock);
    mData.Assign(aData);
    return NS_OK;
  }
  NS_IMETHOD ToString(Char** aResult) override {
    if (!aResult) return NS_ERROR_NULL_POINTER;
    std::lock_guard<std::mutex> guard(mLock);
    if constexpr (std::is_same_v<Char, char>)
      *aResult = NS_strndup(mData.get(), mData.Length());
    else
      *aResult = ToNewUnicode(mData);
    return *aResult ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
  }

 private:
  ~nsSupportsText() = default;
  std::mutex mLock;
  String mData;
};

using nsSupportsCString =
    nsSupportsText<nsISupportsCString, nsCString, nsISupportsPrimitive::TYPE_CSTRING>;
using nsSupportsString =
    nsSupportsText<nsISupportsString, nsString, nsISupportsPrimitive::TYPE_STRING>;

// The other boxes are made by contract ID (or by class ID: see
// nsSupportsPrimitives.cpp); their classes are private.

#endif
