// Resolution of paths across two storages mounted at "/" in folders of the
// device root: "a" (writable, priority 10) over "b" (read-only), with
// deletion markers, mount points, a refusing security service, packages,
// and a write below a directory that only "b" has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "IoManagerTestSupport.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ZipTesting.h"

namespace fs = std::filesystem;

namespace {

class ResolutionTest : public IoManagerTest {
 protected:
  void SetUp() override {
    IoManagerTest::SetUp();
    SetLayeredRecords();
  }
};

TEST_F(ResolutionTest, LayersMarkersAndMountPoints) {
  WriteDeviceFile("b/x.txt", "b");
  WriteDeviceFile("b/kept.txt", "b");
  WriteDeviceFile("b/docs/a.txt", "b");
  fs::create_directories(PathOf("a/docs.webserverdeleted"));
  WriteDeviceFile("a/photos.wgt/a.jpg", "jpeg");
  ASSERT_TRUE(Start());

  struct Case {
    const char16_t* path;
    uint16_t flags;
    std::string expected;
  };
  const Case kBefore[] = {
      // Held by b only: b's entry, writing into a.
      {u"/x.txt", 0, "file /x.txt -> " + InA("x.txt")},
      // Held by none: a takes the write.
      {u"/none.txt", 0, "missing /none.txt -> " + InA("none.txt")},
      {u"/none/", 0, "dir-missing /none/ -> " + InA("none")},
      // Mount points, and the tree's own directories.
      {u"/media/", 0, "dir /media/ -> " + PathOf("m")},
      {u"/media", 0, "dir /media"},
      {u"/deep/", 0, "dir /deep/ -> " + InA("deep")},
      {u"/deep/nothing/", 0, "dir-missing /deep/nothing/ -> " + InA("deep/nothing")},
      // A deleted directory hides what lies below it, for readers and writers.
      {u"/docs/a.txt", 0, "missing /docs/a.txt"},
      {u"/docs/", 0, "missing /docs/"},
      // A writer may make the deleted directory again (MKCOL reaches it),
      // and a path in it, where the directory is made again first (a
      // MKCOL staged in the same transaction, an unpack's own folder); a
      // writer finds the directory missing otherwise, and refuses (409).
      {u"/docs/", 1, "dir-missing /docs/ -> " + InA("docs")},
      {u"/docs/a.txt", 1, "missing /docs/a.txt -> " + InA("docs/a.txt")},
      // A directory named like a package is a directory.
      {u"/photos.wgt/a.jpg", 0, "file /photos.wgt/a.jpg"},
      {u"/photos.wgt/", 0, "dir /photos.wgt/"},
  };
  for (const Case& c : kBefore) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(c.path).get());
    EXPECT_EQ(c.expected, Describe(Entry(c.path, c.flags)));
  }

  WriteDeviceFile("a/x.txt.webserverdeleted", "");
  EXPECT_EQ("missing /x.txt", Describe(Entry(u"/x.txt")));
  EXPECT_EQ("missing /x.txt -> " + InA("x.txt"), Describe(Entry(u"/x.txt", 1)));
  EXPECT_EQ("file /kept.txt -> " + InA("kept.txt"), Describe(Entry(u"/kept.txt", 2)));
}

// A storage found without markers when first read is not asked for them
// again when a path is read: a marker put in behind its back stays unseen,
// one made by a deletion hides the name and what lies below it.
TEST_F(ResolutionTest, AStorageWithoutMarkersIsAskedForNoneUntilADeletion) {
  WriteDeviceFile("b/x.txt", "b");
  WriteDeviceFile("b/docs/a.txt", "b");
  ASSERT_TRUE(Start());
  EXPECT_EQ("file /x.txt -> " + InA("x.txt"), Describe(Entry(u"/x.txt")));
  WriteDeviceFile("a/x.txt.webserverdeleted", "");
  EXPECT_EQ("file /x.txt -> " + InA("x.txt"), Describe(Entry(u"/x.txt")));
  fs::remove(PathOf("a/x.txt.webserverdeleted"));

  ASSERT_EQ(NS_OK, Entry(u"/x.txt", 2)->Delete());
  EXPECT_TRUE(DeviceFileExists("a/x.txt.webserverdeleted"));
  EXPECT_EQ("missing /x.txt", Describe(Entry(u"/x.txt")));
  ASSERT_EQ(NS_OK, Entry(u"/docs/", 2)->Delete());
  EXPECT_EQ("missing /docs/a.txt", Describe(Entry(u"/docs/a.txt")));
}

