// How NSPR and NSS failures of a connection become nsresult codes.
#include <prerror.h>

#include "Log4Sequence.h"
#include "server/MinuteCount.h"
#include "transport/nsWebserverSocketTransport.h"

namespace {

// The security module's codes: 0x805A0000 with the negated NSS code below.
constexpr uint32_t kSecurityModule = 21;

struct NamedResult {
  nsresult result;
  const char* name;
};

NamedResult MapNSPR(PRErrorCode code) {
  switch (code) {
    case PR_WOULD_BLOCK_ERROR:
      return {NS_BASE_STREAM_WOULD_BLOCK, "NS_BASE_STREAM_WOULD_BLOCK"};
    case PR_CONNECT_RESET_ERROR:
    case PR_CONNECT_ABORTED_ERROR:
      return {NS_ERROR_NET_RESET, "NS_ERROR_NET_RESET"};
    case PR_END_OF_FILE_ERROR:
      return {NS_ERROR_NET_INTERRUPT, "NS_ERROR_NET_INTERRUPT"};
    case PR_CONNECT_REFUSED_ERROR:
    case PR_NETWORK_UNREACHABLE_ERROR:
    case PR_HOST_UNREACHABLE_ERROR:
    case PR_ADDRESS_NOT_AVAILABLE_ERROR:
    case PR_ADDRESS_NOT_SUPPORTED_ERROR:
    case PR_NO_ACCESS_RIGHTS_ERROR:
      return {NS_ERROR_CONNECTION_REFUSED, "NS_ERROR_CONNECTION_REFUSED"};
    case PR_IO_TIMEOUT_ERROR:
    case PR_CONNECT_TIMEOUT_ERROR:
      return {NS_ERROR_NET_TIMEOUT, "NS_ERROR_NET_TIMEOUT"};
    default:
      return {NS_ERROR_FAILURE, "NS_ERROR_FAILURE"};
  }
}

// NSS's SEC and SSL error ranges.
bool IsNSSCode(PRErrorCode code) {
  return (code >= -8192 && code <= -7193) || (code >= -12288 && code <= -11289);
}

}  // namespace

namespace vemto::webserver {

namespace {

MinuteCount& ConnectionFailures() {
  // Counted until the module goes; what is left is told by
  // FlushConnectionFailures at shutdown.
  static MinuteCount failures([](uint64_t count, const char* last) {
    // Fetched at each line: the logging service may come and go meanwhile.
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver.transport");
    LOG4_WARN(logger, "%llu connection failures (the last %s)",
              static_cast<unsigned long long>(count), last);
  });
  return failures;
}

}  // namespace

void PrepareConnectionFailures() { (void)ConnectionFailures(); }

void FlushConnectionFailures() { ConnectionFailures().Flush(); }

nsresult ErrorAccordingToNSPR(PRErrorCode code) {
  if (IsNSSCode(code)) {
    return NS_ERROR_GENERATE_FAILURE(kSecurityModule, uint32_t(-code) & 0xFFFFu);
  }
  NamedResult mapped = MapNSPR(code);
  if (mapped.result == NS_BASE_STREAM_WOULD_BLOCK) return mapped.result;  // no failure
  // A connection's failure is mostly its client's doing (a reset, an end
  // in the middle of a request or of a TLS handshake, a silence): any
  // client can cause one at will, so they are told as a count, once a
  // minute.
  ConnectionFailures().Count(mapped.name);
  return mapped.result;
}

}  // namespace vemto::webserver
