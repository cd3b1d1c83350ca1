#include "PrefTestFixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"

namespace fs = std::filesystem;

void PrefTest::SetUp() {
  mSavedEnvironment = vemto::GetHostEnvironment();
  std::string pattern = (fs::temp_directory_path() / "prefs-test-XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(pattern.data()));
  mTemp = pattern;
  mProfile = mTemp + "/profile";
  mRunTree = mTemp + "/dist";
  fs::create_directories(mProfile);
  fs::create_directories(mRunTree + "/defaults/preferences");
  WriteDefaults("00-test.js",
                "pref(\"test.default.int\", 7);\n"
                "pref(\"test.default.bool\", true);\n"
                "pref(\"test.default.string\", \"fallback\");\n");
  vemto::HostEnvironment env;
  env.profileDir = mProfile;
  env.runTreeDir = mRunTree;
  env.deviceRoot = mTemp;
  vemto::SetHostEnvironment(env);
  Start();
}

void PrefTest::Start() {
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  mService = do_GetService("@mozilla.org/preferences-service;1");
  mRoot = do_QueryInterface(mService);
  ASSERT_TRUE(mService && mRoot);
}

void PrefTest::Restart() {
  mService = nullptr;
  mRoot = nullptr;
  vemto::core::Shutdown();
  Start();
}

void PrefTest::TearDown() {
  mService = nullptr;
  mRoot = nullptr;
  vemto::core::Shutdown();
  vemto::SetHostEnvironment(mSavedEnvironment);
  if (!mTemp.empty()) {
    // A test may have left a folder read-only.
    for (auto& entry : fs::recursive_directory_iterator(mTemp))
      if (entry.is_directory()) chmod(entry.path().c_str(), 0700);
    chmod(mTemp.c_str(), 0700);
    fs::remove_all(mTemp);
  }
}

void PrefTest::WriteDefaults(const std::string& fileName, const std::string& text) {
  WriteFile(mRunTree + "/defaults/preferences/" + fileName, text);
}

void PrefTest::WriteUserPrefs(const std::string& text) { WriteFile(PrefsPath(), text); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> ChildList(nsIPrefBranch* branch, const char* startingAt) {
  uint32_t count = 0;
  char** names = nullptr;
  std::vector<std::string> result;
  if (NS_FAILED(branch->GetChildList(startingAt, &count, &names))) return {"<error>"};
  for (uint32_t i = 0; i < count; ++i) result.emplace_back(names[i]);
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
  return result;
}

std::string CharPref(nsIPrefBranch* branch, const char* name) {
  char* value = nullptr;
  if (NS_FAILED(branch->GetCharPref(name, &value))) return "<error>";
  std::string result = value;
  NS_Free(value);
  return result;
}
