// The restart service: on this platform a restart is a time-stamped line in
// `<device-root>/platform/restarts.log`, so that what asked for one can be
// checked and nothing is ever rebooted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "nsISupportsImpl.h"
#include "nsISystemRestart.h"
#include "standins/Availability.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/Clock.h"
#include "vemto/ModuleFactories.h"

namespace vemto::standin {
namespace {

class SystemRestart final : public nsISystemRestart {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Reserved3() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Reserved4() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Restart() override {
    int64_t micros = vemto::clock::NowMicroseconds();
    time_t seconds = static_cast<time_t>(micros / 1000000);
    struct tm fields {};
    char stamp[40];
    if (!gmtime_r(&seconds, &fields) ||
        !strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &fields))
      return NS_ERROR_FAILURE;
    char line[64];
    int length = snprintf(line, sizeof line, "%s.%03dZ restart\n", stamp,
                          static_cast<int>(micros / 1000 % 1000));
    std::string path = DeviceRestartLog();
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The device's own log: a failure is its own, never a denied access.
    if (fd < 0) return errno == ENOSPC ? NS_ERROR_FILE_NO_DEVICE_SPACE : NS_ERROR_FAILURE;
    // One write of one short line: appends of several processes do not mix.
    bool written = write(fd, line, length) == length;
    close(fd);
    return written ? NS_OK : NS_ERROR_FAILURE;
  }

 private:
  ~SystemRestart() = default;
};
NS_IMPL_ISUPPORTS(SystemRestart, nsISystemRestart)

constexpr nsCID kRestartCID = NS_SYSTEMRESTART_CID;

}  // namespace
}  // namespace vemto::standin

VEMTO_STANDIN_CLASS(vemto::standin::kRestartCID, NS_SYSTEMRESTART_CONTRACTID,
                    vemto::standin::SystemRestart);
