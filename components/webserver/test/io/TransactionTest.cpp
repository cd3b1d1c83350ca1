// Write transactions over a real storage "R" whose temporary directory is
// "T": what is staged, what each request sees, what a commit applies and
// announces (recorded from the observer service).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IoTestSupport.h"
#include "SyncRecorder.h"
#include "io/entry/nsWebserverNoExistsEntry.h"
#include "io/file/nsWindowedFileStream.h"
#include "io/nsWebserverFileIOProvider.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "io/transaction/nsWebserverIOTransaction.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIPropertyBag.h"
#include "nsIWritablePropertyBag.h"
#include "nsServiceManagerUtils.h"
#include "vemto/StreamUtils.h"
#include "vemto/StubTransaction.h"

namespace {

namespace fs = std::filesystem;

using Notification = std::pair<std::string, std::string>;  // topic, data

class NotificationRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const char16_t* aData) override {
    mSeen.emplace_back(aTopic, NS_ConvertUTF16toUTF8(aData ? aData : u"").get());
    return NS_OK;
  }
  std::vector<Notification> mSeen;

 private:
  ~NotificationRecorder() = default;
};
NS_IMPL_ISUPPORTS(NotificationRecorder, nsIObserver)

const char* const kTopics[] = {"webserver.file.mkcol", "webserver.file.delete",
                               "webserver.file.move", "webserver.file.put", "webserver.file.copy"};

// The rows that fail each call of a change in turn: how many calls of each
// kind the change makes when nothing fails (`aRun` under a recorder), then
// `aRow` once for each of them, which fails it with FailAs.
using CallCounts = std::map<SyncRecorder::Call, size_t>;

CallCounts CountCalls(const std::function<void()>& aRun) {
  CallCounts counts;
  SyncRecorder recorder;
  aRun();
  for (const SyncRecorder::Call call : SyncRecorder::kCalls) counts[call] = recorder.Count(call);
  return counts;
}

void ForEachCallInTurn(const CallCounts& aCounts,
                       const std::function<void(SyncRecorder::Call, size_t)>& aRow) {
  for (const SyncRecorder::Call call : SyncRecorder::kCalls) {
    for (size_t failing = 1; failing <= aCounts.at(call); ++failing) {
      SCOPED_TRACE(std::string(SyncRecorder::NameOf(call)) + " " + std::to_string(failing));
      aRow(call, failing);
    }
  }
}

// The `aNumber`th call of the kind fails as a failing disk's sync, or a
// full disk's change, would.
void FailAs(SyncRecorder& aRecorder, SyncRecorder::Call aCall, size_t aNumber) {
  aRecorder.Fail(aCall, aNumber, aCall == SyncRecorder::Call::kSync ? EIO : ENOSPC);
}

// A lock's commit with the `aNumber`th call of the kind failing.
nsresult CommitFailingAt(nsWebserverIOTransaction* aLock, SyncRecorder::Call aCall,
                         size_t aNumber) {
  SyncRecorder recorder;
  FailAs(recorder, aCall, aNumber);
  return aLock->Commit();
}

class TransactionTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    fs::create_directories(PathOf("R/docs"));
    fs::create_directories(PathOf("T"));
    mObservers = do_GetService("@mozilla.org/observer-service;1");
    ASSERT_TRUE(mObservers);
    mRecorder = new NotificationRecorder();
    for (const char* topic : kTopics) {
      ASSERT_EQ(NS_OK, mObservers->AddObserver(mRecorder, topic, false));
    }
    mManager = new nsWebserverIOTransactionManager();
    mTransaction = new nsWebserverIOTransaction(mManager, mObservers);
  }
  void TearDown() override {
    for (const char* topic : kTopics) mObservers->RemoveObserver(mRecorder, topic);
    mTransaction = nullptr;
    IoTest::TearDown();
  }

  // The entry of R/relative as the storage's provider makes it, staging
  // its writes in `temporary` (below the test folder).
  nsCOMPtr<nsIWebserverIOEntry> Entry(const std::string& relative,
                                      const std::string& temporary = "T") {
    nsCOMPtr<nsIFile> file = FileOf("R/" + relative);
    PRFileInfo64 info;
    bool exists = false;
    EXPECT_EQ(NS_OK, nsWebserverFileIOProvider::OpenFileInfo64(file, info, exists));
    nsString path;
    path.AppendASCII(("/" + relative).c_str());
    RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
        path, exists, false, nullptr, FileOf("R"), FileOf(temporary), file, info, true, nullptr);
    return AsEntry(entry);
  }

  nsresult Put(const nsAString& path, nsIWebserverIOEntry* entry, const std::string& bytes,
               bool truncate, uint64_t offset = 0) {
    uint64_t written = 0;
    nsresult rv = mTransaction->Put(path, entry, StreamOf(bytes).get(), truncate, offset,
                                    bytes.size(), &written);
    if (NS_SUCCEEDED(rv)) {
      EXPECT_EQ(bytes.size(), written);
    }
    return rv;
  }

  nsCOMPtr<nsIWebserverIOEntry> Staged(const nsAString& path) {
    nsCOMPtr<nsIWebserverIOEntry> entry;
    EXPECT_EQ(NS_OK, mTransaction->GetEntry(path, getter_AddRefs(entry)));
    return entry;
  }

  std::set<nsString> Listing(const nsAString& directory, std::set<nsString> listing = {}) {
    EXPECT_EQ(NS_OK, mTransaction->FillNameSet(directory, &listing));
    return listing;
  }

  size_t StagingFiles() const {
    return size_t(std::distance(fs::directory_iterator(PathOf("T")), fs::directory_iterator()));
  }

  // A reader beside writers of the transaction: lists `folder` and looks
  // up `file`, over and over.
  std::thread ReaderAlongside(nsString folder, nsString file) {
    return std::thread([this, folder, file] {
      for (int round = 0; round < 200; ++round) {
        std::set<nsString> listing;
        nsCOMPtr<nsIWebserverIOEntry> entry;
        (void)mTransaction->FillNameSet(folder, &listing);
        (void)mTransaction->GetEntry(file, getter_AddRefs(entry));
      }
    });
  }

  // The storage an unpack's rows start from, with an empty temporary
  // directory, and the unpack's changes: a chain of new folders, new files
  // and files replaced.
  void PrepareUnpackRow() {
    fs::remove_all(PathOf("R"));
    fs::remove_all(PathOf("T"));
    fs::create_directories(PathOf("T"));
    fs::create_directories(PathOf("R/u"));
    WriteWholeFile(PathOf("R/u/a.txt"), "old a");
    WriteWholeFile(PathOf("R/u/b.txt"), "old b");
  }
  void StageUnpack(nsWebserverIOTransaction* transaction) {
    for (const char* folder : {"n", "n/m"}) {
      nsString path;
      path.AppendASCII(("/" + std::string(folder) + "/").c_str());
      ASSERT_EQ(NS_OK, transaction->Mkcol(path, Entry(folder)));
    }
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"u/a.txt", "new a"}, {"n/m/f.txt", "new f"}, {"u/b.txt", "new b"}, {"t.txt", "t"}}) {
      nsString path;
      path.AppendASCII(("/" + name).c_str());
      uint64_t written = 0;
      ASSERT_EQ(NS_OK, transaction->Put(path, Entry(name), StreamOf(bytes).get(), true, 0,
                                        bytes.size(), &written));
    }
  }

  nsCOMPtr<nsIObserverService> mObservers;
  RefPtr<NotificationRecorder> mRecorder;
  RefPtr<nsWebserverIOTransactionManager> mManager;
  RefPtr<nsWebserverIOTransaction> mTransaction;
};

std::string ContentsOf(nsIWebserverIOEntry* entry) {
  nsCOMPtr<nsIInputStream> input;
  EXPECT_EQ(NS_OK, entry->GetInput(getter_AddRefs(input)));
  return input ? ReadAll(input) : "";
}

TEST_F(TransactionTest, APutIsStagedSeenByTheTransactionAndAppliedAtCommit) {
  ASSERT_EQ(NS_OK, Put(u"/docs/a.txt"_ns, Entry("docs/a.txt"), "hello", true));
  EXPECT_EQ(1u, StagingFiles());
  EXPECT_FALSE(fs::exists(PathOf("R/docs/a.txt")));
  EXPECT_EQ("hello", ContentsOf(Staged(u"/docs/a.txt"_ns)));
  EXPECT_TRUE(Listing(u"/docs/"_ns).count(u"a.txt"_ns));
  nsCOMPtr<nsIWritablePropertyBag2> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  ASSERT_TRUE(bag);
  ASSERT_EQ(NS_OK, mTransaction->FillNameBag(u"/docs/"_ns, bag));
  nsCOMPtr<nsISimpleEnumerator> listing;
  ASSERT_EQ(
      NS_OK,
      nsCOMPtr<nsIPropertyBag>(do_QueryInterface(bag))->GetEnumerator(getter_AddRefs(listing)));
  EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "/docs/a.txt"}}), ListingOf(listing));

  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("hello", ReadWholeFile(PathOf("R/docs/a.txt")));
  EXPECT_EQ(0u, StagingFiles());
  EXPECT_EQ((std::vector<Notification>{{"webserver.file.put", "{dest:\"/docs/a.txt\"}"}}),
            mRecorder->mSeen);
  nsCOMPtr<nsIWebserverIOEntry> none;
  EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->GetEntry(u"/docs/a.txt"_ns, getter_AddRefs(none)));
}

// However long the file, staging it syncs nothing; the commit syncs the
// file once, then the folder that gained its name. Replacing a file syncs
// the record that keeps the old one until then too (the second round).
TEST_F(TransactionTest, APutSyncsItsFileThenItsFolderOnceAtCommit) {
  const std::string bytes = Bytes(4 * nsWindowedFileStream::kWindowSize + 5);
  for (const uint64_t length : {uint64_t(bytes.size()), uint64_t(UINT64_MAX)}) {
    SCOPED_TRACE(length);
    SyncRecorder syncs;
    uint64_t written = 0;
    ASSERT_EQ(NS_OK, mTransaction->Put(u"/docs/big.bin"_ns, Entry("docs/big.bin"),
                                       StreamOf(bytes).get(), true, 0, length, &written));
    EXPECT_EQ(bytes.size(), written);
    EXPECT_EQ(std::vector<std::string>{}, syncs.Synced());

    ASSERT_EQ(NS_OK, mTransaction->Commit());
    std::vector<std::string> synced = syncs.Synced();
    if (length == UINT64_MAX) {
      std::erase_if(synced, [&](const std::string& path) {
        return path.find(".aside") != std::string::npos ||
               path == fs::canonical(PathOf("T")).string();
      });
    }
    ASSERT_EQ(2u, synced.size());
    EXPECT_EQ(fs::canonical(PathOf("T")).string(), fs::path(synced[0]).parent_path().string());
    EXPECT_EQ(fs::canonical(PathOf("R/docs")).string(), synced.back());
    EXPECT_EQ(bytes, ReadWholeFile(PathOf("R/docs/big.bin")));
  }
}

