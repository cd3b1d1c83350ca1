// What a removal moves aside: discarded once its change is made, put back
// when the change fails or the process dies before the replacement
// arrived, and the records of files half-way into place settled at
// start-up. Records are planted as a crash would leave them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "IoTestSupport.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "io/transaction/SetAside.h"
#include "io/transaction/nsWebserverIOTransaction.h"

namespace {

namespace fs = std::filesystem;
using vemto::webserver::SetAside;

class SetAsideTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    fs::create_directories(PathOf("R/d/e"));
    fs::create_directories(PathOf("T"));
    WriteWholeFile(PathOf("R/d/e/f"), "old");
  }

  std::unique_ptr<SetAside> Aside(const std::string& name) {
    std::unique_ptr<SetAside> held;
    EXPECT_EQ(NS_OK, SetAside::Make(FileOf("T"), FileOf(name), held));
    return held;
  }

  // Names in T other than staging files.
  size_t Records() const {
    size_t count = 0;
    for (const auto& child : fs::directory_iterator(PathOf("T"))) {
      (void)child;
      ++count;
    }
    return count;
  }
};

TEST_F(SetAsideTest, DiscardRemovesAndRestoreRefillsOnlyAnEmptyPlace) {
  std::unique_ptr<SetAside> held = Aside("R/d");
  EXPECT_FALSE(fs::exists(PathOf("R/d")));
  EXPECT_EQ(1u, Records());
  held->Restore();
  EXPECT_EQ("old", ReadWholeFile(PathOf("R/d/e/f")));
  EXPECT_EQ(0u, Records());

  held = Aside("R/d");
  fs::create_directories(PathOf("R/d"));
  WriteWholeFile(PathOf("R/d/new"), "new");
  held->Restore();  // the replacement arrived: it stays
  EXPECT_EQ("new", ReadWholeFile(PathOf("R/d/new")));
  EXPECT_FALSE(fs::exists(PathOf("R/d/e")));
  EXPECT_EQ(0u, Records());

  held = Aside("R/d/new");
  held.reset();  // discarded with its holder
  EXPECT_FALSE(fs::exists(PathOf("R/d/new")));
  EXPECT_EQ(0u, Records());

  std::unique_ptr<SetAside> none;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, SetAside::Make(FileOf("T"), FileOf("R/none"), none));
  EXPECT_FALSE(none);
  EXPECT_EQ(0u, Records());
}

TEST_F(SetAsideTest, StartUpPutsBackWhatNoReplacementTookAndRemovesTheRest) {
  WriteWholeFile(PathOf("R/g"), "g");
  WriteWholeFile(PathOf("R/.h.webserverpartial"), "half");
  WriteWholeFile(PathOf("R/keep"), "a user's file");
  // A child sets aside and dies before anything is settled.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<SetAside> returning;
    std::unique_ptr<SetAside> replaced;
    bool made = NS_SUCCEEDED(SetAside::Make(FileOf("T"), FileOf("R/d"), returning)) &&
                NS_SUCCEEDED(SetAside::Make(FileOf("T"), FileOf("R/g"), replaced));
    WriteWholeFile(PathOf("R/g"), "new g");
    made = made && SetAside::RecordPartial(FileOf("T"), FileOf("R/.h.webserverpartial")).release();
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(PathOf("R/d")));
  EXPECT_EQ(3u, Records());
  // A record naming a file that is not half-way into place is no licence
  // to remove it.
  WriteWholeFile(PathOf("T/9-9.partial"), PathOf("R/keep"));
  WriteWholeFile(PathOf("T/17"), "a staging file");

  SetAside::SettleAll(FileOf("T"));
  EXPECT_EQ("old", ReadWholeFile(PathOf("R/d/e/f")));
  EXPECT_EQ("new g", ReadWholeFile(PathOf("R/g")));
  EXPECT_FALSE(fs::exists(PathOf("R/.h.webserverpartial")));
  EXPECT_EQ("a user's file", ReadWholeFile(PathOf("R/keep")));
  EXPECT_EQ(1u, Records());  // the staging file, for its own clean-up
}

TEST_F(SetAsideTest, AReplacingMoveThatFailsPutsTheOldDestinationBack) {
  RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
  nsCOMPtr<nsIWebserverIOTransaction> transaction;
  ASSERT_EQ(NS_OK, manager->CreateAnonymousTransaction(getter_AddRefs(transaction)));
  RefPtr<nsWebserverFileIOEntry> destination =
      new nsWebserverFileIOEntry(u"/d/"_ns, true, false, nullptr, FileOf("R"), FileOf("T"),
                                 FileOf("R/d"), InfoOf(PR_FILE_DIRECTORY, 0, 0, 0), true, nullptr);
  // The source vanished after it was looked up: the move fails.
  RefPtr<nsWebserverFileIOEntry> source =
      new nsWebserverFileIOEntry(u"/s/"_ns, true, false, nullptr, FileOf("R"), FileOf("T"),
                                 FileOf("R/s"), InfoOf(PR_FILE_DIRECTORY, 0, 0, 0), true, nullptr);
  ASSERT_EQ(NS_OK, transaction->Delete(u"/d/"_ns, AsEntry(destination)));
  ASSERT_EQ(NS_OK, transaction->Move(u"/s/"_ns, u"/d/"_ns, AsEntry(source), AsEntry(destination)));
  EXPECT_NE(NS_OK, transaction->Commit());
  EXPECT_EQ("old", ReadWholeFile(PathOf("R/d/e/f")));
  EXPECT_EQ(0u, Records());
}

}  // namespace
