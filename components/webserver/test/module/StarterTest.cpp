// The starter starts the server in the player process when, and only when,
// vemto.webserver.autostart is true.
#include <string>

#include "NetserverModuleFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsIWebserver.h"
#include "nsServiceManagerUtils.h"

namespace {

using StarterTest = NetserverModuleFixture;

TEST_F(StarterTest, StartsTheServerOnlyInThePlayerWithAutostart) {
  struct Row {
    int processType;
    const char* autostart;  // "unset", "false", "true"
    bool ipcEnabled;
    bool started;
  };
  const Row kRows[] = {
      {0, "true", false, true},
      {0, "false", false, false},
      {0, "unset", false, false},
      {2, "true", false, false},
      {2, "unset", false, false},
      // The two-process setting: the start goes through the proxy.
      {0, "true", true, true},
  };
  nsCOMPtr<nsIWebserver> server = do_GetService("@vemto/webserver/webserver;1");
  ASSERT_TRUE(server);
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.processType) + " autostart " + row.autostart +
                 (row.ipcEnabled ? " proxied" : ""));
    // The run tree's default is true; "unset" removes the default too.
    if (std::string(row.autostart) == "unset")
      mPrefs->DeleteBranch("vemto.webserver.autostart");
    else
      mPrefs->SetBoolPref("vemto.webserver.autostart", std::string(row.autostart) == "true");
    mPrefs->SetBoolPref("vemto.ipc.nsIWebserver.enable", row.ipcEnabled);
    SetProcessType(row.processType);

    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsIObserver> starter = do_CreateInstance("@vemto/webserver/starter;1", &rv);
    ASSERT_EQ(NS_OK, rv);
    EXPECT_EQ(NS_OK, starter->Observe(nullptr, "profile-after-change", nullptr));
    bool started = !row.started;
    ASSERT_EQ(NS_OK, server->GetIsStarted(&started));
    EXPECT_EQ(row.started, started);
    ASSERT_EQ(NS_OK, server->SetIsStarted(false));
  }
}

}  // namespace
