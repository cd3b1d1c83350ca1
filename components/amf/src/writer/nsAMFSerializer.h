// Writes a first-generation packet object as one AMF packet.
#ifndef AMF_WRITER_NSAMFSERIALIZER_H
#define AMF_WRITER_NSAMFSERIALIZER_H

#include "nsIAMFSerializer.h"

class nsAMFSerializer final : public nsIAMFSerializer {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIAMFSERIALIZER

  nsAMFSerializer() = default;

 private:
  ~nsAMFSerializer() = default;
};

#endif
