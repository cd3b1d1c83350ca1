// A module line with EnOcean manufacturer data, as the radio hub's records
// read it: any text is taken or refused without fault, and a telegram that
// is acted on is one whose length byte names exactly the bytes after it.
#include <cstdint>

#include "FuzzEnvironment.h"
#include "engine/GAPBroadcaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  EnsureComponentModel();
  const nsCString line(reinterpret_cast<const char*>(data), uint32_t(size));
  (void)IsEnOceanAdvertise(line);
  (void)GetEnOceanTypeFromMacAddress(line);

  RefPtr<EnOceanSensor> sensor = new EnOceanSensor();
  sensor->mDeviceId = "3";
  if (NS_SUCCEEDED(sensor->UpdateFromAdvertise(line))) {
    FuzzCheck(sensor->mMacAddress.Length() == 12, "a taken line names a 12-character address");
    (void)sensor->ProcessPayload();
    if (!sensor->mDataPayload.IsEmpty()) {
      const uint32_t length = sensor->mTelegram.mLength;
      FuzzCheck(length >= 13 && length <= 31, "sensor length in range");
      FuzzCheck(sensor->mPayloadString.Length() == 2 + 2 * length, "sensor length matches");
      FuzzCheck(sensor->mSensorData.Length() == 2 * length - 22, "sensor data between the fields");
    }
  }
  RefPtr<EnOceanPushbutton> button = new EnOceanPushbutton();
  if (NS_SUCCEEDED(button->UpdateFromAdvertise(line)) && NS_SUCCEEDED(button->ProcessPayload()) &&
      !button->mPayloadString.IsEmpty()) {
    const uint32_t length = button->mTelegram.mLength;
    FuzzCheck(length >= 12 && length <= 16, "switch length in range");
    FuzzCheck(button->mPayloadString.Length() == 2 + 2 * length, "switch length matches");
  }
  return 0;
}
