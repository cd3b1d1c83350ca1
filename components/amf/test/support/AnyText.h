// A short text for a first-generation value, so that tables of cases can
// state their results: null (empty), i536870911 (raw integer pattern), d1
// (double), true, "a" (string), u8[0a] (bytes; u8[] without a buffer),
// {0:i1,a:d1} (array, keys sorted), followed by #5 when its length is 5.
#ifndef AMF_TEST_ANYTEXT_H
#define AMF_TEST_ANYTEXT_H

#include <string>

#include "nsIAMFAny.h"

std::string AnyText(nsIAMFAny* value);

#endif
