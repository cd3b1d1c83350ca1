/*
 * Checks the preference store through nsIPrefBranch and nsIPrefService: value types, name
 * matching, branches, locks and resets. Each test starts from the fixture's new profile with three
 * file defaults and works mostly through mRoot, where a user value hides the default of the same
 * name. Branches from GetDefaultBranch show the default layer alone, so several tests write one
 * layer and read through the other. Refused calls are judged by their nsresult, and where values
 * matter they are read again afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PrefTestFixture.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"

namespace {

using StoreTest = PrefTest;

TEST_F(StoreTest, ValuesRoundTripWithTheirType) {
  // A hex escape takes in every hex digit after it. The l after \xA9 and the spaces end the
  // escapes here; a letter from a to f in those places would be swallowed.
  const char* const kText = "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9D\x84\x9E";  // UTF-8, astral too
  const struct {
    const char* name;
    std::function<nsresult(nsIPrefBranch*)> set;
    std::function<bool(nsIPrefBranch*)> readsBack;
    int32_t type;
  } cases[] = {
      {"t.int.minus1", [](auto* b) { return b->SetIntPref("t.int.minus1", -1); },
       [](auto* b) {
         // Starts at a value other than the expected one, so a getter that returns success without
         // writing its out parameter fails the case. The bool case starts at true for the same
         // reason.
         int32_t v = 0;
         return NS_SUCCEEDED(b->GetIntPref("t.int.minus1", &v)) && v == -1;
       },
       nsIPrefBranch::PREF_INT},
      {"t.int.big", [](auto* b) { return b->SetIntPref("t.int.big", 70000); },
       [](auto* b) {
         // 70000 does not fit in 16 bits: cut down to them it would read back as 70000 - 65536 =
         // 4464.
         int32_t v = 0;
         return NS_SUCCEEDED(b->GetIntPref("t.int.big", &v)) && v == 70000;
       },
       nsIPrefBranch::PREF_INT},
      {"t.int.min", [](auto* b) { return b->SetIntPref("t.int.min", INT32_MIN); },
       [](auto* b) {
         int32_t v = 0;
         return NS_SUCCEEDED(b->GetIntPref("t.int.min", &v)) && v == INT32_MIN;
       },
       nsIPrefBranch::PREF_INT},
      {"t.bool", [](auto* b) { return b->SetBoolPref("t.bool", false); },
       [](auto* b) {
         bool v = true;
         return NS_SUCCEEDED(b->GetBoolPref("t.bool", &v)) && !v;
       },
       nsIPrefBranch::PREF_BOOL},
      {"t.text", [&](auto* b) { return b->SetCharPref("t.text", kText); },
       [&](auto* b) { return CharPref(b, "t.text") == kText; }, nsIPrefBranch::PREF_STRING},
      {"t.empty", [](auto* b) { return b->SetCharPref("t.empty", ""); },
       [](auto* b) { return CharPref(b, "t.empty").empty(); }, nsIPrefBranch::PREF_STRING},
  };
  // Each case needs a name of its own that has no default, because it must first be seen as unset.
  // An unset name answers NS_OK with PREF_INVALID, not an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t type = -1;
    ASSERT_EQ(NS_OK, mRoot->GetPrefType(c.name, &type));
    EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
    ASSERT_EQ(NS_OK, c.set(mRoot));
    EXPECT_TRUE(c.readsBack(mRoot));
    ASSERT_EQ(NS_OK, mRoot->GetPrefType(c.name, &type));
    EXPECT_EQ(c.type, type);
    // False and the empty string must count as user values too, so having a value cannot be judged
    // from the value itself.
    bool hasUser = false;
    ASSERT_EQ(NS_OK, mRoot->PrefHasUserValue(c.name, &hasUser));
    EXPECT_TRUE(hasUser);
  }
}

// A name has one type across both layers: a value in either the user or the default layer refuses
// reads and writes of another type. Unset names fail with the same code, so callers cannot tell
// the two apart by the result.
TEST_F(StoreTest, UnsetAndMistypedAccessFails) {
  ASSERT_EQ(NS_OK, mRoot->SetBoolPref("user.bool", true));
  int32_t i;
  bool b;
  char* s = nullptr;
  const struct {
    const char* what;
    std::function<nsresult()> op;
  } cases[] = {
      {"unset bool", [&] { return mRoot->GetBoolPref("none", &b); }},
      {"unset int", [&] { return mRoot->GetIntPref("none", &i); }},
      {"unset string", [&] { return mRoot->GetCharPref("none", &s); }},
      {"int default read as bool", [&] { return mRoot->GetBoolPref("test.default.int", &b); }},
      {"int default read as string", [&] { return mRoot->GetCharPref("test.default.int", &s); }},
      {"string default read as int", [&] { return mRoot->GetIntPref("test.default.string", &i); }},
      {"user bool read as int", [&] { return mRoot->GetIntPref("user.bool", &i); }},
      {"string set over int default", [&] { return mRoot->SetCharPref("test.default.int", "7"); }},
      {"bool set over string default",
       [&] { return mRoot->SetBoolPref("test.default.string", true); }},
      {"int set over user bool", [&] { return mRoot->SetIntPref("user.bool", 1); }},
      {"string default over user bool",
       [&] {
         // The check works in this direction as well: the bool in the user layer keeps a string
         // out of the default layer.
         nsCOMPtr<nsIPrefBranch> defaults;
         mService->GetDefaultBranch("", getter_AddRefs(defaults));
         return defaults->SetCharPref("user.bool", "x");
       }},
  };
  for (const auto& c : cases) EXPECT_EQ(NS_ERROR_UNEXPECTED, c.op()) << c.what;
  // Both string reads share s, so a failed read must leave it null and hand out no buffer, which
  // nobody here would free.
  EXPECT_EQ(nullptr, s);
  // The failed writes left the values as they were.
  int32_t kept = 0;
  EXPECT_EQ(NS_OK, mRoot->GetIntPref("test.default.int", &kept));
  EXPECT_EQ(7, kept);
  EXPECT_EQ("fallback", CharPref(mRoot, "test.default.string"));
  EXPECT_EQ(NS_OK, mRoot->GetBoolPref("user.bool", &b));
  EXPECT_TRUE(b);
}

TEST_F(StoreTest, ClearUserPrefShowsTheDefaultAgainOrRemoves) {
  // The user value 9 hides the file default 7, and clearing it brings 7 back. user.only has no
  // default beneath it, so clearing it leaves nothing to read.
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("test.default.int", 9));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("user.only", 3));
  ASSERT_EQ(NS_OK, mRoot->ClearUserPref("test.default.int"));
  ASSERT_EQ(NS_OK, mRoot->ClearUserPref("user.only"));
  int32_t v = 0;
  EXPECT_EQ(NS_OK, mRoot->GetIntPref("test.default.int", &v));
  EXPECT_EQ(7, v);
  bool hasUser = true;
  EXPECT_EQ(NS_OK, mRoot->PrefHasUserValue("test.default.int", &hasUser));
  EXPECT_FALSE(hasUser);
  EXPECT_EQ(NS_ERROR_UNEXPECTED, mRoot->GetIntPref("user.only", &v));
  // Gone entirely, so the name may take another type now.
  EXPECT_EQ(NS_OK, mRoot->SetCharPref("user.only", "text"));
}

// The star is an ordinary character in names and prefixes. Taken as a wildcard, "a.*" would also
// list a.b and a.x*; taken literally it gives only a.*.x and a.*y. The lists are compared in
// order, and the order expected is that of the bytes: star, then dot, then letters.
TEST_F(StoreTest, ChildListTakesThePrefixLiterally) {
  for (const char* name : {"a.*.x", "a.*y", "a.b", "a.b.c", "ab", "a.x*"})
    ASSERT_EQ(NS_OK, mRoot->SetIntPref(name, 1));
  const struct {
    const char* prefix;
    std::vector<std::string> names;
  } cases[] = {
      {"a.*", {"a.*.x", "a.*y"}}, {"a.", {"a.*.x", "a.*y", "a.b", "a.b.c", "a.x*"}},
      {"a.b", {"a.b", "a.b.c"}},  {"a.b.", {"a.b.c"}},
      {"a.x*", {"a.x*"}},         {"zz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.names, ChildList(mRoot, c.prefix)) << c.prefix;

  // A branch hands back names relative to its root, ready to be read through it.
  nsCOMPtr<nsIPrefBranch> branch;
  // This root has no trailing dot, and only its own text is cut from the names: a.b becomes the
  // empty name and a.b.c becomes .c.
  ASSERT_EQ(NS_OK, mService->GetBranch("a.b", getter_AddRefs(branch)));
  EXPECT_EQ((std::vector<std::string>{"", ".c"}), ChildList(branch, ""));

  // Finding nothing is a success. The count starts at 1 so that the 0 has to come from the call.
  uint32_t count = 1;
  char** names = nullptr;
  ASSERT_EQ(NS_OK, mRoot->GetChildList("none.", &count, &names));
  EXPECT_EQ(0u, count);
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
}

TEST_F(StoreTest, BranchesPrefixTheirNames) {
  nsCOMPtr<nsIPrefBranch> branch;
  ASSERT_EQ(NS_OK, mService->GetBranch("a.b.", getter_AddRefs(branch)));
  // GetRoot hands out an allocated string that the caller must release with NS_Free.
  char* root = nullptr;
  ASSERT_EQ(NS_OK, branch->GetRoot(&root));
  EXPECT_STREQ("a.b.", root);
  NS_Free(root);

  ASSERT_EQ(NS_OK, branch->SetIntPref("port", 8080));
  int32_t v = 0;
  EXPECT_EQ(NS_OK, mRoot->GetIntPref("a.b.port", &v));
  EXPECT_EQ(8080, v);
  // The same mapping the other way: a full name set at the root is read through the branch by its
  // short name.
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("a.b.host", "example"));
  EXPECT_EQ("example", CharPref(branch, "host"));

  // An empty root is the service itself.
  nsCOMPtr<nsIPrefBranch> top;
  ASSERT_EQ(NS_OK, mService->GetBranch("", getter_AddRefs(top)));
  EXPECT_EQ(mRoot.get(), top.get());
}

TEST_F(StoreTest, DefaultBranchSetsDefaults) {
  nsCOMPtr<nsIPrefBranch> defaults;
  ASSERT_EQ(NS_OK, mService->GetDefaultBranch("d.", getter_AddRefs(defaults)));
  ASSERT_EQ(NS_OK, defaults->SetIntPref("x", 5));
  int32_t v = 0;
  EXPECT_EQ(NS_OK, mRoot->GetIntPref("d.x", &v));
  EXPECT_EQ(5, v);
  bool hasUser = true;
  EXPECT_EQ(NS_OK, mRoot->PrefHasUserValue("d.x", &hasUser));
  EXPECT_FALSE(hasUser);

  // Both layers now hold d.x: the default branch still sees 5, while the root sees the user value
  // 6.
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("d.x", 6));
  EXPECT_EQ(NS_OK, defaults->GetIntPref("x", &v));
  EXPECT_EQ(5, v);  // the default branch reads defaults only
  EXPECT_EQ(NS_OK, mRoot->GetIntPref("d.x", &v));
  EXPECT_EQ(6, v);

  ASSERT_EQ(NS_OK, mRoot->SetIntPref("d.useronly", 1));
  // A name with only a user value counts as unset in a default branch.
  EXPECT_EQ(NS_ERROR_UNEXPECTED, defaults->GetIntPref("useronly", &v));
  // The files' defaults are there too.
  nsCOMPtr<nsIPrefBranch> fileDefaults;
  ASSERT_EQ(NS_OK, mService->GetDefaultBranch("test.default.", getter_AddRefs(fileDefaults)));
  EXPECT_EQ("fallback", CharPref(fileDefaults, "string"));
}

// Unlike the prefix of GetChildList, the name given to DeleteBranch ends at a dot or at the end of
// a name: net.http takes net.http and net.http.port with it, but leaves net.https.port and
// net.httpx.
TEST_F(StoreTest, DeleteAndResetBranchStopAtNameBoundaries) {
  for (const char* name : {"net.http", "net.http.port", "net.https.port", "net.httpx"})
    ASSERT_EQ(NS_OK, mRoot->SetIntPref(name, 1));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("test.default.int", 1));

  ASSERT_EQ(NS_OK, mRoot->DeleteBranch("net.http"));
  EXPECT_EQ((std::vector<std::string>{"net.https.port", "net.httpx"}), ChildList(mRoot, "net."));

  // Resetting drops only the user value 1, so the file default 7 shows again.
  ASSERT_EQ(NS_OK, mRoot->ResetBranch("test.default."));
  int32_t v = 0;
  EXPECT_EQ(NS_OK, mRoot->GetIntPref("test.default.int", &v));
  EXPECT_EQ(7, v);

  // Deleting removes defaults as well.
  ASSERT_EQ(NS_OK, mRoot->DeleteBranch("test.default."));
  EXPECT_TRUE(ChildList(mRoot, "test.").empty());
}

TEST_F(StoreTest, LockedPrefKeepsItsUserValue) {
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("l.x", 1));
  ASSERT_EQ(NS_OK, mRoot->LockPref("l.x"));
  bool locked = false;
  EXPECT_EQ(NS_OK, mRoot->PrefIsLocked("l.x", &locked));
  EXPECT_TRUE(locked);
  // The lock refuses both setting and clearing. The same write of 2 succeeds after UnlockPref,
  // which shows that the lock alone stood in its way.
  EXPECT_NE(NS_OK, mRoot->SetIntPref("l.x", 2));
  EXPECT_NE(NS_OK, mRoot->ClearUserPref("l.x"));
  ASSERT_EQ(NS_OK, mRoot->UnlockPref("l.x"));
  EXPECT_EQ(NS_OK, mRoot->PrefIsLocked("l.x", &locked));
  EXPECT_FALSE(locked);
  EXPECT_EQ(NS_OK, mRoot->SetIntPref("l.x", 2));
}

TEST_F(StoreTest, InterProcessServiceIsTheSameStore) {
  nsCOMPtr<nsIPrefBranch> ipc = do_GetService("@vemto/ipc/prefs;1");
  ASSERT_TRUE(ipc);
  nsCOMPtr<nsIPrefService> ipcService = do_QueryInterface(ipc);
  EXPECT_TRUE(ipcService);
  ASSERT_EQ(NS_OK, ipc->SetCharPref("shared.value", "one"));
  EXPECT_EQ("one", CharPref(mRoot, "shared.value"));
  ASSERT_EQ(NS_OK, mRoot->SetCharPref("shared.value", "two"));
  EXPECT_EQ("two", CharPref(ipc, "shared.value"));

  // COM compares objects by their nsISupports pointer, since pointers to different interfaces of
  // one object may differ. Both contract IDs must therefore lead to one object, not to two that
  // share values.
  nsCOMPtr<nsISupports> a = do_QueryInterface(ipc), b = do_QueryInterface(mService);
  EXPECT_EQ(a.get(), b.get());
}

TEST_F(StoreTest, ResetUserPrefsAndResetPrefs) {
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("test.default.int", 1));
  ASSERT_EQ(NS_OK, mRoot->SetIntPref("user.only", 1));
  nsCOMPtr<nsIPrefBranch> defaults;
  ASSERT_EQ(NS_OK, mService->GetDefaultBranch("", getter_AddRefs(defaults)));
  // Goes into the default layer at run time, with no file behind it. That is what separates the
  // two resets: ResetUserPrefs keeps it, ResetPrefs removes it.
  ASSERT_EQ(NS_OK, defaults->SetIntPref("runtime.default", 1));

  ASSERT_EQ(NS_OK, mService->ResetUserPrefs());
  EXPECT_EQ((std::vector<std::string>{"runtime.default"}), ChildList(mRoot, "r"));
  EXPECT_TRUE(ChildList(mRoot, "user.").empty());
  int32_t v = 0;
  EXPECT_EQ(NS_OK, mRoot->GetIntPref("test.default.int", &v));
  EXPECT_EQ(7, v);

  // Back to the files' defaults only.
  ASSERT_EQ(NS_OK, mService->ResetPrefs());
  EXPECT_TRUE(ChildList(mRoot, "r").empty());
  // The file defaults come back sorted by name, not in the order int, bool, string in which the
  // fixture writes them.
  EXPECT_EQ(
      (std::vector<std::string>{"test.default.bool", "test.default.int", "test.default.string"}),
      ChildList(mRoot, "test.default."));
}

}  // namespace
