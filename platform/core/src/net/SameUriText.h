// The comparison behind both URI classes' Equals and EqualsExceptRef:
// another URI names the same resource when its text (as aGetSpec reads it:
// whole, or without the reference) is the same text; no other URI is no
// match.
#ifndef VEMTO_CORE_SAMEURITEXT_H
#define VEMTO_CORE_SAMEURITEXT_H

#include <string_view>

#include "net/StringView.h"
#include "nsError.h"
#include "nsIURI.h"
#include "nsString.h"

namespace vemto::net {

inline nsresult SameUriText(nsIURI* aOther, nsresult (nsIURI::*aGetSpec)(nsACString&),
                            std::string_view aMine, bool* _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = false;
  if (!aOther) return NS_OK;
  nsAutoCString other;
  if (nsresult rv = (aOther->*aGetSpec)(other); NS_FAILED(rv)) return rv;
  *_retval = View(other) == aMine;
  return NS_OK;
}

}  // namespace vemto::net

#endif
