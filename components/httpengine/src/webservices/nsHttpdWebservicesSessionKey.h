// The name under which an object returned by a remote call is kept in the
// caller's session: "@" and 16 lowercase hexadecimal digits of a keyed hash
// of the object's address. The key is stable for one object within the
// process, and shows nothing of the address: the hash key is random and
// made once per process.
#ifndef HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESSESSIONKEY_H
#define HTTPENGINE_WEBSERVICES_NSHTTPDWEBSERVICESSESSIONKEY_H

#include <cstdint>

#include "nsStringFwd.h"

class nsISupports;

namespace vemto::httpengine {

// The key of aObject (its nsISupports identity should be passed, so that
// every interface pointer of one object gives one key).
void SessionKeyFor(const nsISupports* aObject, nsACString& aKey);

// SipHash-2-4 of the eight bytes of aValue under the 128-bit key (k0, k1).
uint64_t SipHash24(uint64_t aK0, uint64_t aK1, uint64_t aValue);

}  // namespace vemto::httpengine

#endif
