// Reads one AMF packet into a new first-generation packet object.
#ifndef AMF_READER_NSAMFPARSER_H
#define AMF_READER_NSAMFPARSER_H

#include "nsIAMFParser.h"

class nsAMFParser final : public nsIAMFParser {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIAMFPARSER

  nsAMFParser() = default;

 private:
  ~nsAMFParser() = default;
};

#endif
