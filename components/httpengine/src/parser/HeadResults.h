// The refusals of a request head that the request loop answers itself
// before closing the connection, told apart from a head it cannot read at
// all (NS_ERROR_FAILURE), which ends the connection without a response.
#ifndef HTTPENGINE_PARSER_HEADRESULTS_H
#define HTTPENGINE_PARSER_HEADRESULTS_H

#include <cstdint>

#include "nsError.h"

// The module of the engine's own results; each code is the HTTP status it
// is answered with.
#define NS_ERROR_MODULE_HTTPD 40

// The path decodes to something that is no plain path below the root: 400.
#define NS_ERROR_HTTPD_BAD_PATH NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 400)
// The request breaks a rule of the protocol that it is answered for (a
// missing or repeated Host, blanks before a colon, a body whose end cannot
// be told safely): 400, the value of a bad path.
#define NS_ERROR_HTTPD_BAD_REQUEST NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 400)
// A transfer coding the engine does not decode: 501.
#define NS_ERROR_HTTPD_NOT_IMPLEMENTED NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 501)
// A protocol version other than 1.x: 505.
#define NS_ERROR_HTTPD_VERSION_NOT_SUPPORTED NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 505)
// The path is longer than storage names are (a name over 255 bytes, or a
// path over 4096): 414.
#define NS_ERROR_HTTPD_URI_TOO_LONG NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 414)
// The head is longer than kMaxHeadSize: 431.
#define NS_ERROR_HTTPD_HEAD_TOO_LARGE NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 431)

// The status a refusal above is answered with; 0 for any other result.
inline uint16_t HttpdRefusalStatus(nsresult rv) {
  if (!NS_FAILED(rv) || NS_ERROR_GET_MODULE(rv) != NS_ERROR_MODULE_HTTPD) return 0;
  const uint16_t code = uint16_t(NS_ERROR_GET_CODE(rv));
  return code >= 400 && code <= 599 ? code : 0;
}

#endif