// A deleted directory hides what lies below it however many of the levels
// above the writable storage holds: its marker is found whether it lies at
// the top, halfway down or in the last directory the storage holds, and a
// file no marker hides shows from below.
TEST_F(ResolutionTest, AMarkerAboveIsFoundWhateverTheLevelsTheStorageHolds) {
  constexpr int kLevels = 9;  // the directories above the file
  auto directories = [](int aHeld, int aMarked, int aCount) {
    std::string path = "t" + std::to_string(aHeld) + "m" + std::to_string(aMarked);
    for (int level = 1; level < aCount; ++level) path += "/l" + std::to_string(level);
    return path;
  };
  struct Case {
    int held;
    int marked;  // -1: none
  };
  std::vector<Case> cases;
  for (int held = 0; held <= kLevels; ++held) {
    for (int marked = -1; marked <= std::min(held, kLevels - 1); ++marked) {
      cases.push_back({held, marked});
    }
  }
  for (const Case& c : cases) {
    WriteDeviceFile("b/" + directories(c.held, c.marked, kLevels) + "/f.txt", "b");
    if (c.held > 0) fs::create_directories(PathOf("a/" + directories(c.held, c.marked, c.held)));
    if (c.marked >= 0) {
      fs::create_directories(
          PathOf("a/" + directories(c.held, c.marked, c.marked + 1) + ".webserverdeleted"));
    }
  }
  ASSERT_TRUE(Start());
  for (const Case& c : cases) {
    const std::string path = "/" + directories(c.held, c.marked, kLevels) + "/f.txt";
    SCOPED_TRACE(path);
    const std::string described =
        Describe(Entry(NS_ConvertUTF8toUTF16(path.c_str(), path.size()).get()));
    EXPECT_EQ(c.marked < 0 ? "file " + path : "missing " + path,
              described.substr(0, described.find(" ->")));
  }
}

TEST_F(ResolutionTest, RefusedPathsGetNothingToWriteInto) {
  mSecurity = new vemto::test::StubSecurity();
  mSecurity->refused = {"/secret.txt", "/hidden.txt", "/media/"};
  WriteDeviceFile("b/hidden.txt", "b");
  ASSERT_TRUE(Start());
  EXPECT_EQ("missing /secret.txt", Describe(Entry(u"/secret.txt", 1)));
  EXPECT_EQ("missing /hidden.txt", Describe(Entry(u"/hidden.txt")));
  EXPECT_EQ("missing /media/", Describe(Entry(u"/media/")));
  EXPECT_EQ("missing /open.txt -> " + InA("open.txt"), Describe(Entry(u"/open.txt", 1)));
}

TEST_F(ResolutionTest, TheStoragesOwnNamesAreNeitherReachedNorMade) {
  ASSERT_TRUE(Start());
  for (uint16_t flags : {0, 1}) {
    for (const char16_t* path :
         {u"/a.txt.webserverdeleted", u"/docs.webserverdeleted/", u"/docs.webserverdeleted/x",
          u"/.a.txt.webserverpartial", u"/d/.b.webserverpartial/c"}) {
      SCOPED_TRACE(NS_ConvertUTF16toUTF8(path).get());
      nsCOMPtr<nsIWebserverIOEntry> entry;
      EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED,
                mManager->GetEntry(nsDependentString(path), nullptr, nullptr, flags,
                                   getter_AddRefs(entry)));
    }
  }
  // Only the end of a name counts.
  EXPECT_EQ("missing /a.webserverdeleted.txt -> " + InA("a.webserverdeleted.txt"),
            Describe(Entry(u"/a.webserverdeleted.txt", 1)));
}

TEST_F(ResolutionTest, PackagesAreReadInsideTheirFile) {
  WriteZip("b/shows/a.wgt", R"([["index.html", "<html/>"], ["img/", ""]])");
  WriteZip("b/shows/B.WGT", R"([["index.html", "<html/>"]])");
  WriteDeviceFile("b/x.maff", "not a zip at all");
  ASSERT_TRUE(Start());
  struct Case {
    const char16_t* path;
    uint16_t flags;
    std::string expected;
  };
  const Case kCases[] = {
      {u"/shows/a.wgt/index.html", 0, "file /shows/a.wgt/index.html"},
      {u"/shows/B.WGT/index.html", 0, "file /shows/B.WGT/index.html"},
      {u"/shows/a.wgt/", 0, "dir /shows/a.wgt/"},
      {u"/shows/a.wgt/img/", 0, "dir /shows/a.wgt/img/"},
      // The first pattern decides: "/x.maff" is no package, so neither is y.wgt.
      {u"/y.wgt/z.maff/q", 0, "missing /y.wgt/z.maff/q -> " + InA("y.wgt/z.maff/q")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(c.path).get());
    EXPECT_EQ(c.expected, Describe(Entry(c.path, c.flags)));
  }
  uint64_t size = 0;
  ASSERT_EQ(NS_OK, Entry(u"/shows/a.wgt/index.html")->GetSize(&size));
  EXPECT_EQ(7u, size);
  // A member the package lacks, and any path a writer asks for below the
  // package file, resolve as ordinary paths: missing.
  for (uint16_t flags : {0, 1}) {
    const char16_t* path = flags ? u"/shows/a.wgt/index.html" : u"/shows/a.wgt/none.html";
    nsCOMPtr<nsIWebserverIOEntry> through;
    ASSERT_EQ(NS_OK, mManager->GetEntry(nsDependentString(path), nullptr, nullptr, flags,
                                        getter_AddRefs(through)));
    bool exists = true;
    EXPECT_EQ(NS_OK, through->GetExists(&exists));
    EXPECT_FALSE(exists);
  }
  // A file that is no zip cannot be read as one.
  nsCOMPtr<nsIWebserverIOEntry> entry;
  EXPECT_NE(NS_OK, mManager->GetEntry(u"/x.maff/a"_ns, nullptr, nullptr, 0, getter_AddRefs(entry)));
}

