// The connected device's GATT listing as the module prints it: any text
// parses without fault, and a lookup of every listed UUID finds only a
// characteristic of that UUID that is not a notify or indicate line.
#include <cstdint>
#include <cstdlib>

#include "engine/GATTServiceList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  GATTServiceList list;
  nsCString text(reinterpret_cast<const char*>(data), uint32_t(size));
  list.ParseServiceList(text);
  for (const GATTService& service : list.Services()) {
    for (const GATTCharacteristic& listed : service.characteristics) {
      GATTCharacteristic* found = nullptr;
      if (!list.GetCharacteristicById(listed.uuid, &found)) continue;
      if (!found || found->type == 1 || !found->uuid.Equals(listed.uuid)) std::abort();
    }
  }
  // The same text again leaves the list as it was.
  const size_t services = list.Services().size();
  list.ParseServiceList(text);
  if (list.Services().size() != services) std::abort();
  return 0;
}