TEST_F(TransactionTest, ASecondPutWritesTheStagedCopyInPlace) {
  ASSERT_EQ(NS_OK, Put(u"/b.txt"_ns, Entry("b.txt"), "0123456789abcdefghij", true));
  ASSERT_EQ(NS_OK, Put(u"/b.txt"_ns, Staged(u"/b.txt"_ns), "XYZ", false, 10));
  EXPECT_EQ("0123456789XYZdefghij", ContentsOf(Staged(u"/b.txt"_ns)));
  ASSERT_EQ(NS_OK, Put(u"/b.txt"_ns, Staged(u"/b.txt"_ns), "new", true));
  EXPECT_EQ("new", ContentsOf(Staged(u"/b.txt"_ns)));
  EXPECT_EQ(1u, StagingFiles());

  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("new", ReadWholeFile(PathOf("R/b.txt")));
  EXPECT_EQ(1u, mRecorder->mSeen.size());
}

// Changes of one path queued one after another: a removal, then two puts
// each over the live file. Each put gets a staging file of its own, a write
// through the entry the transaction shows writes the latest in place, and
// the commit applies them in order, the removal's record going with the
// first put and the last put's content staying.
TEST_F(TransactionTest, ChangesOfOnePathApplyInOrderAndAWriteFindsItsLatestStagingFile) {
  WriteWholeFile(PathOf("R/p.txt"), "old");
  ASSERT_EQ(NS_OK, mTransaction->Delete(u"/p.txt"_ns, Entry("p.txt")));
  ASSERT_EQ(NS_OK, Put(u"/p.txt"_ns, Entry("p.txt"), "first", true));
  ASSERT_EQ(NS_OK, Put(u"/p.txt"_ns, Entry("p.txt"), "second", true));
  EXPECT_EQ(2u, StagingFiles());
  ASSERT_EQ(NS_OK, Put(u"/p.txt"_ns, Staged(u"/p.txt"_ns), "SE", false));
  EXPECT_EQ(2u, StagingFiles());
  EXPECT_EQ("SEcond", ContentsOf(Staged(u"/p.txt"_ns)));

  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("SEcond", ReadWholeFile(PathOf("R/p.txt")));
  EXPECT_EQ(0u, StagingFiles());
  EXPECT_EQ((std::vector<Notification>{{"webserver.file.delete", "{dest:\"/p.txt\"}"},
                                       {"webserver.file.put", "{dest:\"/p.txt\"}"},
                                       {"webserver.file.put", "{dest:\"/p.txt\"}"}}),
            mRecorder->mSeen);
  nsCOMPtr<nsIWebserverIOEntry> none;
  EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->GetEntry(u"/p.txt"_ns, getter_AddRefs(none)));
}

TEST_F(TransactionTest, APartialPutChangesACopyOfTheCurrentContent) {
  WriteWholeFile(PathOf("R/ten.txt"), "0123456789");
  ASSERT_EQ(NS_OK, Put(u"/ten.txt"_ns, Entry("ten.txt"), "abc", false));
  EXPECT_EQ("abc3456789", ContentsOf(Staged(u"/ten.txt"_ns)));
  EXPECT_EQ("0123456789", ReadWholeFile(PathOf("R/ten.txt")));
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("abc3456789", ReadWholeFile(PathOf("R/ten.txt")));
}

TEST_F(TransactionTest, DeleteMoveAndMkcolAreSeenAndAnnounced) {
  WriteWholeFile(PathOf("R/docs/old.txt"), "old");
  WriteWholeFile(PathOf("R/a.txt"), "a");
  nsCOMPtr<nsIWebserverIOEntry> source = Entry("a.txt");
  ASSERT_EQ(NS_OK, mTransaction->Delete(u"/docs/old.txt"_ns, Entry("docs/old.txt")));
  ASSERT_EQ(NS_OK, mTransaction->Move(u"/a.txt"_ns, u"/b.txt"_ns, source, Entry("b.txt")));
  ASSERT_EQ(NS_OK, mTransaction->Mkcol(u"/new/"_ns, Entry("new")));

  bool flag = true;
  EXPECT_EQ(NS_OK, Staged(u"/docs/old.txt"_ns)->GetExists(&flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(Listing(u"/docs/"_ns, {u"old.txt"_ns, u"keep"_ns}).count(u"old.txt"_ns));
  EXPECT_EQ(source, Staged(u"/b.txt"_ns));
  EXPECT_EQ(NS_OK, Staged(u"/a.txt"_ns)->GetExists(&flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(NS_OK, Staged(u"/new/"_ns)->GetIsDirectory(&flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(Listing(u"/"_ns).count(u"new/"_ns));
  EXPECT_TRUE(fs::exists(PathOf("R/docs/old.txt")));

  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_FALSE(fs::exists(PathOf("R/docs/old.txt")));
  EXPECT_EQ("a", ReadWholeFile(PathOf("R/b.txt")));
  EXPECT_FALSE(fs::exists(PathOf("R/a.txt")));
  EXPECT_TRUE(fs::is_directory(PathOf("R/new")));
  EXPECT_EQ((std::vector<Notification>{
                {"webserver.file.delete", "{dest:\"/docs/old.txt\"}"},
                {"webserver.file.move", "{dest:\"/b.txt\",\"src\":\"/a.txt\"}"},
                {"webserver.file.mkcol", "{dest:\"/new/\"}"},
            }),
            mRecorder->mSeen);
}

TEST_F(TransactionTest, PathsWithoutAParentAreRefusedAndStageNothing) {
  for (const nsString& path : {u"/"_ns, u"abc"_ns, u""_ns}) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(path).get());
    nsCOMPtr<nsIWebserverIOEntry> entry = Entry("x");
    EXPECT_EQ(NS_ERROR_FAILURE, Put(path, entry, "x", true));
    EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->Mkcol(path, entry));
    EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->Delete(path, entry));
    EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->Copy(path, entry, entry));
    EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->Move(path, u"/y"_ns, entry, entry));
    EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->Move(u"/y"_ns, path, entry, entry));
  }
  EXPECT_EQ(0u, StagingFiles());
  EXPECT_TRUE(Listing(u"/"_ns).empty());
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_TRUE(mRecorder->mSeen.empty());
}

TEST_F(TransactionTest, AbortRemovesTheStagingFiles) {
  ASSERT_EQ(NS_OK, Put(u"/one"_ns, Entry("one"), "1", true));
  ASSERT_EQ(NS_OK, Put(u"/two"_ns, Entry("two"), "2", true));
  EXPECT_EQ(2u, StagingFiles());
  ASSERT_EQ(NS_OK, mTransaction->Abort());
  EXPECT_EQ(0u, StagingFiles());
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_TRUE(mRecorder->mSeen.empty());
  EXPECT_FALSE(fs::exists(PathOf("R/one")));
}

TEST_F(TransactionTest, AFailedWriteLeavesNothingStaged) {
  uint64_t written = 0;
  // Fewer bytes than promised.
  EXPECT_NE(NS_OK, mTransaction->Put(u"/short"_ns, Entry("short"), StreamOf("abc").get(), true, 0,
                                     10, &written));
  EXPECT_EQ(0u, StagingFiles());
  nsCOMPtr<nsIWebserverIOEntry> none;
  EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->GetEntry(u"/short"_ns, getter_AddRefs(none)));
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_FALSE(fs::exists(PathOf("R/short")));
}

TEST_F(TransactionTest, PathsAreAnnouncedAsJSONStringContent) {
  const nsString path = u"/q\"\u0001\\/"_ns;
  ASSERT_EQ(NS_OK, mTransaction->Mkcol(path, Entry("q\"\x01\\")));
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ((std::vector<Notification>{{"webserver.file.mkcol", "{dest:\"/q\\\"\\u0001\\\\/\"}"}}),
            mRecorder->mSeen);
}

TEST_F(TransactionTest, ARetriedCommitAppliesOnlyWhatWasNotApplied) {
  ASSERT_EQ(NS_OK, mTransaction->Mkcol(u"/one/"_ns, Entry("one")));
  ASSERT_EQ(NS_OK, mTransaction->Mkcol(u"/again/"_ns, Entry("again")));
  ASSERT_EQ(NS_OK, mTransaction->Delete(u"/missing.txt"_ns, Entry("missing.txt")));
  ASSERT_EQ(NS_OK, mTransaction->Mkcol(u"/three/"_ns, Entry("three")));
  ASSERT_EQ(NS_OK, mTransaction->Delete(u"/again/"_ns, Entry("again")));

  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, mTransaction->Commit());
  EXPECT_TRUE(fs::is_directory(PathOf("R/one")));
  EXPECT_TRUE(fs::is_directory(PathOf("R/again")));
  EXPECT_FALSE(fs::exists(PathOf("R/three")));
  EXPECT_EQ((std::vector<Notification>{{"webserver.file.mkcol", "{dest:\"/one/\"}"},
                                       {"webserver.file.mkcol", "{dest:\"/again/\"}"}}),
            mRecorder->mSeen);
  // An applied change's record goes, unless a change still to come stages
  // its path: the folder made first and removed later shows missing.
  nsCOMPtr<nsIWebserverIOEntry> none;
  EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->GetEntry(u"/one/"_ns, getter_AddRefs(none)));
  EXPECT_EQ(NS_OK, mTransaction->GetEntry(u"/three/"_ns, getter_AddRefs(none)));
  nsCOMPtr<nsIWebserverIOEntry> again;
  ASSERT_EQ(NS_OK, mTransaction->GetEntry(u"/again/"_ns, getter_AddRefs(again)));
  bool exists = true;
  ASSERT_EQ(NS_OK, again->GetExists(&exists));
  EXPECT_FALSE(exists);

  WriteWholeFile(PathOf("R/missing.txt"), "here now");
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_FALSE(fs::exists(PathOf("R/missing.txt")));
  EXPECT_TRUE(fs::is_directory(PathOf("R/three")));
  EXPECT_FALSE(fs::exists(PathOf("R/again")));
  EXPECT_EQ((std::vector<Notification>{{"webserver.file.mkcol", "{dest:\"/one/\"}"},
                                       {"webserver.file.mkcol", "{dest:\"/again/\"}"},
                                       {"webserver.file.delete", "{dest:\"/missing.txt\"}"},
                                       {"webserver.file.mkcol", "{dest:\"/three/\"}"},
                                       {"webserver.file.delete", "{dest:\"/again/\"}"}}),
            mRecorder->mSeen);
}