// A package of a million and one members is refused on what its end
// records declare, before its directory is read: a member, and a listing.
TEST_F(ResolutionTest, APackageOverTheMemberBoundIsRefusedUnread) {
  fs::create_directories(PathOf("b"));
  vemto::test::MakeEmptyMembersZip(PathOf("b/many1m.wgt"), 1000001);
  ASSERT_TRUE(Start());
  nsCOMPtr<nsIWebserverIOEntry> entry;
  nsresult rv = NS_OK;
  const vemto::test::Cost cost = vemto::test::MeasureCost([&] {
    rv = mManager->GetEntry(u"/many1m.wgt/index.html"_ns, nullptr, nullptr, 0,
                            getter_AddRefs(entry));
  });
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, rv);
  printf("storage: 1000001 members refused in %.3f s, peak memory +%llu KiB\n", cost.seconds,
         (unsigned long long)cost.peakGrowthKiB);
  nsCOMPtr<nsISimpleEnumerator> children;
  bool visible = false;
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, mManager->GetChilds(u"/many1m.wgt/"_ns, nullptr, nullptr,
                                                         &visible, getter_AddRefs(children)));
}

TEST_F(ResolutionTest, AWriteBelowAReadOnlyDirectoryLandsInTheWritableStorage) {
  WriteDeviceFile("b/docs/old.txt", "b");
  ASSERT_TRUE(Start());
  RefPtr<nsWebserverIOTransaction> transaction = NewTransaction();

  nsCOMPtr<nsIWebserverIOEntry> entry = Entry(u"/docs/new.txt", 1, nullptr, transaction);
  // The lookup changes nothing: the directory comes with the change.
  EXPECT_FALSE(fs::exists(InA("docs")));
  uint64_t written = 0;
  ASSERT_EQ(NS_OK, transaction->Put(u"/docs/new.txt"_ns, entry, StreamOf("new").get(), true, 0,
                                    UINT64_MAX, &written));
  ASSERT_EQ(NS_OK, transaction->Commit());
  EXPECT_EQ("new", ReadWholeFile(InA("docs/new.txt")));
  EXPECT_EQ("file /docs/new.txt", Describe(Entry(u"/docs/new.txt")));

  // Nothing is made for a directory that the tree does not show.
  (void)Entry(u"/nowhere/new.txt", 1);
  EXPECT_FALSE(fs::exists(InA("nowhere")));
}

}  // namespace

namespace {

// Storages that end the walk or take no writes, over "b" holding x.txt.
TEST_F(IoManagerTest, LastAndReadOnlyStoragesShapeTheWalk) {
  struct Case {
    const char* name;
    Record top;
    std::string expected;
  };
  Record last = FileRecord("t", "/", 10);
  last["last"] = true;
  Record readOnly = FileRecord("t", "/", 10);
  readOnly["can-write"] = false;
  Record deeper = FileRecord("t", "/media/");  // priority 0, below "b" at 10
  const Case kCases[] = {
      {"a last storage that lacks the path ends the walk", last,
       "missing /x.txt -> " + PathOf("t/x.txt")},
      {"only read-only storages: nowhere to write", readOnly, "file /x.txt"},
      {"a higher priority at \"/\" is asked before a deeper mount", deeper, "file /x.txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mPrefs->DeleteBranch("vemto.webserver.io.mount-points.");
    SetPref("vemto.webserver.io.mount-points.www.contract-id", std::string());
    Record b = FileRecord("b", "/", c.top == deeper ? 10 : 0);
    b["can-write"] = false;
    SetRecord("b", b);
    SetRecord("top", c.top);
    WriteDeviceFile("b/x.txt", "b");
    WriteDeviceFile("b/media/y.txt", "b");
    ASSERT_TRUE(Start());
    EXPECT_EQ(c.expected, Describe(Entry(u"/x.txt")));
    if (c.top == readOnly) {
      EXPECT_EQ("missing /none.txt", Describe(Entry(u"/none.txt", 1)));
    }
    if (c.top == deeper) {
      // "b" answers before the writable mount is walked: no write target yet.
      EXPECT_EQ("file /media/y.txt", Describe(Entry(u"/media/y.txt")));
    }
    mManager = nullptr;
  }
}

}  // namespace
