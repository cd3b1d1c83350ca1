// The mount tree that the storage manager builds from its records: order
// of precedence, variables and their values, and access conditions.
#include <gtest/gtest.h>

#include <filesystem>

#include "IoManagerTestSupport.h"
#include "io/manager/DeviceFileURL.h"
#include "nsComponentManagerUtils.h"
#include "nsHashPropertyBag.h"
#include "nsICategoryManager.h"
#include "nsIMutableArray.h"
#include "nsIWebserverIOMountPointSource.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostEnvironment.h"

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// A process has 128 NSPR thread-private indexes and never gets one back:
// managers started again and again (an Init tried again after a failure, the
// component model restarted) all start.
TEST_F(IoManagerTest, MoreManagersThanThreadIndexesAllStart) {
  SetLayeredRecords();
  // With 128 indexes in a process, a manager that took a new one at each start would fail well
  // before the 200th round.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(Start()) << "manager " << i;
    mManager = nullptr;
  }
}

TEST_F(IoManagerTest, ProvidersComeInPrecedenceOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Record>> records;
    Strings expected;  // lowest precedence first
  };
  // The lists run from lowest precedence to highest, so "first" in a case name means last in its
  // list. In the record name case "a" beats "b", which puts b's "/x/" ahead of a's "/y/". Priority
  // outweighs depth: "/" with priority 1 comes after "/media/" with none. Normalising turns "docs"
  // into "docs/" and "" into "/".
  const Case kCases[] = {
      {"the deeper mount point first",
       {{"root", FileRecord("r", "/")}, {"media", FileRecord("m", "/media/")}},
       {"/", "/media/"}},
      {"a higher priority first",
       {{"root", FileRecord("r", "/", 1)}, {"media", FileRecord("m", "/media/")}},
       {"/media/", "/"}},
      {"then the record name",
       {{"b", FileRecord("b", "/x/")}, {"a", FileRecord("a", "/y/")}},
       {"/x/", "/y/"}},
      {"priorities 5, 0, 10",
       {{"p5", FileRecord("p5", "/a/", 5)},
        {"p0", FileRecord("p0", "/b/")},
        {"p10", FileRecord("p10", "/c/", 10)}},
       {"/b/", "/a/", "/c/"}},
      {"normalised mount points",
       {{"d", FileRecord("d", "docs")}, {"e", FileRecord("e", "")}},
       {"/", "docs/"}},
      {"a '<' at the start is no variable", {{"l", FileRecord("l", "<x>/")}}, {"<x>/"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mPrefs->DeleteBranch("vemto.webserver.io.mount-points.");
    // The run tree has a "www" record of its own at "/". An empty contract id keeps it out of the
    // expected lists, and it is set after DeleteBranch because it lies on the branch just deleted.
    SetPref("vemto.webserver.io.mount-points.www.contract-id", std::string());
    for (const auto& [name, record] : c.records) SetRecord(name, record);
    ASSERT_TRUE(Start());
    EXPECT_EQ(c.expected, MountPoints());
    // Each case starts a new manager, so that the mount tree is built from this case's records.
    mManager = nullptr;
  }
}

TEST_F(IoManagerTest, VariablesMountOneProviderPerSafeValue) {
  struct Case {
    const char* name;
    std::map<std::string, PrefValue> prefs;
    std::string mountPoint;
    std::string baseUri;
    Strings expected;
  };
  // A name ending in a dot, like "<accounts.>", stands for a pref branch, and the names beneath it
  // are the values; any other name is a pref holding a JSON list. "<>" borrows the name used in
  // the base URI. Of the seven values in the unsafe case just "ok" is mounted, since the others
  // are empty, dots, or contain a slash, a backslash or angle brackets. An unclosed variable or a
  // pref that is no list mounts nothing, yet the manager still starts.
  const Case kCases[] = {
      {"a branch",
       {{"accounts.alice", true}, {"accounts.bob", true}},
       "/users/<accounts.>/",
       "file:///u/",
       Strings{"/users/alice/", "/users/bob/"}},
      {"a JSON list",
       {{"show-list", std::string(R"(["a","b"])")}},
       "/shows/<show-list>/",
       "file:///s/<show-list>/",
       Strings{"/shows/a/", "/shows/b/"}},
      {"unsafe values skipped",
       {{"show-list", std::string(R"(["..","a/b",".","","x\\y","<z>","ok"])")}},
       "/shows/<show-list>/",
       "file:///s/<show-list>/",
       Strings{"/shows/ok/"}},
      {"the name from the base URI",
       {{"name", std::string(R"(["n1"])")}},
       "/a/<>/",
       "file:///s/<name>/",
       Strings{"/a/n1/"}},
      {"no closing '>'", {{"x", std::string(R"(["v"])")}}, "/a/<x", "file:///s/", Strings{}},
      {"a list that is no list",
       {{"show-list", std::string("7")}},
       "/shows/<show-list>/",
       "file:///s/",
       Strings{}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.prefs) SetPref(name, value);
    Record record = FileRecord("s", c.mountPoint);
    // Assigned after FileRecord has built the record, so the case's own base URI is the one that
    // counts.
    record["base-uri"] = c.baseUri;
    SetRecord("v", record);
    ASSERT_TRUE(Start());
    Strings mounted = MountPoints();
    // The order among the values of a variable is not what this test is about, so both sides are
    // compared sorted.
    std::sort(mounted.begin(), mounted.end());
    EXPECT_EQ(c.expected, mounted);
    mManager = nullptr;
    // Removes the variables again, so that no case sees the values of another.
    for (const auto& [name, value] : c.prefs) mPrefs->DeleteBranch(name.c_str());
  }
}

TEST_F(IoManagerTest, ConditionsNeedAContextThatMatches) {
  SetPref("accounts.alice", true);
  Record record = FileRecord("u/<accounts.>", "/users/<accounts.>/");
  record["base-uri"] = std::string("file:///u/<accounts.>/");
  // "<>" takes the value the provider was mounted for, so the mount at "/users/alice/" asks for
  // "user=alice".
  record["can-read"] = std::string("user=<>");
  record["can-write"] = std::string("editor");
  SetRecord("users", record);
  SetRecord("open", FileRecord("open", "/open/"));
  SetRecord("numbered", FileRecord("n", "/n/"));
  // Written straight to the pref after SetRecord so that it is stored as an integer and not as
  // text.
  SetPref("vemto.webserver.io.mount-points.numbered.can-read", 1);
  WriteDeviceFile("u/alice/a.txt", "a");
  WriteDeviceFile("n/b.txt", "b");
  ASSERT_TRUE(Start());

  nsCOMPtr<nsIWebserverContext> alice = ContextWith(u"user", u"alice");
  // Differs from the mounted value in the capital letter alone, to show that conditions are
  // compared with regard to case.
  nsCOMPtr<nsIWebserverContext> capitalAlice = ContextWith(u"user", u"Alice");
  nsCOMPtr<nsIWebserverContext> editor = ContextWith(u"editor", u"true");
  const std::string file = "file /users/alice/a.txt";
  EXPECT_EQ(file, Describe(Entry(u"/users/alice/a.txt", 0, alice)));
  // A refused read looks like a missing path, not like an error.
  EXPECT_EQ("missing /users/alice/a.txt", Describe(Entry(u"/users/alice/a.txt", 0, capitalAlice)));
  // Without a user context no condition on one holds.
  EXPECT_EQ("missing /users/alice/a.txt", Describe(Entry(u"/users/alice/a.txt")));
  // An integer condition counts as none: everyone reads.
  EXPECT_EQ("file /n/b.txt", Describe(Entry(u"/n/b.txt")));

  // Writing needs "editor" true: alice may read, not write.
  bool canWrite = true;
  ASSERT_EQ(NS_OK, Entry(u"/users/alice/new.txt", 1, alice)->GetCanWrite(&canWrite));
  EXPECT_FALSE(canWrite);
  // The "open" record has no conditions, so writing is allowed without any context.
  ASSERT_EQ(NS_OK, Entry(u"/open/new.txt", 1)->GetCanWrite(&canWrite));
  EXPECT_TRUE(canWrite);
  (void)editor;
}

// A mount-point source of the category: records as property bags, one of
// them not a bag at all.
class TestMountSource final : public nsIWebserverIOMountPointSource {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetMountPoints(nsIArray** aResult) override {
    nsCOMPtr<nsIMutableArray> array = do_CreateInstance(NS_ARRAY_CONTRACTID);
    nsCOMPtr<nsIWritablePropertyBag2> bag =
        do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
    // The property names are the keys used for pref records, but the types vary on purpose: narrow
    // strings, wide strings and a bool all have to be understood.
    bag->SetPropertyAsACString(u"contract-id"_ns, "@vemto/webserver/fileioprovider;1"_ns);
    bag->SetPropertyAsAString(u"base-uri"_ns, u"file:///bag/"_ns);
    bag->SetPropertyAsACString(u"temporary-directory"_ns, "file:///bag-tmp/"_ns);
    bag->SetPropertyAsAString(u"mount-point"_ns, u"/bag/"_ns);
    // A bool false forbids writing outright, in contrast to the integer condition in the test
    // above, which counts as none.
    bag->SetPropertyAsBool(u"can-write"_ns, false);
    nsCOMPtr<nsISupports> notABag = do_CreateInstance("@mozilla.org/supports-PRBool;1");
    // The object that is no bag goes in first, so the reader has to step over it and carry on to
    // reach the real record.
    array->AppendElement(notABag, false);
    array->AppendElement(bag, false);
    // Hands the array's reference to the caller, who then owns it.
    array.forget(aResult);
    return NS_OK;
  }

 private:
  // Private because the object is reference counted: the last Release destroys it, and nobody else
  // may.
  ~TestMountSource() = default;
};
NS_IMPL_ISUPPORTS(TestMountSource, nsIWebserverIOMountPointSource)

nsresult MountSourceConstructor(nsISupports*, const nsIID& aIID, void** aResult) {
  RefPtr<TestMountSource> source = new TestMountSource();
  // QueryInterface takes a reference of its own for the caller. The local one is dropped on
  // return, which also frees the object if the interface is not supported.
  return source->QueryInterface(aIID, aResult);
}

TEST_F(IoManagerTest, CategorySourcesAddTheirRecords) {
  const nsCID sourceCID = {
      0x1f0c2d7e, 0x6a1b, 0x4c2e, {0x9d, 0x11, 0x52, 0x0a, 0x3b, 0x7c, 0x44, 0x01}};
  // The contract id has to be registered before a manager starts, because the category entry below
  // names it and the manager creates the source from it.
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(sourceCID, "@vemto/test/mount-source;1",
                                                    MountSourceConstructor));
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  ASSERT_TRUE(categories);
  nsCString previous;
  // The entry's name is the contract id and its value is empty. It is not persisted, and it
  // replaces an entry of the same name if there is one.
  ASSERT_EQ(NS_OK, categories->AddCategoryEntry("vemto.webserver.io.mount-points",
                                                "@vemto/test/mount-source;1", "", false, true,
                                                getter_Copies(previous)));
  // A record from the prefs stands beside the one from the source, so the list below shows that
  // the two are added together.
  SetRecord("pref", FileRecord("p", "/p/"));
  WriteDeviceFile("bag/a.txt", "a");
  ASSERT_TRUE(Start());
  Strings mounted = MountPoints();
  std::sort(mounted.begin(), mounted.end());
  EXPECT_EQ((Strings{"/bag/", "/p/"}), mounted);
  EXPECT_EQ("file /bag/a.txt", Describe(Entry(u"/bag/a.txt")));
  bool canWrite = true;
  ASSERT_EQ(NS_OK, Entry(u"/bag/b.txt", 1)->GetCanWrite(&canWrite));
  EXPECT_FALSE(canWrite);
}

