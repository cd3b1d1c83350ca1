// A short text for a value the reader made, so that tables of cases can
// state their results: d1 (double), i5 (32-bit integer), true, null,
// "a" (UTF-8 string), c"a" (8-bit string), [d1,i5] (array of variants),
// u8[0a,0b] (bytes), [] (empty array), {a:i1,b:"x"} (bag, names sorted).
#ifndef AMF_TEST_VARIANTTEXT_H
#define AMF_TEST_VARIANTTEXT_H

#include <string>

#include "nsIVariant.h"

std::string VariantText(nsIVariant* value);

#endif
