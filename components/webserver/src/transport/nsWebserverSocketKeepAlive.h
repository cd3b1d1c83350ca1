// TCP keep-alive of the server's listening sockets (accepted connections take
// the settings over from them): a connection whose peer vanished is found
// after about `timeout` seconds of silence plus three unanswered probes.
#ifndef NSWEBSERVERSOCKETKEEPALIVE_H
#define NSWEBSERVERSOCKETKEEPALIVE_H

#include <prio.h>

#include <cstdint>

#include "nsILog4Logger.h"
#include "nscore.h"

namespace vemto::webserver {

struct KeepAliveValues {
  int32_t idleSeconds;      // silence before the first probe
  int32_t intervalSeconds;  // between probes
  int32_t probeCount;       // unanswered probes before the connection fails
};

// The values for a time-out in seconds (above 0). The kernel takes at most
// 32767 seconds for idle time and interval, so longer time-outs are capped.
KeepAliveValues KeepAliveValuesFor(int32_t timeoutSeconds);

// Turns keep-alive on with KeepAliveValuesFor(timeoutSeconds); each refused setting
// is logged at WARN on `logger` and the first refusal is returned.
nsresult ApplyKeepAlive(PRFileDesc* fd, int32_t timeoutSeconds, nsILog4Logger* logger);

}  // namespace vemto::webserver

#endif
