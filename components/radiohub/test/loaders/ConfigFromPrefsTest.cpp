// A device's "appli.cfg" brought into step with the picture-frame
// preferences, on a temporary device root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nsLocalFile.h"
#include "registry/ConfigFile.h"
#include "support/JsonMembers.h"
#include "support/SavedConfigFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::JsonMembers;
using vemto::radiohub::test::SavedConfigFixture;

// Sets preferences, writes an "appli.cfg", runs SetConfigFileFromPrefs through Refresh and checks
// the file's members, whether it was replaced, and the log. The expected content is the common "*"
// branch overlaid by the branch of the device's id, each key cut down to start at "pictureframe.".
// A file that already agrees must not be touched, and one that differs is replaced as a whole.
// Preferences, hook and log outlive a single call, so the cases clear them before the next one.
constexpr char kCommon[] = "vemto.radio-hub.device.tavrin.*.pictureframe.";
// The branch of device 3, the id Refresh uses by default. A preference kOwn + "picture.filename"
// becomes the member "pictureframe.picture.filename" of the file.
constexpr char kOwn[] = "vemto.radio-hub.device.tavrin.3.pictureframe.";
constexpr char kNoDocument[] =
    "Can't create property bag from tavrin configuration file. This should never happend in here";

// A preference: its full name, type ('b', 'i', 's') and value.
struct Pref {
  std::string name;
  char type;
  std::string value;
};

