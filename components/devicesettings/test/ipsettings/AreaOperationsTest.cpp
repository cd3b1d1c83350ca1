// What each network area adds to the shared IP settings: the wired area's
// order of a static address and its saves, its connection settings; the
// wireless area's connection settings with the pre-shared key kept from
// callers (and the key a mask stands for read inside its change); the
// mobile area's text and pass-throughs; names, presence, IGMP
// and the adapter flag.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "SettingsTestFixture.h"
#include "lan/uiLan.h"
#include "nsIPrefService.h"
#include "nsISystemManager.h"
#include "nsString.h"
#include "ntp/uiNtp.h"
#include "vemto/ChangeHeldTesting.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/PrefChange.h"
#include "wlan/uiWlan.h"
#include "wwan/uiWwan.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kForced = 0x80040111;  // NS_ERROR_NOT_AVAILABLE, as the state file holds it
constexpr char kKey[] = "s3cret-psk";

Json Adapter(const char* name) {
  return {{"name", name},
          {"mac", "00:11:22:33:44:55"},
          {"dhcp", true},
          {"address", "192.0.2.10"},
          {"netmask", "255.255.255.0"},
          {"gateway", "192.0.2.1"},
          {"addressFlag", false},
          {"adapterFlag", false},
          {"igmpVersion", 2},
          {"connection", 1},
          {"eap", 4},
          {"connectionText", "office"},
          {"connectionFlag", true},
          {"connectionValue1", 11},
          {"connectionValue2", 12},
          {"connectionValue3", 13},
          {"wpa", {{"value1", 21}, {"value2", 22}, {"text", kKey}}},
          {"text", "apn.example"}};
}

class AreaOperationsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  void SetUp() override {
    SettingsTestFixture::SetUp();
    for (const char* kind : {"lan", "wlan", "wwan"})
      WriteStandIn(kind, {{"adapters", {Adapter((std::string(kind) + "0").c_str())}}});
  }
  static Json Entry(const char* kind) { return StandIn(kind)["adapters"][0]; }
  static void Knob(const char* kind, const char* key, const Json& value) {
    Json document = StandIn(kind);
    document["adapters"][0][key] = value;
    WriteStandIn(kind, document);
  }
};

TEST_F(AreaOperationsTest, NamesAndPresenceWithAndWithoutAdapters) {
  nsCOMPtr<uiILan> lan = new uiLan();
  nsCOMPtr<uiIWlan> wlan = new uiWlan();
  nsCOMPtr<uiIWwan> wwan = new uiWwan();
  nsAutoCString name;
  bool present = false;
  ASSERT_EQ(NS_OK, wlan->GetInterfaceName(name));
  EXPECT_EQ("wlan0", std::string(name.get()));
  ASSERT_EQ(NS_OK, wwan->GetInterfaceName(name));
  EXPECT_EQ("wwan0", std::string(name.get()));
  ASSERT_EQ(NS_OK, wlan->GetIsPresent(&present));
  EXPECT_TRUE(present);

  for (const char* kind : {"lan", "wlan", "wwan"})
    WriteStandIn(kind, {{"adapters", Json::array()}});
  name.AssignLiteral("old");
  ASSERT_EQ(NS_OK, lan->GetInterfaceName(name));
  EXPECT_EQ("eth0", std::string(name.get()));
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, wlan->GetInterfaceName(name));
  for (bool manager : {true, false}) {
    if (!manager) vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID);
    present = true;
    EXPECT_EQ(NS_OK, wlan->GetIsPresent(&present));
    EXPECT_FALSE(present);
    present = true;
    EXPECT_EQ(NS_OK, wwan->GetIsPresent(&present));
    EXPECT_FALSE(present);
    EXPECT_EQ(NS_OK, lan->GetInterfaceName(name));
  }
  EXPECT_TRUE(Lines("debug").empty());
}

TEST_F(AreaOperationsTest, StaticMeansNotDhcpBothWays) {
  nsCOMPtr<uiILan> lan = new uiLan();
  nsCOMPtr<uiIWlan> wlan = new uiWlan();
  nsCOMPtr<uiIWwan> wwan = new uiWwan();
  for (bool wanted : {true, false, true}) {
    SCOPED_TRACE(wanted);
    ASSERT_EQ(NS_OK, lan->SetIsStatic(wanted));
    ASSERT_EQ(NS_OK, wlan->SetIsStatic(wanted));
    ASSERT_EQ(NS_OK, wwan->SetIsStatic(wanted));
    for (const char* kind : {"lan", "wlan", "wwan"}) EXPECT_EQ(!wanted, Entry(kind)["dhcp"]);
    bool a = !wanted, b = !wanted, c = !wanted;
    ASSERT_EQ(NS_OK, lan->GetIsStatic(&a));
    ASSERT_EQ(NS_OK, wlan->GetIsStatic(&b));
    ASSERT_EQ(NS_OK, wwan->GetIsStatic(&c));
    EXPECT_EQ((std::vector<bool>{wanted, wanted, wanted}), (std::vector<bool>{a, b, c}));
  }
}

