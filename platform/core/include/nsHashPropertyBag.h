// The platform's property bag ("@vemto/hash-property-bag;1", also
// "@mozilla.org/hash-property-bag;1"): named variants, enumerated in the order
// the names were first set, so that anything built from a bag (JSON, replies)
// comes out the same every time. Every method is safe on any thread.
#ifndef VEMTO_NSHASHPROPERTYBAG_H
#define VEMTO_NSHASHPROPERTYBAG_H

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIVariant.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsString.h"

class nsHashPropertyBag final : public nsIWritablePropertyBag, public nsIWritablePropertyBag2 {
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
  // Where the name is among the entries; mLock held.
  std::optional<size_t> PositionLocked(const nsAString& aName) const;
  // A failure to make the variant is returned; otherwise the value is stored.
  template <class Setter>
  nsresult SetTyped(const nsAString& aName, Setter aSetter);

  std::mutex mLock;
  std::vector<std::pair<nsString, nsCOMPtr<nsIVariant>>> mEntries;  // in insertion order
  // name -> position; kept only while the bag is large, empty otherwise
  std::unordered_map<nsString, size_t> mIndex;
};

#endif
