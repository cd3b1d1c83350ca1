// A file whose read failed keeps its bytes under a name of its own, so that
// whatever is saved under its name later replaces only the name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>

#include "IoTestFixture.h"
#include "vemto/DurableFile.h"
#include "vemto/KeptAside.h"

namespace {

class KeptAsideTest : public IoTest {};

TEST_F(KeptAsideTest, TheBytesOutliveASaveUnderTheName) {
  const std::string dir = Scratch("profile");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string path = dir + "/prefs.js";
  WriteFile(path, "user_pref(\"a\", 1);\n");

  const std::string first = vemto::KeepUnreadFileAside(path);
  ASSERT_EQ(0u, first.rfind(path + ".unread-", 0)) << first;
  EXPECT_EQ("user_pref(\"a\", 1);\n", ReadFile(path)) << "left in place for a later start";
  // A second failed start within the same second: a name of its own again.
  const std::string second = vemto::KeepUnreadFileAside(path);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);

  ASSERT_EQ(NS_OK, vemto::ReplaceFileDurably(path, "defaults\n"));
  EXPECT_EQ("user_pref(\"a\", 1);\n", ReadFile(first));
  EXPECT_EQ("user_pref(\"a\", 1);\n", ReadFile(second));
  // Not what a start clears as a replacement that a kill left behind.
  vemto::RemoveStaleReplacements(path);
  vemto::RemoveStaleReplacementsIn(dir);
  EXPECT_EQ(0, access(first.c_str(), F_OK));
}

TEST_F(KeptAsideTest, NothingToKeepIsNoName) {
  EXPECT_EQ("", vemto::KeepUnreadFileAside(Scratch("absent")));
}

// Copies of one file are bounded: the oldest (what the first failed read
// lost) and the newest stay, the one just made always; folders and names of
// other forms are never taken away.
class KeptCopiesTest : public KeptAsideTest {
 protected:
  void SetUp() override {
    KeptAsideTest::SetUp();
    mDir = Scratch("profile");
    ASSERT_EQ(0, mkdir(mDir.c_str(), 0700));
    WriteFile(mDir + "/prefs.js", "now\n");
    for (const char* other : {"by-hand", "0-20200101T000000Z", "x-20200101T000000Z",
                              "1-20200101T000000Z-2", "1234567890123456789-20200101T000000Z"})
      WriteFile(mDir + "/" + kCopy + other, "x");
    WriteFile(mDir + "/other.js.unread-20200101T000000Z", "x");
    mOthers = Names();
  }
  void Copies(std::initializer_list<const char*> names) {
    for (const char* name : names) WriteFile(mDir + "/" + kCopy + name, name);
  }
  // The copy KeepUnreadFileAside makes, by its name in the folder.
  std::string Keep() {
    const std::string made = vemto::KeepUnreadFileAside(mDir + "/prefs.js");
    EXPECT_EQ(0u, made.rfind(mDir + "/", 0)) << made;
    EXPECT_EQ("now\n", ReadFile(made));
    return made.substr(std::min(made.size(), mDir.size() + 1));
  }
  std::set<std::string> Names() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(mDir))
      found.insert(entry.path().filename().string());
    return found;
  }
  std::set<std::string> OthersAnd(std::initializer_list<std::string> copies) const {
    std::set<std::string> expected = mOthers;
    for (const std::string& copy : copies) expected.insert(copy);
    return expected;
  }

  static constexpr char kCopy[] = "prefs.js.unread-";
  std::string mDir;
  std::set<std::string> mOthers;
};

// Named by time, as before the numbers: by time, then by the number taken
// within one second ("-10" after "-9"), and before any numbered one.
TEST_F(KeptCopiesTest, CopiesNamedByTimeAloneComeFirst) {
  Copies({"20200101T000000Z", "20210101T000000Z", "20210101T000000Z-9", "20210101T000000Z-10"});
  const std::string folder = std::string(kCopy) + "20200601T000000Z";
  ASSERT_EQ(0, mkdir((mDir + "/" + folder).c_str(), 0700));
  mOthers.insert(folder);
  const std::string made = Keep();
  EXPECT_EQ(0u, made.rfind(std::string(kCopy) + "1-", 0)) << made;
  EXPECT_EQ(OthersAnd({std::string(kCopy) + "20200101T000000Z",
                       std::string(kCopy) + "20210101T000000Z-10", made}),
            Names());

  // A clock far ahead at those copies' making: still older than a number.
  Copies({"29990101T000000Z"});
  const std::string next = Keep();
  EXPECT_EQ(0u, next.rfind(std::string(kCopy) + "2-", 0)) << next;
  EXPECT_EQ(OthersAnd({std::string(kCopy) + "20200101T000000Z", made, next}), Names());
}

