// The hub's own state map: twelve rows naming its state objects.
#include <gtest/gtest.h>

#include "hub/nsRadioHub.h"
#include "support/HubAccess.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TemporaryProfile.h"

namespace {

// The state map lives in each hub: a hub made after another one went (as
// after a failed start) never runs on the first one's members.
TEST(StateMapTest, EachHubHasItsOwnMapOfTwelveStates) {
  vemto::test::TemporaryProfile profile;
  ASSERT_TRUE(profile.Create("radiohub-statemap"));
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  RefPtr<nsRadioHub> first = new nsRadioHub();
  const StateMapRow* firstMap = first->QueryStateMap();
  EXPECT_EQ(firstMap, first->QueryStateMap());
  EXPECT_EQ(nullptr, first->QueryStateMapEx());
  EXPECT_EQ(12, first->MaxStates());
  first = nullptr;

  RefPtr<nsRadioHub> second = new nsRadioHub();
  const StateMapRow* map = second->QueryStateMap();
  const auto* begin = reinterpret_cast<const char*>(second.get());
  const auto* end = begin + sizeof(nsRadioHub);
  for (int state = 0; state < 12; ++state) {
    const auto* action = reinterpret_cast<const char*>(map[state].action);
    EXPECT_TRUE(action >= begin && action < end) << state;
  }
  // Row 0 runs this hub's ST_StartScan, row 11 its ST_Disconnect: each
  // action sets the hub's running state to its own (no module here, so
  // both end on the link reset path).
  map[ST_START_SCAN].action->InvokeStateAction(second, nullptr);
  EXPECT_EQ(ST_START_SCAN, vemto::radiohub::test::HubAccess::RunningState(second));
  map[ST_DISCONNECT].action->InvokeStateAction(second, nullptr);
  EXPECT_EQ(ST_DISCONNECT, vemto::radiohub::test::HubAccess::RunningState(second));
  EXPECT_LT(map[ST_START_SCAN].action, map[ST_DISCONNECT].action);
  second = nullptr;
  vemto::core::Shutdown();
}

}  // namespace
