// Boxed strings handed out by the category manager and other services.
#ifndef VEMTO_NSSUPPORTSPRIMITIVES_H
#define VEMTO_NSSUPPORTSPRIMITIVES_H

#include "nsISupportsPrimitives.h"
#include "nsString.h"

class nsSupportsCString final : public nsISupportsCString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSCSTRING

  nsSupportsCString() = default;
  explicit nsSupportsCString(const nsACString& data) : mData(data) {}

 private:
  ~nsSupportsCString() = default;
  nsCString mData;
};

class nsSupportsString final : public nsISupportsString {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSISUPPORTSPRIMITIVE
  NS_DECL_NSISUPPORTSSTRING

  nsSupportsString() = default;

 private:
  ~nsSupportsString() = default;
  nsString mData;
};

#endif
