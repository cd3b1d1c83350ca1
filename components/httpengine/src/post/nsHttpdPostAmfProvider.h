// AMF remoting over POST ("application/x-amf"): the body is an AMF packet
// whose bodies are remote calls (target "object.method", the arguments as
// the value, a response prefix). The calls run in body order and the answer
// is one packet of the request's version with one body per call: the prefix
// with "/onResult" and the result, or with "/onStatus" and an error record.
// Each body is written as soon as its call is over: a result the answer's
// encoding cannot carry is that call's error (httpCode 500), so a packet
// whose calls ran is answered 200 with every call's outcome.
#ifndef HTTPENGINE_POST_NSHTTPDPOSTAMFPROVIDER_H
#define HTTPENGINE_POST_NSHTTPDPOSTAMFPROVIDER_H

#include <cstdint>
#include <vector>

#include "nsIAMFSerializer2.h"
#include "nsIArray.h"
#include "nsIHttpdResponse.h"
#include "post/nsHttpdPostGenericWebservicesProvider.h"

class nsHttpdPostAmfProvider final : public nsHttpdPostGenericWebservicesProvider {
 public:
  NS_DECL_NSIHTTPDMETHODPROVIDER

 private:
  ~nsHttpdPostAmfProvider() override = default;

  // One request body, its arguments ready for the dispatcher.
  struct Call {
    nsCString target;
    nsString response;
    Arguments arguments;
  };

  // Reads every body and prepares its arguments before any call runs, so
  // that a request with one bad body makes no call at all. aInvalid is set
  // (and aCalls left incomplete) when the dispatcher refuses a body's
  // arguments, or for a response prefix too long to be answered under;
  // other failures are returned.
  nsresult PrepareCalls(nsIArray* aBodies, uint32_t aCount, std::vector<Call>& aCalls,
                        bool* aInvalid);
  // Runs the calls in order and writes one answer body each into aBodies.
  nsresult RunCalls(nsIHttpdWebservicesProvider* aResolver, nsIAMFSerializer2* aSerializer,
                    uint16_t aVersion, std::vector<Call>& aCalls, std::vector<nsCString>& aBodies);
  // The "/onStatus" body of a call answered with aStatus: its error record
  // holds httpCode (500 for a failure the dispatcher answered 200), and the
  // error code and description that the service left in the user context,
  // when the code is not 0 and the description can be written. The
  // context's report is cleared.
  nsresult WriteError(nsIAMFSerializer2* aSerializer, uint16_t aVersion, const nsACString& aTarget,
                      uint16_t aStatus, nsACString& aBody);
  // Puts the packet of the bodies together in memory and makes it the 200
  // answer.
  nsresult SendPacket(nsIAMFSerializer2* aSerializer, uint16_t aVersion,
                      const std::vector<nsCString>& aBodies, nsIHttpdResponse* aResponse);
};

#endif
