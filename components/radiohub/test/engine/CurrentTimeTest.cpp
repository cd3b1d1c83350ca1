// The Current Time characteristic's value from the platform clock, in the
// local time of a zone set for the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "EngineFixture.h"
#include "engine/BLEUtils.h"
#include "vemto/Clock.h"

namespace vemto::radiohub::test {
namespace {

class CurrentTimeTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    const char* zone = getenv("TZ");
    if (zone) mOldZone = zone;
    mHadZone = zone != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (mHadZone)
      setenv("TZ", mOldZone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    EngineFixture::TearDown();
  }
  std::string mOldZone;
  bool mHadZone = false;
};

TEST_F(CurrentTimeTest, LocalTimeAsTheCharacteristicsBytes) {
  nsRadioHub* hub = MakeHub(2);
  const struct {
    int64_t utcMicroseconds;
    const char* value;
  } cases[] = {
      // Sunday 2025-03-09 14:05:07.5 local (13:05:07.5 UTC): Sunday is 7.
      {1741525507500000, "e90703090e0507078000\n"},
      // Monday 2025-12-01 11:00:00 local; fractions: 3905 us is 0, 3906 is 1.
      {1764583200003905, "e9070c010b0000010000\n"},
      {1764583200003906, "e9070c010b0000010100\n"},
      // The last 64 microseconds of a second still give 255.
      {1764583200999999, "e9070c010b000001ff00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    vemto::clock::UseVirtualTime(c.utcMicroseconds);
    nsCString value("old");
    EXPECT_EQ(NS_OK, hub->GetBLECurrentTimeCharacteristicValue(value));
    EXPECT_STREQ(c.value, value.get());
    EXPECT_EQ(21u, value.Length());
  }
}

TEST(AppendZeroPaddedNumberTest, Radixes) {
  const struct {
    int32_t value;
    uint32_t radix;
    const char* text;
  } cases[] = {{5, 16, "x05"}, {255, 16, "xff"}, {4095, 16, "xfff"},
               {7, 10, "x07"}, {9, 8, "x11"},    {12, 2, "x00"}};
  for (const auto& c : cases) {
    nsCString out("x");
    EXPECT_EQ(NS_OK, AppendZeroPaddedNumber(c.value, out, c.radix));
    EXPECT_STREQ(c.text, out.get());
  }
}

}  // namespace
}  // namespace vemto::radiohub::test
