// The view of the preferences after one change not yet made: what each kind
// of change leaves, by the store's own rules, while the store stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "module/StartDefaults.h"
#include "module/nsWebserverPrefsAfterChange.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "nsVariantErrors.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TemporaryProfile.h"

namespace {

using Change = nsWebserverPrefsAfterChange::Change;
using vemto::prefs::PrefValue;

// A change, and "size name ab" as a view after it reads them.
struct ViewRow {
  const char* name;
  Change change;
  const char* key;
  PrefValue value;
  const char* seen;
};

class PrefsAfterChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("prefsview"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mPrefs = do_GetService("@mozilla.org/preferences-service;1");
    ASSERT_TRUE(mPrefs);
    nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
    ASSERT_EQ(NS_OK, service->GetDefaultBranch("", getter_AddRefs(mDefaults)));
    ASSERT_EQ(NS_OK, mDefaults->SetIntPref("t.a.size", 10));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.a.size", 20));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("t.a.name", "user"));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.ab", 30));
  }
  void TearDown() override {
    vemto::webserver::ForgetStartDefaults();
    mDefaults = nullptr;
    mPrefs = nullptr;
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  // "size name ab" as the view reads them ("-" for a value it has not).
  std::string Read(nsIPrefBranch* aView) {
    std::string seen;
    int32_t number = 0;
    seen += NS_SUCCEEDED(aView->GetIntPref("t.a.size", &number)) ? std::to_string(number) : "-";
    char* text = nullptr;
    seen += NS_SUCCEEDED(aView->GetCharPref("t.a.name", &text)) ? " " + std::string(text) : " -";
    free(text);
    seen += NS_SUCCEEDED(aView->GetIntPref("t.ab", &number)) ? " " + std::to_string(number) : " -";
    return seen;
  }
  std::string After(Change aChange, const char* aName, PrefValue aValue = {}) {
    RefPtr<nsWebserverPrefsAfterChange> view =
        new nsWebserverPrefsAfterChange(mPrefs, aChange, aName, std::move(aValue));
    return Read(view);
  }

  vemto::test::TemporaryProfile mProfile;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  nsCOMPtr<nsIPrefBranch> mDefaults;
};

TEST_F(PrefsAfterChangeTest, EachChangeAsTheStoreWouldMakeIt) {
  const ViewRow kRows[] = {
      {"set", Change::Set, "t.a.size", PrefValue(int32_t(-1)), "-1 user 30"},
      {"set of another type", Change::Set, "t.a.size", PrefValue(std::string("x")), "20 user 30"},
      {"set of a new name", Change::Set, "t.a.new", PrefValue(true), "20 user 30"},
      {"clear: the default", Change::ClearUser, "t.a.size", {}, "10 user 30"},
      {"clear without default", Change::ClearUser, "t.a.name", {}, "20 - 30"},
      {"reset of a branch", Change::ResetBranch, "t.a", {}, "10 - 30"},
      // "t.ab" only begins like the branch "t.a": it is not in it.
      {"delete of a branch", Change::DeleteBranch, "t.a", {}, "- - 30"},
      {"delete of a prefix with its dot", Change::DeleteBranch, "t.", {}, "- - -"},
      {"delete of a leaf", Change::DeleteBranch, "t.a.size", {}, "- user 30"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.seen, After(row.change, row.key, row.value));
    EXPECT_EQ("20 user 30", Read(mPrefs)) << "the store stays as it is";
  }
  int32_t type = 0;
  RefPtr<nsWebserverPrefsAfterChange> view =
      new nsWebserverPrefsAfterChange(mPrefs, Change::DeleteBranch, "t.a");
  ASSERT_EQ(NS_OK, view->GetPrefType("t.a.size", &type));
  EXPECT_EQ(nsIPrefBranch::PREF_INVALID, type);
  EXPECT_EQ(NS_ERROR_OBJECT_IS_IMMUTABLE, view->SetIntPref("t.a.size", 1));
}

TEST_F(PrefsAfterChangeTest, ALockedNameKeepsItsValue) {
  ASSERT_EQ(NS_OK, mPrefs->LockPref("t.a.size"));
  EXPECT_EQ("20 user 30", After(Change::Set, "t.a.size", PrefValue(int32_t(-1))));
  EXPECT_EQ("20 user 30", After(Change::ClearUser, "t.a.size"));
  EXPECT_EQ("- - 30", After(Change::DeleteBranch, "t.a"));
  // The store agrees.
  EXPECT_NE(NS_OK, mPrefs->SetIntPref("t.a.size", -1));
  ASSERT_EQ(NS_OK, mPrefs->UnlockPref("t.a.size"));
}

// A branch deleted during the run loses its defaults from the store; the
// next start reads the defaults files again, so its view reads a name the
// store no longer holds from the defaults kept at start. The running
// server's view does not.
TEST_F(PrefsAfterChangeTest, TheNextStartHasTheDefaultsADeletionTookFromTheStore) {
  vemto::webserver::KeepStartDefaults(mDefaults);
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref("t.a.later", 1));  // after the start: not kept
  ASSERT_EQ(NS_OK, mPrefs->DeleteBranch("t.a"));
  ASSERT_EQ("- - 30", Read(mPrefs));
  const ViewRow kRows[] = {
      {"no change", Change::None, "", {}, "10 - 30"},
      {"set", Change::Set, "t.a.size", PrefValue(int32_t(-1)), "-1 - 30"},
      {"clear", Change::ClearUser, "t.a.size", {}, "10 - 30"},
      {"reset", Change::ResetBranch, "t.a", {}, "10 - 30"},
      {"delete", Change::DeleteBranch, "t.a", {}, "10 - 30"},
      {"delete of another", Change::DeleteBranch, "t.ab", {}, "10 - -"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.seen, Read(nsWebserverPrefsAfterChange::AtNextStart(mPrefs, row.change, row.key,
                                                                      row.value)));
  }
  EXPECT_EQ("- - 30", After(Change::None, "")) << "the running server's view";
  // A value the store holds comes first, a default set during the run too.
  ASSERT_EQ(NS_OK, mDefaults->SetIntPref("t.a.size", 11));
  EXPECT_EQ("11 - 30", Read(nsWebserverPrefsAfterChange::AtNextStart(mPrefs, Change::None, "")));
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("t.a.size", 12));
  EXPECT_EQ("12 - 30", Read(nsWebserverPrefsAfterChange::AtNextStart(mPrefs, Change::None, "")));
  int32_t later = 0;
  EXPECT_EQ(NS_OK, mPrefs->DeleteBranch("t.a.later"));
  EXPECT_NE(NS_OK, nsWebserverPrefsAfterChange::AtNextStart(mPrefs, Change::None, "")
                       ->GetIntPref("t.a.later", &later));
}

}  // namespace
