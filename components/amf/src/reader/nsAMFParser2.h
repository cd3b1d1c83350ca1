// Reads one AMF packet into a new second-generation packet object.
#ifndef AMF_READER_NSAMFPARSER2_H
#define AMF_READER_NSAMFPARSER2_H

#include "nsIAMFParser2.h"

class nsIAMFInputStream;
class nsIAMFObject2;

class nsAMFParser2 final : public nsIAMFParser2 {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFPARSER2

  nsAMFParser2() = default;

 private:
  ~nsAMFParser2() = default;
};

#endif
