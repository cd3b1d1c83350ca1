// Directory listings across the layered storages of the resolution tests:
// precedence, deletion markers (a lone one too), mount points below the
// directory, refused children, packages and a transaction's staged files.
#include <gtest/gtest.h>

#include <filesystem>

#include "IoManagerTestSupport.h"
#include "nsIProperty.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "vemto/StubTransaction.h"

namespace fs = std::filesystem;

namespace {

using Listing = std::map<std::string, std::string>;

class ListingTest : public IoManagerTest {
 protected:
  void SetUp() override {
    IoManagerTest::SetUp();
    SetLayeredRecords();
  }

  // Each child's name with its entry's path, and whether every child was
  // visible; the names-only listing must hold the same names.
  Listing List(const char16_t* path, bool* visible = nullptr,
               nsIWebserverIOTransaction* transaction = nullptr) {
    nsCOMPtr<nsISimpleEnumerator> entries;
    bool entriesVisible = false;
    EXPECT_EQ(NS_OK, mManager->GetChildEntries(nsDependentString(path), nullptr, transaction,
                                               &entriesVisible, getter_AddRefs(entries)));
    nsCOMPtr<nsISimpleEnumerator> names;
    bool namesVisible = false;
    EXPECT_EQ(NS_OK, mManager->GetChilds(nsDependentString(path), nullptr, transaction,
                                         &namesVisible, getter_AddRefs(names)));
    EXPECT_TRUE(namesVisible);
    if (visible) *visible = entriesVisible;
    if (!entries || !names) return {};
    Listing result = ListingOf(entries);
    std::set<std::string> entryNames;
    for (const auto& [name, entryPath] : result) entryNames.insert(name);
    std::set<std::string> nameNames;
    for (const auto& [name, empty] : ListingOf(names)) nameNames.insert(name);
    EXPECT_EQ(entryNames, nameNames);
    return result;
  }

  // The size of the child that the listing holds under `name`.
  uint64_t SizeOf(const char16_t* directory, const std::string& name) {
    nsCOMPtr<nsISimpleEnumerator> entries;
    EXPECT_EQ(NS_OK, mManager->GetChildEntries(nsDependentString(directory), nullptr, nullptr,
                                               nullptr, getter_AddRefs(entries)));
    bool more = false;
    while (entries && NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> item;
      EXPECT_EQ(NS_OK, entries->GetNext(getter_AddRefs(item)));
      nsCOMPtr<nsIProperty> property = do_QueryInterface(item);
      nsString itemName;
      property->GetName(itemName);
      if (!itemName.EqualsASCII(name.c_str())) continue;
      nsCOMPtr<nsIVariant> value;
      property->GetValue(getter_AddRefs(value));
      nsCOMPtr<nsISupports> held;
      value->GetAsISupports(getter_AddRefs(held));
      nsCOMPtr<nsIWebserverIOEntry> entry = do_QueryInterface(held);
      uint64_t size = 0;
      EXPECT_EQ(NS_OK, entry->GetSize(&size));
      return size;
    }
    ADD_FAILURE() << "no child " << name;
    return 0;
  }
};

TEST_F(ListingTest, StoragesMarkersAndMountPoints) {
  WriteDeviceFile("a/both.txt", "aaaa");
  WriteDeviceFile("b/both.txt", "b");
  WriteDeviceFile("b/gone.txt", "b");
  WriteDeviceFile("a/gone.txt.webserverdeleted", "");
  WriteDeviceFile("b/docs/a.txt", "b");
  fs::create_directories(PathOf("a/docs.webserverdeleted"));
  WriteDeviceFile("a/lone.txt.webserverdeleted", "");
  fs::create_directories(PathOf("a/lonedir.webserverdeleted"));
  WriteDeviceFile("a/photos.wgt/p.jpg", "p");
  ASSERT_TRUE(Start());

  const Listing expected{{"both.txt", "/both.txt"},
                         {"photos.wgt/", "/photos.wgt/"},
                         {"media/", "/media/"},
                         {"deep/", "/deep/"}};
  bool visible = false;
  EXPECT_EQ(expected, List(u"/", &visible));
  EXPECT_TRUE(visible);
  EXPECT_EQ(4u, SizeOf(u"/", "both.txt"));
  // A directory named like a package lists like any directory.
  EXPECT_EQ((Listing{{"p.jpg", "/photos.wgt/p.jpg"}}), List(u"/photos.wgt/"));
  // The only mount below "/deep/" is deeper still.
  EXPECT_EQ((Listing{{"er/", "/deep/er/"}}), List(u"/deep/"));
}

TEST_F(ListingTest, RefusedChildrenAreLeftOut) {
  mSecurity = new vemto::test::StubSecurity();
  mSecurity->refused = {"/secret/", "/media/"};
  WriteDeviceFile("b/secret/s.txt", "s");
  WriteDeviceFile("b/open.txt", "o");
  ASSERT_TRUE(Start());
  bool visible = true;
  EXPECT_EQ((Listing{{"open.txt", "/open.txt"}, {"deep/", "/deep/"}}), List(u"/", &visible));
  EXPECT_FALSE(visible);
}

TEST_F(ListingTest, PackagesListTheirMembers) {
  const std::string members =
      R"([["index.html", "<html/>"], ["img/", ""], ["img/a.png", "png"], ["css/b.css", "b"]])";
  WriteZip("b/pkg/app.wgt", members);
  WriteZip("b/pkg/APP2.WGT", members);
  WriteDeviceFile("b/pkg/none.wgt.txt", "n");
  ASSERT_TRUE(Start());
  const Listing top{{"index.html", "/pkg/app.wgt/index.html"}, {"img/", "/pkg/app.wgt/img/"}};
  EXPECT_EQ(top, List(u"/pkg/app.wgt/"));
  EXPECT_EQ(7u, SizeOf(u"/pkg/app.wgt/", "index.html"));
  EXPECT_EQ((Listing{{"a.png", "/pkg/app.wgt/img/a.png"}}), List(u"/pkg/app.wgt/img/"));
  EXPECT_EQ((Listing{{"index.html", "/pkg/APP2.WGT/index.html"}, {"img/", "/pkg/APP2.WGT/img/"}}),
            List(u"/pkg/APP2.WGT/"));
  // No such package: the storages list the path (here: nothing).
  EXPECT_EQ(Listing{}, List(u"/pkg/none.wgt/"));
}

TEST_F(ListingTest, AnotherTransactionImplementationListsTheStorages) {
  WriteDeviceFile("b/docs/old.txt", "o");
  ASSERT_TRUE(Start());
  // A transaction from elsewhere: the listings cannot see into it, and must
  // not take it for the storage's own.
  RefPtr<vemto::test::StubTransaction> foreign = new vemto::test::StubTransaction();
  EXPECT_EQ((Listing{{"old.txt", "/docs/old.txt"}}), List(u"/docs/", nullptr, foreign));
}

TEST_F(ListingTest, StagedChangesShowInTheListing) {
  WriteDeviceFile("b/docs/old.txt", "o");
  ASSERT_TRUE(Start());
  RefPtr<nsWebserverIOTransaction> transaction = NewTransaction();
  uint64_t written = 0;
  ASSERT_EQ(NS_OK,
            transaction->Put(u"/docs/new.txt"_ns, Entry(u"/docs/new.txt", 1, nullptr, transaction),
                             StreamOf("n").get(), true, 0, UINT64_MAX, &written));
  ASSERT_EQ(NS_OK, transaction->Delete(u"/docs/old.txt"_ns,
                                       Entry(u"/docs/old.txt", 2, nullptr, transaction)));
  EXPECT_EQ((Listing{{"new.txt", "/docs/new.txt"}}), List(u"/docs/", nullptr, transaction));
  EXPECT_EQ((Listing{{"old.txt", "/docs/old.txt"}}), List(u"/docs/"));
}

}  // namespace

