// window.widget: its texts, its window's viewport and its preferences.
#include <gtest/gtest.h>

#include <string>

#include "api/nsWgtAPI.h"
#include "nsIClassInfo.h"
#include "nsIDOMStorage.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostModel.h"
#include "vemto/LogCapture.h"

namespace {

// The returned string copies the characters before the temporary conversion buffer is destroyed.
std::string Utf8(const nsAString& text) { return NS_ConvertUTF16toUTF8(text).get(); }

// Gives each test a fresh nsWgtAPI with the core services running. Tests fill the object from the
// native side, through AddPreference and its public text fields, and then read it back through the
// interfaces that scripts use.
class WgtAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mAPI = new nsWgtAPI();
  }
  void TearDown() override {
    // The object is released while the core services still run; after Shutdown its destruction
    // would come too late.
    mAPI = nullptr;
    vemto::core::Shutdown();
  }

  nsCOMPtr<nsIWgtStorage> Preferences() {
    nsCOMPtr<nsIWgtStorage> storage;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this method
    // has to return one.
    EXPECT_EQ(NS_OK, mAPI->GetPreferences(getter_AddRefs(storage)));
    return storage;
  }

  RefPtr<nsWgtAPI> mAPI;
};

// Keys are added as b, a, C and come back as C, a, b: code units 0x43, 0x61, 0x62. Neither
// insertion order nor an order that ignores case would give this result. Index 3 equals the number
// of entries and is therefore the first one refused.
TEST_F(WgtAPITest, KeysFollowCodeUnitOrder) {
  mAPI->AddPreference(u"b"_ns, u"2"_ns, true);
  mAPI->AddPreference(u"a"_ns, u"1"_ns, true);
  mAPI->AddPreference(u"C"_ns, u"3"_ns, true);
  nsCOMPtr<nsIWgtStorage> storage = Preferences();
  const char* expected[] = {"C", "a", "b"};
  for (uint32_t i = 0; i < 3; ++i) {
    nsAutoString key;
    ASSERT_EQ(NS_OK, storage->Key(i, key));
    EXPECT_EQ(expected[i], Utf8(key));
  }
  nsAutoString key;
  EXPECT_EQ(NS_ERROR_FAILURE, storage->Key(3, key));
}

// Covers both kinds of entry in one storage: a read-only one from the configuration, which has to
// survive every attempt to change it, and one made by a script, which can be replaced and removed.
TEST_F(WgtAPITest, ReadOnlyEntriesRefuseChangesAndNewOnesComeAndGo) {
  EXPECT_TRUE(mAPI->AddPreference(u"locked"_ns, u"v"_ns, false));
  EXPECT_FALSE(mAPI->AddPreference(u"locked"_ns, u"other"_ns, true));  // the first one stays
  nsCOMPtr<nsIWgtStorage> storage = Preferences();
  nsAutoString value;
  // The refused duplicate was marked writable, so this failure also shows that it did not loosen
  // the first entry's read-only mark.
  EXPECT_EQ(NS_ERROR_FAILURE, storage->SetItem(u"locked"_ns, u"x"_ns));
  EXPECT_EQ(NS_ERROR_FAILURE, storage->RemoveItem(u"locked"_ns));
  ASSERT_EQ(NS_OK, storage->GetItem(u"locked"_ns, value));
  EXPECT_EQ("v", Utf8(value));

  uint32_t length = 0;
  ASSERT_EQ(NS_OK, storage->SetItem(u"new"_ns, u"1"_ns));
  ASSERT_EQ(NS_OK, storage->GetItem(u"new"_ns, value));
  EXPECT_EQ("1", Utf8(value));
  // Setting an existing key replaces its value without adding an entry: the length below is 2, for
  // "locked" and "new".
  ASSERT_EQ(NS_OK, storage->SetItem(u"new"_ns, u"2"_ns));
  ASSERT_EQ(NS_OK, storage->GetItem(u"new"_ns, value));
  EXPECT_EQ("2", Utf8(value));
  storage->GetLength(&length);
  EXPECT_EQ(2u, length);
  ASSERT_EQ(NS_OK, storage->RemoveItem(u"new"_ns));
  storage->GetLength(&length);
  EXPECT_EQ(1u, length);
  // A missing key is reported as a failure, not as an empty value, and removing it a second time
  // fails as well.
  EXPECT_EQ(NS_ERROR_FAILURE, storage->GetItem(u"new"_ns, value));
  EXPECT_EQ(NS_ERROR_FAILURE, storage->RemoveItem(u"new"_ns));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, storage->Clear());
}

// Scripts may reach the preferences through either storage interface, so a write through one has
// to be visible through the other, and repeated calls must hand out the same object.
TEST_F(WgtAPITest, PreferencesAreOneObjectAnsweringBothStorageInterfaces) {
  nsCOMPtr<nsIWgtStorage> first = Preferences();
  nsCOMPtr<nsIWgtStorage> second = Preferences();
  EXPECT_EQ(first, second);
  nsCOMPtr<nsIDOMStorage> dom = do_QueryInterface(first);
  ASSERT_TRUE(dom);
  ASSERT_EQ(NS_OK, dom->SetItem(u"k"_ns, u"v"_ns));
  nsAutoString value;
  ASSERT_EQ(NS_OK, first->GetItem(u"k"_ns, value));
  EXPECT_EQ("v", Utf8(value));
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(first);
  EXPECT_TRUE(info);
}

TEST_F(WgtAPITest, TextsAndTheWindowsViewport) {
  mAPI->name = u"Clock"_ns;
  mAPI->authorHref = u"http://example.org/"_ns;
  nsAutoString text;
  mAPI->GetName(text);
  EXPECT_EQ("Clock", Utf8(text));
  mAPI->GetAuthorHref(text);
  EXPECT_EQ("http://example.org/", Utf8(text));
  // The description was not set, and the getter has to overwrite the address left in the reused
  // string with an empty text.
  mAPI->GetDescription(text);
  EXPECT_TRUE(text.IsEmpty());

  vemto::testing::LogCapture capture;
  uint32_t size = 0;
  EXPECT_TRUE(NS_FAILED(mAPI->GetHeight(&size)));  // no window yet
  RefPtr<vemto::test::Window> window = new vemto::test::Window();
  window->innerHeight = 1080;
  window->innerWidth = 1920;
  mAPI->SetWindow(window);
  ASSERT_EQ(NS_OK, mAPI->GetHeight(&size));
  EXPECT_EQ(1080u, size);
  ASSERT_EQ(NS_OK, mAPI->GetWidth(&size));
  EXPECT_EQ(1920u, size);
  // The window's width is signed but the result is unsigned, so -1 has to be refused instead of
  // turning into 4294967295.
  window->innerWidth = -1;
  EXPECT_EQ(NS_ERROR_FAILURE, mAPI->GetWidth(&size));
  // The message names the width check, so the earlier failure of GetHeight does not add to this
  // count.
  EXPECT_EQ(1u, capture.Count("debug", "'NS_ENSURE_TRUE(width >= 0) failed'"));
  window = nullptr;  // held weakly: the page's window is gone
  EXPECT_TRUE(NS_FAILED(mAPI->GetHeight(&size)));
}

}  // namespace