// The run tree's own record: the device's web folder at "/", made when the
// storage manager is first asked for, under the (temporary) device root.
TEST_F(IoManagerTest, TheRunTreeServesTheDeviceWebFolder) {
  // Clearing the user value uncovers the run tree's default contract id, which the other tests
  // keep blank.
  ASSERT_EQ(NS_OK, mPrefs->ClearUserPref("vemto.webserver.io.mount-points.www.contract-id"));
  EXPECT_FALSE(DeviceFileExists("data/www"));
  nsresult rv = NS_ERROR_FAILURE;
  // Fetched as the service, not through the fixture's Start, because asking for the service is
  // what has to create the folders.
  nsCOMPtr<nsIWebserverIOManager> manager = do_GetService(NS_WEBSERVERIOMANAGER_CONTRACTID, &rv);
  ASSERT_EQ(NS_OK, rv);
  nsCOMPtr<nsIWebserverIOEntry> entry;
  ASSERT_EQ(NS_OK, manager->GetEntry(u"/hello.txt"_ns, nullptr, nullptr, 1, getter_AddRefs(entry)));
  EXPECT_TRUE(fs::is_directory(PathOf("data/www")));
  EXPECT_TRUE(fs::is_directory(PathOf("data/www-tmp")));

  uint64_t written = 0;
  // The count is an upper limit: the stream ends after the 5 bytes of "hello", and Put has to
  // succeed with just those.
  ASSERT_EQ(NS_OK, entry->Put(StreamOf("hello").get(), 0, UINT64_MAX, &written));
  EXPECT_EQ("hello", ReadWholeFile(PathOf("data/www/hello.txt")));
  // Looked up afresh, because the first entry was obtained while the file did not exist.
  ASSERT_EQ(NS_OK, manager->GetEntry(u"/hello.txt"_ns, nullptr, nullptr, 0, getter_AddRefs(entry)));
  nsCOMPtr<nsIInputStream> input;
  ASSERT_EQ(NS_OK, entry->GetInput(getter_AddRefs(input)));
  EXPECT_EQ("hello", ReadAll(input));
}

}  // namespace

