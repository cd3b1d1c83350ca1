#include "NetserverModuleFixture.h"

#include <filesystem>

#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/KeepModuleMapped.h"
#include "vemto/NSSInit.h"

namespace fs = std::filesystem;

void NetserverModuleFixture::SetUp() {
  ASSERT_EQ("", vemto::test::KeepModuleMapped(NETSERVER_MODULE));
  ASSERT_TRUE(mTemporaryProfile.Create("netserver-module"));
  mTemp = mTemporaryProfile.Root();
  const std::string components = mTemp + "/components";
  fs::create_directories(components);
  for (const auto& file : fs::directory_iterator(WEBSERVER_DEFAULTS_DIR))
    fs::copy_file(file.path(),
                  mTemporaryProfile.DefaultPrefs() + "/" + file.path().filename().string());
  // The server module alone: what the other modules of the run tree do is
  // not what these tests are about.
  fs::create_symlink(NETSERVER_MODULE, components + "/libnetserver.so");

  // As the host does: the certificate database before any service.
  ASSERT_EQ(NS_OK, vemto::core::InitNSS(mTemporaryProfile.Profile()));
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
  mTemporaryProfile.Remove();
}

void NetserverModuleFixture::SetProcessType(int aType) {
  vemto::HostEnvironment env = vemto::GetHostEnvironment();
  env.processType = aType;
  vemto::SetHostEnvironment(env);
}
