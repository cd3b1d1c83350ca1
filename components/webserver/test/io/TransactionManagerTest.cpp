// The transaction manager: named transactions, staging-file names and
// modes, and the preparation of temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "IoTestSupport.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "nsIWebserverIOTransaction.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a manager of its own, so names and staging numbers start afresh. Directory
// preparation is a static call, so what it remembers about prepared directories does not go away
// with the manager.
class TransactionManagerTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    mManager = new nsWebserverIOTransactionManager();
  }

  // Makes one staging file in a folder below the test's and gives back its leaf name, the number
  // the manager picked. When no file comes back the name stays empty, so the caller's comparison
  // fails too and no null pointer is followed.
  std::string Created(const std::string& directory) {
    nsCOMPtr<nsIFile> file;
    EXPECT_EQ(NS_OK, mManager->CreateTempFile(FileOf(directory),
                                              nsWebserverIOTransactionManager::kStagingFile,
                                              getter_AddRefs(file)));
    nsAutoCString name;
    if (file) {
      EXPECT_EQ(NS_OK, file->GetNativeLeafName(name));
    }
    return name.get();
  }

  // The spec is a whole file URL, while the base, the storage's root, is relative to the test's
  // folder. The result code is passed on unchecked because some callers expect a refusal.
  nsresult Prepare(const std::string& spec, const std::string& base, nsIFile** result) {
    return nsWebserverIOTransactionManager::InitTempDir(nsCString(spec.c_str()), FileOf(base),
                                                        result);
  }

  RefPtr<nsWebserverIOTransactionManager> mManager;
};

TEST_F(TransactionManagerTest, NamedTransactionsAreKeptUntilRemoved) {
  nsCOMPtr<nsIWebserverIOTransaction> first;
  nsCOMPtr<nsIWebserverIOTransaction> second;
  nsCOMPtr<nsIWebserverIOTransaction> found;
  ASSERT_EQ(NS_OK, mManager->CreateTransaction("T"_ns, getter_AddRefs(first)));
  // The same name again is no error: the newer transaction takes the name, and the lookup below
  // must return that very object.
  ASSERT_EQ(NS_OK, mManager->CreateTransaction("T"_ns, getter_AddRefs(second)));
  ASSERT_EQ(NS_OK, mManager->GetTransaction("T"_ns, getter_AddRefs(found)));
  EXPECT_EQ(second, found);
  EXPECT_NE(first, second);
  // The one replaced still works for whoever holds it.
  EXPECT_EQ(NS_OK, first->Abort());

  nsCOMPtr<nsIWebserverIOTransaction> anonymous;
  ASSERT_EQ(NS_OK, mManager->CreateAnonymousTransaction(getter_AddRefs(anonymous)));
  EXPECT_NE(second, anonymous);

  EXPECT_EQ(NS_OK, mManager->RemoveTransaction("T"_ns));
  // Removing a name that was never registered succeeds as well.
  EXPECT_EQ(NS_OK, mManager->RemoveTransaction("unknown"_ns));
  // Cleared so that the null check below speaks of the failed lookup, not of the transaction found
  // earlier.
  found = nullptr;
  EXPECT_EQ(NS_ERROR_FAILURE, mManager->GetTransaction("T"_ns, getter_AddRefs(found)));
  EXPECT_FALSE(found);
}