namespace {

bool Shows(nsIWebserverIOEntry* entry) {
  bool exists = false;
  EXPECT_EQ(NS_OK, entry->GetExists(&exists));
  return exists;
}

// A removal in each combination of the writable storage "a" and the
// read-only "b" below it: the path stays deleted (a marker in "a" stands
// for it wherever "b" holds it), a folder made again starts empty, and the
// listings agree. "b" is never changed.
TEST_F(ListingTest, ADeletedPathStaysDeletedAndAFolderMadeAgainIsEmpty) {
  struct Case {
    const char* label;
    bool inA;
    bool inB;
    bool folder;
    bool marker;
  };
  const Case kCases[] = {
      {"file in both", true, true, false, true},
      {"file in the writable storage only", true, false, false, false},
      {"file in the read-only storage only", false, true, false, true},
      {"folder in both", true, true, true, true},
      {"folder in the writable storage only", true, false, true, false},
      {"folder in the read-only storage only", false, true, true, true},
  };
  ASSERT_TRUE(Start());
  int number = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string name = "t" + std::to_string(number++);
    const std::string child = c.folder ? name + "/" : name;
    for (const char* layer : {"a", "b"}) {
      if (!(std::string(layer) == "a" ? c.inA : c.inB)) continue;
      WriteDeviceFile(std::string(layer) + "/" + (c.folder ? name + "/in-" + layer : name), layer);
    }
    const NS_ConvertUTF8toUTF16 path(("/" + child).c_str());

    ASSERT_EQ(NS_OK, Entry(path.get(), 2)->Delete());
    EXPECT_FALSE(DeviceFileExists("a/" + name));
    EXPECT_EQ(c.inB, DeviceFileExists("b/" + name));
    EXPECT_EQ(c.marker, DeviceFileExists("a/" + name + ".webserverdeleted"));
    EXPECT_FALSE(Shows(Entry(path.get())));
    EXPECT_EQ(0u, List(u"/").count(child));
    // Deleting it again finds nothing.
    EXPECT_FALSE(Shows(Entry(path.get(), 2)));
    if (!c.folder) continue;

    ASSERT_EQ(NS_OK, Entry(path.get(), 1)->Mkcol());
    EXPECT_TRUE(Shows(Entry(path.get())));
    EXPECT_EQ(1u, List(u"/").count(child));
    EXPECT_TRUE(List(path.get()).empty());
    const NS_ConvertUTF8toUTF16 below(("/" + child + "in-b").c_str());
    EXPECT_FALSE(Shows(Entry(below.get())));
    EXPECT_EQ(c.inB, DeviceFileExists("b/" + name + "/in-b"));
    // What is written into the new folder shows, and only that.
    const NS_ConvertUTF8toUTF16 added(("/" + child + "new").c_str());
    ASSERT_EQ(NS_OK, Entry(added.get(), 1)->CreateFile());
    EXPECT_EQ(Listing({{"new", "/" + child + "new"}}), List(path.get()));
    // Deleted again, the folder goes with what was written into it.
    ASSERT_EQ(NS_OK, Entry(path.get(), 2)->Delete());
    EXPECT_FALSE(Shows(Entry(path.get())));
    EXPECT_FALSE(Shows(Entry(added.get())));
    EXPECT_EQ(0u, List(u"/").count(child));
  }
}

}  // namespace
