/*
 * Turns keep-alive on for a socket and derives its three timing values from one time-out in
 * seconds. ApplyKeepAlive sets the switch through NSPR, then takes the native descriptor from
 * under it, because NSPR has no option for the idle time, interval and probe count.
 */
#include "transport/nsWebserverSocketKeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <prerror.h>
#include <private/pprio.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Log4Sequence.h"

namespace vemto::webserver {

namespace {

constexpr int32_t kLargestKernelSeconds = 32767;
constexpr int32_t kProbeCount = 3;
// The interval is a sixth of the time-out, so that the probes end well
// within the next time-out period.
constexpr int32_t kIntervalDivisor = 6;

nsresult SetTcpOption(int native, int option, const char* name, int32_t value,
                      nsILog4Logger* logger) {
  int plain = value;
  if (setsockopt(native, IPPROTO_TCP, option, &plain, sizeof plain) == 0) return NS_OK;
  LOG4_WARN(logger, "cannot set %s to %d: %s", name, int(value), strerror(errno));
  return NS_ERROR_FAILURE;
}

}  // namespace

// A time-out of 30 gives 30 s idle, a 5 s interval and 3 probes, so a vanished peer is found after
// about 45 s. For 4 the division gives 0, which is raised to 1; zero or a negative time-out counts
// as 1.
KeepAliveValues KeepAliveValuesFor(int32_t timeoutSeconds) {
  int32_t idle = std::clamp<int32_t>(timeoutSeconds, 1, kLargestKernelSeconds);
  return {idle, std::max<int32_t>(1, idle / kIntervalDivisor), kProbeCount};
}

nsresult ApplyKeepAlive(PRFileDesc* fd, int32_t timeoutSeconds, nsILog4Logger* logger) {
  PRSocketOptionData keepAlive;
  keepAlive.option = PR_SockOpt_Keepalive;
  keepAlive.value.keep_alive = PR_TRUE;
  if (PR_SetSocketOption(fd, &keepAlive) != PR_SUCCESS) {
    LOG4_WARN(logger, "cannot turn keep-alive on: NSPR error %d", int(PR_GetError()));
    return NS_ERROR_FAILURE;
  }
  PROsfd native = PR_FileDesc2NativeHandle(fd);
  if (native < 0) {
    LOG4_WARN(logger, "cannot set keep-alive values: no native socket");
    return NS_ERROR_FAILURE;
  }
  KeepAliveValues values = KeepAliveValuesFor(timeoutSeconds);
  // All three are tried even when an earlier one is refused, so the socket keeps what the kernel
  // accepts; `first` holds on to the earliest refusal.
  nsresult first = SetTcpOption(native, TCP_KEEPIDLE, "TCP_KEEPIDLE", values.idleSeconds, logger);
  nsresult rv =
      SetTcpOption(native, TCP_KEEPINTVL, "TCP_KEEPINTVL", values.intervalSeconds, logger);
  if (NS_SUCCEEDED(first)) first = rv;
  rv = SetTcpOption(native, TCP_KEEPCNT, "TCP_KEEPCNT", values.probeCount, logger);
  return NS_SUCCEEDED(first) ? rv : first;
}

}  // namespace vemto::webserver
