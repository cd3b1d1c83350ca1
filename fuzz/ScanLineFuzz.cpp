// A scan result line as the Bluetooth module prints it: an accepted line
// fills a record whose MAC and serial numbers are upper-case hexadecimal
// (they name directories and go into commands); a refused or failed one
// leaves the record empty.
#include <cstdint>

#include "FuzzEnvironment.h"
#include "engine/BLEDevice.h"
#include "mozilla/RefPtr.h"

namespace {

bool UpperHex(const nsACString& aText, uint32_t aLength) {
  if (aText.Length() != aLength) return false;
  for (uint32_t i = 0; i < aLength; ++i) {
    const char c = aText.CharAt(i);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const nsCString line(reinterpret_cast<const char*>(data), uint32_t(size));
  const bool accepted = IsTavrinAdvertise(line);
  RefPtr<Tavrin> device = new Tavrin();
  if (NS_FAILED(device->InitFromAdvertise(line))) {
    FuzzCheck(device->mMacAddress.IsEmpty() && device->mPsn.IsEmpty() && device->mUuid.IsEmpty(),
              "a refused line left fields behind");
    return 0;
  }
  FuzzCheck(UpperHex(device->mMacAddress, 12), "MAC not 12 upper-case digits");
  FuzzCheck(UpperHex(device->mPsn, 8) && UpperHex(device->mCentralPsn, 8),
            "serial numbers not 8 upper-case digits");
  if (accepted) FuzzCheck(StringBeginsWith(device->mPsn, "05A"_ns), "accepted without 05A");
  int32_t priority = 0;
  FuzzCheck(NS_SUCCEEDED(device->GetPriorityByte(priority)) && priority >= 0 && priority <= 0xFF,
            "no priority byte in a filled record");
  return 0;
}
