// The platform's variant ("@vemto/variant;1", also "@mozilla.org/variant;1")
// and the helpers that copy and free the arrays variants hand out.
//
// Conversions: numbers convert to every numeric type whose range holds the
// value (otherwise NS_ERROR_LOSS_OF_SIGNIFICANT_DATA); a fractional number
// read as an integer is truncated towards zero and answered with
// NS_SUCCESS_LOSS_OF_INSIGNIFICANT_DATA; characters count as unsigned code
// units; booleans as 0 and 1 (and any non-zero number reads as true). Text
// reads as a number when it is one ("42", "-1.5", "1e3"; "true"/"false" for
// booleans), otherwise NS_ERROR_CANNOT_CONVERT_DATA. Numbers, booleans
// ("true"/"false"), characters and IDs read as text. 8-bit text is UTF-8.
// Empty and void values read as void strings and as nothing else.
//
// Every method takes the variant's lock, so one variant may be read from
// any number of threads (and, though nobody should, written while read).
#ifndef VEMTO_NSVARIANT_H
#define VEMTO_NSVARIANT_H

#include <memory>
#include <mutex>

#include "nsIWritableVariant.h"
#include "nsVariantErrors.h"

namespace vemto::variant {

struct Value;

// Bytes per element of an array of this element type; 0 for a type that
// cannot be an array element. Allowed: the numbers, bool, char, wchar (inline
// values) and ID, CHAR_STR, WCHAR_STR, INTERFACE, INTERFACE_IS (one pointer
// per element, each owned by the array: NS_Alloc'ed or holding a reference).
size_t ArrayElementSize(uint16_t type);

// A deep copy of count elements into a new NS_Alloc'ed buffer (nullptr for
// count 0). Null pointer elements stay null.
nsresult CopyArray(uint16_t type, uint32_t count, const void* source, void** copy);

// Frees what each element owns, then the buffer. Accepts a null buffer.
void FreeArray(uint16_t type, uint32_t count, void* buffer);

}  // namespace vemto::variant

class nsVariant final : public nsIWritableVariant {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIVARIANT
  NS_DECL_NSIWRITABLEVARIANT

  nsVariant();

 private:
  ~nsVariant();
  // Replaces the value unless the variant is read-only; the old value is
  // handed back in aValue so that it dies outside the lock.
  nsresult Store(vemto::variant::Value& aValue);
  // Stores text of the given type: a string as it is, or characters with
  // their length (npos: up to the terminating null; a null pointer stores a
  // void text).
  template <class Text>
  nsresult StoreText(uint16_t aType, const Text& aText);
  template <class Char>
  nsresult StoreText(uint16_t aType, const Char* aChars, uint32_t aLength);

  mutable std::mutex mLock;
  std::unique_ptr<vemto::variant::Value> mValue;
  bool mWritable = true;
};

#endif
