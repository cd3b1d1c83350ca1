// The descriptors a file storage keeps open between lookups: whatever
// happens to a file, the next lookup describes and reads the file that is
// there now, and the storage lets go of what it no longer serves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "IoTestSupport.h"
#include "io/entry/EntityTag.h"
#include "io/file/OpenFiles.h"
#include "io/nsWebserverFileIOProvider.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "io/transaction/nsWebserverIOTransaction.h"

namespace {

namespace fs = std::filesystem;
using vemto::webserver::FileIdentity;
using vemto::webserver::OpenFiles;

// What a GET learns of a path: whether it names a file or a directory, and
// the file's size, tag and bytes.
struct Served {
  bool exists = false;
  bool directory = false;
  uint64_t size = 0;
  std::string tag;
  std::string bytes;
};

class OpenFilesTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    mRoot = PathOf("R");
    mProvider = new nsWebserverFileIOProvider();
    fs::create_directories(PathOf("T"));
    ASSERT_EQ(NS_OK, mProvider->Init(FileOf("T"), nsCString(("file://" + mRoot + "/").c_str()),
                                     u"/mnt/"_ns, u""_ns, false, false));
  }

  nsCOMPtr<nsIWebserverIOEntry> Lookup(const std::string& name, bool writable = false) {
    nsCOMPtr<nsIWebserverIOEntry> entry;
    EXPECT_EQ(NS_OK, mProvider->ConstructEntry(NS_ConvertUTF8toUTF16(name.c_str()), writable,
                                               nullptr, nullptr, getter_AddRefs(entry)));
    return entry;
  }

  // As the GET provider asks: the description first, then the bytes.
  Served Get(const std::string& name) {
    Served served;
    nsCOMPtr<nsIWebserverIOEntry> entry = Lookup(name);
    if (!entry) return served;
    EXPECT_EQ(NS_OK, entry->GetExists(&served.exists));
    if (!served.exists) return served;
    EXPECT_EQ(NS_OK, entry->GetIsDirectory(&served.directory));
    if (served.directory) return served;
    EXPECT_EQ(NS_OK, entry->GetSize(&served.size));
    nsAutoCString tag;
    EXPECT_EQ(NS_OK, entry->GetETag(tag));
    served.tag = tag.get();
    nsCOMPtr<nsIInputStream> input;
    EXPECT_EQ(NS_OK, entry->GetInput(getter_AddRefs(input)));
    if (input) served.bytes = ReadAll(input);
    return served;
  }

  size_t Kept() { return mProvider->KeptFiles()->Count(); }

  // A file put in place of `name` by a rename, as an upload tool would.
  void ReplaceByRename(const std::string& name, const std::string& bytes) {
    const std::string next = PathOf("next");
    WriteWholeFile(next, bytes);
    fs::rename(next, mRoot + "/" + name);
  }

  std::string mRoot;
  RefPtr<nsWebserverFileIOProvider> mProvider;
};

TEST_F(OpenFilesTest, AFileChangedFromOutsideIsSeenAtTheNextLookup) {
  const std::string outside = PathOf("outside.txt");
  WriteWholeFile(outside, "bytes outside the storage");
  struct Row {
    const char* change;
    std::function<void(const std::string&)> apply;
    bool exists;
    bool directory;
    std::string bytes;  // of the file then
  };
  const std::vector<Row> rows = {
      {"replaced by a rename, same size and second",
       [&](const std::string& path) {
         const fs::file_time_type before = fs::last_write_time(path);
         WriteWholeFile(PathOf("next"), "second version");
         fs::last_write_time(PathOf("next"), before);
         fs::rename(PathOf("next"), path);
       },
       true, false, "second version"},
      {"rewritten in place, same size",
       [](const std::string& path) { WriteWholeFile(path, "SECOND VERSION"); }, true, false,
       "SECOND VERSION"},
      {"shortened in place", [](const std::string& path) { fs::resize_file(path, 5); }, true, false,
       "first"},
      {"removed", [](const std::string& path) { fs::remove(path); }, false, false, ""},
      {"made a directory",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_directory(path);
       },
       true, true, ""},
      {"made a link out of the storage (reads follow links)",
       [&](const std::string& path) {
         fs::remove(path);
         fs::create_symlink(outside, path);
       },
       true, false, "bytes outside the storage"},
      {"made a dangling link",
       [](const std::string& path) {
         fs::remove(path);
         fs::create_symlink("nowhere", path);
       },
       false, false, ""},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    const std::string name = "f" + std::to_string(++number);
    const std::string path = mRoot + "/" + name;
    WriteWholeFile(path, "first version!");
    ASSERT_EQ("first version!", Get(name).bytes);
    // Kept, and found again by the next lookup of the unchanged file.
    ASSERT_EQ("first version!", Get(name).bytes);
    EXPECT_LE(1u, Kept());

    row.apply(path);
    const Served now = Get(name);
    EXPECT_EQ(row.exists, now.exists);
    EXPECT_EQ(row.directory, now.directory);
    EXPECT_EQ(row.bytes, now.bytes);
    EXPECT_EQ(row.bytes.size(), now.size);
    if (row.exists && !row.directory) {
      struct stat status {};
      ASSERT_EQ(0, stat(path.c_str(), &status));
      nsAutoCString tag;
      vemto::webserver::FormatFileTag(vemto::webserver::FileIdentity::Of(status),
                                      uint64_t(status.st_size), tag);
      // Weak or strong by when it is asked: the version is what counts.
      const auto strong = [](std::string aTag) {
        return aTag.starts_with("W/") ? aTag.substr(2) : aTag;
      };
      EXPECT_EQ(strong(tag.get()), strong(now.tag));
    }
  }
}

