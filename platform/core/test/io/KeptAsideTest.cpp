// A file whose read failed keeps its bytes under a name of its own, so that
// whatever is saved under its name later replaces only the name.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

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
// lost) and the newest stay, the one just made always, whatever the clock
// says; folders and names of other forms are never taken away.
TEST_F(KeptAsideTest, CopiesKeepTheOldestAndTheNewest) {
  const std::string dir = Scratch("profile");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string path = dir + "/prefs.js";
  WriteFile(path, "now\n");
  const std::string copy = "prefs.js.unread-";
  for (const char* stamp :
       {"20200101T000000Z", "20210101T000000Z", "20210101T000000Z-9", "20210101T000000Z-10"})
    WriteFile(dir + "/" + copy + stamp, stamp);
  ASSERT_EQ(0, mkdir((dir + "/" + copy + "20200601T000000Z").c_str(), 0700));  // a folder
  WriteFile(dir + "/" + copy + "by-hand", "x");
  WriteFile(dir + "/other.js.unread-20200101T000000Z", "x");
  auto names = [&dir] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      found.insert(entry.path().filename().string());
    return found;
  };
  const std::set<std::string> others{"prefs.js", copy + "20200601T000000Z", copy + "by-hand",
                                     "other.js.unread-20200101T000000Z"};

  // A number taken within one second counts as a number ("-10" after "-9").
  const std::string made = vemto::KeepUnreadFileAside(path);
  ASSERT_EQ(0u, made.rfind(dir + "/", 0)) << made;
  EXPECT_EQ("now\n", ReadFile(made));
  std::set<std::string> expected = others;
  expected.insert(
      {copy + "20200101T000000Z", copy + "20210101T000000Z-10", made.substr(dir.size() + 1)});
  EXPECT_EQ(expected, names());

  // The clock behind the newest copies: the one just made stays beside them.
  for (const char* stamp : {"29980101T000000Z", "29990101T000000Z"})
    WriteFile(dir + "/" + copy + stamp, stamp);
  const std::string next = vemto::KeepUnreadFileAside(path);
  ASSERT_FALSE(next.empty());
  expected = others;
  expected.insert({copy + "20200101T000000Z", copy + "29980101T000000Z", copy + "29990101T000000Z",
                   next.substr(dir.size() + 1)});
  EXPECT_EQ(expected, names());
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
