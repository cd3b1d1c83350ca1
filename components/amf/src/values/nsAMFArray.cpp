/*
 * Keeps array elements in one map keyed by text, where a dense element is merely an entry whose
 * key is the decimal form of an index below mLength. AppendElement and GetElementAt build such
 * keys with IndexKey and then use the same map as SetElement and GetElement. The length is a
 * separate number, so it can differ from the entry count. GetElements uses it to tell dense
 * entries from named ones and returns the named ones as key/value pairs.
 */
#include "values/nsAMFArray.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsICollection.h"
#include "nsISupportsArray.h"

namespace vemto::amf {

bool IsDenseKey(const nsACString& aKey, uint32_t aLength) {
  // Ten digits are enough for any 32-bit index (4294967295), and the cap also keeps the 64-bit sum
  // below from overflowing.
  if (aKey.IsEmpty() || aKey.Length() > 10) return false;
  if (aKey.Length() > 1 && aKey.First() == '0') return false;
  uint64_t index = 0;
  for (const char* p = aKey.BeginReading(); p != aKey.EndReading(); ++p) {
    char c = *p;
    if (c < '0' || c > '9') return false;
    index = index * 10 + uint64_t(c - '0');
  }
  // With aLength 3, "2" is dense and "3" is not.
  return index < aLength;
}

}  // namespace vemto::amf

namespace {

constexpr nsCID kPairCID = NS_AMFARRAYPAIR_CID;

// A 64-bit argument holds both the unsigned length and a signed index; -1 becomes the key "-1".
nsCString IndexKey(int64_t aIndex) {
  nsCString key;
  key.AppendInt(aIndex);
  return key;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFArray, nsIAMFArray)

NS_IMETHODIMP nsAMFArray::AppendElement(nsISupports* aValue) {
  nsCString key = IndexKey(mLength);
  ++mLength;
  return SetElement(key, aValue);
}

NS_IMETHODIMP nsAMFArray::SetElement(const nsACString& aKey, nsISupports* aValue) {
  // Replaces an entry with the same key and leaves mLength alone: storing "5" in an empty array
  // keeps length 0, so GetElements lists it as named.
  mEntries[nsCString(aKey)] = aValue;
  return NS_OK;
}

NS_IMETHODIMP nsAMFArray::GetElementAt(int32_t aIndex, nsISupports** aValue) {
  return GetElement(IndexKey(aIndex), aValue);
}

NS_IMETHODIMP nsAMFArray::GetElement(const nsACString& aKey, nsISupports** aValue) {
  auto entry = mEntries.find(nsCString(aKey));
  if (entry == mEntries.end()) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISupports> value = entry->second;
  value.forget(aValue);
  return NS_OK;
}

NS_IMETHODIMP nsAMFArray::GetCount(uint32_t* aCount) {
  *aCount = uint32_t(mEntries.size());
  return NS_OK;
}

NS_IMETHODIMP nsAMFArray::GetLength(uint32_t* aLength) {
  *aLength = mLength;
  return NS_OK;
}

NS_IMETHODIMP nsAMFArray::SetLength(uint32_t aLength) {
  // No entry is dropped or added. Lowering the length from 3 to 1 makes "1" and "2" named entries.
  mLength = aLength;
  return NS_OK;
}

NS_IMETHODIMP nsAMFArray::GetElements(nsICollection** aElements) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsICollection> pairs = do_CreateInstance(NS_SUPPORTSARRAY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only the dense entries stay out: keys such as "007", or "7" beyond the
  // length, name entries like any other text.
  uint32_t skipped = 0;
  for (const auto& [key, value] : mEntries) {
    if (vemto::amf::IsDenseKey(key, mLength)) {
      ++skipped;
      continue;
    }
    nsCOMPtr<nsIAMFArrayPair> pair = do_CreateInstance(kPairCID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = pair->Init(key, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = pairs->AppendElement(pair);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  uint32_t count = 0;
  rv = pairs->Count(&count);
  // Each entry must be either skipped or in the collection, or the list would be incomplete.
  if (NS_FAILED(rv) || count + skipped != mEntries.size()) return NS_ERROR_FAILURE;
  pairs.forget(aElements);
  return NS_OK;
}

NS_IMETHODIMP nsAMFArray::Clear() {
  mEntries.clear();
  mLength = 0;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(nsAMFArrayPair, nsIAMFArrayPair)

NS_IMETHODIMP nsAMFArrayPair::GetKey(nsACString& aKey) {
  aKey.Assign(mKey);
  return NS_OK;
}

NS_IMETHODIMP nsAMFArrayPair::GetValue(nsISupports** aValue) {
  nsCOMPtr<nsISupports> value = mValue;
  value.forget(aValue);
  return NS_OK;
}

NS_IMETHODIMP nsAMFArrayPair::Init(const nsACString& aKey, nsISupports* aValue) {
  // A pair can be filled once; it counts as filled when it holds a value that is not null.
  if (mValue) return NS_ERROR_FAILURE;
  mValue = aValue;
  mKey.Assign(aKey);
  return NS_OK;
}
