#include "ProfileFixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/NSSInit.h"

namespace fs = std::filesystem;

void ProfileFixture::SetUp() {
  mSavedEnvironment = vemto::GetHostEnvironment();
  std::string pattern = (fs::temp_directory_path() / "webserver-test-XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  mTemp = pattern;
  mProfile = mTemp + "/profile";
  const std::string runTree = mTemp + "/dist";
  fs::create_directories(mProfile);
  fs::create_directories(runTree + "/defaults/preferences");
  fs::copy_file(WEBSERVER_DEFAULT_PREFS, runTree + "/defaults/preferences/webserver.js");

  vemto::HostEnvironment env;
  env.profileDir = mProfile;
  env.runTreeDir = runTree;
  env.deviceRoot = mTemp;
  vemto::SetHostEnvironment(env);
  // As the host does: the database before any service.
  if (mWithNSS) {
    ASSERT_EQ(NS_OK, vemto::core::InitNSS(mProfile));
  }
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  mPrefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(mPrefs);
}

void ProfileFixture::TearDown() {
  mPrefs = nullptr;
  vemto::core::Shutdown();
  if (mWithNSS) {
    EXPECT_EQ(NS_OK, vemto::core::ShutdownNSS());
  }
  vemto::SetHostEnvironment(mSavedEnvironment);
  if (!mTemp.empty()) fs::remove_all(mTemp);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
