// A commit that replaces a file never leaves part of one: a forked child
// commits replacements of a 1 MiB file in a loop and is killed at a table
// of moments; each time the destination holds exactly the old or the new
// bytes. Once with the temporary directory beside the storage, once on
// another file system (a tmpfs, when one is at hand).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "IoTestSupport.h"
#include "io/nsWebserverFileIOProvider.h"
#include "io/nsWebserverIOTransactionManager.h"
#include "io/transaction/SetAside.h"
#include "io/transaction/nsWebserverIOTransaction.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 1 << 20;
constexpr long kTmpfsMagic = 0x01021994;

// The whole file at once: the checks read the file many times.
std::string FastRead(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
  ::close(fd);
  return bytes;
}

class TransactionCrashTest : public IoTest {
 protected:
  void TearDown() override {
    if (!mOtherFileSystem.empty()) fs::remove_all(mOtherFileSystem);
    IoTest::TearDown();
  }

  // The storage's entry of R/f.bin, staging its writes in `temporary`.
  RefPtr<nsWebserverFileIOEntry> Destination(const std::string& temporary) {
    nsCOMPtr<nsIFile> file = FileOf("R/f.bin");
    PRFileInfo64 info;
    bool exists = false;
    if (NS_FAILED(nsWebserverFileIOProvider::OpenFileInfo64(file, info, exists))) return nullptr;
    return new nsWebserverFileIOEntry(u"/f.bin"_ns, exists, false, nullptr, FileOf("R"),
                                      FileOf(temporary), file, info, true, nullptr);
  }

  // Commits "/f.bin" over and over, alternating the two contents; says on
  // `ready` when it starts. Never returns.
  [[noreturn]] void CommitForever(const std::string& temporary, int ready) {
    RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
    const std::string contents[] = {mNew, mOld};
    (void)!::write(ready, "x", 1);
    for (unsigned round = 0;; ++round) {
      RefPtr<nsWebserverFileIOEntry> destination = Destination(temporary);
      if (!destination) _exit(2);
      RefPtr<nsWebserverIOTransaction> transaction = new nsWebserverIOTransaction(manager, nullptr);
      uint64_t written = 0;
      const std::string& bytes = contents[round % 2];
      nsresult rv = transaction->Put(u"/f.bin"_ns, AsEntry(destination), StreamOf(bytes).get(),
                                     true, 0, bytes.size(), &written);
      if (NS_FAILED(rv) || NS_FAILED(transaction->Commit())) _exit(3);
    }
  }

  void KillAtEveryMoment(const std::string& temporary) {
    fs::create_directories(PathOf("R"));
    WriteWholeFile(PathOf("R/f.bin"), mOld);
    // One round takes some milliseconds here, its writes in many pieces:
    // the moments spread over many rounds, so kills land in writes, syncs
    // and renames. A larger file only made each kill cost more.
    for (int delayMs = 0; delayMs < 320; delayMs += 11) {
      SCOPED_TRACE(delayMs);
      int pipeFds[2];
      ASSERT_EQ(0, ::pipe(pipeFds));
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(pipeFds[0]);
        CommitForever(temporary, pipeFds[1]);
      }
      ::close(pipeFds[1]);
      char started = 0;
      ASSERT_EQ(1, ::read(pipeFds[0], &started, 1));
      ::close(pipeFds[0]);
      // The moment of the kill is the variable under test, not a wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ASSERT_EQ(0, ::kill(child, SIGKILL));
      int status = 0;
      ASSERT_EQ(child, ::waitpid(child, &status, 0));
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

      const std::string found = FastRead(PathOf("R/f.bin"));
      EXPECT_TRUE(found == mOld || found == mNew)
          << "a destination of " << found.size() << " bytes that is neither version";
    }
    // Start-up removes what the killed ones left half-way, and the next
    // commit goes through.
    vemto::webserver::SetAside::SettleStorage(FileOf("R"));
    for (const auto& child : fs::directory_iterator(PathOf("R"))) {
      EXPECT_FALSE(child.path().filename().string().ends_with(".webserverpartial")) << child.path();
    }
    RefPtr<nsWebserverIOTransactionManager> manager = new nsWebserverIOTransactionManager();
    RefPtr<nsWebserverIOTransaction> transaction = new nsWebserverIOTransaction(manager, nullptr);
    RefPtr<nsWebserverFileIOEntry> destination = Destination(temporary);
    ASSERT_TRUE(destination);
    uint64_t written = 0;
    ASSERT_EQ(NS_OK, transaction->Put(u"/f.bin"_ns, AsEntry(destination), StreamOf(mNew).get(),
                                      true, 0, mNew.size(), &written));
    ASSERT_EQ(NS_OK, transaction->Commit());
    EXPECT_TRUE(FastRead(PathOf("R/f.bin")) == mNew);
  }

  const std::string mOld = Bytes(kFileSize, 1);
  const std::string mNew = Bytes(kFileSize, 2);
  std::string mOtherFileSystem;
};

TEST_F(TransactionCrashTest, AKilledCommitLeavesTheOldOrTheNewFile) {
  fs::create_directories(PathOf("T"));
  KillAtEveryMoment("T");
}

TEST_F(TransactionCrashTest, AKilledCommitFromAnotherFileSystemLeavesTheOldOrTheNewFile) {
  struct statfs shm;
  struct stat shmStat;
  struct stat tempStat;
  if (::statfs("/dev/shm", &shm) != 0 || long(shm.f_type) != kTmpfsMagic ||
      ::stat("/dev/shm", &shmStat) != 0 || ::stat(mTemp.c_str(), &tempStat) != 0 ||
      shmStat.st_dev == tempStat.st_dev) {
    GTEST_SKIP() << "no tmpfs apart from the test folder's file system";
  }
  char pattern[] = "/dev/shm/vemto-stage-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(pattern));
  mOtherFileSystem = pattern;
  // The staging files are named from the test folder's point of view.
  fs::create_directory_symlink(mOtherFileSystem, PathOf("T"));
  KillAtEveryMoment("T");
}

}  // namespace
