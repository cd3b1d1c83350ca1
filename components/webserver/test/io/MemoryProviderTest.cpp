// The memory provider mounted at "/mem/": publishing and withdrawing
// documents, their spellings, lookups, listings and the entries' answers.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "IoTestSupport.h"
#include "io/nsWebserverMemoryIOProvider.h"
#include "nsISimpleEnumerator.h"
#include "vemto/Clock.h"

namespace {

// Entries report their times in milliseconds, so the tests compare against kStart / 1000, which is
// 1500000000000.
constexpr int64_t kStart = 1500000000000000;  // microseconds

class MemoryProviderTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    // The clock is fixed before the provider exists, so that each time a document or directory is
    // stamped with can be predicted exactly.
    vemto::clock::UseVirtualTime(kStart);
    mProvider = new nsWebserverMemoryIOProvider();
    // The plain Init comes first, then the overload that takes the mount settings. A fatal failure
    // in SetUp makes gtest skip the test body, so the tests may use mProvider unchecked.
    ASSERT_EQ(NS_OK, mProvider->Init());
    ASSERT_EQ(NS_OK, mProvider->Init(nullptr, ""_ns, u"/mem/"_ns, u""_ns, false, false));
  }
  void TearDown() override {
    // gtest runs TearDown even after a SetUp that failed, so the virtual clock does not leak into
    // later tests.
    vemto::clock::UseRealTime();
    IoTest::TearDown();
  }

  // Takes a path relative to the mount, without "/mem/". A missing path still yields NS_OK and an
  // entry, one whose GetExists says false, which is why callers dereference the result directly.
  nsCOMPtr<nsIWebserverIOEntry> Lookup(const nsAString& path) {
    nsCOMPtr<nsIWebserverIOEntry> entry;
    EXPECT_EQ(NS_OK,
              mProvider->ConstructEntry(path, true, nullptr, nullptr, getter_AddRefs(entry)));
    return entry;
  }

  // Collects names into a set, so the tests depend neither on the order of a listing nor on the
  // paths that come with it.
  std::set<std::string> Names(const nsAString& directory) {
    nsCOMPtr<nsISimpleEnumerator> names;
    EXPECT_EQ(NS_OK, mProvider->GetChilds(directory, getter_AddRefs(names)));
    std::set<std::string> result;
    for (const auto& [name, path] : ListingOf(names)) result.insert(name);
    return result;
  }

  // Adds the paths in the order given, so a directory has to stand before anything inside it:
  // AddEntry fails while the parent is missing. An ASSERT here leaves this helper alone; the
  // calling test goes on.
  void Publish(std::initializer_list<const char16_t*> paths) {
    for (const char16_t* path : paths) {
      ASSERT_EQ(NS_OK, mProvider->AddEntry(nsDependentString(path), "data"_ns));
    }
  }

  RefPtr<nsWebserverMemoryIOProvider> mProvider;
};

// The flag starts false, so a getter that fails is recorded as a failure and reads as "does not
// exist".
bool ExistsFlag(nsIWebserverIOEntry* entry) {
  bool exists = false;
  EXPECT_EQ(NS_OK, entry->GetExists(&exists));
  return exists;
}

// A null stream counts as empty text, so "" by itself does not tell a missing path from an empty
// document; pair it with ExistsFlag where that matters.
std::string Contents(nsIWebserverIOEntry* entry) {
  nsCOMPtr<nsIInputStream> input;
  EXPECT_EQ(NS_OK, entry->GetInput(getter_AddRefs(input)));
  return input ? ReadAll(input) : "";
}

