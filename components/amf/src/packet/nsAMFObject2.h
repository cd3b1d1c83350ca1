// The second-generation AMF packet: what the reader fills and the writer
// reads.
#ifndef AMF_PACKET_NSAMFOBJECT2_H
#define AMF_PACKET_NSAMFOBJECT2_H

#include "nsCOMPtr.h"
#include "nsIAMFObject2.h"
#include "nsIMutableArray.h"

class nsIWritablePropertyBag2;

class nsAMFObject2 final : public nsIAMFObject2 {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFOBJECT2

  nsAMFObject2() = default;
  // Makes the two lists; the factory hands out no packet without them.
  nsresult Init();

 private:
  ~nsAMFObject2() = default;

  // A new record with its "value" set, for the caller to add its other keys.
  nsresult NewRecord(nsIVariant* aValue, nsCOMPtr<nsIWritablePropertyBag2>& aRecord);

  uint16_t mVersion = 2;
  nsCOMPtr<nsIMutableArray> mHeaders;
  nsCOMPtr<nsIMutableArray> mBodies;
};

#endif
