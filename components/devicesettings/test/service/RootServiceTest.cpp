// The root service: its areas, read and swapped from many threads, and the
// self-test over every area's stand-in and preferences: what it logs, and
// that it leaves every value, secrets included, as it found it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestFixture.h"
#include "authentication/uiAuthentication.h"
#include "nsIPrefService.h"
#include "nsString.h"
#include "proxy/uiProxy.h"
#include "service/uiService.h"
#include "system/uiSystem.h"
#include "vemto/DeviceStandInsTesting.h"

namespace {

using Json = nlohmann::json;

// The filling step is a member so that it can reach the fixture's protected helpers, and returns
// void because the ASSERT macros leave a function with a plain return.
class RootServiceTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  void FillDevice();
};

// Two reads must give one and the same object, so callers share an area's state. A null swapped in
// is kept: the next read answers NS_OK with null instead of making a new object.
TEST_F(RootServiceTest, AreasAreSharedAndSwapped) {
  RefPtr<uiService> service = new uiService();
  nsCOMPtr<uiIAudio> first, second;
  ASSERT_EQ(NS_OK, service->GetAudio(getter_AddRefs(first)));
  ASSERT_EQ(NS_OK, service->GetAudio(getter_AddRefs(second)));
  EXPECT_TRUE(first && first == second);
  ASSERT_EQ(NS_OK, service->SetNtp(nullptr));
  nsCOMPtr<uiINtp> ntp;
  ASSERT_EQ(NS_OK, service->GetNtp(getter_AddRefs(ntp)));
  EXPECT_EQ(nullptr, ntp);
  nsCOMPtr<uiIProxy> proxy = new uiProxy();
  ASSERT_EQ(NS_OK, service->SetProxy(proxy));
  nsCOMPtr<uiIProxy> got;
  ASSERT_EQ(NS_OK, service->GetProxy(getter_AddRefs(got)));
  EXPECT_EQ(proxy, got);
}

// Readers and swappers of one area at once: every reader gets a whole
// object (or null) that stays alive while it holds it. Readers go on until
// every swapper is done, and read once more after that: the last swap fills
// the area, so each reader sees an object however the threads are run.
TEST_F(RootServiceTest, ConcurrentReadsAndSwapsOfAnArea) {
  RefPtr<uiService> service = new uiService();
  constexpr int kThreads = 8;
  constexpr int kSwappers = kThreads / 2;
  constexpr int kRounds = 400;
  // The last round is i = 399, and 399 % 3 is 0, so it stores a new proxy. With 401 rounds the
  // last would be 400, 400 % 3 is 1, and the area could end up empty.
  static_assert((kRounds - 1) % 3 != 1, "the last swap must fill the area");
  // The latch counts all eight threads, so no reader or swapper begins before the last one has
  // been started.
  std::latch start(kThreads);
  std::atomic<int> swappersLeft{kSwappers};
  std::atomic<int> seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is taken by reference and outlives them, as they are joined before the test returns. Odd
    // indexes swap, even ones read, four of each.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      if (t % 2) {
        for (int i = 0; i < kRounds; ++i) {
          // Every third swap empties the area.
          nsCOMPtr<uiIProxy> fresh = i % 3 == 1 ? nullptr : new uiProxy();
          service->SetProxy(fresh);
        }
        // Counted down only after the thread's last swap, so a reader that loads 0 knows that no
        // swap is still to come.
        --swappersLeft;
        return;
      }
      bool afterLastSwap = false;
      do {
        // The load must come before the read below. Taken after it, the count could reach 0
        // between the two, and the loop would end on a read made before the last swap.
        afterLastSwap = swappersLeft.load() == 0;
        nsCOMPtr<uiIProxy> proxy;
        service->GetProxy(getter_AddRefs(proxy));
        if (proxy) {
          // The object read is whole and stays alive while held.
          nsCOMPtr<uiIProxy> same = do_QueryInterface(proxy);
          if (same == proxy) ++seen;
        }
      } while (!afterLastSwap);
    });
  }
  for (auto& thread : threads) thread.join();
  // Each of the four readers counts at least its final read, so the sum is 4 or more. How many
  // earlier reads found an object depends on scheduling and is not checked.
  EXPECT_GE(seen.load(), kThreads - kSwappers);
}

