// The outgoing requests run in a library of their own (libcurl and what it
// brings take several MiB): it is loaded when the proxy is first used, so a
// host whose proxy is never asked never maps it.
#include <dlfcn.h>

#include <string>

#include "Log4Sequence.h"
#include "nsServiceManagerUtils.h"
#include "proxy/ProxyChannel.h"

namespace vemto::httpengine {

namespace {

constexpr char kLibrary[] = "libhttpengine_proxychannel.so";
constexpr char kEntryPoint[] = "vemto_httpengine_open_proxy_channel";

using OpenFunction = ProxyChannel* (*)(ProxyRequest*);

// The library lies beside the platform's core library, in the run tree and
// in the build tree alike. (A bare name would depend on whose search path
// dlopen uses, which a sanitizer's interception of it changes.)
std::string LibraryPath() {
  Dl_info core{};
  if (!dladdr(reinterpret_cast<void*>(&NS_GetServiceManager), &core) || !core.dli_fname) {
    return kLibrary;
  }
  std::string path(core.dli_fname);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? kLibrary : path.substr(0, slash + 1) + kLibrary;
}

// Loaded once, and kept for the life of the process.
OpenFunction LoadChannelLibrary() {
  static const OpenFunction open = [] {
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("httpd");
    void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      LOG4_ERROR(logger, "the forwarding proxy cannot load its channel: %s", dlerror());
      return OpenFunction(nullptr);
    }
    auto found = reinterpret_cast<OpenFunction>(dlsym(library, kEntryPoint));
    if (!found) LOG4_ERROR(logger, "%s has no %s", kLibrary, kEntryPoint);
    return found;
  }();
  return open;
}

}  // namespace

std::unique_ptr<ProxyChannel> OpenProxyChannel(ProxyRequest aRequest) {
  const OpenFunction open = LoadChannelLibrary();
  if (!open) return nullptr;
  return std::unique_ptr<ProxyChannel>(open(&aRequest));
}

}  // namespace vemto::httpengine
