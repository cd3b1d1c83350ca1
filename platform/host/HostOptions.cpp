#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vemto::host {

const char* const kHostUsage =
    "usage: vemto-host [--profile DIR] [--device-root DIR] [--process-type N] "
    "[--components DIR]\n";

bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    auto eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg == "--profile" || arg == "--device-root" || arg == "--process-type" ||
               arg == "--components") {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (arg == "--profile") {
      options->profileDir = value;
    } else if (arg == "--device-root") {
      // Device paths become file URLs, where a relative root would be read
      // as a host name: fixed against the folder the host was started in.
      std::error_code failure;
      options->deviceRoot =
          value.empty() ? value : std::filesystem::absolute(value, failure).string();
      if (failure) {
        *error = "--device-root '" + value + "': " + failure.message();
        return false;
      }
    } else if (arg == "--components") {
      options->componentsDir = value;
    } else if (arg == "--process-type") {
      char* end = nullptr;
      errno = 0;
      long type = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || errno || type < 0 || type > 16) {
        *error = "--process-type needs a small number, not '" + value + "'";
        return false;
      }
      options->processType = int(type);
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  return true;
}

}  // namespace vemto::host
