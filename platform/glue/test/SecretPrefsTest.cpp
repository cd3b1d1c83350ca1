// How a preference value appears in a log line: masked when its key is
// secret, or when the caller marks it so.
#include <gtest/gtest.h>

#include "vemto/SecretPrefs.h"

namespace {

TEST(LoggedValueTest, SecretKeysAndMarkedValuesAreMasked) {
  const struct {
    const char* key;
    bool marked;
    const char* shown;
  } cases[] = {
      {"vemto.radio-hub.device.tavrin.3.pictureframe.wpan1.authentication.pincode", false,
       "********"},
      {"PinCode", false, "********"},
      {"password", false, "********"},
      {"x_password", false, "********"},
      {"vemto.radio-hub.wpan_1.default-pincode", false, "********"},
      {"vemto.ui.hotkey", false, "5286"},
      {"vemto.radio-hub.device.tavrin.3.pictureframe.wpan1.authentication.method", false, "5286"},
      {"spin", false, "5286"},
      {"vemto.radio-hub.device.tavrin.3.pictureframe.wakeup.heartbeat.period", true, "********"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.shown, vemto::LoggedValue(c.key, "5286", c.marked)) << c.key;
}

}  // namespace