// Every area with a working stand-in and filled preferences.
void RootServiceTest::FillDevice() {
  // Each adapter kind's document is an object with an "adapters" array, here of one entry; the
  // clock's has its fields at the top level.
  Json connector = {{"name", "HDMI"}, {"enabled", true}, {"flag1", true}, {"flag2", false}};
  connector["level"] = 70;
  WriteStandIn("audio", {{"adapters", Json::array({connector})}});
  Json output = {{"name", "out0"}, {"mode", "1920x1080p60"}, {"portType", 1}, {"rotation", 0}};
  output["modes"] = Json::array({Json{{"label", "1920x1080p60"}}});
  output["portTypes"] = Json::array({Json{{"type", 1}, {"text", "HDMI"}}});
  WriteStandIn("display", {{"adapters", Json::array({output})}});
  // The three network kinds get the same values and differ only in the adapter's name, which is
  // the kind itself.
  for (const char* kind : {"lan", "wlan", "wwan"}) {
    Json ip = {{"name", kind}, {"mac", "00:11:22:33:44:55"}, {"dhcp", true}};
    ip.update({{"address", "192.0.2.10"}, {"netmask", "255.0.0.0"}, {"gateway", "192.0.2.1"}});
    ip.update({{"addressFlag", false}, {"adapterFlag", true}, {"dnsEnabled", true}});
    ip.update({{"automaticDns", true}, {"text", "apn.example"}, {"connectionText", "office"}});
    ip.update({{"connectionFlag", true}, {"connectionValue1", 1}, {"connectionValue2", 2}});
    ip.update({{"connectionValue3", 3}, {"eap", 4}});
    ip["wpa"] = {{"value1", 5}, {"value2", 6}, {"text", "s3cret-psk"}};
    WriteStandIn(kind, {{"adapters", Json::array({ip})}});
  }
  WriteStandIn("clock", {{"timezone", "UTC"}, {"timezones", {"UTC", "Europe/Paris"}}});

  nsCOMPtr<nsIPrefBranch> prefs = Prefs();
  nsCOMPtr<uiIAuthentication> authentication = new uiAuthentication();
  ASSERT_EQ(NS_OK, authentication->SetUserAccess("ops"_ns, "Str0ng!pw"_ns));
  nsCOMPtr<uiIProxy> proxy = new uiProxy();
  ASSERT_EQ(NS_OK, proxy->SetIsEnable(true));
  // The HTTP password is the beginning of the HTTPS one, so the later search of the log for
  // "Pr0xy-pw" would find either.
  ASSERT_EQ(NS_OK, proxy->SetProxyHttp(true, "proxy.example"_ns, 3128, "u"_ns, "Pr0xy-pw"_ns));
  ASSERT_EQ(NS_OK, proxy->SetProxyHttps(false, "tls.example"_ns, 8443, "v"_ns, "Pr0xy-pw2"_ns));
  ASSERT_EQ(NS_OK, proxy->SetProxyFtp(false, ""_ns, 0, ""_ns, ""_ns));
  nsCOMPtr<uiISystem> system = new uiSystem();
  ASSERT_EQ(NS_OK, system->SetDeviceInfos("player-7"_ns));
  ASSERT_EQ(NS_OK, prefs->SetCharPref("system.network.ntp.server", "ntp.example"));
  ASSERT_EQ(NS_OK, prefs->SetCharPref("vemto.app-profile.richmedia-player.*.*.*.vornDell.hostname",
                                      "cms.example"));
  ASSERT_EQ(NS_OK,
            prefs->SetIntPref("vemto.app-profile.richmedia-player.*.*.*.vornDell.http-port", 8080));
  for (const char* edge : {"left", "top", "width", "height"})
    ASSERT_EQ(NS_OK, prefs->SetIntPref((std::string("vemto.player.display.") + edge).c_str(), 10));
  nsCOMPtr<nsIPrefService> service = do_QueryInterface(prefs);
  // Preferences set directly on the branch stay in memory until a save. Saving here puts them in
  // the file, so the copy the test takes next is complete and a save made by the self-test adds
  // nothing of its own.
  ASSERT_EQ(NS_OK, service->SavePrefFile(nullptr));
}