TEST_F(TransactionManagerTest, StagingFilesTakeTheNextFreeNumberAndMode0644) {
  fs::create_directories(PathOf("t"));
  EXPECT_EQ("1", Created("t"));
  // With 1 made by the manager and 2 and 3 taken here, the next free number is 4, then 5.
  WriteWholeFile(PathOf("t/2"), "");
  WriteWholeFile(PathOf("t/3"), "");
  EXPECT_EQ("4", Created("t"));
  EXPECT_EQ("5", Created("t"));
  struct stat st;
  ASSERT_EQ(0, ::stat(PathOf("t/4").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);

  // A link planted at the next name is passed over, never written through.
  WriteWholeFile(PathOf("target"), "keep");
  fs::create_symlink(PathOf("target"), PathOf("t/6"));
  // This link dangles: a check that follows links would take 7 for free, and creating through it
  // would make the file it names. Both links count as taken, so 8 comes next.
  fs::create_symlink(PathOf("nowhere"), PathOf("t/7"));
  EXPECT_EQ("8", Created("t"));
  EXPECT_EQ("keep", ReadWholeFile(PathOf("target")));
  EXPECT_FALSE(fs::exists(PathOf("nowhere")));
}

TEST_F(TransactionManagerTest, TemporaryDirectoriesAreMadeAndEmptiedOncePerProcess) {
  const std::string base = "R";
  fs::create_directories(PathOf(base));
  nsCOMPtr<nsIFile> directory;
  // Neither folder exists yet, so the missing parent has to be made too.
  ASSERT_EQ(NS_OK, Prepare("file://" + PathOf("new/stage/"), base, getter_AddRefs(directory)));
  EXPECT_TRUE(fs::is_directory(PathOf("new/stage")));
  EXPECT_EQ(fs::perms(0755), fs::status(PathOf("new/stage")).permissions() & fs::perms::all);

  // Entries named by a number go, whether a file or a folder with content; any other name stays.
  fs::create_directories(PathOf("old/12"));
  WriteWholeFile(PathOf("old/12/x"), "");
  WriteWholeFile(PathOf("old/3"), "");
  WriteWholeFile(PathOf("old/keep.txt"), "mine");
  ASSERT_EQ(NS_OK, Prepare("file://" + PathOf("old/"), base, getter_AddRefs(directory)));
  EXPECT_FALSE(fs::exists(PathOf("old/12")));
  EXPECT_FALSE(fs::exists(PathOf("old/3")));
  EXPECT_EQ("mine", ReadWholeFile(PathOf("old/keep.txt")));

  // Prepared again (the storage tree rebuilt): open transactions keep
  // their staging files.
  WriteWholeFile(PathOf("old/99"), "staged");
  // 99 is named like the entries removed above, so it survives only because this directory was
  // already prepared.
  ASSERT_EQ(NS_OK, Prepare("file://" + PathOf("old/"), base, getter_AddRefs(directory)));
  EXPECT_EQ("staged", ReadWholeFile(PathOf("old/99")));
}

TEST_F(TransactionManagerTest, TheRootAndDirectoriesOverlappingTheStorageAreRefused) {
  fs::create_directories(PathOf("R/docs"));
  fs::create_directories(PathOf("R2"));
  WriteWholeFile(PathOf("R/1"), "a document named like a staging file");
  WriteWholeFile(PathOf("R/docs/2"), "another one");
  // In turn: the file system's root, the storage itself, the folder holding it, a folder inside
  // it, and one inside it that does not exist yet.
  for (const std::string& spec :
       {std::string("file:///"), "file://" + PathOf("R/"), "file://" + PathOf(""),
        "file://" + PathOf("R/docs/"), "file://" + PathOf("R/new/")}) {
    SCOPED_TRACE(spec);
    nsCOMPtr<nsIFile> directory;
    EXPECT_EQ(NS_ERROR_INVALID_ARG, Prepare(spec, "R", getter_AddRefs(directory)));
    EXPECT_FALSE(directory);
  }
  // Emptying would have removed both numbered files and preparing would have made the new folder,
  // so the refusal has to come before either step.
  EXPECT_TRUE(fs::exists(PathOf("R/1")));
  EXPECT_TRUE(fs::exists(PathOf("R/docs/2")));
  EXPECT_FALSE(fs::exists(PathOf("R/new")));
  // A sibling whose name starts like the storage's is not inside it.
  nsCOMPtr<nsIFile> directory;
  EXPECT_EQ(NS_OK, Prepare("file://" + PathOf("R2/"), "R", getter_AddRefs(directory)));
}

}  // namespace