// A replacement that a failed commit put back is replaced again when the
// commit is retried: its removal counts as not applied.
TEST_F(TransactionTest, ARetriedCommitReplacesWhatTheFailedOnePutBack) {
  fs::create_directories(PathOf("R/d"));
  WriteWholeFile(PathOf("R/d/old.txt"), "old");
  ASSERT_EQ(NS_OK, mTransaction->Delete(u"/d/"_ns, Entry("d")));
  ASSERT_EQ(NS_OK, mTransaction->Delete(u"/missing.txt"_ns, Entry("missing.txt")));
  ASSERT_EQ(NS_OK, mTransaction->Mkcol(u"/d/"_ns, Entry("d")));

  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, mTransaction->Commit());
  EXPECT_EQ("old", ReadWholeFile(PathOf("R/d/old.txt")));

  WriteWholeFile(PathOf("R/missing.txt"), "here now");
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_TRUE(fs::is_directory(PathOf("R/d")));
  EXPECT_TRUE(fs::is_empty(PathOf("R/d")));
  EXPECT_FALSE(fs::exists(PathOf("R/missing.txt")));
  EXPECT_EQ(0u, std::distance(fs::directory_iterator(PathOf("T")), fs::directory_iterator()));
}

// A chain of new folders, each inside the one before, is made through the
// folder made last: the kernel is given one name per folder, not its whole
// path, and each folder's parent is synced once it has gained the name. A
// mkdir or sync that fails fails the commit there: the folders before it
// stay made and durable, the failing one and those after it are not made,
// and a retried commit makes the rest.
TEST_F(TransactionTest, AChainOfNewFoldersIsMadeOneNameAtATimeAndFailsWhereAStepFails) {
  const std::vector<std::string> chain = {"c", "c/d", "c/d/e", "c/d/e/f"};
  const auto stage = [&](nsWebserverIOTransaction* transaction) {
    for (const std::string& folder : chain) {
      nsString path;
      path.AppendASCII(("/" + folder + "/").c_str());
      ASSERT_EQ(NS_OK, transaction->Mkcol(path, Entry(folder)));
    }
  };
  const auto made = [&] {
    size_t count = 0;
    while (count < chain.size() && fs::is_directory(PathOf("R/" + chain[count]))) ++count;
    EXPECT_FALSE(count < chain.size() && fs::exists(PathOf("R/" + chain[count])));
    return count;
  };
  const std::string root = fs::canonical(PathOf("R")).string();
  {
    SyncRecorder recorder;
    stage(mTransaction);
    ASSERT_EQ(NS_OK, mTransaction->Commit());
    EXPECT_EQ(chain.size(), made());
    // The first one too, relative to its parent opened from the root.
    EXPECT_EQ((std::vector<std::string>{"c", "d", "e", "f"}), recorder.Made());
    EXPECT_EQ((std::vector<std::string>{root, root + "/c", root + "/c/d", root + "/c/d/e"}),
              recorder.Synced());
  }
  for (const SyncRecorder::Call call : {SyncRecorder::Call::kMkdir, SyncRecorder::Call::kSync}) {
    for (size_t failing = 1; failing <= chain.size(); ++failing) {
      SCOPED_TRACE(std::string(SyncRecorder::NameOf(call)) + " " + std::to_string(failing));
      fs::remove_all(PathOf("R/c"));
      RefPtr<nsWebserverIOTransaction> transaction =
          new nsWebserverIOTransaction(mManager, nullptr);
      stage(transaction);
      SyncRecorder recorder;
      recorder.Fail(call, failing, EIO);
      EXPECT_TRUE(NS_FAILED(transaction->Commit()));
      EXPECT_EQ(failing - 1, made());
      const std::vector<std::string> synced = recorder.Synced();
      // The failing sync itself is noted, and so are those of the folders
      // made before it.
      EXPECT_EQ(call == SyncRecorder::Call::kSync ? failing : failing - 1, synced.size());
      recorder.Fail(call, 0, 0);
      ASSERT_EQ(NS_OK, transaction->Commit());
      EXPECT_EQ(chain.size(), made());
    }
  }
}

// Every name below `root` (hidden ones too) with a file's bytes or "/" for
// a folder: a tree after a change is compared whole with the one expected.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    tree[name] = entry.is_directory() ? "/" : ReadWholeFile(entry.path().string());
  }
  return tree;
}

// A whole commit of an unpack's kind of changes (a chain of new folders,
// new files, files replaced) with each call it makes failing in turn:
// every failure leaves the storage as it was, nothing hidden left and
// nothing set aside; a commit that succeeds despite a failing call (one
// whose failure costs nothing, such as a record's removal) leaves all of
// it new.
// The same whatever the transaction keeps its contents in, memory or the
// spool's record file (whose write and read back fail in turn too).
TEST_F(TransactionTest, AWholeCommitFailingAtAnyCallLeavesEveryPathAsItWas) {
  for (const bool spooled : {false, true}) {
    SCOPED_TRACE(spooled ? "spooled" : "in memory");
    // A record that a failing removal left behind after a commit that
    // succeeded is start-up's to settle: each row starts without one.
    const auto prepare = [&] { PrepareUnpackRow(); };
    const auto stage = [&](nsWebserverIOTransaction* transaction) {
      if (spooled) {
        ASSERT_EQ(NS_OK, transaction->SpoolContents());
      }
      StageUnpack(transaction);
    };
    prepare();
    const std::map<std::string, std::string> before = TreeOf(PathOf("R"));
    const CallCounts counts = CountCalls([&] {
      stage(mTransaction);
      ASSERT_EQ(NS_OK, mTransaction->CommitWhole());
    });
    const std::map<std::string, std::string> after = TreeOf(PathOf("R"));
    EXPECT_EQ((std::map<std::string, std::string>{{"n", "/"},
                                                  {"n/m", "/"},
                                                  {"n/m/f.txt", "new f"},
                                                  {"t.txt", "t"},
                                                  {"u", "/"},
                                                  {"u/a.txt", "new a"},
                                                  {"u/b.txt", "new b"}}),
              after);
    EXPECT_EQ(0u, StagingFiles());
    ForEachCallInTurn(counts, [&](SyncRecorder::Call call, size_t failing) {
      prepare();
      RefPtr<nsWebserverIOTransaction> transaction =
          new nsWebserverIOTransaction(mManager, nullptr);
      stage(transaction);
      nsresult rv = NS_OK;
      {
        SyncRecorder recorder;
        FailAs(recorder, call, failing);
        rv = transaction->CommitWhole();
      }
      if (NS_SUCCEEDED(rv)) {
        EXPECT_EQ(after, TreeOf(PathOf("R")));
      } else {
        EXPECT_EQ(before, TreeOf(PathOf("R")));
        EXPECT_EQ(0u, StagingFiles());
        // A record that the full disk refused is answered as the full
        // disk it is.
        if (call == SyncRecorder::Call::kWrite) {
          EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, rv);
        }
      }
      nsCOMPtr<nsIWebserverIOEntry> none;
      EXPECT_EQ(NS_ERROR_FAILURE, transaction->GetEntry(u"/t.txt"_ns, getter_AddRefs(none)));
    });
  }
}

// The undo takes back what the commit made, known as it made it: a file
// another process put in a made file's place, and a made folder that holds
// something else by then, stay; a removal or a move, which the record
// cannot take back, is refused before anything is applied.
TEST_F(TransactionTest, AWholeCommitTakesBackOnlyWhatItMade) {
  ASSERT_EQ(NS_OK, mTransaction->Mkcol(u"/k/"_ns, Entry("k")));
  ASSERT_EQ(NS_OK, Put(u"/k/mine.txt"_ns, Entry("k/mine.txt"), "mine", true));
  ASSERT_EQ(NS_OK, Put(u"/docs/x.txt"_ns, Entry("docs/x.txt"), "x", true));
  // Whoever made this folder, the commit cannot make one where it is: the
  // last step fails once the others are made.
  fs::create_directories(PathOf("R/late"));
  ASSERT_EQ(NS_OK, mTransaction->Mkcol(u"/late/"_ns, Entry("late")));
  {
    SyncRecorder recorder;
    // Another process's file put where the commit placed /docs/x.txt, and
    // its file in the new folder, between the commit's steps.
    recorder.OnCall(SyncRecorder::Call::kMkdir, 2, [&] {
      WriteWholeFile(PathOf("R/theirs.txt"), "theirs");
      fs::rename(PathOf("R/theirs.txt"), PathOf("R/docs/x.txt"));
      WriteWholeFile(PathOf("R/k/theirs.txt"), "theirs");
    });
    EXPECT_EQ(NS_ERROR_FILE_ALREADY_EXISTS, mTransaction->CommitWhole());
  }
  EXPECT_EQ((std::map<std::string, std::string>{{"docs", "/"},
                                                {"docs/x.txt", "theirs"},
                                                {"k", "/"},
                                                {"k/theirs.txt", "theirs"},
                                                {"late", "/"}}),
            TreeOf(PathOf("R")));

  RefPtr<nsWebserverIOTransaction> removal = new nsWebserverIOTransaction(mManager, nullptr);
  ASSERT_EQ(NS_OK, removal->Mkcol(u"/z/"_ns, Entry("z")));
  ASSERT_EQ(NS_OK, removal->Delete(u"/late/"_ns, Entry("late")));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, removal->CommitWhole());
  EXPECT_FALSE(fs::exists(PathOf("R/z")));
  EXPECT_TRUE(fs::exists(PathOf("R/late")));
}

