// JSON text <-> variants.
//
// Reading: an object becomes a hash property bag of variants, held by a
// variant of type VTYPE_INTERFACE; an array a VTYPE_ARRAY of INTERFACE_IS
// elements (IID nsIVariant), one variant per element, and [] an
// EMPTY_ARRAY; a string an AString; a number an int32, int64 (or uint64,
// beyond int64) when it is an integer that fits, otherwise a double;
// true/false a BOOL; null an EMPTY variant. A repeated member name keeps
// its first place and its last value.
//
// Writing is the reverse, as UTF-8: property bags become objects (in their
// enumeration order), arrays arrays, EMPTY, VOID, void strings and null
// objects null; integers stay integers and doubles are written so that they
// read back to the same value. Variants nested in variants are followed.
//
// Text is outside input: more than kMaxTextSize bytes fail with
// NS_ERROR_FILE_TOO_BIG before anything is parsed, and nesting deeper than
// kMaxDepth (or malformed text) with NS_ERROR_ILLEGAL_VALUE. Writing stops
// at the same depth, which also ends structures that contain themselves, and
// at the same size: a value met in many places is written at each, and the
// walk fails past as many values as a text may hold (NS_ERROR_ILLEGAL_VALUE)
// or past kMaxTextSize bytes of text and names (NS_ERROR_FILE_TOO_BIG).
#ifndef VEMTO_GLUE_JSONUTILS_H
#define VEMTO_GLUE_JSONUTILS_H

#include <cstddef>
#include <string_view>

#include "nsString.h"

class nsIInputStream;
class nsIPropertyBag;
class nsIVariant;

class JsonUtils {
 public:
  static constexpr unsigned kMaxDepth = 64;
  static constexpr size_t kMaxTextSize = 16 * 1024 * 1024;

  // One JSON text (surrounding white space allowed, nothing else after it).
  static nsresult parseFromString(const nsACString& aText, nsIVariant** aResult);
  static nsresult parseFromText(std::string_view aText, nsIVariant** aResult);
  // Reads the stream to its end (blocking streams only: a stream that would
  // block fails with NS_BASE_STREAM_WOULD_BLOCK), then parses it as above.
  static nsresult parseFromStream(nsIInputStream* aStream, nsIVariant** aResult);

  // Replaces aText with the JSON text of the value.
  static nsresult serializeToJSON(nsIVariant* aValue, nsACString& aText);
  static nsresult serializeToJSON(nsIPropertyBag* aBag, nsACString& aText);
};

#endif