TEST_F(OpenFilesTest, ChangesThroughTheStorageLetTheKeptFileGo) {
  fs::create_directories(mRoot);
  WriteWholeFile(mRoot + "/put.txt", "old");
  WriteWholeFile(mRoot + "/gone.txt", "old");
  ASSERT_EQ("old", Get("put.txt").bytes);
  ASSERT_EQ("old", Get("gone.txt").bytes);
  ASSERT_EQ(2u, Kept());

  // An upload's commit: a staged file moved onto the path.
  WriteWholeFile(PathOf("staged"), "new");
  RefPtr<nsWebserverFileIOEntry> staged = EntryOf("staged");
  ASSERT_EQ(NS_OK, staged->Move(Lookup("put.txt", true)));
  EXPECT_EQ(1u, Kept());
  EXPECT_EQ("new", Get("put.txt").bytes);

  nsCOMPtr<nsIWebserverIOEntry> gone = Lookup("gone.txt", true);
  ASSERT_EQ(NS_OK, gone->Delete());
  EXPECT_EQ(1u, Kept());  // only the new put.txt
  EXPECT_FALSE(Get("gone.txt").exists);
}

// A change a transaction queued keeps only what makes its destination
// entry again: the entry made at its commit lets the replaced file go too.
TEST_F(OpenFilesTest, AQueuedChangeLetsTheKeptFileGoAtItsCommit) {
  fs::create_directories(mRoot);
  WriteWholeFile(mRoot + "/source.txt", "copied");
  struct Row {
    const char* change;
    std::function<nsresult(nsIWebserverIOTransaction*, const nsAString&, nsIWebserverIOEntry*)>
        stage;
    std::function<nsresult(nsIWebserverIOTransaction*)> commit;
    std::string bytes;
  };
  const auto put = [](nsIWebserverIOTransaction* transaction, const nsAString& path,
                      nsIWebserverIOEntry* entry) {
    uint64_t written = 0;
    return transaction->Put(path, entry, StreamOf("new").get(), true, 0, 3, &written);
  };
  const auto copy = [this](nsIWebserverIOTransaction* transaction, const nsAString& path,
                           nsIWebserverIOEntry* entry) {
    return transaction->Copy(path, Lookup("source.txt"), entry);
  };
  const auto byChange = [](nsIWebserverIOTransaction* transaction) {
    return transaction->Commit();
  };
  const auto whole = [](nsIWebserverIOTransaction* transaction) {
    return transaction->CommitWhole();
  };
  const std::vector<Row> rows = {{"a put committed change by change", put, byChange, "new"},
                                 {"a put committed whole", put, whole, "new"},
                                 {"a copy committed whole", copy, whole, "copied"}};
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    const std::string name = "f" + std::to_string(++number) + ".txt";
    WriteWholeFile(mRoot + "/" + name, "old");
    ASSERT_EQ("old", Get(name).bytes);
    const size_t kept = Kept();
    RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
    RefPtr<nsWebserverIOTransaction> transaction = new nsWebserverIOTransaction(manager, nullptr);
    const nsString path = NS_ConvertUTF8toUTF16(("/mnt/" + name).c_str());
    ASSERT_EQ(NS_OK, row.stage(transaction, path, Lookup(name, true)));
    ASSERT_EQ(NS_OK, row.commit(transaction));
    EXPECT_EQ(kept - 1, Kept());
    EXPECT_EQ(row.bytes, Get(name).bytes);
  }
}

