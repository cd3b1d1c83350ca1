/*
 * Runs each test on a temporary profile and run tree, with the component model started over them.
 * Files have to be written before a start to be read by it, so SetUp writes the defaults first,
 * and a test that changes files calls Restart. The free functions copy what the interfaces
 * allocate into standard types.
 */
#include "PrefTestFixture.h"

#include <fstream>
#include <iterator>

#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"

void PrefTest::SetUp() {
  ASSERT_TRUE(mTemporaryProfile.Create("prefs-test"));
  mProfile = mTemporaryProfile.Profile();
  mRunTree = mTemporaryProfile.RunTree();
  WriteDefaults("00-test.js",
                "pref(\"test.default.int\", 7);\n"
                "pref(\"test.default.bool\", true);\n"
                "pref(\"test.default.string\", \"fallback\");\n");
  Start();
}

// mRoot is the service object itself under its branch interface, so mService and mRoot act on the
// same values.
void PrefTest::Start() {
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  mService = do_GetService("@mozilla.org/preferences-service;1");
  mRoot = do_QueryInterface(mService);
  ASSERT_TRUE(mService && mRoot);
}

void PrefTest::Restart() {
  // Both references go before Shutdown, so the fixture keeps no service alive past its component
  // model. The profile folder stays, for the next start to read.
  mService = nullptr;
  mRoot = nullptr;
  vemto::core::Shutdown();
  Start();
}

void PrefTest::TearDown() {
  mService = nullptr;
  mRoot = nullptr;
  vemto::core::Shutdown();
  // Also when a test left a folder read-only.
  mTemporaryProfile.Remove();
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
  // A marker entry keeps a failed call apart from an empty list.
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
