// A durable replacement leaves the old content or the new one whole: made to
// fail at each of its steps in turn (through the writer's fault seam), it
// answers the failure, the file holds its old content (or is still absent),
// and no temporary file stays behind.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "IoTestFixture.h"
#include "nsError.h"
#include "vemto/DurableFile.h"

namespace {

class DurableFileTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    mControl = Scratch("faults");
    setenv("VEMTO_TEST_DURABLE_FAULTS", mControl.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VEMTO_TEST_DURABLE_FAULTS");
    IoTest::TearDown();
  }
  // Makes the k-th step from now fail with `err`.
  void FailStep(int k, int err, int inARow = 1) {
    WriteFile(mControl,
              std::to_string(k) + " " + std::to_string(err) + " " + std::to_string(inARow));
  }
  // Whether the armed fault was used (the control file counts down to 0).
  bool FaultUsed() { return ReadFile(mControl).rfind("0 ", 0) == 0; }

  std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* folder = opendir(dir.c_str())) {
      while (dirent* entry = readdir(folder)) names.insert(entry->d_name);
      closedir(folder);
    }
    names.erase(".");
    names.erase("..");
    return names;
  }

  std::string mControl;
};

TEST_F(DurableFileTest, EachFailedStepLeavesTheOldContentAndNoTemporaryFile) {
  const std::string dir = Scratch("state");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string path = dir + "/kind.json";
  struct Case {
    bool existed;
    int err;
    nsresult answer;
  };
  const Case cases[] = {{true, EIO, NS_ERROR_FAILURE},
                        {true, ENOSPC, NS_ERROR_FILE_NO_DEVICE_SPACE},
                        {true, EACCES, NS_ERROR_FAILURE},
                        {true, EROFS, NS_ERROR_FAILURE},
                        {false, EIO, NS_ERROR_FAILURE}};
  for (const Case& c : cases) {
    int steps = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("errno " + std::to_string(c.err) + ", step " + std::to_string(k));
      unlink(path.c_str());
      if (c.existed) WriteFile(path, "old\n");
      const std::set<std::string> before = Names(dir);
      FailStep(k, c.err);
      nsresult rv = vemto::ReplaceFileDurably(path, "new\n");
      if (!FaultUsed()) {
        // Fewer steps than k: the replacement went through whole.
        EXPECT_EQ(NS_OK, rv);
        EXPECT_EQ("new\n", ReadFile(path));
        break;
      }
      ++steps;
      EXPECT_EQ(c.answer, rv);
      EXPECT_EQ(before, Names(dir));
      if (c.existed) {
        EXPECT_EQ("old\n", ReadFile(path));
      }
    }
    // Create, write, flush, keep the old content, rename, flush the folder.
    EXPECT_EQ(6, steps);
  }
}

// The folder's flush fails, then putting the old content back does: the
// new content is what the next start reads, and the answer says it is there.
TEST_F(DurableFileTest, AFailedPutBackAnswersThatTheNewContentStays) {
  const std::string dir = Scratch("state");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string path = dir + "/kind.json";
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "an old file" : "no old file");
    unlink(path.c_str());
    if (existed) WriteFile(path, "old\n");
    FailStep(6, EIO, 2);  // the folder's flush, then the put-back
    EXPECT_EQ(NS_ERROR_FILE_REPLACED_UNFLUSHED, vemto::ReplaceFileDurably(path, "new\n"));
    EXPECT_TRUE(FaultUsed());
    EXPECT_EQ("new\n", ReadFile(path));
    EXPECT_EQ(std::set<std::string>{"kind.json"}, Names(dir));
  }
}

TEST_F(DurableFileTest, StartUpRemovesTheTemporaryFilesOfEveryReplacedFile) {
  const std::string dir = Scratch("platform");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  for (const char* name : {"audio.json", ".audio.json.tmp-a1B2c3", ".lan.json.tmp-XyZ123",
                           ".tmp-abcdef", ".audio.json.tmp-toolong1", "notes.tmp-abcdef"})
    WriteFile(dir + "/" + name, "x");
  vemto::RemoveStaleReplacementsIn(dir);
  EXPECT_EQ((std::set<std::string>{"audio.json", ".tmp-abcdef", ".audio.json.tmp-toolong1",
                                   "notes.tmp-abcdef"}),
            Names(dir));
}

