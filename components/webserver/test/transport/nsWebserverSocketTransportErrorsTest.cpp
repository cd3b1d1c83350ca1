#include <gtest/gtest.h>
#include <prerror.h>

#include "transport/nsWebserverSocketTransport.h"

namespace {

struct Case {
  const char* name;
  PRErrorCode code;
  nsresult expected;
};

const Case kCases[] = {
    {"would block", PR_WOULD_BLOCK_ERROR, NS_BASE_STREAM_WOULD_BLOCK},
    {"reset", PR_CONNECT_RESET_ERROR, NS_ERROR_NET_RESET},
    {"aborted", PR_CONNECT_ABORTED_ERROR, NS_ERROR_NET_RESET},
    {"end of file", PR_END_OF_FILE_ERROR, NS_ERROR_NET_INTERRUPT},
    {"refused", PR_CONNECT_REFUSED_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"network unreachable", PR_NETWORK_UNREACHABLE_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"host unreachable", PR_HOST_UNREACHABLE_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"address not available", PR_ADDRESS_NOT_AVAILABLE_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"address not supported", PR_ADDRESS_NOT_SUPPORTED_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"no access", PR_NO_ACCESS_RIGHTS_ERROR, NS_ERROR_CONNECTION_REFUSED},
    {"io timeout", PR_IO_TIMEOUT_ERROR, NS_ERROR_NET_TIMEOUT},
    {"connect timeout", PR_CONNECT_TIMEOUT_ERROR, NS_ERROR_NET_TIMEOUT},
    {"other NSPR error", PR_BAD_DESCRIPTOR_ERROR, NS_ERROR_FAILURE},
    {"unknown code", 12345, NS_ERROR_FAILURE},
    // NSS codes keep their number inside the security module's range.
    {"first SEC code", -8192, 0x805A2000u},
    {"last SEC code", -7193, 0x805A1C19u},
    {"first SSL code", -12288, 0x805A3000u},
    {"last SSL code", -11289, 0x805A2C19u},
    {"below the SEC range", -8193, NS_ERROR_FAILURE},
    {"above the SEC range", -7192, NS_ERROR_FAILURE},
    {"above the SSL range", -11288, NS_ERROR_FAILURE},
};

}  // namespace

TEST(WebserverSocketTransportErrors, MapsNSPRAndNSSCodes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, vemto::webserver::ErrorAccordingToNSPR(c.code));
  }
}