// Address, netmask and gateway go to the adapter with -1, then addressFlag,
// both in one change: a failure at either step leaves both undone. No
// preference changes, so none is saved (and none is needed).
TEST_F(AreaOperationsTest, TheWiredStaticAddressGoesWholeOrNotAtAll) {
  nsCOMPtr<uiILan> lan = new uiLan();
  const struct {
    const char* failing;
    nsresult result;
    bool addressWritten, flagWritten, saved;
  } steps[] = {
      {"SetStaticAddress", nsresult(kForced), false, false, false},
      {"SetAddressFlag", nsresult(kForced), false, false, false},
      {"", NS_OK, true, true, false},  // no preference service
      {nullptr, NS_OK, true, true, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.failing ? step.failing : "none");
    Restart();
    lan = new uiLan();
    WriteStandIn("lan", {{"adapters", {Adapter("lan0")}}});
    if (step.failing && *step.failing) Knob("lan", "fail", {{step.failing, kForced}});
    MarkUnsaved();
    const std::string file = PrefsFile();
    if (step.failing && !*step.failing) RemovePreferenceService();
    EXPECT_EQ(step.result,
              lan->SetIPv4StaticAddress("10.0.0.5"_ns, "255.255.255.0"_ns, "10.0.0.1"_ns, true));
    const Json entry = Entry("lan");
    EXPECT_EQ(step.addressWritten,
              entry["address"] == "10.0.0.5" && entry["netmask"] == "255.255.255.0" &&
                  entry["gateway"] == "10.0.0.1" && entry["staticFlags"] == -1);
    EXPECT_EQ(step.flagWritten, entry["addressFlag"] == true);
    EXPECT_EQ(step.saved, file != PrefsFile());
    EXPECT_EQ("DEBUG BEGIN", Lines("ui").front());
  }
}

// A text the address record refuses is the answer before the adapter is
// called (the adapter would answer its forced failure otherwise).
TEST_F(AreaOperationsTest, ARefusedAddressTextNeverReachesTheAdapter) {
  nsCOMPtr<uiILan> lan = new uiLan();
  nsCOMPtr<uiIWlan> wlan = new uiWlan();
  nsCOMPtr<uiIWwan> wwan = new uiWwan();
  for (const char* kind : {"lan", "wlan", "wwan"})
    Knob(kind, "fail", {{"SetStaticAddress", kForced}, {"SetAddressFlag", kForced}});
  // An address with more after a NUL would be kept cut at it.
  const nsCString refused[] = {"10.0.0.999"_ns, ""_ns, "ten"_ns, nsCString("10.0.0.99\0junk", 14)};
  for (const nsCString& text : refused) {
    SCOPED_TRACE(text.get());
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              lan->SetIPv4StaticAddress(text, "255.0.0.0"_ns, "10.0.0.1"_ns, true));
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              wlan->SetIPv4StaticAddress("10.0.0.5"_ns, text, "10.0.0.1"_ns, true));
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              wwan->SetIPv4StaticAddress("10.0.0.5"_ns, "255.0.0.0"_ns, text, true));
  }
  for (const char* kind : {"lan", "wlan", "wwan"}) EXPECT_EQ("192.0.2.10", Entry(kind)["address"]);
}