TEST_F(OpenFilesTest, AnEntryOfAKeptFileStillReadsItsOwnFileAfterAReplacement) {
  fs::create_directories(mRoot);
  WriteWholeFile(mRoot + "/f", "old bytes");
  ASSERT_EQ("old bytes", Get("f").bytes);
  nsCOMPtr<nsIWebserverIOEntry> entry = Lookup("f");
  uint64_t size = 0;
  ASSERT_EQ(NS_OK, entry->GetSize(&size));
  ReplaceByRename("f", "the new, longer bytes");
  nsCOMPtr<nsIInputStream> input;
  ASSERT_EQ(NS_OK, entry->GetInput(getter_AddRefs(input)));
  EXPECT_EQ("old bytes", ReadAll(input));
  EXPECT_EQ("the new, longer bytes", Get("f").bytes);
}

TEST_F(OpenFilesTest, OnlySmallFilesAreKeptAndNoMoreThanTheirNumber) {
  fs::create_directories(mRoot);
  WriteWholeFile(mRoot + "/large", std::string(OpenFiles::kLargestKept + 1, 'x'));
  WriteWholeFile(mRoot + "/largest", std::string(OpenFiles::kLargestKept, 'x'));
  EXPECT_EQ(OpenFiles::kLargestKept + 1, int64_t(Get("large").bytes.size()));
  EXPECT_EQ(0u, Kept());
  EXPECT_EQ(OpenFiles::kLargestKept, int64_t(Get("largest").bytes.size()));
  EXPECT_EQ(1u, Kept());

  for (size_t i = 0; i < OpenFiles::kCapacity + 8; ++i) {
    const std::string name = "small" + std::to_string(i);
    WriteWholeFile(mRoot + "/" + name, name);
    ASSERT_EQ(name, Get(name).bytes);
    // The first stays in use, so the others make room.
    ASSERT_EQ("small0", Get("small0").bytes);
  }
  EXPECT_EQ(OpenFiles::kCapacity, Kept());
  struct stat status {};
  ASSERT_EQ(0, stat((mRoot + "/small0").c_str(), &status));
  EXPECT_TRUE(mProvider->KeptFiles()->Find(FileIdentity::Of(status)));
  ASSERT_EQ(0, stat((mRoot + "/small1").c_str(), &status));
  EXPECT_FALSE(mProvider->KeptFiles()->Find(FileIdentity::Of(status)));
}

TEST_F(OpenFilesTest, AKeptFileWhosePermissionsChangedIsOpenedAgain) {
  fs::create_directories(mRoot);
  WriteWholeFile(mRoot + "/f", "bytes");
  ASSERT_EQ("bytes", Get("f").bytes);
  struct stat before {};
  ASSERT_EQ(0, stat((mRoot + "/f").c_str(), &before));
  ASSERT_TRUE(mProvider->KeptFiles()->Find(FileIdentity::Of(before)));

  ASSERT_EQ(0, chmod((mRoot + "/f").c_str(), 0600));
  struct stat after {};
  ASSERT_EQ(0, stat((mRoot + "/f").c_str(), &after));
  // An open now could be refused: the kept descriptor is not handed out,
  // and it goes.
  EXPECT_FALSE(mProvider->KeptFiles()->Find(FileIdentity::Of(after)));
  EXPECT_EQ(0u, Kept());
  EXPECT_EQ("bytes", Get("f").bytes);
  EXPECT_EQ(1u, Kept());
}

// Readers look a file up, describe it and read it while a writer puts one
// version after another in its place: each reader gets one version whole,
// with the size it was told.
TEST_F(OpenFilesTest, ReadersGetOneWholeVersionWhileTheFileIsReplaced) {
  fs::create_directories(mRoot);
  const std::string versions[] = {std::string(1000, 'a'), std::string(3000, 'b')};
  WriteWholeFile(mRoot + "/f", versions[0]);
  constexpr int kReaders = 4;
  constexpr int kReplacements = 200;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> faults{0};

  auto reader = [&] {
    while (!done.load()) {
      const Served served = Get("f");
      const bool whole = served.exists && !served.bytes.empty() &&
                         served.bytes.size() == served.size &&
                         (served.bytes == versions[0] || served.bytes == versions[1]);
      if (!whole) faults.fetch_add(1);
      reads.fetch_add(1);
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) readers.emplace_back(reader);
  for (int round = 1; round <= kReplacements; ++round) {
    // Each replacement waits for a read to end after the last one.
    const int seen = reads.load();
    while (reads.load() < seen + 1) std::this_thread::yield();
    const std::string next = PathOf("next");
    WriteWholeFile(next, versions[round % 2]);
    // Not thrown: the readers must be told to stop and joined first.
    std::error_code error;
    fs::rename(next, mRoot + "/f", error);
    if (error) {
      ADD_FAILURE() << "rename: " << error.message();
      break;
    }
  }
  done.store(true);
  for (std::thread& thread : readers) thread.join();
  EXPECT_EQ(0, faults.load());
  EXPECT_LE(kReplacements, reads.load());
  EXPECT_EQ(versions[kReplacements % 2], Get("f").bytes);
}

}  // namespace
