// The one header components include for strings.
//   nsStringFwd.h     names and forward declarations
//   nsTString.h       the classes, comparators, Substring/StringBeginsWith...
//   nsLiteralString.h NS_LITERAL_CSTRING / NS_LITERAL_STRING, "x"_ns, u"x"_ns
//   nsReadableUtils.h conversions between families, NS_Alloc'ed copies
#ifndef VEMTO_NSSTRING_H
#define VEMTO_NSSTRING_H

#include "nsLiteralString.h"
#include "nsReadableUtils.h"
#include "nsStringFwd.h"
#include "nsTString.h"

// An 8-bit string built from a printf format.
class nsPrintfCString : public nsAutoCString {
 public:
  __attribute__((format(printf, 2, 3))) explicit nsPrintfCString(const char* aFormat, ...);
};

#endif
