// Enumerators over a fixed list of strings. Each answers nsIStringEnumerator
// and nsIUTF8StringEnumerator (converting between UTF-8 and UTF-16 as asked)
// and nsISimpleEnumerator (yielding nsISupportsString / nsISupportsCString).
#ifndef VEMTO_NSSTRINGENUMERATOR_H
#define VEMTO_NSSTRINGENUMERATOR_H

#include <vector>

#include "nsCOMPtr.h"
#include "nsIStringEnumerator.h"
#include "nsString.h"

already_AddRefed<nsIUTF8StringEnumerator> NS_NewUTF8StringEnumerator(
    std::vector<nsCString> aStrings);
already_AddRefed<nsIStringEnumerator> NS_NewStringEnumerator(std::vector<nsString> aStrings);

#endif
