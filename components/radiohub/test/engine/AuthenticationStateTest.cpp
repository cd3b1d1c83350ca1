// Whether a device's configured authentication still suits it.
#include <gtest/gtest.h>

#include <vector>

#include "engine/BLEDevice.h"
#include "mozilla/RefPtr.h"

namespace {

// Feeds a device one combination of advertised method, configured method, counters and connection
// history per row, and checks the verdict GetAuthenticationState draws from them. The rows fix an
// order of precedence: a method mismatch is reported even when the time-outs would also blame the
// pin, and the pin is judged only where pincode is configured. An empty method on either side
// raises no mismatch, and method names are compared with their case.
TEST(AuthenticationStateTest, MethodsThenThePinsTrackRecord) {
  // The first flag marks an attempt that got a listing, the second one that failed; ok is neither.
  constexpr Tavrin::ConnectionRecord ok{}, failed{false, true}, listed{true, false};
  // The run of failures is counted from the second entry. {ok, failed, failed, failed} blames the
  // pin, while {failed, failed, failed, ok} does not, because only two failures follow its newest
  // entry. A listed attempt clears the pin, whether it is the newest or breaks the run.
  const struct {
    const char* advertised;
    const char* configured;
    uint32_t listings;
    uint32_t timeouts;
    std::vector<Tavrin::ConnectionRecord> attempts;  // newest first
    Tavrin::authenticationState state;
  } cases[] = {
      {"", "pincode", 1, 0, {}, Tavrin::AUTHENTICATION_OK},
      {"pincode", "", 1, 0, {}, Tavrin::AUTHENTICATION_OK},
      {"pincode", "pincode", 1, 0, {}, Tavrin::AUTHENTICATION_OK},
      {"pincode", "none", 0, 2, {}, Tavrin::AUTHENTICATION_METHOD_MISMATCH},
      {"PinCode", "pincode", 1, 0, {}, Tavrin::AUTHENTICATION_METHOD_MISMATCH},
      // A device that advertises no method takes any; the pin still counts.
      {"none", "pincode", 1, 0, {}, Tavrin::AUTHENTICATION_OK},
      {"none", "pincode", 0, 2, {}, Tavrin::AUTHENTICATION_BAD_PINCODE},
      // No listing yet: one time-out may be bad luck, two are the pin.
      {"pincode", "pincode", 0, 1, {}, Tavrin::AUTHENTICATION_OK},
      {"pincode", "pincode", 0, 2, {}, Tavrin::AUTHENTICATION_BAD_PINCODE},
      {"pincode", "pincode", 1, 9, {}, Tavrin::AUTHENTICATION_OK},
      // Three failures in a row after the newest attempt, none listed since.
      {"pincode",
       "pincode",
       1,
       0,
       {ok, failed, failed, failed},
       Tavrin::AUTHENTICATION_BAD_PINCODE},
      {"pincode", "pincode", 1, 0, {failed, failed, failed, ok}, Tavrin::AUTHENTICATION_OK},
      {"pincode",
       "pincode",
       1,
       0,
       {ok, failed, failed, failed, failed},
       Tavrin::AUTHENTICATION_BAD_PINCODE},
      {"pincode", "pincode", 1, 0, {ok, failed, listed, failed}, Tavrin::AUTHENTICATION_OK},
      {"pincode", "pincode", 1, 0, {listed, failed, failed, failed}, Tavrin::AUTHENTICATION_OK},
      {"none", "none", 0, 2, {ok, failed, failed, failed}, Tavrin::AUTHENTICATION_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.advertised << " / " << c.configured << " " << c.listings
                                      << " " << c.timeouts << " " << c.attempts.size());
    // A new device for each row keeps counters and history from reaching the next one.
    RefPtr<Tavrin> device = new Tavrin();
    device->mAuthenticationMethodAdvertise = c.advertised;
    device->mAuthenticationMethodConfig = c.configured;
    device->mDirSuccessCnt = c.listings;
    device->mSupervisionTimeoutCnt = c.timeouts;
    device->mRunningQualityArray = c.attempts;
    // No row expects AUTHENTICATION_UNKNOWN, so a call that returned NS_OK without setting the
    // state would be noticed.
    Tavrin::authenticationState state = Tavrin::AUTHENTICATION_UNKNOWN;
    EXPECT_EQ(NS_OK, device->GetAuthenticationState(state));
    EXPECT_EQ(c.state, state);
  }
}

}  // namespace
