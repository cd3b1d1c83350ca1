#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PrefTestFixture.h"

namespace {

using FileTest = PrefTest;

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int32_t IntPref(nsIPrefBranch* branch, const char* name) {
  int32_t v = 0;
  EXPECT_EQ(NS_OK, branch->GetIntPref(name, &v)) << name;
  return v;
}

TEST_F(FileTest, StartupReadsDefaultsInNameOrderThenUserValues) {
  WriteDefaults("20-late.js", "pref(\"order.x\", \"late\");\npref(\"order.late\", 2);\n");
  WriteDefaults("10-early.js",
                "/* early */ pref(\"order.x\", \"early\");\n"
                "pref(\"order.early\", -3);\n"
                "sticky_pref(\"order.sticky\", false);\n");
  WriteDefaults("notes.txt", "pref(\"order.ignored\", 1);\n");
  WriteUserPrefs(
      "# written by hand\n"
      "user_pref(\"order.x\", \"mine\");\n"
      "user_pref(\"user.greeting\", \"say \\\"hi\\\"\\n\\u00e9\");\n");
  Restart();

  EXPECT_EQ("mine", CharPref(mRoot, "order.x"));
  nsCOMPtr<nsIPrefBranch> defaults;
  ASSERT_EQ(NS_OK, mService->GetDefaultBranch("order.", getter_AddRefs(defaults)));
  EXPECT_EQ("late", CharPref(defaults, "x"));
  EXPECT_EQ(-3, IntPref(mRoot, "order.early"));
  EXPECT_EQ(2, IntPref(mRoot, "order.late"));
  bool sticky = true;
  EXPECT_EQ(NS_OK, mRoot->GetBoolPref("order.sticky", &sticky));
  EXPECT_FALSE(sticky);
  EXPECT_EQ("say \"hi\"\n\xC3\xA9", CharPref(mRoot, "user.greeting"));
  int32_t type = -1;
  EXPECT_EQ(NS_OK, mRoot->GetPrefType("order.ignored", &type));
  EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
}

TEST_F(FileTest, MalformedLinesAreReportedAndTheRestLoads) {
  WriteUserPrefs(
      "user_pref(\"good.one\", 1);\n"
      "user_pref(\"bad.range\", 4294967296);\n"
      "user_pref(\"good.two\", true);\n"
      "user_pref(\"test.default.int\", \"not an int\");\n"
      "user_pref(\"good.three\", \"3\");\n");
  testing::internal::CaptureStderr();
  Restart();
  std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_NE(std::string::npos, errors.find(PrefsPath() + ":2: ")) << errors;
  EXPECT_NE(std::string::npos, errors.find(PrefsPath() + ":4: ")) << errors;
  EXPECT_EQ(1, IntPref(mRoot, "good.one"));
  bool two = false;
  EXPECT_EQ(NS_OK, mRoot->GetBoolPref("good.two", &two));
  EXPECT_TRUE(two);
  EXPECT_EQ("3", CharPref(mRoot, "good.three"));
  EXPECT_EQ(7, IntPref(mRoot, "test.default.int"));  // the mistyped user value did not land
  int32_t type = -1;
  EXPECT_EQ(NS_OK, mRoot->GetPrefType("bad.range", &type));
  EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
}

TEST_F(FileTest, SavedUserValuesReadBackExactly) {
  const std::string tricky = "q\"uote \\back\\ line\nret\rtab\tctl\x01 \xC3\xA9\xF0\x9D\x84\x9E";
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("s.tricky", tricky.c_str()));
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("s.name \"quoted\"", "v"));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("i.minus", -1));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("i.min", INT32_MIN));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("i.max", INT32_MAX));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("i.big", 70000));
  ASSERT_EQ(NS_OK, mRoot->SetBoolPref("b.off", false));
  ASSERT_EQ(NS_OK, mRoot->SetBoolPref("test.default.bool", false));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));

  std::string text = ReadFile(PrefsPath());
  // Only user values, by name, one per line.
  const char* const order[] = {"\"b.off\"",   "\"i.big\"", "\"i.max\"",    "\"i.min\"",
                               "\"i.minus\"", "\"s.name",  "\"s.tricky\"", "\"test.default.bool\""};
  size_t at = 0;
  for (const char* name : order) {
    size_t found = text.find(name);
    ASSERT_NE(std::string::npos, found) << name;
    EXPECT_LT(at, found) << name;
    at = found;
  }
  EXPECT_EQ(std::string::npos, text.find("test.default.int"));
  EXPECT_EQ(std::string::npos, text.find("test.default.string"));
  EXPECT_NE(std::string::npos, text.find("user_pref(\"i.minus\", -1);\n"));

  struct stat st {};
  ASSERT_EQ(0, stat(PrefsPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  ASSERT_EQ(NS_OK, mService->ResetUserPrefs());
  ASSERT_EQ(NS_OK, mService->ReadUserPrefs(nullptr));
  EXPECT_EQ(tricky, CharPref(mRoot, "s.tricky"));
  EXPECT_EQ("v", CharPref(mRoot, "s.name \"quoted\""));
  EXPECT_EQ(-1, IntPref(mRoot, "i.minus"));
  EXPECT_EQ(INT32_MIN, IntPref(mRoot, "i.min"));
  EXPECT_EQ(INT32_MAX, IntPref(mRoot, "i.max"));
  EXPECT_EQ(70000, IntPref(mRoot, "i.big"));
  bool b = true;
  EXPECT_EQ(NS_OK, mRoot->GetBoolPref("b.off", &b));
  EXPECT_FALSE(b);
  bool hasUser = false;
  EXPECT_EQ(NS_OK, mRoot->PrefHasUserValue("test.default.bool", &hasUser));
  EXPECT_TRUE(hasUser);
  EXPECT_EQ(NS_OK, mRoot->PrefHasUserValue("test.default.int", &hasUser));
  EXPECT_FALSE(hasUser);
}

TEST_F(FileTest, SaveReplacesAWiderModeFileWithAPrivateOne) {
  WriteUserPrefs("user_pref(\"old\", 1);\n");
  ASSERT_EQ(0, chmod(PrefsPath().c_str(), 0644));
  Restart();
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("account.password", "secret"));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  struct stat st {};
  ASSERT_EQ(0, stat(PrefsPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ((std::vector<std::string>{"prefs.js"}), FilesIn(mProfile));
}

// Each way of making the write fail must leave the saved file as it was and
// no temporary file behind.
TEST_F(FileTest, FailedSaveKeepsTheOldFile) {
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("kept", 1));
  ASSERT_EQ(NS_OK, mService->SavePrefFile(nullptr));
  const std::string before = ReadFile(PrefsPath());
  ASSERT_NE(std::string::npos, before.find("\"kept\""));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("kept", 2));
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("padding", std::string(4096, 'p').c_str()));

  struct Failure {
    const char* how;
    bool (*applies)();
    std::function<void()> arrange;
    std::function<void()> undo;
  };
  rlimit savedLimit{};
  const Failure failures[] = {
      // Root writes into read-only folders, so this one needs another user.
      {"read-only profile folder", [] { return geteuid() != 0; },
       [&] { chmod(mProfile.c_str(), 0500); }, [&] { chmod(mProfile.c_str(), 0700); }},
      {"file size limit below the new content", [] { return true; },
       [&] {
         signal(SIGXFSZ, SIG_IGN);
         getrlimit(RLIMIT_FSIZE, &savedLimit);
         rlimit small = savedLimit;
         small.rlim_cur = 256;
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [&] {
         setrlimit(RLIMIT_FSIZE, &savedLimit);
         signal(SIGXFSZ, SIG_DFL);
       }},
  };
  bool anyRan = false;
  for (const Failure& f : failures) {
    if (!f.applies()) continue;
    anyRan = true;
    SCOPED_TRACE(f.how);
    f.arrange();
    nsresult rv = mService->SavePrefFile(nullptr);
    f.undo();
    EXPECT_NE(NS_OK, rv);
    EXPECT_EQ(before, ReadFile(PrefsPath()));
    EXPECT_EQ((std::vector<std::string>{"prefs.js"}), FilesIn(mProfile));
  }
  EXPECT_TRUE(anyRan);
}

TEST_F(FileTest, ShutdownSavesOnlyChangedUserValues) {
  // Nothing changed: the profile stays without a prefs.js.
  Restart();
  EXPECT_EQ(std::vector<std::string>{}, FilesIn(mProfile));

  ASSERT_EQ(NS_OK, mRoot->SetIntPref("changed.value", 42));
  Restart();
  EXPECT_EQ(42, IntPref(mRoot, "changed.value"));

  // Loading is not a change: a hand-edited file is not rewritten.
  WriteUserPrefs("user_pref(\"changed.value\", 43); // by hand\n");
  Restart();
  EXPECT_EQ(43, IntPref(mRoot, "changed.value"));
  Restart();
  EXPECT_NE(std::string::npos, ReadFile(PrefsPath()).find("// by hand"));
}

TEST_F(FileTest, ReadUserPrefsReplacesUserValues) {
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("r.dropped", 1));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("r.same", 5));
  WriteUserPrefs("user_pref(\"r.same\", 5);\nuser_pref(\"r.added\", 2);\n");
  ASSERT_EQ(NS_OK, mService->ReadUserPrefs(nullptr));
  EXPECT_EQ((std::vector<std::string>{"r.added", "r.same"}), ChildList(mRoot, "r."));
}

}  // namespace