TEST_F(AreaOperationsTest, IgmpVersionAndAdapterFlagPassThrough) {
  nsCOMPtr<uiILan> lan = new uiLan();
  nsCOMPtr<uiIWlan> wlan = new uiWlan();
  nsCOMPtr<uiIWwan> wwan = new uiWwan();
  uint16_t version = 0;
  MarkUnsaved();
  std::string file = PrefsFile();
  ASSERT_EQ(NS_OK, wlan->SetIgmpVersion(3));
  EXPECT_EQ(file, PrefsFile()) << "the wireless area never saves";
  ASSERT_EQ(NS_OK, wlan->GetIgmpVersion(&version));
  EXPECT_EQ(3, version);
  ASSERT_EQ(NS_OK, lan->SetIgmpVersion(1));
  EXPECT_EQ(file, PrefsFile()) << "nor does the wired area: no preference changed";
  ASSERT_EQ(NS_OK, lan->GetIgmpVersion(&version));
  EXPECT_EQ(1, version);
  EXPECT_EQ(4u, mCapture->Count("ui", "BEGIN"));

  bool flag = false;
  ASSERT_EQ(NS_OK, wlan->SetAdapterFlag(true));
  ASSERT_EQ(NS_OK, wwan->SetAdapterFlag(true));
  ASSERT_EQ(NS_OK, wwan->GetAdapterFlag(&flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ(true, Entry("wlan")["adapterFlag"]);
  Knob("wwan", "fail", {{"GetAdapterFlag", kForced}});
  EXPECT_EQ(nsresult(kForced), wwan->GetAdapterFlag(&flag));
  EXPECT_TRUE(Lines("debug").empty());
}

TEST_F(AreaOperationsTest, WiredConnectionSettingsAreAppliedWithoutSaving) {
  nsCOMPtr<uiILan> lan = new uiLan();
  int16_t connection = 0, eap = 0;
  ASSERT_EQ(NS_OK, lan->GetConnectionSettings(&connection, &eap));
  EXPECT_EQ((std::vector<int16_t>{1, 4}), (std::vector<int16_t>{connection, eap}));
  MarkUnsaved();
  const std::string file = PrefsFile();
  ASSERT_EQ(NS_OK, lan->SetConnectionSettings(-2, 7));
  EXPECT_EQ(-2, Entry("lan")["connection"]);
  EXPECT_EQ(7, Entry("lan")["eap"]);
  EXPECT_EQ(file, PrefsFile());
  // No EAP record: the caller's value stays as it was.
  Knob("lan", "null", {"GetEap"});
  eap = 99;
  ASSERT_EQ(NS_OK, lan->GetConnectionSettings(&connection, &eap));
  EXPECT_EQ(99, eap);
  Knob("lan", "fail", {{"SetConnection", kForced}});
  EXPECT_EQ(nsresult(kForced), lan->SetConnectionSettings(1, 1));
  EXPECT_EQ("WARN 'NS_ENSURE_SUCCESS(rv, rv) failed'", Lines("debug").back());
}

// The mask stands for the key in force when its change runs: read inside
// the change, a new key kept while the mask's call waited stays in force.
TEST_F(AreaOperationsTest, TheMaskKeepsAKeyKeptWhileItWaited) {
  nsCOMPtr<uiIWlan> wlan = new uiWlan();
  std::atomic<bool> maskDone{false};
  nsresult maskAnswer = NS_ERROR_UNEXPECTED;
  std::thread mask;
  {
    // Another change under way: the mask's call must wait for it.
    const auto held = vemto::PrefChange::HoldChanges();
    mask = std::thread([&] {
      maskAnswer =
          wlan->SetConnectionSettings("home"_ns, false, 31, 32, 33, 34, 35, 36, "********"_ns);
      maskDone = true;
    });
    while (!maskDone && vemto::PrefChange::Waiting() == 0) std::this_thread::yield();
    EXPECT_FALSE(maskDone) << "the mask's call ran beside a change under way";
    ASSERT_EQ(NS_OK, wlan->SetConnectionSettings("home"_ns, false, 31, 32, 33, 34, 35, 36,
                                                 "kept-psk-2"_ns));
  }
  mask.join();
  EXPECT_EQ(NS_OK, maskAnswer);
  EXPECT_EQ("kept-psk-2", Entry("wlan")["wpa"]["text"]);
}

// In the web-server process a setter queued behind a change that does not
// end within the wait for the player (a withdrawal waiting for the
// player's word) changes nothing and answers not kept, whether its writes
// go to the adapters or to preferences; a reader still answers meanwhile.
TEST_F(AreaOperationsTest, SettersBehindAChangeThatDoesNotEndChangeNothing) {
  nsCOMPtr<uiIWlan> wlan = new uiWlan();
  nsCOMPtr<uiILan> lan = new uiLan();
  nsCOMPtr<uiIWwan> wwan = new uiWwan();
  nsCOMPtr<uiINtp> ntp = new uiNtp();
  const struct {
    const char* what;
    std::function<nsresult()> set;
  } kRows[] = {
      {"wireless connection (reads the stored key first)",
       [&] {
         return wlan->SetConnectionSettings("home"_ns, false, 31, 32, 33, 34, 35, 36,
                                            "********"_ns);
       }},
      {"wired connection", [&] { return lan->SetConnectionSettings(2, 5); }},
      {"mobile text", [&] { return wwan->SetWwanString("apn.other"_ns); }},
      {"time server preference", [&] { return ntp->SetServer("ntp.other.example"_ns); }},
  };
  const Json before = {Entry("lan"), Entry("wlan"), Entry("wwan")};
  const std::string prefsBefore = Dump({"system.network.ntp.server"});
  {
    vemto::testing::ChangeHeldElsewhere held;
    for (const auto& row : kRows) {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(NS_ERROR_PREFS_OWNER_GONE, row.set());
    }
    nsAutoCString text, wpaText;
    bool flag = false;
    int16_t v1 = 0, v2 = 0, v3 = 0, eap = 0, wpa1 = 0, wpa2 = 0;
    EXPECT_EQ(NS_OK,
              wlan->GetConnectionSettings(text, &flag, &v1, &v2, &v3, &eap, &wpa1, &wpa2, wpaText));
    EXPECT_EQ("office", std::string(text.get()));
  }
  EXPECT_EQ(before, Json({Entry("lan"), Entry("wlan"), Entry("wwan")}));
  EXPECT_EQ(prefsBefore, Dump({"system.network.ntp.server"}));
  // Once the change under way ended, the same calls go through.
  EXPECT_EQ(NS_OK, wwan->SetWwanString("apn.other"_ns));
  EXPECT_EQ("apn.other", Entry("wwan")["text"]);
}

TEST_F(AreaOperationsTest, WirelessConnectionSettingsKeepThePreSharedKeyFromCallers) {
  nsCOMPtr<uiIWlan> wlan = new uiWlan();
  nsAutoCString text, wpaText;
  bool flag = false;
  int16_t v1 = 0, v2 = 0, v3 = 0, eap = 0, wpa1 = 0, wpa2 = 0;
  ASSERT_EQ(NS_OK,
            wlan->GetConnectionSettings(text, &flag, &v1, &v2, &v3, &eap, &wpa1, &wpa2, wpaText));
  EXPECT_EQ("office true 11 12 13 4 21 22 ********",
            std::string(text.get()) + (flag ? " true " : " false ") + std::to_string(v1) + " " +
                std::to_string(v2) + " " + std::to_string(v3) + " " + std::to_string(eap) + " " +
                std::to_string(wpa1) + " " + std::to_string(wpa2) + " " + wpaText.get());

  // The nine values land in their places; the mask keeps the key.
  MarkUnsaved();
  const std::string file = PrefsFile();
  ASSERT_EQ(NS_OK,
            wlan->SetConnectionSettings("home"_ns, false, 31, 32, 33, 34, 35, 36, "********"_ns));
  Json entry = Entry("wlan");
  EXPECT_EQ(Json({{"value1", 35}, {"value2", 36}, {"text", kKey}}), entry["wpa"]);
  EXPECT_EQ((std::vector<Json>{"home", false, 31, 32, 33, 34}),
            (std::vector<Json>{entry["connectionText"], entry["connectionFlag"],
                               entry["connectionValue1"], entry["connectionValue2"],
                               entry["connectionValue3"], entry["eap"]}));
  ASSERT_EQ(NS_OK,
            wlan->SetConnectionSettings("home"_ns, false, 31, 32, 33, 34, 35, 36, "new-psk-1"_ns));
  EXPECT_EQ("new-psk-1", Entry("wlan")["wpa"]["text"]);
  EXPECT_EQ(file, PrefsFile());
  // No key set: nothing to hide.
  ASSERT_EQ(NS_OK, wlan->SetConnectionSettings("home"_ns, false, 31, 32, 33, 34, 35, 36, ""_ns));
  ASSERT_EQ(NS_OK,
            wlan->GetConnectionSettings(text, &flag, &v1, &v2, &v3, &eap, &wpa1, &wpa2, wpaText));
  EXPECT_EQ("", std::string(wpaText.get()));
  // A network name or key no network can have is refused; nothing changes.
  const Json kept = Entry("wlan");
  const struct {
    nsCString ssid, key;
  } refused[] = {{""_ns, ""_ns},
                 {nsCString(std::string(33, 's').c_str()), ""_ns},
                 {"home\r\nx"_ns, ""_ns},
                 {"home"_ns, "7-chars"_ns},
                 {"home"_ns, nsCString(std::string(64, 'g').c_str())},
                 {"home"_ns, nsCString(std::string(65, 'k').c_str())},
                 {"home"_ns, "new\npsk-1"_ns}};
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.ssid.get()) + " " + r.key.get());
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              wlan->SetConnectionSettings(r.ssid, true, 1, 2, 3, 4, 5, 6, r.key));
  }
  EXPECT_EQ(kept, Entry("wlan"));
  // No EAP record: the other outputs are filled, the EAP value kept.
  Knob("wlan", "null", {"GetEap"});
  eap = 99;
  v1 = 0;
  ASSERT_EQ(NS_OK,
            wlan->GetConnectionSettings(text, &flag, &v1, &v2, &v3, &eap, &wpa1, &wpa2, wpaText));
  EXPECT_EQ(99, eap);
  EXPECT_EQ(31, v1);
  EXPECT_FALSE(Logged(kKey));
  EXPECT_FALSE(Logged("new-psk-1"));
  EXPECT_TRUE(Lines("debug").empty());

  const struct {
    const char* failing;
  } failures[] = {{"GetConnectionValue2"}, {"GetWpa"}, {"SetConnection"}};
  for (const auto& f : failures) {
    Knob("wlan", "fail", {{f.failing, kForced}});
    nsresult rv =
        std::string(f.failing) == "SetConnection"
            ? wlan->SetConnectionSettings("x"_ns, true, 1, 2, 3, 4, 5, 6, "key-12345"_ns)
            : wlan->GetConnectionSettings(text, &flag, &v1, &v2, &v3, &eap, &wpa1, &wpa2, wpaText);
    EXPECT_EQ(nsresult(kForced), rv) << f.failing;
  }
  // A text with NUL would be cut in the adapter's configuration: refused
  // before the adapter is asked.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, wlan->SetConnectionSettings(nsCString("ho\0me", 5), false, 31, 32,
                                                              33, 34, 35, 36, "key-12345"_ns));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, wlan->SetConnectionSettings("home"_ns, false, 31, 32, 33, 34, 35,
                                                              36, nsCString("key-\0-12345", 11)));
  EXPECT_EQ("home", Entry("wlan")["connectionText"]);
  // The mask needs the key the adapter holds: without it nothing is set.
  Knob("wlan", "fail", {{"GetWpa", kForced}});
  EXPECT_EQ(nsresult(kForced),
            wlan->SetConnectionSettings("x"_ns, true, 1, 2, 3, 4, 5, 6, "********"_ns));
  EXPECT_EQ("home", Entry("wlan")["connectionText"]);
}