// On a file system without hard links the old content cannot be kept for a
// put-back (its link answers EPERM or EOPNOTSUPP): the replacement is made
// all the same.
TEST_F(DurableFileTest, AFileSystemWithoutHardLinksStillTakesTheReplacement) {
  const std::string dir = Scratch("state");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  const std::string path = dir + "/kind.json";
  for (const int err : {EPERM, EOPNOTSUPP}) {
    SCOPED_TRACE("errno " + std::to_string(err));
    WriteFile(path, "old\n");
    FailStep(4, err);  // the hard link that keeps the old content
    EXPECT_EQ(NS_OK, vemto::ReplaceFileDurably(path, "new\n"));
    EXPECT_TRUE(FaultUsed());
    EXPECT_EQ("new\n", ReadFile(path));
    EXPECT_EQ(std::set<std::string>{"kind.json"}, Names(dir));
  }
}

// A link in place of the file stays: what it leads to gets the new content,
// replaced beside itself; a link to no regular file is refused with nothing
// written; a link that leads nowhere is itself replaced, as a missing file
// would be written.
TEST_F(DurableFileTest, AReplacementThroughALinkKeepsTheLink) {
  const std::string dir = Scratch("profile");
  const std::string data = Scratch("data");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, mkdir(data.c_str(), 0700));
  const std::string path = dir + "/state.json";
  struct Row {
    const char* what;
    std::string target;  // what the link names
    std::function<void(const std::string&)> make;
    nsresult answer;
    bool keepsTheLink;
  };
  const Row rows[] = {
      {"a file", data + "/state.json", [this](const std::string& t) { WriteFile(t, "old\n"); },
       NS_OK, true},
      {"a relative link to a file", "../data/state.json",
       [this, &data](const std::string&) { WriteFile(data + "/state.json", "old\n"); }, NS_OK,
       true},
      {"a folder", data + "/folder",
       [](const std::string& t) { ASSERT_EQ(0, mkdir(t.c_str(), 0700)); }, NS_ERROR_FAILURE, true},
      {"a FIFO", data + "/fifo",
       [](const std::string& t) { ASSERT_EQ(0, mkfifo(t.c_str(), 0600)); }, NS_ERROR_FAILURE, true},
      {"nothing", data + "/gone", [](const std::string&) {}, NS_OK, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(data);
    ASSERT_EQ(0, mkdir(data.c_str(), 0700));
    unlink(path.c_str());
    row.make(row.target[0] == '/' ? row.target : dir + "/" + row.target);
    ASSERT_EQ(0, symlink(row.target.c_str(), path.c_str()));
    const std::set<std::string> before = Names(data);

    EXPECT_EQ(row.answer, vemto::ReplaceFileDurably(path, "new\n"));
    struct stat st {};
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ(row.keepsTheLink, S_ISLNK(st.st_mode));
    if (row.answer == NS_OK) {
      EXPECT_EQ("new\n", ReadFile(path));
    }
    EXPECT_EQ(before, Names(data)) << "no temporary file left, nothing else made";
    EXPECT_EQ(std::set<std::string>{"state.json"}, Names(dir));
  }
}

// A kill mid-write through a link leaves its temporary file beside the
// link's end: the start removes it there.
TEST_F(DurableFileTest, StartUpRemovesTheTemporaryFilesBesideALinksEnd) {
  const std::string dir = Scratch("profile");
  const std::string data = Scratch("data");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, mkdir(data.c_str(), 0700));
  WriteFile(data + "/real.js", "x");
  WriteFile(data + "/.real.js.tmp-a1B2c3", "cut");
  WriteFile(dir + "/.prefs.js.tmp-a1B2c3", "cut");
  ASSERT_EQ(0, symlink((data + "/real.js").c_str(), (dir + "/prefs.js").c_str()));
  vemto::RemoveStaleReplacements(dir + "/prefs.js");
  EXPECT_EQ(std::set<std::string>{"real.js"}, Names(data));
  EXPECT_EQ(std::set<std::string>{"prefs.js"}, Names(dir));

  // The same for each link of a folder whose files are all replaced so:
  // only the temporary files of the file a link leads to go there.
  const std::string platform = Scratch("platform");
  ASSERT_EQ(0, mkdir(platform.c_str(), 0700));
  for (const char* name : {".real.js.tmp-a1B2c3", ".other.js.tmp-a1B2c3", "other.js"})
    WriteFile(data + "/" + name, "cut");
  ASSERT_EQ(0, symlink((data + "/real.js").c_str(), (platform + "/audio.json").c_str()));
  ASSERT_EQ(0, symlink(data.c_str(), (platform + "/folder").c_str()));
  vemto::RemoveStaleReplacementsIn(platform);
  EXPECT_EQ((std::set<std::string>{"real.js", ".other.js.tmp-a1B2c3", "other.js"}), Names(data));
  EXPECT_EQ((std::set<std::string>{"audio.json", "folder"}), Names(platform));
}

}  // namespace
