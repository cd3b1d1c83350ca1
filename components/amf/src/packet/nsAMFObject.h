// The AMF packet object of the first generation.
#ifndef AMF_PACKET_NSAMFOBJECT_H
#define AMF_PACKET_NSAMFOBJECT_H

#include "nsCOMPtr.h"
#include "nsIAMFArray.h"
#include "nsIAMFObject.h"

class nsIAMFAny;

class nsAMFObject final : public nsIAMFObject {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFOBJECT

  nsAMFObject() = default;
  // Makes the two lists.
  nsresult Init();

 private:
  ~nsAMFObject() = default;

  uint16_t mVersion = 0;
  nsCOMPtr<nsIAMFArray> mHeaders;
  nsCOMPtr<nsIAMFArray> mBodies;
};

#endif
