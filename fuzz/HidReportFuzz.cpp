// Keyboard reports as a connected device sends them, typed into a virtual
// keyboard on the sink: only the keyboard's own keys are written, each
// event is followed by a report end, and every key pressed is released.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "FuzzEnvironment.h"
#include "keyboards/KeyboardBackend.h"
#include "keyboards/VirtualHID.h"
#include "vemto/TemporaryProfile.h"

namespace {

struct Keyboard {
  vemto::test::TemporaryProfile profile;
  std::unique_ptr<VirtualHID> keyboard;
  std::string sink;
};

// The keyboard is built on the first call and then shared by all inputs of the run. The profile
// comes first because the sink path is made from it, and a failed step stops the run at once.
Keyboard& TheKeyboard() {
  static Keyboard made;
  if (!made.keyboard) {
    FuzzCheck(made.profile.Create("hid-report-fuzz"), "no temporary profile");
    EnsureComponentModel();
    made.sink = made.profile.Profile() + "/" + vemto::radiohub::kSinkFileName;
    made.keyboard = std::make_unique<VirtualHID>("tavrin_1"_ns);
    FuzzCheck(NS_SUCCEEDED(made.keyboard->Init()), "no keyboard");
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  Keyboard& k = TheKeyboard();
  // The keyboard outlives each input, so records left by earlier reports are cleared before this
  // one is typed and counted.
  truncate(k.sink.c_str(), 0);
  const nsCString report(reinterpret_cast<const char*>(data), uint32_t(size));
  FuzzCheck(NS_SUCCEEDED(k.keyboard->ProcessBluetoothReport(report)), "report refused");

  std::ifstream in(k.sink, std::ios::binary);
  uint32_t header[2];
  std::map<uint16_t, int> down;
  // True between a key event and its report end. Key, end, key, end passes; two keys in a row
  // fail, and so do two ends in a row.
  bool syncDue = false;
  while (in.read(reinterpret_cast<char*>(header), sizeof header)) {
    FuzzCheck(header[1] == uint32_t(vemto::radiohub::SinkRecord::Event), "not an event");
    input_event event{};
    FuzzCheck(bool(in.read(reinterpret_cast<char*>(&event), sizeof event)), "short event");
    if (event.type == EV_SYN) {
      FuzzCheck(syncDue, "report end without a key");
      syncDue = false;
      continue;
    }
    FuzzCheck(event.type == EV_KEY && !syncDue, "a key without its report end");
    FuzzCheck(std::find(VirtualHID::kKeys.begin(), VirtualHID::kKeys.end(), event.code) !=
                  VirtualHID::kKeys.end(),
              "a key the keyboard does not type");
    // Presses minus releases per key code: a press and its release give 1 - 1 = 0, while a press
    // alone leaves 1 and fails the last check.
    down[event.code] += event.value ? 1 : -1;
    syncDue = true;
  }
  FuzzCheck(!syncDue, "last key without its report end");
  const bool typed = std::find(VirtualHID::kKeys.begin(), VirtualHID::kKeys.end(),
                               k.keyboard->LastKey()) != VirtualHID::kKeys.end();
  // The map keeps a code after its count returns to 0, so this asks whether the key was seen at
  // all, not whether it is still down.
  FuzzCheck(!typed || down.count(uint16_t(k.keyboard->LastKey())), "the first key not typed");
  for (const auto& [code, count] : down) FuzzCheck(count == 0, "a key left down");
  return 0;
}
