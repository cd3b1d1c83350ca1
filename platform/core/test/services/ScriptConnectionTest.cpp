#include "HostServicesFixture.h"
#include "nsError.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ScriptConnection.h"

namespace {

using ScriptConnectionTest = HostServicesTest;

// Components get the service by class ID; without a script engine it
// answers nsISupports and nothing else.
TEST_F(ScriptConnectionTest, IsOneServiceThatAnswersOnlyNsISupports) {
  static constexpr nsCID kCID = NS_SCRIPTCONNECTION_CID;
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsISupports> first = do_GetService(kCID, &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_NE(first, nullptr);
  nsCOMPtr<nsISupports> second = do_GetService(kCID);
  EXPECT_EQ(first, second);

  nsCOMPtr<nsIObserver> observer = do_GetService(kCID, &rv);
  EXPECT_EQ(rv, NS_NOINTERFACE);
  EXPECT_EQ(observer, nullptr);
}

}  // namespace
