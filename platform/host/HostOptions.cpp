/*
 * Turns the command line into HostOptions in one pass, taking a value either after "=" or from the
 * next argument. Each value is checked as it is stored, and rules between options are checked once
 * all are read. The first error ends the parsing, with the options before it already stored.
 */
#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vemto::host {

const char* const kHostUsage =
    "usage: vemto-host [--profile DIR] [--device-root DIR] [--process-type N] "
    "[--components DIR] [--with-web-server-process]\n";

namespace {

// A whole decimal number from `min` to `max`, nothing else.
bool ParseNumber(const std::string& text, long min, long max, int* result) {
  // `end` stops at the first character that is no digit, so "12x" fails on `*end`. A number too
  // large for long sets errno, which is why it is cleared first. The range check comes before the
  // narrowing to int.
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || number < min || number > max) return false;
  *result = int(number);
  return true;
}

}  // namespace

bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    auto eq = arg.find('=');
    // Only the first "=" splits: "--profile=/a=b" gives the value "/a=b".
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg == "--profile" || arg == "--device-root" || arg == "--process-type" ||
               arg == "--components" || arg == "--ipc-fd") {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      // The next argument is taken as it stands, even when it begins with "--".
      value = argv[++i];
    }
    if (arg == "--profile") {
      options->profileDir = value;
    } else if (arg == "--device-root") {
      // Device paths become file URLs, where a relative root would be read
      // as a host name: fixed against the folder the host was started in.
      std::error_code failure;
      // An empty value stays empty and does not become the working folder; `failure` is then left
      // clear.
      options->deviceRoot =
          value.empty() ? value : std::filesystem::absolute(value, failure).string();
      if (failure) {
        *error = "--device-root '" + value + "': " + failure.message();
        return false;
      }
    } else if (arg == "--components") {
      options->componentsDir = value;
    } else if (arg == "--process-type") {
      if (!ParseNumber(value, 0, 16, &options->processType)) {
        *error = "--process-type needs a small number, not '" + value + "'";
        return false;
      }
    } else if (arg == "--with-web-server-process") {
      options->withWebServerProcess = true;
    } else if (arg == "--ipc-fd") {
      // Given by the player to the web-server process it starts.
      if (!ParseNumber(value, 3, 65535, &options->ipcFd)) {
        *error = "--ipc-fd needs a descriptor number, not '" + value + "'";
        return false;
      }
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }
  // Checked after the loop, so that the order of --process-type and the options depending on it
  // does not matter.
  if (options->withWebServerProcess && options->processType != 0) {
    *error = "--with-web-server-process is an option of the player (process type 0)";
    return false;
  }
  // `ipcFd` starts at -1 and parsing accepts nothing below 3, so 0 or more means the option was
  // given.
  if (options->ipcFd >= 0 && options->processType != 2) {
    *error = "--ipc-fd is an option of the web-server process (process type 2)";
    return false;
  }
  return true;
}

}  // namespace vemto::host
