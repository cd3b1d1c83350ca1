/*
 * Tests the semaphore functions on real kernel semaphores, inside a private IPC namespace so that
 * a set in use elsewhere is left alone. Tests start with no set, create it through the library and
 * then read the raw values with semctl, where 1 is free and 0 is taken. Other processes supply the
 * contention: SemaphoreHolder for a lock held elsewhere, forked children for the race to create
 * the set.
 */
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BootwatchTesting.h"
#include "bootwatch.h"

namespace {

using bootwatch_testing::MonotonicSeconds;
using bootwatch_testing::SemaphoreHolder;

class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    // GTEST_SKIP returns from SetUp, so without a private namespace the removal below does not run
    // and cannot delete the set that real processes share.
    if (!bootwatch_testing::EnterPrivateIpcNamespace(&whyNot)) GTEST_SKIP() << whyNot;
    bootwatch_testing::RemoveSemaphoreSet();
  }

  int Set() {
    int semid = -1;
    EXPECT_EQ(read_or_create_ipc_semaphore(&semid), 0);
    return semid;
  }

  static std::vector<int> Values(int semid) {
    std::vector<int> values;
    for (int i = 0; i < BOOTWATCH_SEMAPHORE_COUNT; i++) values.push_back(semctl(semid, i, GETVAL));
    return values;
  }
};

TEST_F(SemaphoreTest, TheFirstCallerCreatesTheSetFreeAndOthersFindIt) {
  int semid = Set();
  EXPECT_EQ(Values(semid), std::vector<int>(5, 1));
  EXPECT_EQ(Set(), semid);

  // ipcs gives a view of the set that does not depend on the library. The pointer's deleter is
  // pclose, which also waits for the command to end.
  std::unique_ptr<FILE, int (*)(FILE*)> ipcs(popen("ipcs -s", "r"), pclose);
  ASSERT_TRUE(ipcs);
  char line[256];
  std::string found;
  while (fgets(line, sizeof line, ipcs.get()))
    if (std::string(line).find("0xc5f15c62") != std::string::npos) found = line;
  ASSERT_FALSE(found.empty()) << "ipcs lists the key";
  char key[32], owner[64];
  int id, perms, count;
  // The permissions are scanned with %o because ipcs prints them in octal; read as decimal, 666
  // would not equal 0666.
  ASSERT_EQ(sscanf(found.c_str(), "%31s %d %63s %o %d", key, &id, owner, &perms, &count), 5);
  EXPECT_EQ(id, semid);
  EXPECT_EQ(perms, 0666);
  EXPECT_EQ(count, 5);
}

TEST_F(SemaphoreTest, TakeAndGiveBack) {
  int semid = Set();
  ASSERT_EQ(timed_wait_for_ipc_semaphore(semid, 2), 0);
  EXPECT_EQ(Values(semid), (std::vector<int>{1, 1, 0, 1, 1}));
  ASSERT_EQ(restore_ipc_semaphore(semid, 2), 0);
  EXPECT_EQ(Values(semid), std::vector<int>(5, 1));

  // The numbers just outside 0 to 4 are refused before any kernel call. The two checks after the
  // loop use a valid number with a bad set id, so there the kernel refuses.
  for (int number : {5, -1}) {
    EXPECT_EQ(timed_wait_for_ipc_semaphore(semid, number), 3) << number;
    EXPECT_EQ(restore_ipc_semaphore(semid, number), 3) << number;
  }
  EXPECT_EQ(timed_wait_for_ipc_semaphore(-1, 0), 3);
  EXPECT_EQ(restore_ipc_semaphore(-1, 0), 3);
}

