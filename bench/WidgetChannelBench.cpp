// One member of a widget package read through a "widget:" channel, as a
// page's loads read it: the package is registered and fed once, then the
// member is read `rounds` times (inflated each time). Prints seconds and
// CPU seconds per read; widget_channel_bench.py runs it beside `unzip -p`
// on the same member. Never pass/fail; build with VEMTO_SANITIZE=OFF for
// numbers that mean anything.
//
// Usage: widget_channel_bench <package.wgt> <member> [rounds, default 5]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "module/nsWgtModule.h"
#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsIWgtProtocolHandler.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestMainLoop.h"

namespace {

// Counts and discards the bytes it is given.
class CountingListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  // The wait in main polls `stopped`, and reads `status` only after that, so the status is stored
  // first.
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, uint32_t aStatus) override {
    status = aStatus;
    stopped = true;
    return NS_OK;
  }
  // Takes all of the announced bytes, in parts of at most 64 KiB: for 150000 bytes the reads ask
  // for up to 65536, 65536 and 18928. Short reads are fine, since the count falls by what was
  // really read. An early end of the stream leaves the loop instead of spinning.
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, uint64_t,
                             uint32_t aCount) override {
    char buffer[64 * 1024];
    while (aCount > 0) {
      uint32_t read = 0;
      nsresult rv = aStream->Read(buffer, aCount < sizeof buffer ? aCount : sizeof buffer, &read);
      if (NS_FAILED(rv) || read == 0) return rv;
      bytes += read;
      aCount -= read;
    }
    return NS_OK;
  }
  uint64_t bytes = 0;
  bool stopped = false;
  nsresult status = NS_OK;

 private:
  ~CountingListener() = default;
};

NS_IMPL_ISUPPORTS(CountingListener, nsIStreamListener, nsIRequestObserver)

double CpuSeconds() {
  timespec now{};
  // This clock adds up all threads of the process, so work done off the main thread counts as
  // well, and the CPU time of a read can exceed its wall time.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Used for the package's own load, whose listener is the handler's feed and so has no `stopped`
// flag to poll. `pending` starts true, so an IsPending call that leaves it untouched keeps the
// wait going until its limit.
bool Finish(nsIChannel* aChannel) {
  return vemto::test::RunMainLoopUntil(
      [&] {
        bool pending = true;
        aChannel->IsPending(&pending);
        return !pending;
      },
      600000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <package.wgt> <member> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string package = argv[1];
  const std::string member = argv[2];
  const int rounds = argc > 3 ? atoi(argv[3]) : 5;
  if (vemto::core::Startup() != NS_OK || vemto::widgetpkg::kModule.loadProc() != NS_OK ||
      vemto::core::RegisterModule(&vemto::widgetpkg::kModule) != NS_OK)
    return 1;
  // Failure is assumed until the package has been loaded; the error branch below leaves this value
  // as it is.
  int result = 1;
  {
    nsCOMPtr<nsIWgtProtocolHandler> handler = do_GetService(NS_WGTPROTOCOLHANDLER_CONTRACTID);
    nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
    const std::string spec = "file://" + package;
    nsCOMPtr<nsIStreamListener> feed;
    nsAutoCString key;
    nsCOMPtr<nsIChannel> file;
    // Order matters here: Register hands out the key and the listener, then the file channel
    // streams the package into that listener, and Finish runs the main loop until the load is
    // over. The null checks come first so that neither service is used when missing.
    if (!handler || !io ||
        NS_FAILED(handler->Register(nsDependentCString(spec.c_str()), "file:///bench/"_ns, "1"_ns,
                                    true, getter_AddRefs(feed), key)) ||
        NS_FAILED(io->NewChannel(nsDependentCString(spec.c_str()), nullptr, nullptr,
                                 getter_AddRefs(file))) ||
        NS_FAILED(file->AsyncOpen(feed, nullptr)) || !Finish(file)) {
      fprintf(stderr, "cannot register %s\n", package.c_str());
    } else {
      const std::string url = "widget://" + std::string(key.get()) + "/" + member;
      // Wall time is reported as the best round and CPU time as the mean. Rounds of 0.30, 0.21 and
      // 0.24 seconds report 0.21, while their CPU times are summed and divided by 3.
      double best = 1e30, cpuTotal = 0;
      uint64_t bytes = 0;
      result = 0;
      for (int round = 0; round < rounds && result == 0; ++round) {
        nsCOMPtr<nsIChannel> channel;
        // Each round needs a new listener: `stopped` is never reset, so a reused one would end the
        // next wait at once, and its byte count would keep growing.
        RefPtr<CountingListener> listener = new CountingListener();
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        // Creating and opening the channel is part of the measured time, as is the main loop that
        // delivers the data.
        if (NS_FAILED(io->NewChannel(nsDependentCString(url.c_str()), nullptr, nullptr,
                                     getter_AddRefs(channel))) ||
            NS_FAILED(channel->AsyncOpen(listener, nullptr)) ||
            !vemto::test::RunMainLoopUntil([&] { return listener->stopped; }, 600000) ||
            NS_FAILED(listener->status)) {
          fprintf(stderr, "read failed\n");
          result = 1;
          break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuTotal += CpuSeconds() - cpu;
        best = seconds < best ? seconds : best;
        bytes = listener->bytes;
      }
      if (result == 0)
        printf("widget-channel bytes=%llu best_seconds=%.4f cpu_seconds_per_read=%.4f\n",
               static_cast<unsigned long long>(bytes), best, cpuTotal / rounds);
    }
  }
  // The services and channels above went out of scope with the block, so none is still held here.
  vemto::core::Shutdown();
  vemto::widgetpkg::kModule.unloadProc();
  return result;
}
