// The keyed container of the first-generation AMF value model, and the
// key/value pair in which it hands out its named entries.
#ifndef AMF_VALUES_NSAMFARRAY_H
#define AMF_VALUES_NSAMFARRAY_H

#include <map>

#include "nsCOMPtr.h"
#include "nsIAMFArray.h"
#include "nsIAMFArrayPair.h"
#include "nsString.h"

class nsAMFArray final : public nsIAMFArray {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFARRAY

  nsAMFArray() = default;

 private:
  ~nsAMFArray() = default;

  uint32_t mLength = 0;
  // Keys compared byte for byte; the order of the walk is the keys' order.
  std::map<nsCString, nsCOMPtr<nsISupports>> mEntries;
};

class nsAMFArrayPair final : public nsIAMFArrayPair {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFARRAYPAIR

  nsAMFArrayPair() = default;

 private:
  ~nsAMFArrayPair() = default;

  nsCString mKey;
  nsCOMPtr<nsISupports> mValue;
};

namespace vemto::amf {

// True when aKey is the decimal text of an index below aLength ("0", "1",
// ...; no sign, no leading zero): the key of a dense element.
bool IsDenseKey(const nsACString& aKey, uint32_t aLength);

}  // namespace vemto::amf

#endif
