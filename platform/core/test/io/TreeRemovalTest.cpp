// Recursive removal: any depth on a small stack, nothing followed at any
// level, no other mount entered, and a tree moved away mid-walk not chased.
#include "vemto/TreeRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "IoTestFixture.h"
#include "vemto/ChildCheck.h"

namespace {

// Makes `depth` nested folders "d" below `top` by descriptor (the path
// outgrows PATH_MAX), with a file at each level and, at the levels of
// `linkEvery`, links to `outside` and to its file "f".
void MakeDeepTree(const std::string& top, int depth, int linkEvery, const std::string& outside) {
  ASSERT_EQ(0, ::mkdir(top.c_str(), 0755));
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    const int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    if (linkEvery && level % linkEvery == 0) {
      ASSERT_EQ(0, ::symlinkat(outside.c_str(), fd, "dirlink"));
      ASSERT_EQ(0, ::symlinkat((outside + "/f").c_str(), fd, "filelink"));
    }
    ASSERT_EQ(0, ::mkdirat(fd, "d", 0755));
    const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = child;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++count;
    ::closedir(dir);
  }
  return count;
}

// Runs `call` on a thread with a stack far smaller than a walk that
// recursed per level would need for the trees below.
nsresult OnSmallStack(nsresult (*call)(void*), void* argument) {
  struct Run {
    nsresult (*call)(void*);
    void* argument;
    nsresult rv = NS_ERROR_FAILURE;
  } run{call, argument};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  const auto body = [](void* aRun) -> void* {
    auto* run = static_cast<Run*>(aRun);
    run->rv = run->call(run->argument);
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, body, &run) != 0) return NS_ERROR_FAILURE;
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return run.rv;
}

nsresult RemoveRecursively(void* aPath) {
  return IoTest::FileAt(*static_cast<std::string*>(aPath))->Remove(true);
}

TEST_F(IoTest, RecursiveRemoveTakesAnyDepthAndLeavesWhatLinksLeadTo) {
  ASSERT_EQ(0, ::mkdir(Scratch("outside").c_str(), 0755));
  WriteFile(Scratch("outside/f"), "keep");
  const int before = OpenDescriptors();
  // A memory-backed file system where there is one: ten thousand folders
  // made and removed on a disk take long on a busy machine.
  const std::string memory = FolderOnAnotherFileSystem();
  for (const int depth : {1000, 10000}) {
    SCOPED_TRACE(depth);
    std::string tree = (memory.empty() ? Scratch("") : memory + "/") + "tree";
    MakeDeepTree(tree, depth, 97, Scratch("outside"));
    ASSERT_EQ(NS_OK, OnSmallStack(RemoveRecursively, &tree));
    EXPECT_FALSE(PathExists(tree));
    EXPECT_EQ("keep", ReadFile(Scratch("outside/f")));
    EXPECT_EQ(before, OpenDescriptors());
  }
  if (!memory.empty()) ::rmdir(memory.c_str());
}

// The test's hand in the walk: at the first folder removed, the folder
// `gMoveFrom` goes to `gMoveTo`.
std::string gMoveFrom, gMoveTo;
int MoveAwayAtFirstRmdir(const char* aStep) {
  if (std::string(aStep) == "rmdir" && !gMoveFrom.empty()) {
    EXPECT_EQ(0, ::rename(gMoveFrom.c_str(), gMoveTo.c_str()));
    gMoveFrom.clear();
  }
  return 0;
}

