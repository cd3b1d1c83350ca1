/*
 * Checks that the shutting-down flag stays false after Quit alone, turns true once
 * quit-application is notified, and is false again after the component model restarts.
 */
#include "ComponentModelFixture.h"
#include "nsCOMPtr.h"
#include "nsIAppStartup.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"

namespace {

using AppStartup = ComponentModelTest;

bool ShuttingDown() {
  nsCOMPtr<nsIAppStartup> startup = do_GetService("@mozilla.org/toolkit/app-startup;1");
  EXPECT_TRUE(startup);
  // Starts as true, so a missing service also fails the checks that expect false.
  bool value = true;
  if (startup) {
    EXPECT_EQ(NS_OK, startup->GetShuttingDown(&value));
  }
  return value;
}

void Notify(const char* topic) {
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  ASSERT_TRUE(observers);
  observers->NotifyObservers(nullptr, topic, nullptr);
}

TEST_F(AppStartup, ShuttingDownFlipsOnQuitApplicationOnly) {
  // Nobody asked for the service before the topic: it listens from Startup.
  Notify("profile-after-change");
  EXPECT_FALSE(ShuttingDown());
  nsCOMPtr<nsIAppStartup> startup = do_GetService("@mozilla.org/toolkit/app-startup;1");
  ASSERT_TRUE(startup);
  EXPECT_EQ(NS_OK, startup->Quit(0));  // only recorded
  EXPECT_FALSE(ShuttingDown());
  Notify("quit-application");
  EXPECT_TRUE(ShuttingDown());

  // A new session starts afresh.
  startup = nullptr;
  // The reference to the old service is dropped before this. Starting again afterwards also leaves
  // a running session for TearDown to shut down.
  vemto::core::Shutdown();
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  EXPECT_FALSE(ShuttingDown());
}

}  // namespace
