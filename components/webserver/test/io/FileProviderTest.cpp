// The file provider over a temporary storage directory R mounted at
// "/mnt/": how relative paths map onto files (and never leave R), its
// listings, and changes through symbolic links.
#include <gtest/gtest.h>

#include <filesystem>

#include "IoTestSupport.h"
#include "io/nsWebserverFileIOProvider.h"
#include "nsISimpleEnumerator.h"
#include "vemto/StreamUtils.h"

namespace {

namespace fs = std::filesystem;

// Mounts one provider per test on R, a folder below the fixture's temporary folder, so that a test
// can place files beside R and check which calls reach them. R isn't created here: Init has to
// make it.
class FileProviderTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    mRoot = PathOf("R");
    mProvider = MakeProvider("file://" + mRoot + "/");
    ASSERT_TRUE(mProvider);
  }

  // Gives null when Init fails, so a test can check a refused spec as well as a good one.
  RefPtr<nsWebserverFileIOProvider> MakeProvider(const std::string& spec) {
    RefPtr<nsWebserverFileIOProvider> provider = new nsWebserverFileIOProvider();
    nsresult rv =
        provider->Init(nullptr, nsCString(spec.c_str()), u"/mnt/"_ns, u""_ns, false, false);
    return NS_SUCCEEDED(rv) ? provider : nullptr;
  }

  // The path is relative to the storage, without a leading slash. A failed construction is
  // recorded as a test failure, but the test goes on.
  nsCOMPtr<nsIWebserverIOEntry> Construct(const nsAString& path, bool writable = true) {
    nsCOMPtr<nsIWebserverIOEntry> entry;
    EXPECT_EQ(NS_OK,
              mProvider->ConstructEntry(path, writable, nullptr, nullptr, getter_AddRefs(entry)));
    return entry;
  }

  std::string mRoot;
  RefPtr<nsWebserverFileIOProvider> mProvider;
};

TEST_F(FileProviderTest, InitMakesAMissingStorageDirectory) {
  EXPECT_TRUE(fs::is_directory(mRoot));
  // Masking with perms::all keeps the set-id and sticky bits in the comparison, so the mode must
  // be 0755 exactly.
  EXPECT_EQ(fs::perms(0755), fs::status(mRoot).permissions() & fs::perms::all);
  EXPECT_FALSE(MakeProvider("not a url"));

  nsCOMPtr<nsIFile> none;
  // As MakeProvider sets it up, the provider has neither file. Both getters still return NS_OK
  // with a null pointer, so success alone doesn't mean that there is a file.
  EXPECT_EQ(NS_OK, mProvider->GetTemporaryDirectory(getter_AddRefs(none)));
  EXPECT_FALSE(none);
  EXPECT_EQ(NS_OK, mProvider->GetMetadataDatabase(getter_AddRefs(none)));
  EXPECT_FALSE(none);
}

TEST_F(FileProviderTest, RelativePathsMapOntoFilesInsideTheStorageOnly) {
  struct Row {
    const char16_t* path;
    const char* file;  // below R; null: refused
  };
  // Backslashes count as slashes, repeated slashes collapse, and ".." is resolved: in
  // "docs/../../x" the first ".." undoes "docs" and the second climbs above R, so the path is
  // refused. Percent sequences are not decoded, so "%2e%2e" is an ordinary name and "50%25.txt"
  // keeps all its characters.
  const Row kRows[] = {
      {u"docs/a.txt", "docs/a.txt"},
      {u"docs/../a.txt", "a.txt"},
      {u"docs\\a.txt", "docs/a.txt"},
      {u"docs///a.txt", "docs/a.txt"},
      {u"100%.txt", "100%.txt"},
      {u"50%25.txt", "50%25.txt"},
      {u"a#b.txt", "a#b.txt"},
      {u"what?.txt", "what?.txt"},
      {u"c:x", "c:x"},
      {u"%2e%2e", "%2e%2e"},
      {u"docs/%2e%2e/%2e%2e/x", "docs/%2e%2e/%2e%2e/x"},
      {u"\u00e9t\u00e9.txt", "\xc3\xa9t\xc3\xa9.txt"},
      {u"", ""},
      {u"../etc/passwd", nullptr},
      {u"docs/../../x", nullptr},
      {u"/etc/passwd", nullptr},
      {u"..\\x", nullptr},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.file ? row.file : "refused");
    nsCOMPtr<nsIFile> file;
    nsresult rv = mProvider->CreateIFile(nsDependentString(row.path), getter_AddRefs(file));
    if (!row.file) {
      EXPECT_EQ(NS_ERROR_FAILURE, rv);
      nsCOMPtr<nsIWebserverIOEntry> entry;
      EXPECT_EQ(NS_ERROR_FAILURE,
                mProvider->ConstructEntry(nsDependentString(row.path), true, nullptr, nullptr,
                                          getter_AddRefs(entry)));
      continue;
    }
    ASSERT_EQ(NS_OK, rv);
    nsAutoCString path;
    ASSERT_EQ(NS_OK, file->GetNativePath(path));
    // The empty path stands for R itself and comes back without a final slash, so its expected
    // value is built apart from the others.
    EXPECT_EQ(*row.file ? mRoot + "/" + row.file : mRoot, std::string(path.get()));
  }
}

