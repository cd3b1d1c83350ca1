// What both readers share of AMF3: the U29 integer, and the tables through
// which a value points back at earlier strings, objects and traits of the
// same header or body value. An index to an entry not yet seen, or to a
// container still being read (a cycle), fails the read.
#ifndef AMF_CODEC_AMF3TABLES_H
#define AMF_CODEC_AMF3TABLES_H

#include <cstdint>
#include <new>
#include <vector>

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsIAMFInputStream.h"
#include "nsIInputStream.h"
#include "nsString.h"

namespace vemto::amf {

// One U29: up to four bytes, the fourth with all eight bits.
nsresult ReadU29(nsIAMFInputStream* aStream, uint32_t* aValue);

// Opens a string input stream over aData, read in place.
nsresult ShareAsStream(const nsACString& aData, nsCOMPtr<nsIInputStream>& aStream);

// T: the reader's value type (a variant, or a first-generation value).
template <class T>
class AMF3Tables {
 public:
  void Clear() {
    mStrings.clear();
    mObjects.clear();
    mTraits = 0;
  }

  // An AMF3 string after its marker (or a name): inline, or a reference.
  nsresult ReadString(nsIAMFInputStream* aStream, nsACString& aText);

  // After an object's U29 header with bit 0 set: the traits, inline (only
  // the dynamic form without sealed members; the class name is dropped) or
  // a reference to traits seen before.
  nsresult ReadTraits(nsIAMFInputStream* aStream, uint32_t aHeader);

  // The earlier object, array or byte array at aIndex.
  nsresult Reference(uint32_t aIndex, nsCOMPtr<T>& aValue) const {
    if (aIndex >= mObjects.size() || !mObjects[aIndex]) return NS_ERROR_FAILURE;
    aValue = mObjects[aIndex];
    return NS_OK;
  }
  // The next entry, for a container about to be read; Fill when it is done.
  size_t Reserve() {
    mObjects.emplace_back();
    return mObjects.size() - 1;
  }
  void Fill(size_t aSlot, T* aValue) { mObjects[aSlot] = aValue; }
  nsresult Append(T* aValue) {
    try {
      mObjects.emplace_back(aValue);
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
    return NS_OK;
  }

 private:
  std::vector<nsCString> mStrings;
  // Null while its container is still being read.
  std::vector<nsCOMPtr<T>> mObjects;
  // Only the dynamic form without sealed members is read, so a traits entry
  // has nothing to hold but its place.
  uint32_t mTraits = 0;
};

nsresult ReadStringAMF3(nsIAMFInputStream* aStream, std::vector<nsCString>& aStrings,
                        nsACString& aText);

template <class T>
nsresult AMF3Tables<T>::ReadString(nsIAMFInputStream* aStream, nsACString& aText) {
  return ReadStringAMF3(aStream, mStrings, aText);
}

template <class T>
nsresult AMF3Tables<T>::ReadTraits(nsIAMFInputStream* aStream, uint32_t aHeader) {
  if (!(aHeader & 2)) return (aHeader >> 2) < mTraits ? NS_OK : NS_ERROR_FAILURE;
  // Inline traits: dynamic, not externalizable, no sealed members.
  if (aHeader != 0x0B) return NS_ERROR_FAILURE;
  nsCString className;
  nsresult rv = ReadString(aStream, className);
  NS_ENSURE_SUCCESS(rv, rv);
  ++mTraits;
  return NS_OK;
}

}  // namespace vemto::amf

#endif