// Another process puts its own file where a failing whole commit placed
// one, just before each rename or removal of the commit in turn (so also
// between the undo's look at the placed file and its removal, and between
// the removal and the put-back of what the placed file replaced): its file
// is what stays, whatever step it came at.
TEST_F(TransactionTest, AWholeCommitsUndoNeverRemovesOrCoversAFileAnotherProcessPutThere) {
  const auto prepare = [&] {
    fs::remove_all(PathOf("R"));
    fs::create_directories(PathOf("R/u"));
    fs::create_directories(PathOf("R/late"));
    WriteWholeFile(PathOf("R/u/a.txt"), "old a");
  };
  // The commit replaces /u/a.txt, then fails: /late/ is there already.
  const auto commit = [&](const std::function<void(SyncRecorder&)>& arrange) {
    RefPtr<nsWebserverIOTransaction> transaction = new nsWebserverIOTransaction(mManager, nullptr);
    uint64_t written = 0;
    EXPECT_EQ(NS_OK, transaction->Put(u"/u/a.txt"_ns, Entry("u/a.txt"), StreamOf("new a").get(),
                                      true, 0, 5, &written));
    EXPECT_EQ(NS_OK, transaction->Mkcol(u"/late/"_ns, Entry("late")));
    SyncRecorder recorder;
    arrange(recorder);
    EXPECT_TRUE(NS_FAILED(transaction->CommitWhole()));
    return std::map<SyncRecorder::Call, size_t>{
        {SyncRecorder::Call::kRename, recorder.Count(SyncRecorder::Call::kRename)},
        {SyncRecorder::Call::kUnlink, recorder.Count(SyncRecorder::Call::kUnlink)}};
  };
  prepare();
  const auto counts = commit([](SyncRecorder&) {});
  EXPECT_EQ("old a", ReadWholeFile(PathOf("R/u/a.txt")));
  for (const auto& [call, count] : counts) {
    for (size_t before = 1; before <= count; ++before) {
      SCOPED_TRACE(std::string(SyncRecorder::NameOf(call)) + " " + std::to_string(before));
      prepare();
      bool put = false;
      commit([&, call = call, before](SyncRecorder& recorder) {
        recorder.OnCall(call, before, [&] {
          // Only once the commit placed its file, or took it away.
          if (fs::exists(PathOf("R/u/a.txt")) && ReadWholeFile(PathOf("R/u/a.txt")) == "old a")
            return;
          WriteWholeFile(PathOf("R/theirs.txt"), "theirs");
          fs::rename(PathOf("R/theirs.txt"), PathOf("R/u/a.txt"));
          put = true;
        });
      });
      if (put) {
        EXPECT_EQ(
            (std::map<std::string, std::string>{{"late", "/"}, {"u", "/"}, {"u/a.txt", "theirs"}}),
            TreeOf(PathOf("R")));
      } else {
        EXPECT_EQ("old a", ReadWholeFile(PathOf("R/u/a.txt")));
      }
    }
  }
}

// A link the storage already holds to a folder of its own is a way to
// that folder for a MKCOL, as it is for a PUT, and a whole commit that
// fails takes back what it made there; a link that leads out of the
// storage is refused with nothing made outside.
TEST_F(TransactionTest, FoldersAreMadeThroughALinkOfTheStorageThatStaysInside) {
  struct Row {
    const char* target;  // of R/l, relative to the test's folder
    bool failing;        // the commit fails at its last step
    nsresult expected;
    std::map<std::string, std::string> inside;  // R after the commit
  };
  const Row rows[] = {
      {"R/in", false, NS_OK, {{"in", "/"}, {"in/n", "/"}, {"in/n/m", "/"}}},
      {"R/in", true, NS_ERROR_FILE_ALREADY_EXISTS, {{"in", "/"}}},
      {"out", false, NS_ERROR_FILE_ACCESS_DENIED, {{"in", "/"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.target) + (row.failing ? " failing" : ""));
    fs::remove_all(PathOf("R"));
    fs::remove_all(PathOf("out"));
    fs::create_directories(PathOf("R/in"));
    fs::create_directories(PathOf("out"));
    fs::create_directory_symlink(PathOf(row.target), PathOf("R/l"));
    RefPtr<nsWebserverIOTransaction> transaction = new nsWebserverIOTransaction(mManager, nullptr);
    ASSERT_EQ(NS_OK, transaction->Mkcol(u"/l/n/"_ns, Entry("l/n")));
    ASSERT_EQ(NS_OK, transaction->Mkcol(u"/l/n/m/"_ns, Entry("l/n/m")));
    if (row.failing) {
      fs::create_directories(PathOf("R/late"));
      ASSERT_EQ(NS_OK, transaction->Mkcol(u"/late/"_ns, Entry("late")));
    }
    EXPECT_EQ(row.expected, transaction->CommitWhole());
    fs::remove(PathOf("R/l"));
    fs::remove(PathOf("R/late"));
    const std::map<std::string, std::string> inside = TreeOf(PathOf("R"));
    EXPECT_EQ(row.inside, inside);
    EXPECT_EQ((std::map<std::string, std::string>{}), TreeOf(PathOf("out")));
  }
}

// A local process swaps a folder of a chain being made for a link to a
// folder outside the storage (one holding empty folders of the same names)
// just before each mkdir in turn, the commit going on or failing at its
// last mkdir: nothing is made or removed outside the storage, whatever the
// commit answers.
TEST_F(TransactionTest, AChainOfFoldersNeverFollowsALinkPutInPlaceOfOneOfItsFolders) {
  const std::vector<std::string> chain = {"d/a", "d/a/b", "d/a/b/c"};
  for (size_t swapped = 1; swapped <= chain.size(); ++swapped) {
    for (const bool failing : {false, true}) {
      SCOPED_TRACE(std::to_string(swapped) + (failing ? " failing" : ""));
      fs::remove_all(PathOf("R"));
      fs::remove_all(PathOf("out"));
      fs::create_directories(PathOf("R/d"));
      fs::create_directories(PathOf("out/a/b/c"));
      const std::map<std::string, std::string> outside = TreeOf(PathOf("out"));
      RefPtr<nsWebserverIOTransaction> transaction =
          new nsWebserverIOTransaction(mManager, nullptr);
      for (const std::string& folder : chain) {
        nsString path;
        path.AppendASCII(("/" + folder + "/").c_str());
        ASSERT_EQ(NS_OK, transaction->Mkcol(path, Entry(folder)));
      }
      // The folder the next one is made in.
      const std::string parent = swapped == 1 ? "d" : chain[swapped - 2];
      SyncRecorder recorder;
      recorder.OnCall(SyncRecorder::Call::kMkdir, swapped, [&] {
        fs::rename(PathOf("R/" + parent), PathOf("R/moved"));
        fs::create_directory_symlink(
            PathOf(swapped == 1 ? "out" : "out/" + parent.substr(std::string("d/").size())),
            PathOf("R/" + parent));
      });
      if (failing) recorder.Fail(SyncRecorder::Call::kMkdir, chain.size(), ENOSPC);
      (void)transaction->CommitWhole();
      EXPECT_EQ(outside, TreeOf(PathOf("out")));
    }
  }
}

// A rename across two mounts of one disk fails only when tried: the file
// it replaces is put back, and the commit copies the staged file into
// place. A local process swaps the folder it goes into for a link to a
// folder outside the storage just before that rename: neither the old file
// nor the copy is put, made or synced outside, whatever the commit answers.
TEST_F(TransactionTest, APlacementAcrossMountsNeverFollowsALinkPutInPlaceOfItsFolder) {
  struct Row {
    const char* name;
    bool replacing;  // a file of that name is there
    bool swapped;
  };
  for (const Row row : {Row{"new", false, false}, Row{"new, swapped", false, true},
                        Row{"replacing", true, false}, Row{"replacing, swapped", true, true}}) {
    SCOPED_TRACE(row.name);
    fs::remove_all(PathOf("R"));
    fs::remove_all(PathOf("out"));
    fs::create_directories(PathOf("R/docs"));
    fs::create_directories(PathOf("out"));
    if (row.replacing) WriteWholeFile(PathOf("R/docs/n.txt"), "old");
    RefPtr<nsWebserverIOTransaction> transaction = new nsWebserverIOTransaction(mManager, nullptr);
    uint64_t written = 0;
    ASSERT_EQ(NS_OK, transaction->Put(u"/docs/n.txt"_ns, Entry("docs/n.txt"), StreamOf("new").get(),
                                      true, 0, 3, &written));
    SyncRecorder recorder;
    if (row.swapped) {
      recorder.OnCall(SyncRecorder::Call::kRename, 1, [&] {
        fs::rename(PathOf("R/docs"), PathOf("R/moved"));
        fs::create_directory_symlink(PathOf("out"), PathOf("R/docs"));
      });
    }
    recorder.Fail(SyncRecorder::Call::kRename, 1, EXDEV);
    const nsresult rv = transaction->CommitWhole();
    EXPECT_EQ((std::map<std::string, std::string>{}), TreeOf(PathOf("out")));
    for (const std::string& synced : recorder.Synced()) {
      EXPECT_FALSE(synced.starts_with(PathOf("out") + "/")) << synced;
    }
    EXPECT_EQ(row.swapped, NS_FAILED(rv));
    // The folder itself, wherever it was moved: the change whole or not at
    // all, nothing hidden left.
    std::map<std::string, std::string> expected;
    if (NS_SUCCEEDED(rv)) expected["n.txt"] = "new";
    if (NS_FAILED(rv) && row.replacing) expected["n.txt"] = "old";
    EXPECT_EQ(expected, TreeOf(PathOf(row.swapped ? "R/moved" : "R/docs")));
  }
}

// A write into folders the tree shows from a storage below makes them in
// its own storage first; a local process swaps the first one made for a
// link to a folder outside the storage just before the next mkdir: nothing
// is made outside, whatever the commit answers.
TEST_F(TransactionTest, TheFoldersAWriteMakesNeverFollowALinkPutInPlaceOfOneOfThem) {
  fs::create_directories(PathOf("out"));
  nsCOMPtr<nsIFile> file = FileOf("R/a/b/x.txt");
  PRFileInfo64 info;
  bool exists = false;
  ASSERT_EQ(NS_OK, nsWebserverFileIOProvider::OpenFileInfo64(file, info, exists));
  RefPtr<nsWebserverFileIOEntry> entry = new nsWebserverFileIOEntry(
      u"/a/b/x.txt"_ns, false, false, nullptr, FileOf("R"), FileOf("T"), file, info, true, nullptr);
  entry->SetParentsToMake({FileOf("R/a"), FileOf("R/a/b")});
  ASSERT_EQ(NS_OK, Put(u"/a/b/x.txt"_ns, AsEntry(entry), "x", true));
  SyncRecorder recorder;
  recorder.OnCall(SyncRecorder::Call::kMkdir, 2, [&] {
    fs::rename(PathOf("R/a"), PathOf("R/moved"));
    fs::create_directory_symlink(PathOf("out"), PathOf("R/a"));
  });
  EXPECT_NE(NS_OK, mTransaction->CommitWhole());
  EXPECT_EQ((std::map<std::string, std::string>{}), TreeOf(PathOf("out")));
}

// A file put in place takes away its path's deletion marker; a local
// process swaps the folder for a link to a folder outside the storage that
// holds the same names just before the placement is synced: the marker's
// name outside stays.
TEST_F(TransactionTest, AMarkerTakenAwayNeverFollowsALinkPutInPlaceOfItsFolder) {
  fs::create_directories(PathOf("out"));
  WriteWholeFile(PathOf("out/t"), "outside");
  WriteWholeFile(PathOf("out/t.webserverdeleted"), "");
  const std::map<std::string, std::string> outside = TreeOf(PathOf("out"));
  ASSERT_EQ(NS_OK, Put(u"/docs/t"_ns, Entry("docs/t"), "new", true));
  SyncRecorder recorder;
  // The staged file's sync, then its folder's once renamed into place.
  recorder.OnCall(SyncRecorder::Call::kSync, 2, [&] {
    fs::rename(PathOf("R/docs"), PathOf("R/moved"));
    fs::create_directory_symlink(PathOf("out"), PathOf("R/docs"));
  });
  (void)mTransaction->CommitWhole();
  EXPECT_EQ(outside, TreeOf(PathOf("out")));
}

// A spooled transaction keeps its contents in a folder of its own in the
// temporary directory and shows none of them; its commit makes them and
// the changes it kept in memory (folders, a content whose folders are
// still to make) in the order they were staged. Only a whole commit makes
// what it spooled: a commit change by change and an adoption are refused
// with nothing applied, and an abort leaves nothing.
TEST_F(TransactionTest, ASpooledTransactionKeepsItsContentsOnDiskAndAppliesThemInOrder) {
  WriteWholeFile(PathOf("R/docs/a.txt"), "old");
  const auto stage = [&](nsWebserverIOTransaction* transaction) {
    ASSERT_EQ(NS_OK, transaction->SpoolContents());
    const auto put = [&](const char16_t* path, nsIWebserverIOEntry* entry, const char* bytes) {
      uint64_t written = 0;
      ASSERT_EQ(NS_OK, transaction->Put(nsDependentString(path), entry, StreamOf(bytes).get(), true,
                                        0, strlen(bytes), &written));
    };
    put(u"/docs/a.txt", Entry("docs/a.txt"), "first");
    ASSERT_EQ(NS_OK, transaction->Mkcol(u"/k/"_ns, Entry("k")));
    put(u"/k/b.txt", Entry("k/b.txt"), "b");
    nsCOMPtr<nsIWebserverIOEntry> deep = Entry("p/q/c.txt");
    nsWebserverFileIOEntry::FromEntry(deep)->SetParentsToMake({FileOf("R/p"), FileOf("R/p/q")});
    put(u"/p/q/c.txt", deep, "c");
    put(u"/docs/a.txt", Entry("docs/a.txt"), "second");
  };
  stage(mTransaction);
  // One folder, the spool's, holding the record file and the staging
  // files of every content, the one kept in memory too.
  ASSERT_EQ(1u, StagingFiles());
  const fs::path spool = fs::directory_iterator(PathOf("T"))->path();
  EXPECT_TRUE(fs::exists(spool / "records"));
  EXPECT_EQ(5, std::distance(fs::directory_iterator(spool), fs::directory_iterator()));
  nsCOMPtr<nsIWebserverIOEntry> none;
  EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->GetEntry(u"/docs/a.txt"_ns, getter_AddRefs(none)));
  EXPECT_FALSE(Listing(u"/docs/"_ns).count(u"a.txt"_ns));
  EXPECT_TRUE(Listing(u"/"_ns).count(u"k/"_ns));

  // Nothing joins it (it joins another whole: below).
  RefPtr<nsWebserverIOTransaction> other = new nsWebserverIOTransaction(mManager, nullptr);
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, mTransaction->Adopt(other));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, mTransaction->Commit());
  const std::map<std::string, std::string> before = TreeOf(PathOf("R"));
  EXPECT_EQ((std::map<std::string, std::string>{{"docs", "/"}, {"docs/a.txt", "old"}}), before);
  EXPECT_TRUE(mRecorder->mSeen.empty());

  ASSERT_EQ(NS_OK, mTransaction->CommitWhole());
  EXPECT_EQ((std::map<std::string, std::string>{{"docs", "/"},
                                                {"docs/a.txt", "second"},
                                                {"k", "/"},
                                                {"k/b.txt", "b"},
                                                {"p", "/"},
                                                {"p/q", "/"},
                                                {"p/q/c.txt", "c"}}),
            TreeOf(PathOf("R")));
  EXPECT_EQ((std::vector<Notification>{{"webserver.file.put", "{dest:\"/docs/a.txt\"}"},
                                       {"webserver.file.mkcol", "{dest:\"/k/\"}"},
                                       {"webserver.file.put", "{dest:\"/k/b.txt\"}"},
                                       {"webserver.file.put", "{dest:\"/p/q/c.txt\"}"},
                                       {"webserver.file.put", "{dest:\"/docs/a.txt\"}"}}),
            mRecorder->mSeen);
  EXPECT_EQ(0u, StagingFiles());

  // Staged again and let go: nothing of it stays.
  fs::remove_all(PathOf("R"));
  fs::create_directories(PathOf("R/docs"));
  stage(mTransaction);
  ASSERT_EQ(NS_OK, mTransaction->Abort());
  EXPECT_EQ(0u, StagingFiles());
  EXPECT_EQ((std::map<std::string, std::string>{{"docs", "/"}}), TreeOf(PathOf("R")));
}

