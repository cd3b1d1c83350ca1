// A file whose read failed keeps its bytes under a name of its own, so that
// whatever is saved under its name later replaces only the name.
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