TEST_F(RootServiceTest, SelfTestReadsAndWritesBackEveryArea) {
  FillDevice();
  const std::string prefsBefore = PrefsFile();
  std::vector<Json> before;
  for (const char* kind : {"audio", "display", "lan", "wlan", "wwan", "clock"})
    before.push_back(StandIn(kind));
  // Drops what was logged while the device was filled, so the lines examined below come from the
  // self-test alone.
  mCapture->Clear();

  RefPtr<uiService> service = new uiService();
  ASSERT_EQ(NS_OK, service->Test());

  // Reduces the log to its skeleton, the start and end markers and the error lines, so that one
  // comparison checks the areas' order, their number and how each one ended.
  std::vector<std::string> outline;
  for (const std::string& line : Lines("ui"))
    if (line.find("----------------------  ") != std::string::npos ||
        line.find("  ERROR") != std::string::npos)
      outline.push_back(line);
  const std::string begin = "DEBUG ----------------------  Begin testing ";
  const std::string end = "DEBUG ----------------------  End ";
  std::vector<std::string> expected;
  // Eleven areas with two lines each make 22 expected lines, in the order the service tests them.
  // The "DEBUG " and "ERROR " at the front are the level, which Lines puts before the text.
  for (const char* area : {"Audio", "Authentication", "Display", "Dns", "Lan", "Wlan", "Wwan",
                           "Ntp", "Vorndell", "System", "Proxy"}) {
    expected.push_back(begin + area + " configuration");
    expected.push_back(std::string(area) == "Display" ? "ERROR   ERROR " : end);
  }
  EXPECT_EQ(expected, outline);
  EXPECT_EQ(
      1u, mCapture->Count("ui", "Liste des timezones : \n           UTC\n           Europe/Paris"));

  // Nothing changed, secrets included, and no secret was logged.
  EXPECT_EQ(prefsBefore, PrefsFile());
  // Read back in the same order as the first list, since the two vectors are compared element by
  // element.
  std::vector<Json> after;
  for (const char* kind : {"audio", "display", "lan", "wlan", "wwan", "clock"})
    after.push_back(StandIn(kind));
  EXPECT_EQ(before, after);
  for (const char* secret : {"Str0ng!pw", "Pr0xy-pw", "s3cret-psk"})
    EXPECT_FALSE(Logged(secret)) << secret;

  // An area the service does not hold logs its start line only.
  ASSERT_EQ(NS_OK, service->SetNtp(nullptr));
  mCapture->Clear();
  ASSERT_EQ(NS_OK, service->Test());
  const std::vector<std::string> lines = Lines("ui");
  auto ntp = std::find(lines.begin(), lines.end(), begin + "Ntp configuration");
  ASSERT_NE(lines.end(), ntp);
  // The search starts just after Ntp's start line and stops at the first marker or error. An end
  // marker or an error from Ntp would be found before Vorndell's start line and fail the
  // comparison.
  EXPECT_EQ(begin + "Vorndell configuration",
            *std::find_if(ntp + 1, lines.end(), [](const std::string& l) {
              return l.find("----") != std::string::npos || l.find("ERROR") != std::string::npos;
            }));
}

TEST_F(RootServiceTest, SelfTestGoesOnAfterFailures) {
  // No stand-ins at all: every adapter area fails, the test still returns.
  RefPtr<uiService> service = new uiService();
  ASSERT_EQ(NS_OK, service->Test());
  // Counts start lines only, because how each area ends is not at issue here: all eleven must be
  // reached although the adapters' files are missing.
  EXPECT_EQ(11u, [&] {
    size_t n = 0;
    for (const std::string& line : Lines("ui"))
      n += line.find("Begin testing") != std::string::npos;
    return n;
  }());
  // Proxy comes last in the order, so its start line shows that the run got to the end. Count is
  // given the bare text here, without the level that Lines adds.
  EXPECT_EQ(1u, mCapture->Count("ui", "----------------------  Begin testing Proxy configuration"));
}

}  // namespace