// The spool's folder or record file that cannot be made (a full disk)
// fails the content that needed it, with nothing left in the temporary
// directory, and the next content makes them again; a staging file that
// cannot be made leaves the spool as it was, its folder holding its
// record file alone, until the commit.
TEST_F(TransactionTest, ASpoolThatCannotBeMadeFailsItsContentAndLeavesNothing) {
  const struct {
    const char* name;
    SyncRecorder::Call call;
    size_t number;
    std::vector<std::string> left;  // in the temporary directory's one folder
  } kRows[] = {
      {"the folder", SyncRecorder::Call::kMkdir, 1, {}},
      {"the record file", SyncRecorder::Call::kCreate, 1, {}},
      {"the staging file", SyncRecorder::Call::kCreate, 2, {"records"}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    RefPtr<nsWebserverIOTransaction> transaction = new nsWebserverIOTransaction(mManager, nullptr);
    ASSERT_EQ(NS_OK, transaction->SpoolContents());
    uint64_t written = 0;
    {
      SyncRecorder recorder;
      recorder.Fail(row.call, row.number, ENOSPC);
      EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE,
                transaction->Put(u"/docs/a.txt"_ns, Entry("docs/a.txt"), StreamOf("a").get(), true,
                                 0, 1, &written));
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(PathOf("T"))) {
      if (!entry.is_directory()) left.push_back(entry.path().filename());
    }
    EXPECT_EQ(row.left, left);
    EXPECT_EQ(row.left.empty() ? 0u : 1u, StagingFiles());
    ASSERT_EQ(NS_OK, transaction->Put(u"/docs/a.txt"_ns, Entry("docs/a.txt"), StreamOf("a").get(),
                                      true, 0, 1, &written));
    ASSERT_EQ(NS_OK, transaction->CommitWhole());
    EXPECT_EQ("a", ReadWholeFile(PathOf("R/docs/a.txt")));
    EXPECT_EQ(0u, StagingFiles());
    fs::remove(PathOf("R/docs/a.txt"));
  }
}

// A stream of `bytes` that calls `first` once, as its content is first
// read: whatever another thread does to the transaction while a write of
// it goes on.
class CallingStream final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  CallingStream(const std::string& aBytes, std::function<void()> aFirst)
      : mInner(StreamOf(aBytes)), mFirst(std::move(aFirst)) {}
  NS_IMETHOD Close() override { return mInner->Close(); }
  NS_IMETHOD Available(uint64_t* aAvailable) override { return mInner->Available(aAvailable); }
  NS_IMETHOD Read(char* aBuffer, uint32_t aCount, uint32_t* aRead) override {
    CallFirst();
    return mInner->Read(aBuffer, aCount, aRead);
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, uint32_t aCount,
                          uint32_t* aRead) override {
    CallFirst();
    return mInner->ReadSegments(aWriter, aClosure, aCount, aRead);
  }
  NS_IMETHOD IsNonBlocking(bool* aNonBlocking) override {
    return mInner->IsNonBlocking(aNonBlocking);
  }

 private:
  ~CallingStream() = default;
  void CallFirst() {
    if (mFirst) std::exchange(mFirst, nullptr)();
  }
  nsCOMPtr<nsIInputStream> mInner;
  std::function<void()> mFirst;
};
NS_IMPL_ISUPPORTS(CallingStream, nsIInputStream)

