// The Bluetooth module's output as the radio hub's parser reads it: any
// bytes, cut into pieces at places the input chooses, each piece read pass
// by pass as the serial adapter hands it over. Every pass ends, takes at
// least one byte, and the kept partial line never outgrows its bound.
// The hub runs on virtual time: an "ERR" line resets the module, whose power
// sequence pauses, and those pauses end at once instead of taking real time.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "FuzzEnvironment.h"
#include "engine/ModuleLines.h"
#include "engine/VirtualClockDriver.h"
#include "nsStreamUtils.h"
#include "support/HubAccess.h"
#include "vemto/Clock.h"
#include "vemto/TemporaryProfile.h"

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::VirtualClockDriver;

struct Parser {
  vemto::test::TemporaryProfile profile;
  std::optional<VirtualClockDriver> clock;
  RefPtr<nsRadioHub> hub;
};

nsRadioHub* TheHub() {
  static Parser made;
  if (!made.hub) {
    FuzzCheck(made.profile.Create("module-output-fuzz"), "no temporary profile");
    EnsureComponentModel();
    vemto::clock::UseVirtualTime(vemto::clock::NowMicroseconds());
    made.clock.emplace();
    made.hub = new nsRadioHub();
    // Events the lines raise are refused instead of run: only the parser
    // is under test.
    made.hub->ShutdownEngine();
    // The lines arm the hub's timer, whose thread must be stopped before
    // the process ends.
    std::atexit([] {
      made.hub = nullptr;
      made.clock.reset();
      vemto::core::Shutdown();
    });
  }
  return made.hub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  nsRadioHub* hub = TheHub();
  // The first byte picks the piece sizes, the second the engine's state.
  const size_t piece = size_t(data[0] % 64) + 1;
  HubAccess::SetRunningState(hub, int32_t(data[1] % 13));
  HubAccess::WaitCmdAfterReset(hub) = data[1] & 0x10;
  HubAccess::ResetInProgress(hub) = data[1] & 0x20;
  for (size_t at = 2; at < size; at += piece) {
    const size_t length = std::min(piece, size - at);
    nsCOMPtr<nsIInputStream> input;
    FuzzCheck(NS_SUCCEEDED(NS_NewByteInputStream(getter_AddRefs(input),
                                                 reinterpret_cast<const char*>(data + at),
                                                 int32_t(length), NS_ASSIGNMENT_DEPEND)),
              "no stream");
    uint64_t left = length;
    while (left > 0) {
      // The line's other readers (data mode, a synchronous command) are not
      // simulated: every pass reads.
      HubAccess::MldpMode(hub) = false;
      HubAccess::SyncCmdInProgress(hub) = false;
      hub->OnDataAvailable(input);
      uint64_t now = 0;
      input->Available(&now);
      FuzzCheck(now < left, "a pass took no byte");
      left = now;
      FuzzCheck(HubAccess::SerialLineBuffer(hub).Length() <= vemto::radiohub::kMostModuleLineBytes,
                "the partial line outgrew its bound");
    }
  }
  return 0;
}
