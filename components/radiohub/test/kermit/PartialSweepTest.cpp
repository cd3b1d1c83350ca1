// The start-up sweep over trees no path names whole: a chain of folders
// longer than PATH_MAX beside ordinary partial copies, and a walk that runs
// out of descriptors part way down.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kermit/FileOperations.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using vemto::radiohub::kermit::RemovePartialFiles;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
const char kPartial[] = ".p.bin.partial-Ab12Cd";

bool Exists(int aFolder, const char* aName) {
  struct stat st;
  return fstatat(aFolder, aName, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void MakeFile(int aFolder, const char* aName) {
  const int fd = openat(aFolder, aName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << aName << ": " << std::strerror(errno);
  ASSERT_EQ(write(fd, "half", 4), 4);
  close(fd);
}

// The folder `aDepth` levels of `aName` below `aTop`, made when `aMake`;
// -1 when one is missing.
int Chain(int aTop, const std::string& aName, int aDepth, bool aMake) {
  int fd = dup(aTop);
  for (int i = 0; i < aDepth && fd >= 0; ++i) {
    if (aMake && mkdirat(fd, aName.c_str(), 0755) != 0) ADD_FAILURE() << std::strerror(errno);
    const int child = openat(fd, aName.c_str(), kFolderFlags);
    close(fd);
    fd = child;
  }
  return fd;
}

// Removes whatever the folder open as `aFd` holds, through descriptors as
// no path reaches the chain's bottom.
void Empty(int aFd) {
  std::vector<std::pair<std::string, bool>> entries;
  DIR* dir = fdopendir(dup(aFd));
  ASSERT_TRUE(dir);
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      entries.emplace_back(entry->d_name, entry->d_type == DT_DIR);
  }
  closedir(dir);
  for (const auto& [name, folder] : entries) {
    if (folder) {
      const int child = openat(aFd, name.c_str(), kFolderFlags);
      ASSERT_GE(child, 0);
      Empty(child);
      close(child);
    }
    EXPECT_EQ(0, unlinkat(aFd, name.c_str(), folder ? AT_REMOVEDIR : 0)) << name;
  }
}

// The descriptor limit that leaves `aFree` numbers free for new ones.
rlim_t LimitLeaving(int aFree) {
  std::vector<bool> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const size_t fd = std::stoul(entry.path().filename().string());
    if (open.size() <= fd) open.resize(fd + 1);
    open[fd] = true;
  }
  rlim_t limit = 0;
  for (int free = 0; free < aFree; ++limit)
    if (limit >= open.size() || !open[limit]) ++free;
  return limit;
}

class PartialSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/partial-sweep-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    mRoot = folder;
    mTop = open(folder, kFolderFlags);
    ASSERT_GE(mTop, 0);
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
  }
  void TearDown() override {
    mCapture.reset();
    vemto::core::Shutdown();
    if (mTop >= 0) {
      Empty(mTop);
      close(mTop);
    }
    rmdir(mRoot.c_str());
  }

  // Thirty folders beside whatever the test makes, each with a partial
  // copy and a user's file.
  void MakeNeighbours() {
    for (int i = 0; i < 30; ++i) {
      const std::string name = "n" + std::to_string(i);
      ASSERT_EQ(0, mkdirat(mTop, name.c_str(), 0755));
      const int fd = openat(mTop, name.c_str(), kFolderFlags);
      MakeFile(fd, kPartial);
      MakeFile(fd, "keep.txt");
      close(fd);
    }
  }
  void ExpectNeighboursSwept() {
    for (int i = 0; i < 30; ++i) {
      const std::string name = "n" + std::to_string(i);
      const int fd = openat(mTop, name.c_str(), kFolderFlags);
      ASSERT_GE(fd, 0) << name;
      EXPECT_FALSE(Exists(fd, kPartial)) << name;
      EXPECT_TRUE(Exists(fd, "keep.txt")) << name;
      close(fd);
    }
  }
  std::vector<std::string> Errors() {
    std::vector<std::string> texts;
    for (const auto& message : mCapture->Messages())
      if (message.level == "ERROR") texts.push_back(message.text);
    return texts;
  }

  std::string mRoot;
  int mTop = -1;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;
};

// Twenty folders of 250 characters, one in the other: the bottom lies
// about 5,000 bytes down. What is not a partial copy stays, whatever it is.
TEST_F(PartialSweep, AChainLongerThanPathMaxIsSweptToItsBottomAndKept) {
  const std::string link(250, 'c');
  const int depth = 20;
  static_assert(20 * 251 > PATH_MAX);
  const int bottom = Chain(mTop, link, depth, true);
  ASSERT_GE(bottom, 0);
  MakeFile(bottom, kPartial);
  MakeFile(bottom, "deep.txt");
  ASSERT_EQ(0, mkfifoat(bottom, ".f.bin.partial-Ab12Cd", 0644));
  ASSERT_EQ(0, symlinkat("deep.txt", bottom, ".l.bin.partial-Ab12Cd"));
  close(bottom);
  ASSERT_NO_FATAL_FAILURE(MakeNeighbours());

  RemovePartialFiles((mRoot + "/").c_str());

  ExpectNeighboursSwept();
  const int after = Chain(mTop, link, depth, false);
  ASSERT_GE(after, 0) << "the chain was cut";
  EXPECT_FALSE(Exists(after, kPartial));
  EXPECT_TRUE(Exists(after, "deep.txt"));
  EXPECT_TRUE(Exists(after, ".f.bin.partial-Ab12Cd"));
  EXPECT_TRUE(Exists(after, ".l.bin.partial-Ab12Cd"));
  close(after);
  EXPECT_EQ(std::vector<std::string>{}, Errors());
}

// Forty folders deep with descriptors for about ten: the walk says where
// it stopped and why, and sweeps the rest.
TEST_F(PartialSweep, AFolderItCannotOpenIsLoggedAndTheRestSwept) {
  const int bottom = Chain(mTop, "d", 40, true);
  ASSERT_GE(bottom, 0);
  MakeFile(bottom, kPartial);
  close(bottom);
  ASSERT_NO_FATAL_FAILURE(MakeNeighbours());

  rlimit limit{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  rlimit tight = limit;
  tight.rlim_cur = LimitLeaving(10);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  RemovePartialFiles(mRoot.c_str());
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));

  ExpectNeighboursSwept();
  const int after = Chain(mTop, "d", 40, false);
  ASSERT_GE(after, 0);
  EXPECT_TRUE(Exists(after, kPartial));  // out of reach
  close(after);
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].find("'d' at depth ")) << errors[0];
  EXPECT_NE(std::string::npos, errors[0].find(mRoot + "/d/d/d")) << errors[0];
  EXPECT_NE(std::string::npos, errors[0].find(std::strerror(EMFILE))) << errors[0];
}

}  // namespace