class ConfigFromPrefsTest : public SavedConfigFixture {
 protected:
  void SetUp() override {
    SavedConfigFixture::SetUp();
    // The file lies in the same directory as the fixture's mConfig.
    mAppli = fs::path(mConfig).parent_path() / "appli.cfg";
  }
  void TearDown() override {
    // The hook is set through a free function and not on the fixture, so it is taken off here even
    // when a test ended early on a failed ASSERT; otherwise later saves would fail too.
    vemto::radiohub::testing::SetBeforeRenameHook(nullptr);
    ClearPrefs();
    SavedConfigFixture::TearDown();
  }
  // Values come as text: for 'b' only "true" gives true, and for 'i' std::stoi throws on text that
  // starts with no number. Another type letter sets nothing.
  void SetPrefs(const std::vector<Pref>& aPrefs) {
    for (const Pref& pref : aPrefs) {
      if (pref.type == 'b') mPrefs->SetBoolPref(pref.name.c_str(), pref.value == "true");
      if (pref.type == 'i') mPrefs->SetIntPref(pref.name.c_str(), std::stoi(pref.value));
      if (pref.type == 's') mPrefs->SetCharPref(pref.name.c_str(), pref.value.c_str());
    }
  }
  // Deletes by prefix, so the common branch and the branches of all device ids go together.
  void ClearPrefs() { mPrefs->DeleteBranch("vemto.radio-hub.device.tavrin."); }
  void Write(const std::string& aText) { std::ofstream(mAppli, std::ios::binary) << aText; }
  std::string Read() const {
    std::ifstream in(mAppli, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Makes a new file object for each call, so nothing an earlier object may have remembered about
  // the path carries over. The file need not exist.
  nsresult Refresh(const char* aId = "3") {
    nsCOMPtr<nsIFile> file;
    NS_NewNativeLocalFile(nsDependentCString(mAppli.c_str()), true, getter_AddRefs(file));
    return mHub->SetConfigFileFromPrefs(file, nsDependentCString(aId));
  }
  // Finds the text anywhere inside a message, and counts messages, not hits: one that holds the
  // text twice counts once.
  size_t LoggedAnywhere(const std::string& aText) const {
    size_t count = 0;
    for (const auto& message : mCapture->Messages())
      if (message.text.find(aText) != std::string::npos) ++count;
    return count;
  }

  fs::path mAppli;
};

TEST_F(ConfigFromPrefsTest, TheFileFollowsThePreferences) {
  const struct {
    const char* name;
    std::vector<Pref> prefs;
    // An empty string is something else than nullptr: it makes a file of zero bytes, which is no
    // JSON document.
    const char* before;  // nullptr: no file
    const char* id;
    // The members come in order of name and without braces, whatever their order in the file, so
    // "" stands for an empty object.
    std::string after;  // members, as JsonMembers gives them
    bool rewritten;
    const char* logged;  // nullptr: nothing particular
    // Counts the keys that are in both the file and the preferences and whose value could be read
    // with the preference's type. The mistyped "yes" for a boolean is therefore replaced without a
    // comparison, and gives 0.
    size_t compared;     // comparison lines
  } cases[] = {
      {"missing file: made from both branches",
       {{std::string(kCommon) + "wakeup.heartbeat.period", 'i', "15"},
        {std::string(kOwn) + "picture.filename", 's', "p.ppk"}},
       nullptr,
       "3",
       R"("pictureframe.picture.filename":"p.ppk","pictureframe.wakeup.heartbeat.period":15)",
       true,
       kNoDocument,
       0},
      {"equal to the preferences: untouched",
       {{std::string(kCommon) + "wakeup.heartbeat.period", 'i', "15"},
        {std::string(kOwn) + "wpan1.authentication.method", 's', "pincode"},
        {std::string(kOwn) + "wakeup.enabled", 'b', "true"}},
       R"({"pictureframe.wakeup.heartbeat.period":15,"pictureframe.wakeup.enabled":true,)"
       R"("pictureframe.wpan1.authentication.method":"pincode"})",
       "3",
       R"("pictureframe.wakeup.enabled":true,"pictureframe.wakeup.heartbeat.period":15,)"
       R"("pictureframe.wpan1.authentication.method":"pincode")",
       false,
       "Config file exists",
       3},
      {"the device's value wins, of another type too",
       {{std::string(kCommon) + "wakeup.heartbeat.period", 'i', "15"},
        {std::string(kOwn) + "wakeup.heartbeat.period", 's', "quarter"}},
       "{}",
       "3",
       R"("pictureframe.wakeup.heartbeat.period":"quarter")",
       true,
       "Getting pref list from vemto.radio-hub.device.tavrin.3.pictureframe.",
       0},
      {"a common value the device's own hides is not compared: untouched",
       {{std::string(kCommon) + "wakeup.heartbeat.mode", 's', "period"},
        {std::string(kOwn) + "wakeup.heartbeat.mode", 's', "quarter"}},
       R"({"pictureframe.wakeup.heartbeat.mode":"quarter"})",
       "3",
       R"("pictureframe.wakeup.heartbeat.mode":"quarter")",
       false,
       "Comparing string pref vemto.radio-hub.device.tavrin.3.pictureframe.wakeup.heartbeat.mode "
       "value quarter to prop name pictureframe.wakeup.heartbeat.mode value quarter equals true",
       1},
      {"a hidden common value of another type: untouched",
       {{std::string(kCommon) + "wakeup.heartbeat.period", 'i', "15"},
        {std::string(kOwn) + "wakeup.heartbeat.period", 's', "quarter"}},
       R"({"pictureframe.wakeup.heartbeat.period":"quarter"})",
       "3",
       R"("pictureframe.wakeup.heartbeat.period":"quarter")",
       false,
       nullptr,
       1},
      {"the common value the device's own hides is written where it stood",
       {{std::string(kCommon) + "wakeup.heartbeat.mode", 's', "period"},
        {std::string(kOwn) + "wakeup.heartbeat.mode", 's', "quarter"}},
       R"({"pictureframe.wakeup.heartbeat.mode":"period"})",
       "3",
       R"("pictureframe.wakeup.heartbeat.mode":"quarter")",
       true,
       nullptr,
       1},
      {"a key without preference goes",
       {{std::string(kCommon) + "wakeup.heartbeat.period", 'i', "15"}},
       R"({"pictureframe.wakeup.heartbeat.period":15,"pictureframe.old":true})",
       "3",
       R"("pictureframe.wakeup.heartbeat.period":15)",
       true,
       "Wrong or old key in config file : pictureframe.old",
       1},
      {"no preference: a document is emptied",
       {},
       R"({"a":1})",
       "3",
       "",
       true,
       "Wrong or old key in config file : a",
       0},
      {"no preference: an empty object stays", {}, "{}", "3", "", false, nullptr, 0},
      {"a mistyped value is replaced",
       {{std::string(kCommon) + "wakeup.enabled", 'b', "true"}},
       R"({"pictureframe.wakeup.enabled":"yes"})",
       "3",
       R"("pictureframe.wakeup.enabled":true)",
       true,
       "Couldn't get property pictureframe.wakeup.enabled",
       0},
      {"not JSON",
       {{std::string(kCommon) + "wakeup.enabled", 'b', "false"}},
       "{not json",
       "3",
       R"("pictureframe.wakeup.enabled":false)",
       true,
       kNoDocument,
       0},
      {"an array",
       {{std::string(kCommon) + "wakeup.enabled", 'b', "false"}},
       "[1,2]",
       "3",
       R"("pictureframe.wakeup.enabled":false)",
       true,
       kNoDocument,
       0},
      {"an empty file",
       {{std::string(kCommon) + "wakeup.enabled", 'b', "false"}},
       "",
       "3",
       R"("pictureframe.wakeup.enabled":false)",
       true,
       kNoDocument,
       0},
      {"an empty id: only the common branch",
       {{std::string(kCommon) + "wakeup.heartbeat.period", 'i', "15"},
        {std::string(kOwn) + "picture.filename", 's', "p.ppk"}},
       "{}",
       "",
       R"("pictureframe.wakeup.heartbeat.period":15)",
       true,
       "Getting pref list from vemto.radio-hub.device.tavrin..pictureframe.",
       0},
  };
  // An example: with the preference 15 and a file holding 15 plus "pictureframe.old", the shared
  // key is compared once and agrees, but the key without preference forces a rewrite, which leaves
  // only the 15.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetPrefs(c.prefs);
    // Removes what the last case left, so that a null `before` really means no file; removing a
    // missing file is no error.
    fs::remove(mAppli);
    if (c.before) Write(c.before);
    // Zeroed, because stat fails and leaves it unfilled when the case has no file.
    struct stat before {};
    stat(mAppli.c_str(), &before);

    EXPECT_EQ(NS_OK, Refresh(c.id));
    EXPECT_EQ(c.after, JsonMembers(mAppli));
    struct stat after {};
    ASSERT_EQ(0, stat(mAppli.c_str(), &after));
    // A file replaced by a rename gets another inode, and one written in place gets a new
    // modification time; comparing both catches either way of writing. Without an earlier file
    // there is nothing that could be untouched.
    const bool untouched = c.before && before.st_ino == after.st_ino &&
                           before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
    EXPECT_EQ(!c.rewritten, untouched);
    EXPECT_EQ(c.rewritten ? 1u : 0u, Logged("Going to save new config file"));
    if (c.rewritten) {
      // Checked only after a rewrite, since an untouched file still has the mode that Write gave
      // it. The mask takes in the set-id and sticky bits as well.
      EXPECT_EQ(0600u, after.st_mode & 07777);
    }
    if (c.logged) {
      EXPECT_EQ(1u, Logged(c.logged));
    }
    EXPECT_EQ(1u, Logged("End SetConfigFileFromPrefs"));
    // One comparison per key the preferences and the file share.
    EXPECT_EQ(c.compared, LoggedAnywhere("Comparing "));
    // The temporary file of the save must not stay behind, whether or not there was a rewrite.
    EXPECT_FALSE(fs::exists(mAppli.string() + ".tmp"));
    // Preferences left here would join the next case: the ones that expect an empty object would
    // get members.
    ClearPrefs();
    mCapture->Clear();
  }
}

// The file is replaced whole: a write that fails part-way leaves the old
// file as it was, and a new file is not made at all.
TEST_F(ConfigFromPrefsTest, AFailedWriteLeavesTheOldFileOrNone) {
  // The preference says 30 and the file 15, so a save is due and the hook is reached.
  SetPrefs({{std::string(kCommon) + "wakeup.heartbeat.period", 'i', "30"}});
  const std::string old = R"({"pictureframe.wakeup.heartbeat.period":15})";
  Write(old);
  vemto::radiohub::testing::SetBeforeRenameHook([] { return NS_ERROR_FILE_NO_DEVICE_SPACE; });
  // The hook's error has to come back to the caller unchanged, not merely as some failure.
  EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, Refresh());
  EXPECT_EQ(old, Read());
  EXPECT_FALSE(fs::exists(mAppli.string() + ".tmp"));
  // The second half: with no old file to keep, the failed save must leave none at all, not an
  // empty or partial one.
  fs::remove(mAppli);
  EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, Refresh());
  EXPECT_FALSE(fs::exists(mAppli));

  // The same call works once the hook is off, so the failures above came from the hook and left
  // nothing that blocks a later save.
  vemto::radiohub::testing::SetBeforeRenameHook(nullptr);
  EXPECT_EQ(NS_OK, Refresh());
  EXPECT_EQ(R"("pictureframe.wakeup.heartbeat.period":30)", JsonMembers(mAppli));
}

// The comparison lines name the pin's key but never its value, new or old.
TEST_F(ConfigFromPrefsTest, PinsStayOutOfTheLog) {
  // Three different pins: the device's own, the common one it hides, and the old one in the file.
  // The common pin is an integer, so the test covers a hidden value of another type too.
  SetPrefs({{std::string(kOwn) + "wpan1.authentication.pincode", 's', "4321"},
            {std::string(kCommon) + "wpan1.authentication.pincode", 'i', "5286"}});
  Write(R"({"pictureframe.wpan1.authentication.pincode":"1234"})");
  EXPECT_EQ(NS_OK, Refresh());
  EXPECT_EQ(R"("pictureframe.wpan1.authentication.pincode":"4321")", JsonMembers(mAppli));
  // Makes sure a comparison was logged with its value masked; without this line, a log that said
  // nothing would pass the check below.
  EXPECT_LE(1u, LoggedAnywhere("pictureframe.wpan1.authentication.pincode value ********"));
  for (const char* pin : {"4321", "5286", "1234"}) EXPECT_EQ(0u, LoggedAnywhere(pin)) << pin;
}

}  // namespace
