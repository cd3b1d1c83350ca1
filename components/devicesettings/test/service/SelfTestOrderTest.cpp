// The self-test beside a change of the server's credentials: it reads each
// area's values inside a change of its own, so it neither writes back a
// pair whose save failed (the password enciphered for a name that was
// never kept) nor undoes a pair kept while it waited. Whatever the order,
// the last pair answered NS_OK is the one in force and on disk.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "SettingsTestFixture.h"
#include "authentication/uiAuthentication.h"
#include "nsIPasswordCipher.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "ntp/uiNtp.h"
#include "service/uiService.h"
#include "vemto/ChangeHeldTesting.h"
#include "vemto/PrefChange.h"

namespace {

class SelfTestOrderTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  void SetUp() override {
    SettingsTestFixture::SetUp();
    mControl = mProfile.Profile() + "/faults";
    setenv("VEMTO_TEST_DURABLE_FAULTS", mControl.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VEMTO_TEST_DURABLE_FAULTS");
    SettingsTestFixture::TearDown();
  }

  // The next save's first step waits until Release.
  void HoldNextSave() { std::ofstream(mControl) << "1 wait\n"; }
  void WaitUntilHeld() {
    for (;;) {
      std::ifstream in(mControl);
      std::string word;
      if (in >> word && word == "0") return;
      std::this_thread::yield();
    }
  }
  // errno 0: the held step is made; else it fails with it.
  void Release(int error) { std::ofstream(mControl) << "go " << error << "\n"; }
  static void WaitForWaiters(int count) {
    while (vemto::PrefChange::Waiting() < count) std::this_thread::yield();
  }

  // Whether the stored pair logs in with `user` and `password`.
  static bool LogsIn(const char* user, const char* password) {
    nsCOMPtr<nsIPasswordCipher> cipher = do_GetService(NS_PASSWORDCIPHER_CONTRACTID);
    nsCOMPtr<nsIPrefBranch> prefs = Prefs();
    char* storedUser = nullptr;
    char* stored = nullptr;
    bool matches = false;
    if (cipher && NS_SUCCEEDED(prefs->GetCharPref("vemto.webserver.username", &storedUser)) &&
        NS_SUCCEEDED(prefs->GetCharPref("vemto.webserver.password", &stored)) &&
        std::string(storedUser) == user) {
      (void)cipher->CheckPassword(nsDependentCString(stored), nsDependentCString(storedUser),
                                  nsDependentCString(password), &matches);
    }
    free(storedUser);
    free(stored);
    return matches;
  }

  std::string mControl;
};

TEST_F(SelfTestOrderTest, TheSelfTestNeverUndoesOrKeepsAnotherChangesPair) {
  enum class Held { TheCredentials, AnEarlierChange };
  const struct {
    const char* name;
    Held held;
    int error;  // of the held save
    const char* user;
    const char* password;
  } kRows[] = {
      {"the new pair's save held, then kept", Held::TheCredentials, 0, "admin2", "Newpw-123"},
      {"the new pair's save held, then failed", Held::TheCredentials, 5, "admin", "Adm1n-pw"},
      {"an earlier change held, the new pair and the self-test behind it", Held::AnEarlierChange, 0,
       "admin2", "Newpw-123"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::ofstream(mControl) << "0\n";
    RefPtr<uiAuthentication> authentication = new uiAuthentication();
    ASSERT_EQ(NS_OK, authentication->SetUserAccess("admin"_ns, "Adm1n-pw"_ns));
    nsresult pairAnswer = NS_ERROR_UNEXPECTED;
    std::thread earlier, pair, selfTest;
    HoldNextSave();
    if (row.held == Held::AnEarlierChange) {
      earlier = std::thread([] { (void)RefPtr<uiNtp>(new uiNtp())->SetServer("ntp.example"_ns); });
      WaitUntilHeld();
    }
    pair = std::thread(
        [&] { pairAnswer = authentication->SetUserAccess("admin2"_ns, "Newpw-123"_ns); });
    if (row.held == Held::TheCredentials) {
      WaitUntilHeld();
    } else {
      WaitForWaiters(1);
    }
    selfTest = std::thread([] { (void)RefPtr<uiService>(new uiService())->Test(); });
    WaitForWaiters(row.held == Held::TheCredentials ? 1 : 2);
    Release(row.error);
    for (std::thread* thread : {&earlier, &pair, &selfTest})
      if (thread->joinable()) thread->join();

    EXPECT_EQ(row.error == 0, NS_SUCCEEDED(pairAnswer));
    // Only the pair in force logs in.
    const std::pair<const char*, const char*> kPairs[] = {{"admin", "Adm1n-pw"},
                                                          {"admin", "Newpw-123"},
                                                          {"admin2", "Adm1n-pw"},
                                                          {"admin2", "Newpw-123"}};
    for (const auto& [user, password] : kPairs) {
      const bool inForce = std::string(user) == row.user && std::string(password) == row.password;
      EXPECT_EQ(inForce, LogsIn(user, password)) << user << "/" << password;
    }
    EXPECT_NE(std::string::npos,
              PrefsFile().find("\"vemto.webserver.username\", \"" + std::string(row.user) + "\""))
        << "the pair in force is the one on disk";
  }
}

// In the web-server process, behind a change that does not end within the
// wait for the player (a withdrawal waiting for the player's word), a
// setter answers not kept and the self-test neither reads nor writes back
// any area: the pair and the file stay as they were.
TEST_F(SelfTestOrderTest, BehindAChangeThatDoesNotEndNothingIsWrittenBack) {
  RefPtr<uiAuthentication> authentication = new uiAuthentication();
  ASSERT_EQ(NS_OK, authentication->SetUserAccess("admin"_ns, "Adm1n-pw"_ns));
  const std::string file = PrefsFile();
  {
    vemto::testing::ChangeHeldElsewhere held;
    EXPECT_EQ(NS_ERROR_PREFS_OWNER_GONE,
              authentication->SetUserAccess("admin2"_ns, "Newpw-123"_ns));
    (void)RefPtr<uiService>(new uiService())->Test();
    for (const char* area : {"Audio", "Authentication", "Ntp", "Proxy"})
      EXPECT_TRUE(Logged(std::string(area) + " not tested: a change under way did not end in time"))
          << area;
  }
  EXPECT_EQ(file, PrefsFile());
  EXPECT_TRUE(LogsIn("admin", "Adm1n-pw"));
}

}  // namespace