namespace {

// Mount points name device paths; off the device they lie under its root.
TEST_F(IoManagerTest, FileURLsOfRecordsLieUnderTheDeviceRoot) {
  const vemto::HostEnvironment saved = vemto::GetHostEnvironment();
  vemto::HostEnvironment spaced = saved;
  // The space and the percent sign must come out escaped, as "%20" and "%25". The root ends in a
  // slash and the path starts with one, yet the URL must hold a single slash between them.
  spaced.deviceRoot = "/tmp/a root%/";
  vemto::SetHostEnvironment(spaced);
  struct Case {
    const char* spec;
    const char* expected;
  };
  // The scheme is matched without regard to case and comes out in lower case. A URL of another
  // scheme and the empty string pass through unchanged.
  const Case kCases[] = {
      {"file:///data/www/", "file:///tmp/a%20root%25/data/www/"},
      {"FILE:///x", "file:///tmp/a%20root%25/x"},
      {"http://host/data/", "http://host/data/"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(c.expected, vemto::webserver::DeviceFileURL(nsDependentCString(c.spec)).get());
  }
  // The host environment is shared by the whole process, so it has to be put back. The loop uses
  // EXPECT and not ASSERT, so a mismatch does not return before this line.
  vemto::SetHostEnvironment(saved);
}

}  // namespace