// Without the final slash, ".../R" is also a text prefix of ".../R2/x", so a bare prefix
// comparison would take the sibling for a file inside. The last check asks for just that path and
// must fail.
TEST_F(FileProviderTest, ASpecWithoutItsFinalSlashLetsNoSiblingPass) {
  RefPtr<nsWebserverFileIOProvider> provider = MakeProvider("file://" + mRoot);
  ASSERT_TRUE(provider);
  // "R2/x" names a file below R, never R's sibling R2.
  nsCOMPtr<nsIFile> file;
  ASSERT_EQ(NS_OK, provider->CreateIFile(u"R2/x"_ns, getter_AddRefs(file)));
  nsAutoCString path;
  ASSERT_EQ(NS_OK, file->GetNativePath(path));
  EXPECT_EQ(mRoot + "/R2/x", std::string(path.get()));
  EXPECT_EQ(NS_ERROR_FAILURE, provider->CreateIFile(u"../R2/x"_ns, getter_AddRefs(file)));
}

TEST_F(FileProviderTest, AnEntryOfAMissingPathIsMadeAndCreatesItsFile) {
  nsCOMPtr<nsIWebserverIOEntry> entry = Construct(u"new.txt"_ns);
  bool exists = true;
  EXPECT_EQ(NS_OK, entry->GetExists(&exists));
  EXPECT_FALSE(exists);
  nsString path;
  EXPECT_EQ(NS_OK, entry->GetPath(path));
  EXPECT_TRUE(path.EqualsLiteral("/mnt/new.txt"));
  ASSERT_EQ(NS_OK, entry->CreateFile());
  EXPECT_TRUE(fs::is_regular_file(mRoot + "/new.txt"));
}

TEST_F(FileProviderTest, ChangesNeverFollowALinkOutOfTheStorageWhileReadsDo) {
  const std::string outside = PathOf("outside");
  fs::create_directories(outside);
  WriteWholeFile(outside + "/f", "outside");
  fs::create_directory_symlink(outside, mRoot + "/out");
  fs::create_directories(mRoot + "/real");
  fs::create_directory_symlink(mRoot + "/real", mRoot + "/in");

  nsCOMPtr<nsIWebserverIOEntry> outsideFile = Construct(u"out/f"_ns);
  nsCOMPtr<nsIInputStream> input;
  // Reading through the link is allowed although the file lies outside R; the refusals below
  // concern changes only.
  ASSERT_EQ(NS_OK, outsideFile->GetInput(getter_AddRefs(input)));
  EXPECT_EQ("outside", ReadAll(input));

  uint64_t written = 0;
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED,
            outsideFile->Put(StreamOf("x").get(), 0, NS_STREAM_WHOLE, &written));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, outsideFile->Delete());
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, Construct(u"out/new"_ns)->CreateFile());
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, Construct(u"out/dir/"_ns)->Mkcol());
  // The source "in/g" doesn't exist either, yet the expected answer is access denied: the refused
  // destination decides, not the missing source.
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, Construct(u"in/g"_ns)->Copy(Construct(u"out/copy"_ns)));
  // "f" being the sole name left shows that none of the refused calls put a new file, folder or
  // copy there.
  EXPECT_EQ(std::vector<fs::path>{outside + "/f"},
            std::vector<fs::path>(fs::directory_iterator(outside), fs::directory_iterator()));
  EXPECT_EQ("outside", ReadWholeFile(outside + "/f"));

  // A link that stays inside the storage is as good as the directory.
  nsCOMPtr<nsIWebserverIOEntry> insideFile = Construct(u"in/f"_ns);
  ASSERT_EQ(NS_OK, insideFile->Put(StreamOf("inside").get(), 0, NS_STREAM_WHOLE, &written));
  EXPECT_EQ("inside", ReadWholeFile(mRoot + "/real/f"));
  // A new entry reads the file back, since insideFile was constructed before the file existed.
  ASSERT_EQ(NS_OK, Construct(u"in/f"_ns)->GetInput(getter_AddRefs(input)));
  EXPECT_EQ("inside", ReadAll(input));
  ASSERT_EQ(NS_OK, insideFile->Delete());
  EXPECT_FALSE(fs::exists(mRoot + "/real/f"));
}