TEST_F(IoTest, AWalkWhoseTreeIsMovedAwayStopsRatherThanFollow) {
  // Deep enough that the folders near the top are closed while the walk is
  // at the bottom, and are opened again through "..".
  ASSERT_EQ(0, ::mkdir(Scratch("elsewhere").c_str(), 0755));
  WriteFile(Scratch("elsewhere/keep"), "keep");
  std::string tree = Scratch("tree");
  MakeDeepTree(tree, 60, 0, "");
  gMoveFrom = tree + "/d/d/d/d/d";
  gMoveTo = Scratch("elsewhere/moved");
  // The first folder removed is the bottom one.
  const int parent = ::open(Scratch("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED,
            vemto::RemoveEntryAt(parent, "tree", MoveAwayAtFirstRmdir));
  ::close(parent);
  EXPECT_TRUE(gMoveFrom.empty());
  EXPECT_EQ("keep", ReadFile(Scratch("elsewhere/keep")));
  EXPECT_TRUE(PathExists(Scratch("elsewhere/moved")));
  EXPECT_TRUE(PathExists(tree + "/d/d/d/d"));
}

// Another client removes a part of the tree while the walk is deep below
// the folders it keeps open: the folders it comes back up to are gone or
// reached through ones that are, and the rest of the tree still goes.
std::string gRemoveAtFirstRmdir;
int RemovePartAtFirstRmdir(const char* aStep) {
  if (std::string(aStep) == "rmdir" && !gRemoveAtFirstRmdir.empty()) {
    std::error_code error;
    EXPECT_LT(0, std::filesystem::remove_all(gRemoveAtFirstRmdir, error)) << error.message();
    gRemoveAtFirstRmdir.clear();
  }
  return 0;
}

TEST_F(IoTest, AWalkGoesOnWhereAnotherClientRemovedPartOfTheTree) {
  // Below the top, in the middle of the folders closed on the way down,
  // and among the ones kept open.
  for (const int depth : {1, 10, 40}) {
    SCOPED_TRACE(depth);
    const std::string tree = Scratch("tree");
    MakeDeepTree(tree, 60, 0, "");
    gRemoveAtFirstRmdir = tree;
    for (int level = 0; level < depth; ++level) gRemoveAtFirstRmdir += "/d";
    const int parent = ::open(Scratch("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    EXPECT_EQ(NS_OK, vemto::RemoveEntryAt(parent, "tree", RemovePartAtFirstRmdir));
    ::close(parent);
    EXPECT_TRUE(gRemoveAtFirstRmdir.empty());
    EXPECT_FALSE(PathExists(tree));
  }
}

// Two clients removing one tree at once: each finds entries and folders
// the other took, and goes up through folders already removed, deep below
// the folders it keeps open; both answer that the tree is gone.
TEST_F(IoTest, TwoRemovalsOfOneTreeAtOnceBothSucceed) {
  const std::string memory = FolderOnAnotherFileSystem();
  std::string tree = (memory.empty() ? Scratch("") : memory + "/") + "tree";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    MakeDeepTree(tree, 300, 0, "");
    nsresult first = NS_ERROR_FAILURE, second = NS_ERROR_FAILURE;
    std::atomic<int> ready{0};
    const auto removeWhenBothReady = [&](nsresult* aRv) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      *aRv = RemoveRecursively(&tree);
    };
    std::thread other(removeWhenBothReady, &second);
    removeWhenBothReady(&first);
    other.join();
    // The later one may find nothing left at all.
    EXPECT_TRUE(first == NS_OK || first == NS_ERROR_FILE_NOT_FOUND) << std::hex << first;
    EXPECT_TRUE(second == NS_OK || second == NS_ERROR_FILE_NOT_FOUND) << std::hex << second;
    EXPECT_TRUE(first == NS_OK || second == NS_OK);
    EXPECT_FALSE(PathExists(tree));
  }
  if (!memory.empty()) ::rmdir(memory.c_str());
}

// What a walk does where another mount is below: a tmpfs of its own, and a
// bind mount of a folder of the same file system (one device, two mounts).
TEST_F(IoTest, RecursiveRemoveNeverEntersAnotherMount) {
  const std::string tree = Scratch("tree");
  const std::string outside = Scratch("outside");
  for (const char* folder : {"tree/a/tmpfs", "tree/b/c/bound", "tree/plain/x", "outside"})
    ASSERT_EQ(NS_OK, FileAt(Scratch(folder))->Create(nsIFile::DIRECTORY_TYPE, 0755));
  WriteFile(Scratch("tree/plain/x/f"), "gone");
  WriteFile(Scratch("tree/b/sibling"), "gone");
  WriteFile(outside + "/photo", "keep");
  const vemto::test::ChildResult result = vemto::test::RunInChild(
      [&] {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", Scratch("tree/a/tmpfs").c_str(), "tmpfs", 0, "size=64k") == 0 &&
               ::mount(outside.c_str(), Scratch("tree/b/c/bound").c_str(), nullptr, MS_BIND,
                       nullptr) == 0;
      },
      [&]() -> std::string {
        WriteFile(Scratch("tree/a/tmpfs/inside"), "keep");
        for (const char* mountPoint : {"tree/a/tmpfs", "tree/b/c/bound"})
          if (FileAt(Scratch(mountPoint))->Remove(true) != NS_ERROR_FILE_ACCESS_DENIED)
            return std::string(mountPoint) + " named itself was not refused";
        if (FileAt(tree)->Remove(true) != NS_ERROR_FILE_ACCESS_DENIED)
          return "the tree's removal did not fail";
        if (ReadFile(Scratch("tree/a/tmpfs/inside")) != "keep") return "the tmpfs was emptied";
        if (ReadFile(Scratch("tree/b/c/bound/photo")) != "keep")
          return "the bind mount was emptied";
        if (ReadFile(outside + "/photo") != "keep") return "the bound folder was emptied";
        for (const char* gone : {"tree/plain", "tree/b/sibling"})
          if (PathExists(Scratch(gone))) return std::string(gone) + " stayed";
        return "";
      });
  if (result.outcome == vemto::test::ChildOutcome::Unavailable)
    GTEST_SKIP() << "no private mount namespace";
  EXPECT_EQ(vemto::test::ChildOutcome::Passed, result.outcome) << result.fault;
  // Outside the child's namespace the mounts are gone; the folders that
  // held them stayed.
  EXPECT_TRUE(PathExists(Scratch("tree/a/tmpfs")));
  EXPECT_TRUE(PathExists(Scratch("tree/b/c/bound")));
  EXPECT_EQ("keep", ReadFile(outside + "/photo"));
}

}  // namespace
