// The refusals of a request head that the request loop answers itself
// before closing the connection, told apart from a head it cannot read at
// all (NS_ERROR_FAILURE), which ends the connection without a response.
#ifndef HTTPENGINE_PARSER_HEADRESULTS_H
#define HTTPENGINE_PARSER_HEADRESULTS_H

#include "nsError.h"

// The module of the engine's own results; each code is the HTTP status it
// is answered with.
#define NS_ERROR_MODULE_HTTPD 40

// The path decodes to something that is no plain path below the root: 400.
#define NS_ERROR_HTTPD_BAD_PATH NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 400)
// The head is longer than kMaxHeadSize: 431.
#define NS_ERROR_HTTPD_HEAD_TOO_LARGE NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 431)

#endif
