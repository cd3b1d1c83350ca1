// QueryInterface for the server's objects that are writable property bags
// behind a primary interface (sessions, user contexts): the primary
// interface and nsISupports, then the four property-bag interfaces.
#ifndef VEMTO_WEBSERVER_PROPERTYBAGQUERYINTERFACE_H
#define VEMTO_WEBSERVER_PROPERTYBAGQUERYINTERFACE_H

#include "nsIPropertyBag.h"
#include "nsIPropertyBag2.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"

namespace vemto::webserver {

template <class Primary, class Self>
nsresult QueryPropertyBagObject(Self* aSelf, const nsIID& aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  if (aIID.Equals(NS_GET_IID(Primary)) || aIID.Equals(NS_GET_IID(nsISupports)))
    found = static_cast<Primary*>(aSelf);
  else if (aIID.Equals(NS_GET_IID(nsIWritablePropertyBag2)))
    found = static_cast<nsIWritablePropertyBag2*>(aSelf);
  else if (aIID.Equals(NS_GET_IID(nsIPropertyBag2)))
    found = static_cast<nsIPropertyBag2*>(aSelf);
  else if (aIID.Equals(NS_GET_IID(nsIPropertyBag)))
    found = static_cast<nsIPropertyBag*>(static_cast<Primary*>(aSelf));
  else if (aIID.Equals(NS_GET_IID(nsIWritablePropertyBag)))
    found = static_cast<nsIWritablePropertyBag*>(aSelf);
  if (!found) {
    *aInstancePtr = nullptr;
    return NS_NOINTERFACE;
  }
  found->AddRef();
  *aInstancePtr = found;
  return NS_OK;
}

}  // namespace vemto::webserver

#endif