// Whether a content goes to the spool is decided once, when its staging
// file is made: a spool asked for, or one let go and made again, while
// its content is written changes neither where it waits nor what the
// commit makes of it. A content whose spool went with an abort fails and
// leaves nothing; one made outside a spool waits in memory and is made.
TEST_F(TransactionTest, AContentWaitsWhereItsStagingFileWasMadeWhateverTheTransactionBecomes) {
  const struct {
    const char* name;
    bool spooledFirst;
    std::function<void(nsWebserverIOTransaction*)> during;
    nsresult put;
    std::map<std::string, std::string> committed;
  } kRows[] = {
      {"spooled meanwhile",
       false,
       [](auto* t) { (void)t->SpoolContents(); },
       NS_OK,
       {{"docs", "/"}, {"docs/a.txt", "new"}}},
      {"its spool let go",
       true,
       [](auto* t) { (void)t->Abort(); },
       NS_ERROR_ABORT,
       {{"docs", "/"}}},
      {"its spool let go and another made",
       true,
       [](auto* t) {
         (void)t->Abort();
         (void)t->SpoolContents();
       },
       NS_ERROR_ABORT,
       {{"docs", "/"}}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    RefPtr<nsWebserverIOTransaction> transaction = new nsWebserverIOTransaction(mManager, nullptr);
    if (row.spooledFirst) {
      ASSERT_EQ(NS_OK, transaction->SpoolContents());
    }
    nsCOMPtr<nsIInputStream> content =
        new CallingStream("new", [&] { row.during(transaction.get()); });
    uint64_t written = 0;
    EXPECT_EQ(row.put, transaction->Put(u"/docs/a.txt"_ns, Entry("docs/a.txt"), content, true, 0, 3,
                                        &written));
    nsCOMPtr<nsIWebserverIOEntry> staged;
    if (NS_FAILED(row.put)) {
      EXPECT_EQ(NS_ERROR_FAILURE, transaction->GetEntry(u"/docs/a.txt"_ns, getter_AddRefs(staged)));
    }
    EXPECT_EQ(NS_OK, transaction->CommitWhole());
    EXPECT_EQ(row.committed, TreeOf(PathOf("R")));
    EXPECT_EQ(0u, StagingFiles());
    fs::remove(PathOf("R/docs/a.txt"));
  }
}

// What a request staged aside joins a transaction at once, in its order,
// after what the transaction holds: a content staged before for one of its
// paths stays whole while the request writes aside, and is replaced by
// what it wrote once that joins, and the request's own
// transaction is left empty. A transaction made elsewhere, or the
// transaction itself, is refused with nothing moved.
TEST_F(TransactionTest, AdoptedChangesJoinAfterWhatIsStaged) {
  WriteWholeFile(PathOf("R/docs/a.txt"), "old");
  ASSERT_EQ(NS_OK, Put(u"/docs/a.txt"_ns, Entry("docs/a.txt"), "earlier", true));
  nsCOMPtr<nsIWebserverIOEntry> earlier;
  ASSERT_EQ(NS_OK, mTransaction->GetEntry(u"/docs/a.txt"_ns, getter_AddRefs(earlier)));
  RefPtr<nsWebserverIOTransaction> aside = new nsWebserverIOTransaction(mManager, nullptr);
  ASSERT_EQ(NS_OK, aside->Mkcol(u"/docs/n/"_ns, Entry("docs/n")));
  uint64_t written = 0;
  // Written over the content staged before, as a request sees the path.
  ASSERT_EQ(NS_OK,
            aside->Put(u"/docs/a.txt"_ns, earlier, StreamOf("later").get(), true, 0, 5, &written));
  ASSERT_EQ(NS_OK, aside->Put(u"/docs/n/b.txt"_ns, Entry("docs/n/b.txt"), StreamOf("b").get(), true,
                              0, 1, &written));
  EXPECT_EQ("earlier", ContentsOf(earlier));
  RefPtr<vemto::test::StubTransaction> stranger = new vemto::test::StubTransaction();
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mTransaction->Adopt(stranger));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mTransaction->Adopt(mTransaction));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mTransaction->Adopt(nullptr));
  ASSERT_EQ(NS_OK, mTransaction->Adopt(aside));
  nsCOMPtr<nsIWebserverIOEntry> staged;
  EXPECT_EQ(NS_ERROR_FAILURE, aside->GetEntry(u"/docs/n/b.txt"_ns, getter_AddRefs(staged)));
  ASSERT_EQ(NS_OK, mTransaction->GetEntry(u"/docs/n/b.txt"_ns, getter_AddRefs(staged)));
  EXPECT_EQ("later", ContentsOf(Staged(u"/docs/a.txt"_ns)));
  EXPECT_EQ("old", ReadWholeFile(PathOf("R/docs/a.txt")));
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("later", ReadWholeFile(PathOf("R/docs/a.txt")));
  EXPECT_EQ("b", ReadWholeFile(PathOf("R/docs/n/b.txt")));
  EXPECT_EQ(0u, StagingFiles());
}

