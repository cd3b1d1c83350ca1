// The module as the host loads it: a new scroller per construction, its
// class information and the names page scripts construct it by.
#include <gtest/gtest.h>

#include <cstdlib>

#include "nsComponentManagerUtils.h"
#include "nsIClassInfo.h"
#include "nsIComponentManager.h"
#include "nsITrsScroller.h"
#include "nsServiceManagerUtils.h"
#include "nsWeakReference.h"
#include "vemto/ClassInfo.h"
#include "vemto/ClassInfoTesting.h"
#include "vemto/ModuleFixture.h"
#include "vemto/ScriptCall.h"

namespace {

// The base fixture receives the module and a name for this suite; scrollers are then created
// through the component manager, not by calling their class directly.
class ScrollerModuleTest : public vemto::test::ModuleFixture {
 protected:
  ScrollerModuleTest() : ModuleFixture("scroller-module", SCROLLER_MODULE) {}
};

TEST_F(ScrollerModuleTest, ANewScrollerPerConstructionWithItsInterfaces) {
  nsCOMPtr<nsITrsScroller> first = do_CreateInstance(NS_TRSSCROLLER_CONTRACTID);
  // Two requests must give two objects, which tells an instance apart from a shared service.
  nsCOMPtr<nsITrsScroller> second = do_CreateInstance(NS_TRSSCROLLER_CONTRACTID);
  ASSERT_TRUE(first);
  EXPECT_NE(first, second);
  // Through this interface a scripted constructor hands over its arguments.
  nsCOMPtr<nsIJSNativeInitializer> initializer = do_QueryInterface(first);
  EXPECT_TRUE(initializer);
  nsCOMPtr<nsISupportsWeakReference> weak = do_QueryInterface(first);
  EXPECT_TRUE(weak);
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(first);
  ASSERT_TRUE(info);
  EXPECT_EQ("TrsScroller", vemto::test::ScriptClassNameOf(info));

  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_OK, NS_GetComponentManager(getter_AddRefs(manager)));
  constexpr nsCID kCID = NS_TRSSCROLLER_CID;
  // Starts as a non-null marker, so the null check below proves that the refused call cleared it.
  void* result = reinterpret_cast<void*>(1);
  // A non-null outer object asks for aggregation, which the scroller does not support.
  EXPECT_EQ(NS_ERROR_NO_AGGREGATION,
            manager->CreateInstance(kCID, first, NS_GET_IID(nsITrsScroller), &result));
  EXPECT_EQ(nullptr, result);
}

TEST_F(ScrollerModuleTest, PageScriptsConstructItAsTrsScroller) {
  // Each row holds category, entry and expected value. The constructor entry leads from the script
  // name to the contract ID, the interface entry to an interface ID.
  const char* const rows[][3] = {
      {"JavaScript-global-constructor", "TrsScroller", "@vemto/scroller/trsscroller;1"},
      {"JavaScript-DOM-interface", "TrsScroller", "f2d41251-c3e3-401f-99e4-3a248f06b5a9"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row[2], vemto::test::CategoryEntry(row[0], row[1])) << row[1];
}

}  // namespace
