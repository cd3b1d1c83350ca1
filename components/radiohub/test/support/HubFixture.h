// A hub of either process over a temporary profile and device root, with
// what it logs captured.
#ifndef RADIOHUB_TEST_SUPPORT_HUBFIXTURE_H
#define RADIOHUB_TEST_SUPPORT_HUBFIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "hub/BringUpTesting.h"
#include "hub/nsRadioHub.h"
#include "keyboards/KeyboardBackend.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"
#include "vemto/TemporaryProfile.h"

namespace vemto::radiohub::test {

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("radiohub", "device"));
    // The host's temporary directory ("TmpD") holds the screenshot trees
    // start-up makes: the profile's own, not the machine's.
    const char* tmp = std::getenv("TMPDIR");
    mSavedTmpDir = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    const std::string tmpDir = mProfile.Root() + "/tmpd";
    std::filesystem::create_directories(tmpDir);
    setenv("TMPDIR", tmpDir.c_str(), 1);
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
    // A web-server hub makes its keyboards at start-up, in this profile.
    vemto::radiohub::testing::ChooseKeyboardsAgain();
  }
  void TearDown() override {
    if (mHub) mHub->ShutdownEngine();
    mHub = nullptr;
    vemto::radiohub::testing::SetBringUp(nullptr, nullptr);
    mCapture.reset();
    vemto::core::Shutdown();
    mProfile.Remove();
    vemto::radiohub::testing::ChooseKeyboardsAgain();
    if (mSavedTmpDir)
      setenv("TMPDIR", mSavedTmpDir->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  // A new hub, initialised, in the web-server process (type 2) or the
  // player (type 0).
  nsRadioHub* MakeHub(int aProcessType) {
    SetProcessType(aProcessType);
    // A hub whose engine started holds itself through the engine until it
    // is stopped, as at shutdown.
    if (mHub) mHub->ShutdownEngine();
    mHub = new nsRadioHub();
    EXPECT_EQ(NS_OK, mHub->Init());
    return mHub;
  }
  // A hub of that process that has not started: for tests of the parts
  // start-up runs.
  nsRadioHub* MakeUnstartedHub(int aProcessType) {
    SetProcessType(aProcessType);
    mHub = new nsRadioHub();
    return mHub;
  }
  static void SetProcessType(int aProcessType) {
    HostEnvironment env = GetHostEnvironment();
    env.processType = aProcessType;
    SetHostEnvironment(env);
  }
  std::string DeviceRoot() const { return GetHostEnvironment().deviceRoot; }
  size_t Logged(const std::string& aText) const { return mCapture->Count("radioHub", aText); }
  // Every captured line, for a failure's message.
  std::string Log() const {
    std::string text;
    for (const auto& message : mCapture->Messages())
      text += message.logger + " " + message.level + " " + message.text + "\n";
    return text;
  }

  vemto::test::TemporaryProfile mProfile;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;
  RefPtr<nsRadioHub> mHub;
  std::optional<std::string> mSavedTmpDir;
};

}  // namespace vemto::radiohub::test

#endif