TEST_F(SemaphoreTest, ATakeHeldElsewhereTimesOutAfterFiveSecondsHoldingNothing) {
  int semid = Set();
  SemaphoreHolder holder;
  ASSERT_EQ(holder.Hold(1), 0);

  EXPECT_EQ(timed_wait_for_ipc_semaphore(semid, 2), 0) << "other semaphores stay free";
  restore_ipc_semaphore(semid, 2);

  double start = MonotonicSeconds();
  EXPECT_EQ(timed_wait_for_ipc_semaphore(semid, 1), 2);
  double elapsed = MonotonicSeconds() - start;
  // One second of slack on either side of the five-second timeout.
  EXPECT_GE(elapsed, 4.0);
  EXPECT_LE(elapsed, 6.0);
  EXPECT_EQ(semctl(semid, 1, GETNCNT), 0) << "no longer waiting";

  holder.Release();
  // Had the timed-out take still changed the value, semaphore 1 would not be back at exactly 1
  // after the holder's release.
  EXPECT_EQ(Values(semid), std::vector<int>(5, 1)) << "the timed-out caller holds nothing";
}

TEST_F(SemaphoreTest, ATakeWaitsForTheHoldersRelease) {
  int semid = Set();
  SemaphoreHolder holder;
  ASSERT_EQ(holder.Hold(0, /*releaseOnceWaitedFor=*/true), 0);
  EXPECT_EQ(timed_wait_for_ipc_semaphore(semid, 0), 0);
  EXPECT_EQ(semctl(semid, 0, GETVAL), 0) << "now held here";
  EXPECT_EQ(restore_ipc_semaphore(semid, 0), 0);
  EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
}

TEST_F(SemaphoreTest, AHolderKilledWithSigkillReleases) {
  int semid = Set();
  SemaphoreHolder holder;
  ASSERT_EQ(holder.Hold(0), 0);
  EXPECT_EQ(semctl(semid, 0, GETVAL), 0);
  // SIGKILL gives the holder no chance to clean up, so the value 1 below comes from the kernel
  // undoing its SEM_UNDO take.
  holder.Kill();
  EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
  double start = MonotonicSeconds();
  EXPECT_EQ(timed_wait_for_ipc_semaphore(semid, 0), 0);
  EXPECT_LT(MonotonicSeconds() - start, 1.0);
}

// One child wins the exclusive create and the others find its set, perhaps before its values are
// set. Their take then waits until the creator stores 1. Twenty rounds give the race more chances
// to show.
TEST_F(SemaphoreTest, ProcessesCreatingTheSetAtOnceAllGetIt) {
  constexpr int kProcesses = 8;
  for (int round = 0; round < 20; round++) {
    bootwatch_testing::RemoveSemaphoreSet();
    int go[2], results[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; i++) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The child must close its own copy of the write end, or its read below would never reach
        // end of file.
        close(go[1]);
        char ignored;
        // Everyone starts when the parent closes its end.
        while (read(go[0], &ignored, 1) > 0) {
        }
        int answer[2] = {0, -1};
        answer[0] = read_or_create_ipc_semaphore(&answer[1]);
        if (answer[0] == 0) answer[0] = timed_wait_for_ipc_semaphore(answer[1], 3);
        if (answer[0] == 0) answer[0] = restore_ipc_semaphore(answer[1], 3);
        // An answer is far smaller than PIPE_BUF, so the children's writes do not mix in the
        // shared pipe. _exit skips the exit handlers and buffered output copied from the parent.
        _exit(write(results[1], answer, sizeof answer) == sizeof answer ? 0 : 1);
      }
      children.push_back(child);
    }
    close(go[0]);
    // While the parent kept this end open, the read loop below would not see end of file after the
    // last child ends.
    close(results[1]);
    close(go[1]);
    std::vector<int> ids;
    int answer[2];
    while (read(results[0], answer, sizeof answer) == sizeof answer) {
      EXPECT_EQ(answer[0], 0) << "round " << round;
      ids.push_back(answer[1]);
    }
    close(results[0]);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    ASSERT_EQ(ids.size(), size_t(kProcesses));
    EXPECT_EQ(std::vector<int>(ids.size(), ids[0]), ids) << "round " << round;
    // Read after all children have ended: their takes and gives, along with the undo amounts,
    // cancel out and leave each semaphore at 1.
    EXPECT_EQ(Values(ids[0]), std::vector<int>(5, 1)) << "round " << round;
  }
}

}  // namespace
