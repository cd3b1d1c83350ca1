// Every setter that writes preferences answers an error when its change
// cannot be kept: when the process that owns the preference file is gone
// (each write fails), and when the file cannot be saved. A setter that
// answered NS_OK there would tell its caller of a change a power cut loses;
// one that answered the error with its values in force would keep a change
// its caller was told was not made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SettingsTestFixture.h"
#include "authentication/uiAuthentication.h"
#include "display/uiDisplay.h"
#include "mozilla/RefPtr.h"
#include "nsIPrefService.h"
#include "nsString.h"
#include "ntp/uiNtp.h"
#include "proxy/uiProxy.h"
#include "vemto/PrefSharing.h"
#include "vorndell/uiVorndell.h"

namespace {

struct Row {
  const char* name;
  std::function<nsresult()> call;
};

// Each setter that writes a preference, with valid arguments.
const Row kRows[] = {
    {"uiNtp.SetIsEnable", [] { return RefPtr<uiNtp>(new uiNtp())->SetIsEnable(false); }},
    {"uiNtp.SetServer", [] { return RefPtr<uiNtp>(new uiNtp())->SetServer("ntp.example"_ns); }},
    {"uiVorndell.SetIsEnable",
     [] { return RefPtr<uiVorndell>(new uiVorndell())->SetIsEnable(true); }},
    {"uiVorndell.SetServer",
     [] { return RefPtr<uiVorndell>(new uiVorndell())->SetServer("cms.example"_ns, 8080); }},
    {"uiProxy.SetIsEnable", [] { return RefPtr<uiProxy>(new uiProxy())->SetIsEnable(true); }},
    {"uiProxy.SetNoProxyFor",
     [] { return RefPtr<uiProxy>(new uiProxy())->SetNoProxyFor("localhost"_ns); }},
    {"uiProxy.SetProxyHttp",
     [] {
       return RefPtr<uiProxy>(new uiProxy())
           ->SetProxyHttp(true, "proxy.example"_ns, 3128, "u"_ns, "p"_ns);
     }},
    {"uiDisplay.SetDisplayArea",
     [] { return RefPtr<uiDisplay>(new uiDisplay())->SetDisplayArea(0, 0, 640, 480); }},
    {"uiAuthentication.SetUserAccess",
     [] {
       return RefPtr<uiAuthentication>(new uiAuthentication())
           ->SetUserAccess("ops"_ns, "Str0ng-pw"_ns);
     }},
};

class UnkeptChangesTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  // Every name with a value, and the value.
  static std::string AllValues() {
    uint32_t count = 0;
    char** names = nullptr;
    EXPECT_EQ(NS_OK, Prefs()->GetChildList("", &count, &names));
    std::vector<std::string> sorted(names, names + count);
    for (uint32_t i = 0; i < count; ++i) free(names[i]);
    free(names);
    std::sort(sorted.begin(), sorted.end());
    std::string all;
    for (const std::string& name : sorted) all += Dump({name.c_str()}) + "\n";
    return all;
  }

  void TearDown() override {
    vemto::prefs::ForwardPrefWrites({});
    SettingsTestFixture::TearDown();
  }
};

TEST_F(UnkeptChangesTest, EverySetterAnswersTheFailureWhenTheOwnerOfThePreferencesIsGone) {
  // As in the web-server process once the player has died: every write and
  // every save is sent to a process that no longer answers.
  vemto::prefs::ForwardPrefWrites(
      [](const vemto::prefs::PrefWrite&) { return NS_ERROR_PREFS_OWNER_GONE; });
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NS_ERROR_PREFS_OWNER_GONE, row.call());
  }
}

TEST_F(UnkeptChangesTest, EverySetterAnswersAnErrorWhenThePreferenceFileCannotBeSaved) {
  // A folder where the file goes: the rename over it fails, as a full or
  // read-only disk would make it fail (and the tests may run as root).
  std::filesystem::create_directories(mProfile.Profile() + "/prefs.js/in-the-way");
  const std::string before = AllValues();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(NS_FAILED(row.call()));
    EXPECT_EQ(before, AllValues()) << "every value written is put back";
  }
  // The same setters answer NS_OK once the file can be written again.
  std::filesystem::remove_all(mProfile.Profile() + "/prefs.js");
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(NS_OK, row.call());
  }
}

TEST_F(UnkeptChangesTest, ASetterWhoseLaterWriteFailsPutsBackItsEarlierWrites) {
  // The port is written after the switch and the host: a locked port fails
  // the call half-way, and the switch and host go back as they were.
  ASSERT_EQ(NS_OK, Prefs()->SetIntPref("vemto.network.proxy.http_port", 80));
  ASSERT_EQ(NS_OK, Prefs()->LockPref("vemto.network.proxy.http_port"));
  const std::string before = AllValues();
  const std::string file = PrefsFile();
  EXPECT_TRUE(NS_FAILED(RefPtr<uiProxy>(new uiProxy())
                            ->SetProxyHttp(true, "proxy.example"_ns, 3128, "u"_ns, "pw"_ns)));
  EXPECT_EQ(before, AllValues());
  EXPECT_EQ(file, PrefsFile());
}

TEST_F(UnkeptChangesTest, AChangeThatChangesNoValueSavesNothing) {
  const Row& row = kRows[0];
  ASSERT_EQ(NS_OK, row.call());
  // The same call again changes nothing: a profile that cannot be written
  // does not make it fail.
  std::filesystem::remove(mProfile.Profile() + "/prefs.js");
  std::filesystem::create_directories(mProfile.Profile() + "/prefs.js/in-the-way");
  EXPECT_EQ(NS_OK, row.call());
}

}  // namespace