// A transaction that spools joins another whole, as one change of its
// queue: the other's requests see each of its contents as staged (its
// entry, listings, whether a folder has staged children), read back from
// its records, and not the changes made there before; a content it wrote
// over what the other staged there before (a content, what a move put
// there) goes to that path. Later changes of its contents apply after it.
// The disk holds nothing of it until the commit, which applies it in its
// place.
TEST_F(TransactionTest, ASpooledTransactionJoinsAnotherWholeAndIsSeenThroughItsRecords) {
  WriteWholeFile(PathOf("R/docs/a.txt"), "old");
  WriteWholeFile(PathOf("R/docs/m.txt"), "moved");
  WriteWholeFile(PathOf("R/docs/keep.txt"), "keep");
  WriteWholeFile(PathOf("R/docs/c.txt"), "old c");
  ASSERT_EQ(NS_OK, Put(u"/docs/a.txt"_ns, Entry("docs/a.txt"), "earlier", true));
  ASSERT_EQ(NS_OK, mTransaction->Move(u"/docs/m.txt"_ns, u"/docs/n.txt"_ns, Entry("docs/m.txt"),
                                      Entry("docs/n.txt")));
  ASSERT_EQ(NS_OK, mTransaction->Delete(u"/docs/c.txt"_ns, Entry("docs/c.txt")));
  const std::map<std::string, std::string> before = TreeOf(PathOf("R"));

  RefPtr<nsWebserverIOTransaction> unpack = new nsWebserverIOTransaction(mManager, mObservers);
  ASSERT_EQ(NS_OK, unpack->SpoolContents());
  const auto put = [&](const char16_t* path, nsIWebserverIOEntry* entry, const char* bytes) {
    uint64_t written = 0;
    ASSERT_EQ(NS_OK, unpack->Put(nsDependentString(path), entry, StreamOf(bytes).get(), true, 0,
                                 strlen(bytes), &written));
  };
  // Each as a request in the other's scope sees the path.
  put(u"/docs/a.txt", Staged(u"/docs/a.txt"_ns), "unpacked a");
  put(u"/docs/n.txt", Staged(u"/docs/n.txt"_ns), "unpacked n");
  put(u"/docs/c.txt", Entry("docs/c.txt"), "unpacked c");
  ASSERT_EQ(NS_OK, unpack->Mkcol(u"/k/"_ns, Entry("k")));
  put(u"/k/b.txt", Entry("k/b.txt"), "b");
  ASSERT_EQ(NS_OK, mTransaction->Adopt(unpack));
  nsCOMPtr<nsIWebserverIOEntry> none;
  EXPECT_EQ(NS_ERROR_FAILURE, unpack->GetEntry(u"/k/b.txt"_ns, getter_AddRefs(none)));

  for (const auto& [path, bytes] :
       std::vector<std::pair<nsString, std::string>>{{u"/docs/a.txt"_ns, "unpacked a"},
                                                     {u"/docs/n.txt"_ns, "unpacked n"},
                                                     {u"/docs/c.txt"_ns, "unpacked c"},
                                                     {u"/k/b.txt"_ns, "b"}}) {
    SCOPED_TRACE(NS_ConvertUTF16toUTF8(path).get());
    const nsCOMPtr<nsIWebserverIOEntry> entry = Staged(path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(bytes, ContentsOf(entry));
  }
  EXPECT_EQ((std::set<nsString>{u"a.txt"_ns, u"c.txt"_ns, u"keep.txt"_ns, u"n.txt"_ns}),
            Listing(u"/docs/"_ns, {u"a.txt"_ns, u"c.txt"_ns, u"keep.txt"_ns, u"m.txt"_ns}));
  EXPECT_EQ((std::set<nsString>{u"b.txt"_ns}), Listing(u"/k/"_ns));
  EXPECT_TRUE(Listing(u"/"_ns).count(u"k/"_ns));
  nsCOMPtr<nsIWritablePropertyBag2> bag = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  ASSERT_TRUE(bag);
  ASSERT_EQ(NS_OK, mTransaction->FillNameBag(u"/k/"_ns, bag));
  nsCOMPtr<nsIWebserverIOEntry> listed;
  ASSERT_EQ(NS_OK, bag->GetPropertyAsInterface(u"b.txt"_ns, NS_GET_IID(nsIWebserverIOEntry),
                                               getter_AddRefs(listed)));
  EXPECT_EQ("b", ContentsOf(listed));
  EXPECT_TRUE(mTransaction->StagesChildrenOf(u"/k/"_ns));
  EXPECT_TRUE(mTransaction->StagesChildrenOf(u"/docs/"_ns));
  EXPECT_FALSE(mTransaction->StagesChildrenOf(u"/elsewhere/"_ns));

  // Later changes of its contents, as requests see them: a write, a
  // removal, a move; each is seen at once and its record stays.
  ASSERT_EQ(NS_OK, Put(u"/docs/c.txt"_ns, Staged(u"/docs/c.txt"_ns), "later c", true));
  EXPECT_EQ("later c", ContentsOf(Staged(u"/docs/c.txt"_ns)));
  ASSERT_EQ(NS_OK, mTransaction->Delete(u"/k/b.txt"_ns, Staged(u"/k/b.txt"_ns)));
  EXPECT_EQ(NS_OK, mTransaction->GetEntry(u"/k/b.txt"_ns, getter_AddRefs(none)));
  bool exists = true;
  ASSERT_EQ(NS_OK, none->GetExists(&exists));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(Listing(u"/k/"_ns).count(u"b.txt"_ns));
  ASSERT_EQ(NS_OK, mTransaction->Move(u"/docs/n.txt"_ns, u"/k/n.txt"_ns, Staged(u"/docs/n.txt"_ns),
                                      Entry("k/n.txt")));
  EXPECT_EQ("unpacked n", ContentsOf(Staged(u"/k/n.txt"_ns)));
  EXPECT_EQ(before, TreeOf(PathOf("R")));
  mRecorder->mSeen.clear();

  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ((std::map<std::string, std::string>{{"docs", "/"},
                                                {"docs/a.txt", "unpacked a"},
                                                {"docs/c.txt", "later c"},
                                                {"docs/keep.txt", "keep"},
                                                {"k", "/"},
                                                {"k/n.txt", "unpacked n"}}),
            TreeOf(PathOf("R")));
  EXPECT_EQ((std::vector<Notification>{
                {"webserver.file.put", "{dest:\"/docs/a.txt\"}"},
                {"webserver.file.move", "{dest:\"/docs/n.txt\",\"src\":\"/docs/m.txt\"}"},
                {"webserver.file.delete", "{dest:\"/docs/c.txt\"}"},
                {"webserver.file.put", "{dest:\"/docs/a.txt\"}"},
                {"webserver.file.put", "{dest:\"/docs/n.txt\"}"},
                {"webserver.file.put", "{dest:\"/docs/c.txt\"}"},
                {"webserver.file.mkcol", "{dest:\"/k/\"}"},
                {"webserver.file.put", "{dest:\"/k/b.txt\"}"},
                {"webserver.file.put", "{dest:\"/docs/c.txt\"}"},
                {"webserver.file.delete", "{dest:\"/k/b.txt\"}"},
                {"webserver.file.move", "{dest:\"/k/n.txt\",\"src\":\"/docs/n.txt\"}"}}),
            mRecorder->mSeen);
  EXPECT_EQ(0u, StagingFiles());
  EXPECT_EQ(NS_ERROR_FAILURE, mTransaction->GetEntry(u"/docs/a.txt"_ns, getter_AddRefs(none)));
  EXPECT_FALSE(mTransaction->StagesChildrenOf(u"/k/"_ns));
}

// A spooled transaction whose records cannot be read back does not join:
// the adoption fails and leaves what the other showed as it was, and
// joins once they can be read.
TEST_F(TransactionTest, ASpooledTransactionWhoseRecordsCannotBeReadLeavesTheOtherAsItWas) {
  WriteWholeFile(PathOf("R/docs/a.txt"), "old");
  ASSERT_EQ(NS_OK, Put(u"/docs/a.txt"_ns, Entry("docs/a.txt"), "earlier", true));
  RefPtr<nsWebserverIOTransaction> unpack = new nsWebserverIOTransaction(mManager, nullptr);
  ASSERT_EQ(NS_OK, unpack->SpoolContents());
  uint64_t written = 0;
  ASSERT_EQ(NS_OK, unpack->Put(u"/docs/a.txt"_ns, Staged(u"/docs/a.txt"_ns),
                               StreamOf("unpacked").get(), true, 0, 8, &written));
  // Enough records after it that reading them back takes more than one
  // read: the one that fails comes after a.txt's record was read.
  for (int member = 0; member < 400; ++member) {
    const std::string name = "docs/" + std::string(200, 'm') + std::to_string(member);
    nsString path;
    path.AppendASCII(("/" + name).c_str());
    ASSERT_EQ(NS_OK, unpack->Put(path, Entry(name), StreamOf("m").get(), true, 0, 1, &written));
  }
  {
    SyncRecorder recorder;
    recorder.Fail(SyncRecorder::Call::kRead, 2, EIO);
    EXPECT_TRUE(NS_FAILED(mTransaction->Adopt(unpack)));
  }
  EXPECT_EQ("earlier", ContentsOf(Staged(u"/docs/a.txt"_ns)));
  ASSERT_EQ(NS_OK, mTransaction->Adopt(unpack));
  EXPECT_EQ("unpacked", ContentsOf(Staged(u"/docs/a.txt"_ns)));
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("unpacked", ReadWholeFile(PathOf("R/docs/a.txt")));
  EXPECT_EQ(0u, StagingFiles());
}

// A commit change by change that holds a spooled change adopted whole,
// each call it makes failing in turn: the changes before stay made, the
// spooled change is all made or none of it (taken back whole, nothing
// hidden left), and it stays queued with its staging files, so that the
// next commit makes it and what follows it, all new.
TEST_F(TransactionTest, ACommitFailingAtAnyCallKeepsASpooledChangeWholeForTheNext) {
  const auto prepare = [&] {
    PrepareUnpackRow();
    WriteWholeFile(PathOf("R/x.txt"), "old x");
  };
  const auto stage = [&](nsWebserverIOTransaction* lock) {
    uint64_t written = 0;
    ASSERT_EQ(NS_OK, lock->Put(u"/x.txt"_ns, Entry("x.txt"), StreamOf("new x").get(), true, 0, 5,
                               &written));
    RefPtr<nsWebserverIOTransaction> unpack = new nsWebserverIOTransaction(mManager, nullptr);
    ASSERT_EQ(NS_OK, unpack->SpoolContents());
    StageUnpack(unpack);
    ASSERT_EQ(NS_OK, lock->Adopt(unpack));
    nsCOMPtr<nsIWebserverIOEntry> member;
    ASSERT_EQ(NS_OK, lock->GetEntry(u"/t.txt"_ns, getter_AddRefs(member)));
    ASSERT_EQ(NS_OK,
              lock->Put(u"/t.txt"_ns, member, StreamOf("later t").get(), true, 0, 7, &written));
  };
  // What the storage holds after each change of the queue.
  prepare();
  std::vector<std::map<std::string, std::string>> states{TreeOf(PathOf("R"))};
  states.push_back(states.back());
  states.back()["x.txt"] = "new x";
  states.push_back(states.back());
  for (const auto& [name, bytes] : std::map<std::string, std::string>{{"n", "/"},
                                                                      {"n/m", "/"},
                                                                      {"n/m/f.txt", "new f"},
                                                                      {"t.txt", "t"},
                                                                      {"u/a.txt", "new a"},
                                                                      {"u/b.txt", "new b"}}) {
    states.back()[name] = bytes;
  }
  states.push_back(states.back());
  states.back()["t.txt"] = "later t";

  const CallCounts counts = CountCalls([&] {
    stage(mTransaction);
    ASSERT_EQ(NS_OK, mTransaction->Commit());
  });
  EXPECT_EQ(states.back(), TreeOf(PathOf("R")));
  EXPECT_EQ(0u, StagingFiles());
  ForEachCallInTurn(counts, [&](SyncRecorder::Call call, size_t failing) {
    prepare();
    RefPtr<nsWebserverIOTransaction> lock = new nsWebserverIOTransaction(mManager, nullptr);
    stage(lock);
    const nsresult rv = CommitFailingAt(lock, call, failing);
    const std::map<std::string, std::string> tree = TreeOf(PathOf("R"));
    if (NS_SUCCEEDED(rv)) {
      EXPECT_EQ(states.back(), tree);
      return;
    }
    EXPECT_NE(states.end(), std::find(states.begin(), states.end() - 1, tree));
    ASSERT_EQ(NS_OK, lock->Commit());
    EXPECT_EQ(states.back(), TreeOf(PathOf("R")));
    EXPECT_EQ(0u, StagingFiles());
  });
}

// A removal queued before a spooled change that puts a content at its
// path keeps the old file aside until that content lands, as before one
// queued change by change: a commit failing inside the spooled change puts
// the old file back, never leaves the path empty, and the next commit
// makes both.
TEST_F(TransactionTest, ARemovalBeforeASpooledContentAtItsPathKeepsTheOldUntilItLands) {
  const auto stage = [&](nsWebserverIOTransaction* lock) {
    ASSERT_EQ(NS_OK, lock->Delete(u"/u/a.txt"_ns, Entry("u/a.txt")));
    RefPtr<nsWebserverIOTransaction> unpack = new nsWebserverIOTransaction(mManager, nullptr);
    ASSERT_EQ(NS_OK, unpack->SpoolContents());
    StageUnpack(unpack);
    ASSERT_EQ(NS_OK, lock->Adopt(unpack));
  };
  PrepareUnpackRow();
  const std::map<std::string, std::string> before = TreeOf(PathOf("R"));
  std::map<std::string, std::string> after = before;
  for (const auto& [name, bytes] : std::map<std::string, std::string>{{"n", "/"},
                                                                      {"n/m", "/"},
                                                                      {"n/m/f.txt", "new f"},
                                                                      {"t.txt", "t"},
                                                                      {"u/a.txt", "new a"},
                                                                      {"u/b.txt", "new b"}}) {
    after[name] = bytes;
  }
  const CallCounts counts = CountCalls([&] {
    stage(mTransaction);
    ASSERT_EQ(NS_OK, mTransaction->Commit());
  });
  EXPECT_EQ(after, TreeOf(PathOf("R")));
  EXPECT_EQ(0u, StagingFiles());
  ForEachCallInTurn(counts, [&](SyncRecorder::Call call, size_t failing) {
    PrepareUnpackRow();
    RefPtr<nsWebserverIOTransaction> lock = new nsWebserverIOTransaction(mManager, nullptr);
    stage(lock);
    const nsresult rv = CommitFailingAt(lock, call, failing);
    if (NS_SUCCEEDED(rv)) {
      EXPECT_EQ(after, TreeOf(PathOf("R")));
      return;
    }
    EXPECT_EQ(before, TreeOf(PathOf("R")));
    ASSERT_EQ(NS_OK, lock->Commit());
    EXPECT_EQ(after, TreeOf(PathOf("R")));
    EXPECT_EQ(0u, StagingFiles());
  });
}

// A content replaced whole by one adopted goes at once, staging file and
// all, so a file written piece by piece keeps one staged copy; unless a
// change queued between them moves its folder, which takes that content
// along before the adopted one lands where it was.
TEST_F(TransactionTest, AnAdoptedContentDropsTheOneItReplacesUnlessItsFolderMovedBetween) {
  for (const bool movedBetween : {false, true}) {
    SCOPED_TRACE(movedBetween ? "folder moved between" : "nothing between");
    fs::remove_all(PathOf("R"));
    fs::create_directories(PathOf("R/docs"));
    WriteWholeFile(PathOf("R/docs/a.txt"), "old");
    ASSERT_EQ(NS_OK, Put(u"/docs/a.txt"_ns, Entry("docs/a.txt"), "earlier", true));
    nsCOMPtr<nsIWebserverIOEntry> earlier = Staged(u"/docs/a.txt"_ns);
    if (movedBetween) {
      ASSERT_EQ(NS_OK,
                mTransaction->Move(u"/docs/"_ns, u"/moved/"_ns, Entry("docs"), Entry("moved")));
      ASSERT_EQ(NS_OK, mTransaction->Mkcol(u"/docs/"_ns, Entry("docs")));
    }
    RefPtr<nsWebserverIOTransaction> aside = new nsWebserverIOTransaction(mManager, nullptr);
    uint64_t written = 0;
    ASSERT_EQ(NS_OK, aside->Put(u"/docs/a.txt"_ns, earlier, StreamOf("later").get(), true, 0, 5,
                                &written));
    ASSERT_EQ(NS_OK, mTransaction->Adopt(aside));
    EXPECT_EQ(movedBetween ? 2u : 1u, StagingFiles());
    ASSERT_EQ(NS_OK, mTransaction->Commit());
    EXPECT_EQ("later", ReadWholeFile(PathOf("R/docs/a.txt")));
    if (movedBetween) {
      EXPECT_EQ("earlier", ReadWholeFile(PathOf("R/moved/a.txt")));
    }
    EXPECT_EQ(0u, StagingFiles());
  }
}

// A change of a path the transaction changed before acts, at the commit,
// on that very path, whatever entry the view shows there and a request
// passes on: what a staged move put there (the moved source's entry, which
// names the source's file) or a content staged there. A request's own
// changes staged aside and adopted are taken the same way.
TEST_F(TransactionTest, AChangeOfAPathStagedBeforeActsOnThatPath) {
  // The entry a request gets for a path: the transaction's first; a path
  // the storage lacks is missing, with where a write lands.
  const auto seen = [&](const nsAString& aPath) {
    nsCOMPtr<nsIWebserverIOEntry> entry;
    if (NS_SUCCEEDED(mTransaction->GetEntry(aPath, getter_AddRefs(entry)))) return entry;
    entry = Entry(NS_ConvertUTF16toUTF8(Substring(aPath, 1)).get());
    bool exists = false;
    EXPECT_EQ(NS_OK, entry->GetExists(&exists));
    if (!exists) entry = new nsWebserverNoExistsEntry(aPath, entry);
    return entry;
  };
  const auto move = [&](const nsAString& aFrom, const nsAString& aTo) {
    ASSERT_EQ(NS_OK, mTransaction->Move(aFrom, aTo, seen(aFrom), seen(aTo)));
  };
  const auto put = [&](const nsAString& aPath, const std::string& aBytes, bool aTruncate) {
    ASSERT_EQ(NS_OK, Put(aPath, seen(aPath), aBytes, aTruncate));
  };
  const auto remove = [&](const nsAString& aPath) {
    ASSERT_EQ(NS_OK, mTransaction->Delete(aPath, seen(aPath)));
  };
  const auto adoptPut = [&](const nsAString& aPath, const std::string& aBytes) {
    RefPtr<nsWebserverIOTransaction> aside = new nsWebserverIOTransaction(mManager, nullptr);
    uint64_t written = 0;
    ASSERT_EQ(NS_OK, aside->Put(aPath, seen(aPath), StreamOf(aBytes).get(), true, 0, aBytes.size(),
                                &written));
    ASSERT_EQ(NS_OK, mTransaction->Adopt(aside));
  };
  const nsString a = u"/docs/a.txt"_ns;
  const nsString b = u"/docs/b.txt"_ns;
  const nsString c = u"/docs/c.txt"_ns;
  const nsString n = u"/docs/n.txt"_ns;
  struct Row {
    const char* name;
    std::function<void()> stage;
    std::map<std::string, std::string> docs;  // R/docs after the commit
  };
  const Row rows[] = {
      {"put over what a move put there",
       [&] {
         move(a, b);
         put(b, "new", true);
       },
       {{"b.txt", "new"}}},
      {"piece over what a move put there",
       [&] {
         move(a, b);
         put(b, "N", false);
       },
       {{"b.txt", "Nld a"}}},
      {"adopted put over what a move put there",
       [&] {
         move(a, b);
         adoptPut(b, "new");
       },
       {{"b.txt", "new"}}},
      {"put where a move took a file from",
       [&] {
         move(a, b);
         put(a, "new", true);
       },
       {{"a.txt", "new"}, {"b.txt", "old a"}}},
      {"delete of what a move put there",
       [&] {
         move(a, b);
         remove(b);
       },
       {}},
      {"move of what a move put there",
       [&] {
         move(a, b);
         move(b, c);
       },
       {{"c.txt", "old a"}}},
      {"put over a deleted file",
       [&] {
         remove(a);
         put(a, "new", true);
       },
       {{"a.txt", "new"}}},
      {"move of a staged content",
       [&] {
         put(a, "new", true);
         move(a, b);
       },
       {{"b.txt", "new"}}},
      {"delete of a staged content",
       [&] {
         put(a, "new", true);
         remove(a);
       },
       {}},
      {"move of a new staged file",
       [&] {
         put(n, "new", true);
         move(n, b);
       },
       {{"a.txt", "old a"}, {"b.txt", "new"}}},
      {"delete of a new staged file",
       [&] {
         put(n, "new", true);
         remove(n);
       },
       {{"a.txt", "old a"}}},
      {"delete of a new file a move put there",
       [&] {
         put(n, "new", true);
         move(n, b);
         remove(b);
       },
       {{"a.txt", "old a"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(PathOf("R/docs"));
    fs::create_directories(PathOf("R/docs"));
    WriteWholeFile(PathOf("R/docs/a.txt"), "old a");
    mTransaction = new nsWebserverIOTransaction(mManager, mObservers);
    row.stage();
    EXPECT_EQ(NS_OK, mTransaction->Commit());
    EXPECT_EQ(row.docs, TreeOf(PathOf("R/docs")));
    EXPECT_EQ(0u, StagingFiles());
  }
}

TEST_F(TransactionTest, AFileBesideTheTemporaryDirectoryIsNeverWrittenInPlace) {
  fs::create_directories(PathOf("R/stage"));
  fs::create_directories(PathOf("R/stage2"));
  WriteWholeFile(PathOf("R/stage2/x"), "live");
  ASSERT_EQ(NS_OK, Put(u"/stage2/x"_ns, Entry("stage2/x", "R/stage"), "staged", true));
  EXPECT_EQ("live", ReadWholeFile(PathOf("R/stage2/x")));
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("staged", ReadWholeFile(PathOf("R/stage2/x")));
}

// A named transaction serves several requests at once: each stages its
// own files while the others read the staged view.
// Requests of one lock read its spooled changes (their records) while
// others write over their contents and adopt more of them: each sees
// every content, and the commit makes the last write of each.
TEST_F(TransactionTest, RequestsReadSpooledChangesWhileOthersJoinAndWriteOverThem) {
  constexpr int kUnpacks = 3;
  constexpr int kMembers = 10;
  const auto name = [](int unpack, int member) {
    return "docs/" + std::to_string(unpack) + "-" + std::to_string(member);
  };
  const auto pathOf = [](const std::string& aName) {
    nsString path;
    path.AppendASCII(("/" + aName).c_str());
    return path;
  };
  std::vector<RefPtr<nsWebserverIOTransaction>> unpacks;
  for (int unpack = 0; unpack < kUnpacks; ++unpack) {
    unpacks.push_back(new nsWebserverIOTransaction(mManager, nullptr));
    ASSERT_EQ(NS_OK, unpacks.back()->SpoolContents());
    for (int member = 0; member < kMembers; ++member) {
      const std::string bytes = name(unpack, member);
      uint64_t written = 0;
      ASSERT_EQ(NS_OK, unpacks.back()->Put(pathOf(bytes), Entry(bytes), StreamOf(bytes).get(), true,
                                           0, bytes.size(), &written));
    }
  }
  ASSERT_EQ(NS_OK, mTransaction->Adopt(unpacks[0]));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // One adopts the others, one writes over the first one's contents.
  threads.emplace_back([&] {
    for (int unpack = 1; unpack < kUnpacks; ++unpack) {
      if (NS_FAILED(mTransaction->Adopt(unpacks[size_t(unpack)]))) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int member = 0; member < kMembers; ++member) {
      const nsString path = pathOf(name(0, member));
      nsCOMPtr<nsIWebserverIOEntry> entry;
      uint64_t written = 0;
      if (NS_FAILED(mTransaction->GetEntry(path, getter_AddRefs(entry))) ||
          NS_FAILED(
              mTransaction->Put(path, entry, StreamOf("again").get(), true, 0, 5, &written))) {
        ++failures;
      }
    }
  });
  threads.push_back(ReaderAlongside(u"/docs/"_ns, u"/docs/0-0"_ns));
  threads.push_back(ReaderAlongside(u"/docs/"_ns, u"/docs/2-9"_ns));
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures);
  EXPECT_EQ(size_t(kUnpacks * kMembers), Listing(u"/docs/"_ns).size());
  EXPECT_EQ("again", ContentsOf(Staged(pathOf(name(0, 3)))));
  EXPECT_EQ(name(2, 9), ContentsOf(Staged(pathOf(name(2, 9)))));
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("again", ReadWholeFile(PathOf("R/" + name(0, 3))));
  EXPECT_EQ(name(1, 5), ReadWholeFile(PathOf("R/" + name(1, 5))));
  EXPECT_EQ(0u, StagingFiles());
}

TEST_F(TransactionTest, RequestsStageAndReadOneTransactionAtOnce) {
  constexpr int kWriters = 3;
  constexpr int kFilesEach = 20;
  std::vector<nsCOMPtr<nsIWebserverIOEntry>> entries;
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int file = 0; file < kFilesEach; ++file) {
      entries.push_back(Entry("docs/" + std::to_string(writer) + "-" + std::to_string(file)));
    }
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      for (int file = 0; file < kFilesEach; ++file) {
        const std::string name = std::to_string(writer) + "-" + std::to_string(file);
        nsString path = u"/docs/"_ns;
        path.AppendASCII(name.c_str());
        uint64_t written = 0;
        if (NS_FAILED(mTransaction->Put(path, entries[size_t(writer * kFilesEach + file)],
                                        StreamOf(name).get(), true, 0, name.size(), &written))) {
          ++failures;
        }
      }
    });
  }
  threads.push_back(ReaderAlongside(u"/docs/"_ns, u"/docs/0-0"_ns));
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures);
  EXPECT_EQ(size_t(kWriters * kFilesEach), Listing(u"/docs/"_ns).size());
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  EXPECT_EQ("2-19", ReadWholeFile(PathOf("R/docs/2-19")));
  EXPECT_EQ(size_t(kWriters * kFilesEach), mRecorder->mSeen.size());
}

