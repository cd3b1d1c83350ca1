// The platform's property bag ("@vemto/hash-property-bag;1", also
// "@mozilla.org/hash-property-bag;1"): named variants, enumerated in the order
// the names were first set, so that anything built from a bag (JSON, replies)
// comes out the same every time. Every method is safe on any thread.
#ifndef VEMTO_NSHASHPROPERTYBAG_H
#define VEMTO_NSHASHPROPERTYBAG_H

#include <mutex>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIVariant.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsString.h"

// {5e03e65e-3740-47fd-9096-896d61b0c01f}
#define NS_HASH_PROPERTY_BAG_CID \
  {0x5e03e65e, 0x3740, 0x47fd, {0x90, 0x96, 0x89, 0x6d, 0x61, 0xb0, 0xc0, 0x1f}}
#define NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID "@vemto/hash-property-bag;1"
#define NS_HASH_PROPERTY_BAG_CONTRACTID "@mozilla.org/hash-property-bag;1"

class nsHashPropertyBag final : public nsIWritablePropertyBag,
                                public nsIWritablePropertyBag2 {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROPERTYBAG
  NS_DECL_NSIPROPERTYBAG2
  NS_DECL_NSIWRITABLEPROPERTYBAG
  NS_DECL_NSIWRITABLEPROPERTYBAG2

  nsHashPropertyBag() = default;

 private:
  ~nsHashPropertyBag() = default;
  // The stored variant, or nullptr.
  nsCOMPtr<nsIVariant> Find(const nsAString& aName);
  // A failure to make the variant is returned; otherwise the value is stored.
  template <class Setter>
  nsresult SetTyped(const nsAString& aName, Setter aSetter);

  std::mutex mLock;
  std::vector<std::pair<nsString, nsCOMPtr<nsIVariant>>> mEntries;  // in insertion order
  std::unordered_map<nsString, size_t> mIndex;                       // name -> position
};

#endif
