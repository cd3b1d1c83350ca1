/*
 * Builds and takes down the environment the server tests run in: a temporary profile, the server's
 * default preferences, optionally NSS, then the component model and its preference service.
 * TearDown undoes this in reverse, so services are gone before the database closes and the
 * database before its directory is removed.
 */
#include "ProfileFixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/NSSInit.h"

namespace fs = std::filesystem;

void ProfileFixture::SetUp() {
  ASSERT_TRUE(mTemporaryProfile.Create("webserver-test"));
  mTemp = mTemporaryProfile.Root();
  mProfile = mTemporaryProfile.Profile();
  fs::copy_file(WEBSERVER_DEFAULT_PREFS, mTemporaryProfile.DefaultPrefs() + "/webserver.js");
  // As the host does: the database before any service.
  if (mWithNSS) {
    ASSERT_EQ(NS_OK, vemto::core::InitNSS(mProfile));
  }
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  mPrefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(mPrefs);
}

void ProfileFixture::TearDown() {
  // The reference is dropped while the component model that owns the service is still running.
  mPrefs = nullptr;
  vemto::core::Shutdown();
  if (mWithNSS) {
    EXPECT_EQ(NS_OK, vemto::core::ShutdownNSS());
  }
  mTemporaryProfile.Remove();
}

void ProfileFixture::LoadLoggingServiceAlone() {
  const std::string components = LOGSERVICE_COMPONENTS_DIR;
  // ReadWholeFile gives an empty string for a file it cannot open, which serves here as the test
  // for a library that was not built.
  if (ReadWholeFile(components + "/liblogservice.so").empty())
    GTEST_SKIP() << "the logging service is not built in " << components;
  // The other modules of the run tree are not what such a test is about.
  const std::string onlyLogging = mTemp + "/components";
  fs::create_directories(onlyLogging);
  fs::create_symlink(components + "/liblogservice.so", onlyLogging + "/liblogservice.so");
  auto report = vemto::core::LoadModulesFromDirectory(onlyLogging);
  ASSERT_TRUE(report.errors.empty()) << report.errors.front();
  ASSERT_FALSE(report.loaded.empty());
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
