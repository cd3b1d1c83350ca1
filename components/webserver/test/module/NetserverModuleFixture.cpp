#include "NetserverModuleFixture.h"

#include <cstdlib>
#include <filesystem>

#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/NSSInit.h"

namespace fs = std::filesystem;

void NetserverModuleFixture::SetUp() {
  mSavedEnvironment = vemto::GetHostEnvironment();
  std::string pattern = (fs::temp_directory_path() / "netserver-module-XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  mTemp = pattern;
  const std::string profile = mTemp + "/profile";
  const std::string runTree = mTemp + "/dist";
  const std::string components = mTemp + "/components";
  fs::create_directories(profile);
  fs::create_directories(runTree + "/defaults/preferences");
  fs::create_directories(components);
  for (const auto& file : fs::directory_iterator(WEBSERVER_DEFAULTS_DIR))
    fs::copy_file(file.path(),
                  runTree + "/defaults/preferences/" + file.path().filename().string());
  // The server module alone: what the other modules of the run tree do is
  // not what these tests are about.
  fs::create_symlink(NETSERVER_MODULE, components + "/libnetserver.so");

  vemto::HostEnvironment env;
  env.profileDir = profile;
  env.runTreeDir = runTree;
  env.deviceRoot = mTemp;
  env.processType = GeckoProcessType_Default;
  vemto::SetHostEnvironment(env);
  // As the host does: the certificate database before any service.
  ASSERT_EQ(NS_OK, vemto::core::InitNSS(profile));
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  mPrefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(mPrefs);
  // The run tree starts the server with every starter; here only the tests
  // about starting (which stop it again) do.
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("vemto.webserver.autostart", false));
  auto report = vemto::core::LoadModulesFromDirectory(components);
  ASSERT_TRUE(report.errors.empty()) << report.errors.front();
  ASSERT_EQ(1u, report.loaded.size());
}

void NetserverModuleFixture::TearDown() {
  mPrefs = nullptr;
  vemto::core::Shutdown();
  EXPECT_EQ(NS_OK, vemto::core::ShutdownNSS());
  vemto::SetHostEnvironment(mSavedEnvironment);
  if (!mTemp.empty()) fs::remove_all(mTemp);
}

void NetserverModuleFixture::SetProcessType(int aType) {
  vemto::HostEnvironment env = vemto::GetHostEnvironment();
  env.processType = aType;
  vemto::SetHostEnvironment(env);
}