// Requests that each write one file of a transaction piece by piece, every
// piece staged aside and adopted, at once: each file ends whole, and the
// transaction keeps one staged copy of each, not one per piece.
TEST_F(TransactionTest, RequestsAdoptPiecesOfTheirFilesAtOnce) {
  constexpr int kWriters = 3;
  constexpr int kPieces = 8;
  std::vector<nsCOMPtr<nsIWebserverIOEntry>> entries;
  for (int writer = 0; writer < kWriters; ++writer) {
    entries.push_back(Entry("docs/" + std::to_string(writer)));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    threads.emplace_back([&, writer] {
      nsString path = u"/docs/"_ns;
      path.AppendInt(writer);
      for (int piece = 0; piece < kPieces; ++piece) {
        nsCOMPtr<nsIWebserverIOEntry> entry = entries[size_t(writer)];
        if (piece) (void)mTransaction->GetEntry(path, getter_AddRefs(entry));
        RefPtr<nsWebserverIOTransaction> aside = new nsWebserverIOTransaction(mManager, nullptr);
        const std::string bytes = std::to_string(writer) + std::to_string(piece);
        uint64_t written = 0;
        if (NS_FAILED(aside->Put(path, entry, StreamOf(bytes).get(), piece == 0,
                                 uint64_t(piece) * bytes.size(), bytes.size(), &written)) ||
            NS_FAILED(mTransaction->Adopt(aside))) {
          ++failures;
        }
      }
    });
  }
  threads.push_back(ReaderAlongside(u"/docs/"_ns, u"/docs/0"_ns));
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures);
  EXPECT_EQ(size_t(kWriters), StagingFiles());
  ASSERT_EQ(NS_OK, mTransaction->Commit());
  for (int writer = 0; writer < kWriters; ++writer) {
    std::string whole;
    for (int piece = 0; piece < kPieces; ++piece) {
      whole += std::to_string(writer) + std::to_string(piece);
    }
    EXPECT_EQ(whole, ReadWholeFile(PathOf("R/docs/" + std::to_string(writer))));
  }
  EXPECT_EQ(0u, StagingFiles());
}

}  // namespace
