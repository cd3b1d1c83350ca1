// A stand-in for the platform's client certificates in the host tests: it
// keeps nothing, but writes the bytes of each certificate it is given to
// the file that VEMTO_CLIENTCERTS_RECORD names, and refuses an empty one.
#ifndef HTTPENGINE_TEST_RECORDINGCLIENTCERTS_H
#define HTTPENGINE_TEST_RECORDINGCLIENTCERTS_H

#include <cstdint>

#include "nsINetworkClientCerts.h"

class RecordingClientCerts final : public nsINetworkClientCerts {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSINETWORKCLIENTCERTS

 private:
  ~RecordingClientCerts() = default;

  uint32_t mCount = 0;
};

#endif