TEST_F(MemoryProviderTest, DocumentsNeedTheirDirectoryAndKeepTheirKind) {
  // Without "docs/" the document is refused, and the lookup shows that the failed call left
  // nothing behind.
  EXPECT_EQ(NS_ERROR_FAILURE, mProvider->AddEntry(u"docs/a.txt"_ns, "a"_ns));
  EXPECT_FALSE(ExistsFlag(Lookup(u"docs/a.txt"_ns)));
  // The trailing slash is what makes this a directory. Its data is dropped, as the size of 0 below
  // confirms.
  ASSERT_EQ(NS_OK, mProvider->AddEntry(u"docs/"_ns, "ignored"_ns));
  EXPECT_EQ(NS_OK, mProvider->AddEntry(u"docs/a.txt"_ns, "a"_ns));
  // A name keeps the kind it was first given: "docs" would put a document where a directory
  // stands, and "docs/a.txt/" the reverse.
  EXPECT_EQ(NS_ERROR_FILE_ALREADY_EXISTS, mProvider->AddEntry(u"docs"_ns, "x"_ns));
  EXPECT_EQ(NS_ERROR_FILE_ALREADY_EXISTS, mProvider->AddEntry(u"docs/a.txt/"_ns, ""_ns));
  // The empty path is the root of the mount, which can be neither added nor removed.
  EXPECT_EQ(NS_ERROR_FAILURE, mProvider->AddEntry(u""_ns, "x"_ns));
  EXPECT_EQ(NS_ERROR_FAILURE, mProvider->RemoveEntry(u""_ns));

  // Starts at 1 so that the 0 expected below has to come from GetSize.
  uint64_t size = 1;
  EXPECT_EQ(NS_OK, Lookup(u"docs/"_ns)->GetSize(&size));
  EXPECT_EQ(0u, size);
  bool isDirectory = false;
  EXPECT_EQ(NS_OK, Lookup(u"docs/"_ns)->GetIsDirectory(&isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ("a", Contents(Lookup(u"docs/a.txt"_ns)));
}

TEST_F(MemoryProviderTest, AddingAgainReplacesADocumentAndLeavesADirectory) {
  Publish({u"d/"});
  ASSERT_EQ(NS_OK, mProvider->AddEntry(u"d/a.txt"_ns, "one"_ns));
  // The step is in milliseconds, unlike kStart: the replaced document is expected at 1500000000000
  // + 5000 = 1500000005000.
  vemto::clock::Advance(5000);
  ASSERT_EQ(NS_OK, mProvider->AddEntry(u"d/a.txt"_ns, "two!"_ns));
  // Adding an existing directory succeeds but changes nothing, so its time below is still the one
  // from before the clock moved.
  ASSERT_EQ(NS_OK, mProvider->AddEntry(u"d/"_ns, "x"_ns));

  nsCOMPtr<nsIWebserverIOEntry> document = Lookup(u"d/a.txt"_ns);
  EXPECT_EQ("two!", Contents(document));
  int64_t time = 0;
  EXPECT_EQ(NS_OK, document->GetLastModifiedTime(&time));
  EXPECT_EQ(kStart / 1000 + 5000, time);
  EXPECT_EQ(NS_OK, Lookup(u"d/"_ns)->GetLastModifiedTime(&time));
  EXPECT_EQ(kStart / 1000, time);

  // The entry is a copy: a new time changes it alone.
  EXPECT_EQ(NS_OK, document->SetLastModifiedTime(1234567));
  EXPECT_EQ(NS_OK, document->GetLastModifiedTime(&time));
  EXPECT_EQ(1234567, time);
  EXPECT_EQ(NS_OK, Lookup(u"d/a.txt"_ns)->GetLastModifiedTime(&time));
  EXPECT_EQ(kStart / 1000 + 5000, time);
}

TEST_F(MemoryProviderTest, EverySpellingOfANameReadsTheSameDocument) {
  struct Row {
    const char16_t* published;
    const char16_t* other;
    const char* listed;
  };
  // Listings give the escaped form whichever form was published. U+00E9 is the bytes C3 A9 in
  // UTF-8, hence "%C3%A9"; the last row publishes the escaped form and looks it up by the raw one.
  const Row kRows[] = {
      {u"a b.txt", u"a%20b.txt", "a%20b.txt"},
      {u"x;y", u"x%3By", "x%3By"},
      {u"\u00e9.txt", u"%C3%A9.txt", "%C3%A9.txt"},
      {u"%C3%A9t%C3%A9", u"\u00e9t\u00e9", "%C3%A9t%C3%A9"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.listed);
    const nsDependentString published(row.published);
    // The listed name doubles as the contents, so reading it back proves which row's document was
    // found.
    ASSERT_EQ(NS_OK, mProvider->AddEntry(published, nsCString(row.listed)));
    for (const nsDependentString& spelling : {published, nsDependentString(row.other)}) {
      nsCOMPtr<nsIWebserverIOEntry> entry = Lookup(spelling);
      EXPECT_TRUE(ExistsFlag(entry));
      EXPECT_EQ(row.listed, Contents(entry));
    }
    // Documents of earlier rows stay in the root, so this checks for one name and not for the
    // whole listing.
    EXPECT_TRUE(Names(u""_ns).count(row.listed));
  }
  // Directories are listed under any spelling too.
  Publish({u"my dir/", u"my dir/f"});
  EXPECT_EQ(std::set<std::string>{"f"}, Names(u"my%20dir/"_ns));
  EXPECT_EQ(std::set<std::string>{"f"}, Names(u"my dir/"_ns));
}

TEST_F(MemoryProviderTest, RemovingADirectoryTakesEverythingBeneathIt) {
  // "docsx" begins with the same letters as "docs/" but is not beneath it, so a removal that
  // matched on "docs" alone would wrongly take it too.
  Publish({u"docs/", u"docs/a.txt", u"docs/sub/", u"docs/sub/b.txt", u"docsx"});
  ASSERT_EQ(NS_OK, mProvider->RemoveEntry(u"docs/sub/"_ns));
  EXPECT_FALSE(ExistsFlag(Lookup(u"docs/sub/"_ns)));
  EXPECT_FALSE(ExistsFlag(Lookup(u"docs/sub/b.txt"_ns)));
  EXPECT_TRUE(ExistsFlag(Lookup(u"docs/a.txt"_ns)));

  // Removing a name that was never added succeeds, unlike removing the empty path.
  EXPECT_EQ(NS_OK, mProvider->RemoveEntry(u"nothing"_ns));
  ASSERT_EQ(NS_OK, mProvider->RemoveEntry(u"docs/"_ns));
  EXPECT_FALSE(ExistsFlag(Lookup(u"docs/"_ns)));
  EXPECT_FALSE(ExistsFlag(Lookup(u"docs/a.txt"_ns)));
  EXPECT_TRUE(ExistsFlag(Lookup(u"docsx"_ns)));
}

TEST_F(MemoryProviderTest, ListingsNameTheDirectChildren) {
  Publish({u"docs/", u"docs/a.txt", u"docs/sub/", u"docs/sub/b.txt"});
  // Child directories keep their trailing slash, and "b.txt", two levels down, must not appear.
  EXPECT_EQ((std::set<std::string>{"a.txt", "sub/"}), Names(u"docs/"_ns));
  EXPECT_EQ(std::set<std::string>{"docs/"}, Names(u""_ns));

  nsCOMPtr<nsISimpleEnumerator> entries;
  ASSERT_EQ(NS_OK, mProvider->GetChildEntries(u"docs/"_ns, getter_AddRefs(entries)));
  // The entries carry full paths with the mount prefix, although the listing was asked for by a
  // relative one.
  EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "/mem/docs/a.txt"},
                                                {"sub/", "/mem/docs/sub/"}}),
            ListingOf(entries));
}

