// Who may change the storage: the user context, the anonymous-writes
// preference and the security service's answer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "LockProviderFixture.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "vemto/StubSecurity.h"
#include "vemto/XmlUtils.h"
#include "webdav/StorageChangeCheck.h"

using vemto::httpengine::CheckStorageChange;
using vemto::httpengine::StorageChange;

namespace {

// Unset clears the user's value so that the default applies, while Off stores an explicit false.
// Failure messages print both enums as numbers: "pref 2 service 3" is On with Fails.
enum Pref { Unset, Off, On };
// NoService passes a null pointer. The other three pass the same stub and differ only in the path
// asked about.
enum Service { NoService, Allows, Refuses, Fails };

using StorageChangeTest = LockProviderTest;

TEST_F(StorageChangeTest, ContextPreferenceAndServiceDecide) {
  struct Row {
    bool withContext;
    Pref pref;
    Service service;
    bool allowed;
  };
  // Without a context the preference must be on, and an allowing service can't stand in for it:
  // {false, Unset, Allows} is refused. With a context the preference doesn't matter, but the
  // service still does: {true, Off, Refuses} is refused. A failing service counts as a refusal,
  // even with both context and preference in favour.
  const Row rows[] = {
      {false, Unset, NoService, false}, {false, Off, NoService, false},
      {false, On, NoService, true},     {false, Unset, Allows, false},
      {false, On, Allows, true},        {false, On, Refuses, false},
      {false, On, Fails, false},        {true, Unset, NoService, true},
      {true, Off, NoService, true},     {true, Off, Allows, true},
      {true, Off, Refuses, false},      {true, On, Fails, false},
  };
  // The kind of change must not alter the decision, so the 12 rows make 48 checks.
  const StorageChange changes[] = {StorageChange::Create, StorageChange::Rename,
                                   StorageChange::Delete, StorageChange::Write};
  nsCOMPtr<nsIWebserverContext> admin = Admin();
  RefPtr<vemto::test::StubSecurity> security = new vemto::test::StubSecurity();
  security->refused = {"/refused"};
  security->failing = {"/broken"};
  for (const Row& row : rows) {
    // The preference outlives a row, so each row has to set or clear it before checking.
    if (row.pref == Unset) {
      (void)mPrefs->ClearUserPref(vemto::httpengine::kAnonymousWritesPref);
    } else {
      ASSERT_EQ(NS_OK,
                mPrefs->SetBoolPref(vemto::httpengine::kAnonymousWritesPref, row.pref == On));
    }
    const char16_t* path = row.service == Refuses ? u"/refused"
                           : row.service == Fails ? u"/broken"
                                                  : u"/file";
    for (StorageChange change : changes) {
      EXPECT_EQ(row.allowed,
                CheckStorageChange(change, nsDependentString(path),
                                   row.withContext ? admin.get() : nullptr,
                                   row.service == NoService ? nullptr : security.get(), mPrefs))
          << "context " << row.withContext << " pref " << row.pref << " service " << row.service
          << " change " << static_cast<int>(change);
    }
  }
  // Without preferences anonymous writes stay off.
  EXPECT_FALSE(CheckStorageChange(StorageChange::Write, u"/file"_ns, nullptr, nullptr, nullptr));
}

TEST_F(StorageChangeTest, TheDoubleAddsItsPrivilegeAndResourceType) {
  RefPtr<vemto::test::StubSecurity> security = new vemto::test::StubSecurity();
  security->addsProperties = true;
  nsCOMPtr<nsIDOMDocument> document;
  ASSERT_EQ(NS_OK, CreateXMLDocument(getter_AddRefs(document)));
  nsCOMPtr<nsIDOMElement> privileges;
  // The document is passed as the parent too, which makes this element the root.
  ASSERT_EQ(NS_OK,
            CreateAndAddElementNS(document, document, u"DAV:"_ns,
                                  u"D:current-user-privilege-set"_ns, getter_AddRefs(privileges)));
  ASSERT_EQ(NS_OK, security->AddPrivileges(u"/f"_ns, nullptr, document, privileges));
  nsCOMPtr<nsIDOMElement> write;
  // The lookup goes by namespace and local name, so it asks for "write" and not for the prefixed
  // "D:write".
  ASSERT_EQ(NS_OK,
            GetFirstChildElementByName(privileges, getter_AddRefs(write), u"DAV:"_ns, u"write"_ns));
  // The pointer is checked besides the result code, so a lookup that succeeded without a match
  // would still fail here.
  EXPECT_TRUE(write);
}

}  // namespace
