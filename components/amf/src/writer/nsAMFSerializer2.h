// Writes a second-generation packet object as one AMF packet.
#ifndef AMF_WRITER_NSAMFSERIALIZER2_H
#define AMF_WRITER_NSAMFSERIALIZER2_H

#include "nsIAMFSerializer2.h"

class nsAMFSerializer2 final : public nsIAMFSerializer2 {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFSERIALIZER2

  nsAMFSerializer2() = default;

 private:
  ~nsAMFSerializer2() = default;
};

#endif
