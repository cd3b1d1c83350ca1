// The reboot request: which file of PATH is run, with which arguments (a
// recording stand-in of the reboot-counter tool), what the tool inherits, the
// one restart 2000 ms later on the virtual clock, and requests made while
// one is pending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "SettingsTestFixture.h"
#include "nsISystemRestart.h"
#include "system/uiSystem.h"
#include "vemto/Clock.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/TestMainLoop.h"

namespace fs = std::filesystem;

namespace {

// The file name looked for in each PATH entry, and also the argv[0] that the recording tool writes
// at the start of its line.
constexpr char kTool[] = "bootwatch_nb_reboots";

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each restart is taken as one line of the log; a log not yet written reads as empty and counts 0.
size_t RestartLines() {
  const std::string log = Read(vemto::DeviceRestartLog());
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  return lines;
}

class RebootRequestTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  // The record's path travels in the environment, which the tool inherits from this process. The
  // clock is made virtual before the system object exists, so its timer runs only when a test
  // advances it.
  void SetUp() override {
    SettingsTestFixture::SetUp();
    const char* path = getenv("PATH");
    if (path) mSavedPath = path;
    mBin = mProfile.Root() + "/bin";
    mRecord = mProfile.Root() + "/record";
    setenv("VEMTO_FAKE_RECORD", mRecord.c_str(), 1);
    vemto::clock::UseVirtualTime(1'800'000'000'000'000);
    mSystem = new uiSystem();
  }
  void TearDown() override {
    // Released before the base class shuts the component model down.
    mSystem = nullptr;
    // An unset PATH is not the same as an empty one, so the optional remembers which it was and
    // puts back exactly that.
    if (mSavedPath) {
      setenv("PATH", mSavedPath->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
    unsetenv("VEMTO_FAKE_RECORD");
    SettingsTestFixture::TearDown();
  }

 public:  // the cases of the PATH table call it
  // A directory under the test's root holding, when asked, the tool.
  std::string Dir(const char* name, const char* tool = nullptr,
                  fs::perms mode = fs::perms::owner_all) {
    const std::string dir = mBin + "/" + name;
    fs::create_directories(dir);
    if (tool) {
      const std::string target = dir + "/" + kTool;
      // "fake" copies the recording program; other text becomes the file's own content, which
      // makes scripts and files that cannot be executed. Without a tool the directory stays empty.
      if (std::string(tool) == "fake") {
        fs::copy_file(FAKE_REBOOT_COUNTER, target, fs::copy_options::overwrite_existing);
      } else {
        std::ofstream(target) << tool;
      }
      fs::permissions(target, mode);
    }
    return dir;
  }

 protected:
  // Runs one request and the clock through the restart.
  void RebootAndRestart() {
    // Compared with the count at entry, not with 0, so that it also works after earlier restarts
    // in the same test.
    const size_t before = RestartLines();
    ASSERT_EQ(NS_OK, mSystem->Reboot());
    vemto::clock::Advance(1999);
    EXPECT_TRUE(vemto::test::DrainEvents());
    EXPECT_EQ(before, RestartLines()) << "not before 2000 ms";
    vemto::clock::Advance(1);
    EXPECT_TRUE(
        vemto::test::RunMainLoopUntil([&] { return RestartLines() == before + 1; }, 10'000));
  }

  std::optional<std::string> mSavedPath;
  std::string mBin, mRecord;
  nsCOMPtr<uiISystem> mSystem;
};

TEST_F(RebootRequestTest, WhichFileOfThePathIsRun) {
  const struct {
    const char* name;
    std::function<std::string(RebootRequestTest*)> path;  // nullopt-like "": unset
    const char* record;
  } cases[] = {
      {"PATH unset", [](RebootRequestTest*) { return std::string("\x01"); }, ""},
      {"only in the second directory",
       [](RebootRequestTest* t) { return t->Dir("one") + ":" + t->Dir("two", "fake"); },
       "bootwatch_nb_reboots -d\n"},
      {"first candidate not executable",
       [](RebootRequestTest* t) {
         // The search settles on the first file of that name even though it cannot be executed, so
         // the good tool in the second directory is not run and the record stays empty.
         return t->Dir("one", "not a program", fs::perms::owner_read | fs::perms::owner_write) +
                ":" + t->Dir("two", "fake");
       },
       ""},
      // An empty entry names "/", never the working directory.
      {"empty entry",
       [](RebootRequestTest* t) {
         // A decoy in the working directory: if the empty entry were taken to mean that directory,
         // this script would run and leave its own words in the record.
         std::ofstream(kTool) << "#!/bin/sh\necho working directory >> \"$VEMTO_FAKE_RECORD\"\n";
         fs::permissions(kTool, fs::perms::owner_all);
         return ":" + t->Dir("two", "fake");
       },
       "bootwatch_nb_reboots -d\n"},
      {"exec fails", [](RebootRequestTest* t) { return t->Dir("one", "no program\n"); }, ""},
      {"long entry",
       [](RebootRequestTest* t) {
         // The entry is longer than the tool's 20-character name, so a path built with room for
         // the name alone would not reach the file.
         return t->Dir("a-directory-name-much-longer-than-the-tool-name-itself", "fake");
       },
       "bootwatch_nb_reboots -d\n"},
  };
  const fs::path workingDirectory = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows reuse the names "one" and "two", so a tool left by an earlier row could be found by the
    // next. The record goes too, because the tool appends to it.
    fs::remove_all(mBin);
    fs::remove(mRecord);
    fs::create_directories(mBin + "/cwd");
    fs::current_path(mBin + "/cwd");
    // Called only after the change of directory, as the empty-entry row writes its decoy by
    // relative name.
    const std::string path = c.path(this);
    // This one-character marker means no PATH at all, which the empty string could not express.
    if (path == "\x01") {
      unsetenv("PATH");
    } else {
      setenv("PATH", path.c_str(), 1);
    }
    const size_t before = RestartLines();
    ASSERT_EQ(NS_OK, mSystem->Reboot());
    fs::current_path(workingDirectory);
    // Read before the clock moves: the tool has already run by the time the request returns.
    EXPECT_EQ(c.record, Read(mRecord));
    // The restart follows in each row, whether or not a tool ran. It must also be over before the
    // next row, whose request would do nothing while this one is pending.
    vemto::clock::Advance(2000);
    EXPECT_TRUE(
        vemto::test::RunMainLoopUntil([&] { return RestartLines() == before + 1; }, 10'000));
  }
}

TEST_F(RebootRequestTest, OneRestartTwoSecondsLaterAndNoneWhilePending) {
  setenv("PATH", Dir("one", "fake").c_str(), 1);
  ASSERT_EQ(NS_OK, mSystem->Reboot());
  EXPECT_EQ("bootwatch_nb_reboots -d\n", Read(mRecord));
  // Requests while the restart is pending do nothing: the counter is
  // decremented once.
  nsCOMPtr<uiISystem> other = new uiSystem();
  // A second object answers NS_OK without running the tool, so the pending state is shared by the
  // objects and not kept in each.
  EXPECT_EQ(NS_OK, other->Reboot());
  EXPECT_EQ(NS_OK, mSystem->Reboot());
  EXPECT_EQ("bootwatch_nb_reboots -d\n", Read(mRecord));
  vemto::clock::Advance(1999);
  EXPECT_TRUE(vemto::test::DrainEvents());
  EXPECT_EQ(0u, RestartLines());
  vemto::clock::Advance(1);
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([] { return RestartLines() == 1; }, 10'000));
  // Once it has happened, a new request is a new restart.
  RebootAndRestart();
  // Four requests in all, two of them made while one was pending, leave two restarts and two lines
  // in the record.
  EXPECT_EQ(2u, RestartLines());
  EXPECT_EQ("bootwatch_nb_reboots -d\nbootwatch_nb_reboots -d\n", Read(mRecord));
}

// The tool keeps none of the host's descriptors (a listener it held would
// outlive the host) and leads a session of its own.
TEST_F(RebootRequestTest, TheToolInheritsNoDescriptorAndHasItsOwnSession) {
  setenv("PATH", Dir("one", "fake").c_str(), 1);
  const std::string inherited = mProfile.Root() + "/inherited";
  setenv("VEMTO_FAKE_INHERITED", inherited.c_str(), 1);
  const int kept = open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_LE(0, kept);
  // Duplicates onto the lowest free descriptor from 900 up, also without close-on-exec, so that
  // closing only the low numbers would not be enough.
  const int high = fcntl(kept, F_DUPFD, 900);
  ASSERT_LE(0, high);
  RebootAndRestart();
  close(kept);
  close(high);
  unsetenv("VEMTO_FAKE_INHERITED");
  // The tool writes inherited descriptors after the word, so one left open would show as "leader
  // 900", for example.
  EXPECT_EQ("leader\n", Read(inherited));
}

TEST_F(RebootRequestTest, WithoutRestartServiceNothingRuns) {
  setenv("PATH", Dir("one", "fake").c_str(), 1);
  vemto::SetClassUnavailable(NS_SYSTEMRESTART_CID);
  // The request fails before the tool is run, so the counter is not decremented for a restart that
  // will not come.
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, mSystem->Reboot());
  EXPECT_EQ("", Read(mRecord));
  // Well past the 2000 ms, to show that no timer was left behind.
  vemto::clock::Advance(5000);
  EXPECT_TRUE(vemto::test::DrainEvents());
  EXPECT_EQ(0u, RestartLines());
  vemto::SetClassUnavailable(NS_SYSTEMRESTART_CID, false);
  // The same object works again once the service is back. Had the failed request stayed pending,
  // this one would do nothing and no restart would follow.
  RebootAndRestart();
}

// A tool that outlives the wait does not hold the request up, and is reaped
// when it ends: no zombie stays behind.
TEST_F(RebootRequestTest, AToolThatOutlivesTheWaitIsReapedLater) {
  // The script below sleeps in real time, which advancing the virtual clock would not shorten.
  vemto::clock::UseRealTime();
  const std::string dir = Dir("one");
  // Sleep is named by its full path because PATH holds only the test's directory.
  std::ofstream(dir + "/" + kTool)
      << "#!/bin/sh\n/bin/sleep 4\necho late >> \"$VEMTO_FAKE_RECORD\"\n";
  fs::permissions(dir + "/" + kTool, fs::perms::owner_all);
  setenv("PATH", dir.c_str(), 1);
  ASSERT_EQ(NS_OK, mSystem->Reboot());
  EXPECT_EQ("", Read(mRecord)) << "the request came back before the tool ended";
  // The restart comes about 2 seconds in, while the tool still sleeps; its line follows at about
  // 4.
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([] { return RestartLines() == 1; }, 10'000));
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return Read(mRecord) == "late\n"; }, 10'000));
  auto zombies = [] {
    size_t found = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), {});
      // The command name stands in parentheses and may itself hold spaces or a ")", so the last
      // one is looked for. In "4321 (a) b) Z 77" it is the one before " Z", and two characters on
      // the state Z and the parent 77 are read.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state = 0;
      long parent = 0;
      rest >> state >> parent;
      // Only zombies whose parent is this process count; those of other programs on the machine
      // are left out.
      found += state == 'Z' && parent == long(getpid());
    }
    return found;
  };
  // Polled while the main loop runs, as the tool may be reaped a moment after its line appears.
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return zombies() == 0; }, 10'000));
}

}  // namespace