TEST_F(MemoryProviderTest, AMissingPathHasNoMetadataAndReadsAsNothing) {
  nsCOMPtr<nsIWebserverIOEntry> entry = Lookup(u"missing"_ns);
  EXPECT_FALSE(ExistsFlag(entry));
  uint64_t size = 0;
  int64_t time = 0;
  nsCString tag;
  // The metadata getters fail, yet GetInput, called through Contents below, must return NS_OK.
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->GetSize(&size));
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->GetLastModifiedTime(&time));
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, entry->GetETag(tag));
  EXPECT_EQ("", Contents(entry));
  nsString path;
  EXPECT_EQ(NS_OK, entry->GetPath(path));
  EXPECT_TRUE(path.EqualsLiteral("/mem/missing"));
}

TEST_F(MemoryProviderTest, DocumentsAreCopiedOutButNeverChanged) {
  ASSERT_EQ(NS_OK, mProvider->AddEntry(u"doc"_ns, "published bytes"_ns));
  nsCOMPtr<nsIWebserverIOEntry> document = Lookup(u"doc"_ns);
  WriteWholeFile(PathOf("staged"), "");
  ASSERT_EQ(NS_OK, document->Copy(AsEntry(EntryOf("staged"))));
  EXPECT_EQ("published bytes", ReadWholeFile(PathOf("staged")));

  uint64_t written = 0;
  // The temporary stream lives until the end of the full expression, so the raw pointer is good
  // throughout Put.
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, document->Put(StreamOf("x").get(), 0, 1, &written));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, document->Delete());
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, document->Move(AsEntry(EntryOf("moved"))));
  bool can = true;
  EXPECT_EQ(NS_OK, document->GetCanWrite(&can));
  EXPECT_FALSE(can);
  EXPECT_EQ(NS_OK, document->GetCanDelete(&can));
  EXPECT_FALSE(can);
  // A file copied onto a document is refused by the document's own Put.
  WriteWholeFile(PathOf("file"), "abc");
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, EntryOf("file")->Copy(document));
  EXPECT_EQ("published bytes", Contents(Lookup(u"doc"_ns)));
}

TEST_F(MemoryProviderTest, PublishersAndReadersRunAtOnce) {
  Publish({u"live/"});
  constexpr int kRounds = 300;
  // The threads report through this flag, and the assertion is made once on the main thread.
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  // Each publisher works in its own directory, "live/0/" or "live/1/". If they shared one, a
  // removal by the first could take away the parent that the second's AddEntry needs.
  for (int publisher = 0; publisher < 2; ++publisher) {
    threads.emplace_back([&, publisher] {
      nsString name = u"live/"_ns;
      name.AppendInt(publisher);
      nsString directory = name + u"/"_ns;
      for (int round = 0; round < kRounds; ++round) {
        if (NS_FAILED(mProvider->AddEntry(directory, ""_ns)) ||
            NS_FAILED(mProvider->AddEntry(directory + u"doc"_ns, "bytes"_ns)) ||
            NS_FAILED(mProvider->RemoveEntry(directory))) {
          failed = true;
        }
      }
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        nsCOMPtr<nsIWebserverIOEntry> entry;
        nsCOMPtr<nsISimpleEnumerator> listing;
        // The document may be present or gone at this moment. Both give NS_OK, so the status is
        // checked and the entry's existence is not.
        if (NS_FAILED(mProvider->ConstructEntry(u"live/0/doc"_ns, false, nullptr, nullptr,
                                                getter_AddRefs(entry))) ||
            NS_FAILED(mProvider->GetChildEntries(u"live/"_ns, getter_AddRefs(listing)))) {
          failed = true;
        }
      }
    });
  }
  // The lambdas capture locals by reference, so every thread has to end before the flag is read
  // and the locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  // Each round ends by removing its directory, so nothing may be left under "live/".
  EXPECT_TRUE(Names(u"live/"_ns).empty());
}

}  // namespace