TEST_F(FileProviderTest, ListingsNameFilesAndDirectoriesAndSkipDanglingLinksAndPartialFiles) {
  fs::create_directories(mRoot + "/sub/b");
  fs::create_directories(mRoot + "/empty");
  WriteWholeFile(mRoot + "/sub/a", "a");
  fs::create_symlink(mRoot + "/nowhere", mRoot + "/sub/dangling");
  WriteWholeFile(mRoot + "/sub/.a.webserverpartial", "on its way into place");

  nsCOMPtr<nsISimpleEnumerator> listing;
  ASSERT_EQ(NS_OK, mProvider->GetChilds(u"sub/"_ns, getter_AddRefs(listing)));
  // A listing of names gives ListingOf no path, hence the empty strings; the listing of entries
  // below gives each path under the mount point. A directory's name ends in a slash in both.
  EXPECT_EQ((std::map<std::string, std::string>{{"a", ""}, {"b/", ""}}), ListingOf(listing));
  ASSERT_EQ(NS_OK, mProvider->GetChildEntries(u"sub/"_ns, getter_AddRefs(listing)));
  EXPECT_EQ((std::map<std::string, std::string>{{"a", "/mnt/sub/a"}, {"b/", "/mnt/sub/b/"}}),
            ListingOf(listing));

  ASSERT_EQ(NS_OK, mProvider->GetChilds(u"empty/"_ns, getter_AddRefs(listing)));
  EXPECT_TRUE(ListingOf(listing).empty());
  ASSERT_EQ(NS_OK, mProvider->GetChildEntries(u"empty/"_ns, getter_AddRefs(listing)));
  EXPECT_TRUE(ListingOf(listing).empty());

  // A missing directory and a path that climbs out of R fail with different codes, whereas the
  // empty directory above succeeds with no items.
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, mProvider->GetChilds(u"missing/"_ns, getter_AddRefs(listing)));
  EXPECT_EQ(NS_ERROR_FAILURE, mProvider->GetChilds(u"../"_ns, getter_AddRefs(listing)));
}

}  // namespace

namespace {

// A file put in place of another by a rename while an answer is on its
// way: the entry describes and reads the one that was there when its
// content was first described, whole.
TEST_F(FileProviderTest, AnEntryReadsTheFileItDescribedThoughAnotherTakesItsPlace) {
  fs::create_directories(mRoot);
  const std::string oldBytes = Bytes(300000, 1);
  const std::string newBytes = Bytes(900000, 2);
  WriteWholeFile(mRoot + "/f.bin", oldBytes);
  WriteWholeFile(PathOf("new.bin"), newBytes);
  nsCOMPtr<nsIWebserverIOEntry> entry = Construct(u"f.bin"_ns, false);
  uint64_t size = 0;
  // These calls come before the rename because describing the content ties the entry to the file
  // then in place.
  ASSERT_EQ(NS_OK, entry->GetSize(&size));
  nsAutoCString tag;
  ASSERT_EQ(NS_OK, entry->GetETag(tag));
  fs::rename(PathOf("new.bin"), mRoot + "/f.bin");

  nsAutoCString tagAfter;
  ASSERT_EQ(NS_OK, entry->GetETag(tagAfter));
  // The same version, though offered strong once its clock tick passed.
  if (StringBeginsWith(tag, "W/"_ns) && !StringBeginsWith(tagAfter, "W/"_ns)) tag.Cut(0, 2);
  EXPECT_EQ(tag, tagAfter);
  ASSERT_EQ(NS_OK, entry->GetSize(&size));
  EXPECT_EQ(oldBytes.size(), size);
  // Two readers of one entry keep their own places...
  nsCOMPtr<nsIInputStream> first;
  nsCOMPtr<nsIInputStream> second;
  ASSERT_EQ(NS_OK, entry->GetInput(getter_AddRefs(first)));
  ASSERT_EQ(NS_OK, entry->GetInput(getter_AddRefs(second)));
  // ... and outlive their entry, which held the file.
  entry = nullptr;
  char byte = 0;
  uint32_t read = 0;
  // The reads are interleaved: first takes one byte, second then reads everything, and first goes
  // on from its second byte. With a shared position, second would start at byte 1 and first would
  // find nothing left.
  ASSERT_EQ(NS_OK, first->Read(&byte, 1, &read));
  EXPECT_EQ(oldBytes, ReadAll(second));
  EXPECT_EQ(oldBytes.substr(1), ReadAll(first));

  // A new lookup sees the new file.
  ASSERT_EQ(NS_OK, Construct(u"f.bin"_ns, false)->GetSize(&size));
  EXPECT_EQ(newBytes.size(), size);
}

}  // namespace