TEST_F(AreaOperationsTest, MobileTextAndPassThroughs) {
  nsCOMPtr<uiIWwan> wwan = new uiWwan();
  nsCOMPtr<uiIWlan> wlan = new uiWlan();
  nsAutoCString text;
  ASSERT_EQ(NS_OK, wwan->GetWwanString(text));
  EXPECT_EQ("apn.example", std::string(text.get()));
  ASSERT_EQ(NS_OK, wwan->SetWwanString("internet"_ns));
  EXPECT_EQ("internet", Entry("wwan")["text"]);
  // Only what an access point name can be.
  const nsCString refusedNames[] = {nsCString("inter\0net", 9),
                                    "a b"_ns,
                                    "apn\r\nx"_ns,
                                    "a_b"_ns,
                                    "\"apn\""_ns,
                                    nsCString(std::string(101, 'a').c_str())};
  for (const nsCString& refused : refusedNames)
    EXPECT_EQ(NS_ERROR_INVALID_ARG, wwan->SetWwanString(refused)) << refused.get();
  EXPECT_EQ("internet", Entry("wwan")["text"]);
  ASSERT_EQ(NS_OK, wwan->WwanOperation1(7));
  ASSERT_EQ(NS_OK, wwan->WwanOperation2(0xffffffffu));
  ASSERT_EQ(NS_OK, wlan->WlanOperation1(1, 2));
  ASSERT_EQ(NS_OK, wlan->WlanOperation2(3, 4));
  EXPECT_EQ(Json::parse(R"([{"op":"Operation1","args":[7]},{"op":"Operation2","args":[-1]}])"),
            Entry("wwan")["calls"]);
  EXPECT_EQ(Json::parse(R"([{"op":"Operation1","args":[1,2]},{"op":"Operation2","args":[3,4]}])"),
            Entry("wlan")["calls"]);
  WriteStandIn("wwan", {{"noList", true}});
  EXPECT_EQ(NS_ERROR_FAILURE, wwan->SetWwanString("x"_ns));
  EXPECT_EQ(NS_ERROR_FAILURE, wwan->WwanOperation1(1));
}

}  // namespace