// A clock that goes back at each start: the numbers keep the order, and the
// next number is one past the highest, wherever the gaps are.
TEST_F(KeptCopiesTest, NumberedCopiesFollowTheirNumbersNotTheClock) {
  Copies(
      {"3-20300101T000000Z", "7-20200101T000000Z", "12-19700101T000000Z", "20-19700101T000000Z"});
  const std::string made = Keep();
  EXPECT_EQ(0u, made.rfind(std::string(kCopy) + "21-", 0)) << made;
  EXPECT_EQ(OthersAnd({std::string(kCopy) + "3-20300101T000000Z",
                       std::string(kCopy) + "20-19700101T000000Z", made}),
            Names());

  // Each next start the same: only the oldest and the two newest stay.
  std::string last = made;
  for (const char* number : {"22-", "23-"}) {
    const std::string next = Keep();
    EXPECT_EQ(0u, next.rfind(std::string(kCopy) + number, 0)) << next;
    EXPECT_EQ(OthersAnd({std::string(kCopy) + "3-20300101T000000Z", last, next}), Names());
    last = next;
  }
}

// A copy at the largest number: the next one would bear a name that is no
// copy's (too many digits), which no pruning would ever take away, so each
// later keeping would add one for good. It is refused instead, saying why,
// and the copies stay as they were.
TEST_F(KeptCopiesTest, NoCopyIsMadePastTheLargestNumber) {
  Copies({"999999999999999998-20200101T000000Z"});
  const std::string last = Keep();
  EXPECT_EQ(0u, last.rfind(std::string(kCopy) + "999999999999999999-", 0)) << last;
  for (int keeping = 0; keeping < 2; ++keeping) {
    errno = 0;
    EXPECT_EQ("", vemto::KeepUnreadFileAside(mDir + "/prefs.js"));
    EXPECT_EQ(EOVERFLOW, errno);
  }
  EXPECT_EQ(OthersAnd({std::string(kCopy) + "999999999999999998-20200101T000000Z", last}), Names());
  EXPECT_EQ("now\n", ReadFile(mDir + "/prefs.js"));
}

// Whether a lock on the file numbered `inode` is waited for: /proc/locks
// marks a waiting request "->".
bool LockWaitedOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string end = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(end) != std::string::npos) return true;
  return false;
}

// Two starts keeping the same file at once (the two host processes): the
// one that comes second waits for the first to end its keeping, so that
// each takes a number of its own (one past the other's, whatever second
// each stamp names) and no pruning runs beside a keeping.
TEST_F(KeptCopiesTest, AKeepingWaitsForOneUnderWayInTheFolder) {
  struct stat folder {};
  ASSERT_EQ(0, stat(mDir.c_str(), &folder));
  const int held = open(mDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  std::atomic<bool> done{false};
  std::string made;
  std::thread second([&] {
    made = vemto::KeepUnreadFileAside(mDir + "/prefs.js");
    done = true;
  });
  while (!done && !LockWaitedOn(folder.st_ino)) std::this_thread::yield();
  EXPECT_FALSE(done) << "kept beside a keeping under way: " << made;
  // The first keeping's copy, made under a stamp of another second.
  const std::string first = std::string(kCopy) + "1-20200101T000000Z";
  Copies({"1-20200101T000000Z"});
  ASSERT_EQ(0, flock(held, LOCK_UN));
  close(held);
  second.join();
  ASSERT_EQ(0u, made.rfind(mDir + "/" + kCopy + "2-", 0)) << made;
  EXPECT_EQ(OthersAnd({first, made.substr(mDir.size() + 1)}), Names());
}

// A link to a file: its bytes are kept beside the file it leads to, as the
// saves through the link would change a second name of the link.
TEST_F(KeptAsideTest, ALinkToAFileKeepsTheFilesBytes) {
  const std::string dir = Scratch("profile");
  const std::string data = Scratch("data");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, mkdir(data.c_str(), 0700));
  WriteFile(data + "/real.js", "was\n");
  const std::string path = dir + "/prefs.js";
  ASSERT_EQ(0, symlink((data + "/real.js").c_str(), path.c_str()));

  const std::string aside = vemto::KeepUnreadFileAside(path);
  ASSERT_EQ(0u, aside.rfind(data + "/real.js.unread-", 0)) << aside;
  ASSERT_EQ(NS_OK, vemto::ReplaceFileDurably(path, "new\n"));
  EXPECT_EQ("was\n", ReadFile(aside));
  EXPECT_EQ("new\n", ReadFile(data + "/real.js"));
}

}  // namespace
