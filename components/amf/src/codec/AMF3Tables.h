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
#include "codec/ValueBudget.h"
#include "nsCOMPtr.h"
#include "nsIAMFInputStream.h"
#include "nsIInputStream.h"
#include "nsString.h"
#include "streams/AMFReadLimits.h"

namespace vemto::amf {

// One U29: up to four bytes, the fourth with all eight bits.
nsresult ReadU29(nsIAMFInputStream* aStream, uint32_t* aValue);

// Opens a string input stream over aData, read in place.
nsresult ShareAsStream(const nsACString& aData, nsCOMPtr<nsIInputStream>& aStream);

// One entry of the string table: its text, and the value first made of it
// (null while it has served only as a name), which its references share.
template <class T>
struct StringEntry {
  nsCString text;
  nsCOMPtr<T> value;
};

// T: the reader's value type (a variant, or a first-generation value).
// Every string read counts its bytes against aBudget: inline ones as
// carried, references as what they stand for.
template <class T>
class AMF3Tables {
 public:
  static constexpr size_t kInline = size_t(-1);

  void Clear() {
    mStrings.clear();
    mObjects.clear();
    mTraits = 0;
  }

  // An AMF3 string after its marker (or a name): inline, or a reference.
  // aEntry: its place in the table, or kInline for the empty string.
  nsresult ReadString(nsIAMFInputStream* aStream, ValueBudget& aBudget, nsACString& aText,
                      size_t* aEntry = nullptr);
  // The value a string entry became, shared by every reference to it.
  T* StringValue(size_t aEntry) const { return mStrings[aEntry].value; }
  void KeepStringValue(size_t aEntry, T* aValue) { mStrings[aEntry].value = aValue; }

  // After an object's U29 header with bit 0 set: the traits, inline (only
  // the dynamic form without sealed members; the class name is dropped) or
  // a reference to traits seen before.
  nsresult ReadTraits(nsIAMFInputStream* aStream, ValueBudget& aBudget, uint32_t aHeader);

  // The earlier object, array or byte array at aIndex, shared; it costs
  // what it stands for.
  nsresult Reference(uint32_t aIndex, ValueBudget& aBudget, nsCOMPtr<T>& aValue) const {
    if (aIndex >= mObjects.size() || !mObjects[aIndex].value) return NS_ERROR_FAILURE;
    nsresult rv = aBudget.Referenced(mObjects[aIndex].cost);
    if (NS_FAILED(rv)) return rv;
    aValue = mObjects[aIndex].value;
    return NS_OK;
  }
  // The next entry, for a container about to be read; Fill when it is done.
  nsresult Reserve(size_t& aSlot) {
    nsresult rv = Append(nullptr, {});
    aSlot = mObjects.size() - 1;
    return rv;
  }
  void Fill(size_t aSlot, T* aValue, const ValueCost& aCost) {
    mObjects[aSlot].value = aValue;
    mObjects[aSlot].cost = aCost;
  }
  nsresult Append(T* aValue, const ValueCost& aCost) {
    try {
      mObjects.push_back({aValue, aCost});
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
    return NS_OK;
  }

 private:
  struct ObjectEntry {
    // Null while its container is still being read.
    nsCOMPtr<T> value;
    ValueCost cost;
  };
  std::vector<StringEntry<T>> mStrings;
  std::vector<ObjectEntry> mObjects;
  // Only the dynamic form without sealed members is read, so a traits entry
  // has nothing to hold but its place.
  uint32_t mTraits = 0;
};

// The U29 header of an AMF3 string: aIndex for a reference (aLength 0), or
// the length of the inline text that follows.
nsresult ReadStringHeader(nsIAMFInputStream* aStream, bool& aReference, uint32_t& aValue);

template <class T>
nsresult AMF3Tables<T>::ReadString(nsIAMFInputStream* aStream, ValueBudget& aBudget,
                                   nsACString& aText, size_t* aEntry) {
  bool reference = false;
  uint32_t value = 0;
  nsresult rv = ReadStringHeader(aStream, reference, value);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aEntry) *aEntry = kInline;
  if (reference) {
    if (value >= mStrings.size()) return NS_ERROR_FAILURE;
    const nsCString& text = mStrings[value].text;
    rv = aBudget.Referenced({0, text.Length()});
    if (NS_FAILED(rv)) return rv;
    aText = text;
    if (aEntry) *aEntry = value;
    return NS_OK;
  }
  rv = aBudget.Carried(value);
  if (NS_FAILED(rv)) return rv;
  rv = ReadText(aStream, value, aText);
  NS_ENSURE_SUCCESS(rv, rv);
  if (value == 0) return NS_OK;  // the empty string is never a table entry
  try {
    mStrings.push_back({nsCString(aText), nullptr});
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  if (aEntry) *aEntry = mStrings.size() - 1;
  return NS_OK;
}

template <class T>
nsresult AMF3Tables<T>::ReadTraits(nsIAMFInputStream* aStream, ValueBudget& aBudget,
                                   uint32_t aHeader) {
  if (!(aHeader & 2)) return (aHeader >> 2) < mTraits ? NS_OK : NS_ERROR_FAILURE;
  // Inline traits: dynamic, not externalizable, no sealed members.
  if (aHeader != 0x0B) return NS_ERROR_FAILURE;
  nsCString className;
  nsresult rv = ReadString(aStream, aBudget, className);
  NS_ENSURE_SUCCESS(rv, rv);
  ++mTraits;
  return NS_OK;
}

}  // namespace vemto::amf

#endif
