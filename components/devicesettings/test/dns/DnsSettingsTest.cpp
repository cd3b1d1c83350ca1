// The name-server settings over the wired adapter stand-in: which adapter
// they work on, the lookup's failures, what the getters answer, what the
// setters change and save, and refused server texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SettingsTestFixture.h"
#include "dns/uiDns.h"
#include "nsISystemManager.h"
#include "nsString.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/SystemManagerTesting.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kForced = 0x80040111;  // NS_ERROR_NOT_AVAILABLE, as the state file holds it

// A null server text becomes a JSON null in its place, meaning that the adapter does not give that
// server. The other one keeps its position in the pair.
Json Adapter(const char* name, const char* primary, const char* secondary, bool automatic) {
  return {{"name", name},
          {"dnsEnabled", true},
          {"automaticDns", automatic},
          {"dns", {primary ? Json(primary) : Json(), secondary ? Json(secondary) : Json()}}};
}

// Puts two wired adapters beside a system and a wireless one, then compares what uiDns answers
// with what the "lan" file holds afterwards. All adapters have different addresses, so an answer
// taken from the wrong one shows in the text.
class DnsSettingsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  void SetUp() override {
    SettingsTestFixture::SetUp();
    // Other IP adapters exist: the system's and a wireless one.
    ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({{"sys0", 1, 1, {"192.0.2.50/24"}}}));
    WriteStandIn("wlan", {{"adapters", {Adapter("wlan0", "203.0.113.1", nullptr, false)}}});
    WriteStandIn("lan", {{"adapters",
                          {Adapter("lan0", "192.0.2.53", "192.0.2.54", true),
                           Adapter("lan1", "198.51.100.53", "198.51.100.54", false)}}});
    // Made once for each test. The adapter is looked up at each call and not here, which is why
    // tests can change the file afterwards and see the effect.
    mDns = new uiDns();
  }
  void TearDown() override {
    // The object is released and the system adapters are restored before the base class tears
    // down, the reverse of the order in SetUp.
    mDns = nullptr;
    vemto::RestoreSystemAdapters();
    SettingsTestFixture::TearDown();
  }
  // Gives the result as a decimal number and the two strings, so NS_OK shows as "0". Both strings
  // start as "old", and a string the call did not touch is seen as such.
  std::string Server() {
    nsAutoCString primary("old"), secondary("old");
    nsresult rv = mDns->GetServer(primary, secondary);
    return std::to_string(uint32_t(rv)) + " " + primary.get() + " " + secondary.get();
  }
  static Json Entry(size_t index) { return StandIn("lan")["adapters"][index]; }
  // Reads the file, replaces one key of one wired adapter and writes it back, so changes made by
  // earlier setter calls stay. The key's old value is replaced, not merged: a second "fail" drops
  // the first.
  static void Knob(size_t index, const char* key, const Json& value) {
    Json document = StandIn("lan");
    document["adapters"][index][key] = value;
    WriteStandIn("lan", document);
  }
  nsCOMPtr<uiIDns> mDns;
};

TEST_F(DnsSettingsTest, TheFirstWiredAdapterOrItsSuccessor) {
  EXPECT_EQ("0 192.0.2.53 192.0.2.54", Server());
  Knob(0, "successor", 1);
  EXPECT_EQ("0 198.51.100.53 198.51.100.54", Server());
  ASSERT_EQ(NS_OK, mDns->SetServer("192.0.2.1"_ns, "192.0.2.2"_ns));
  // Both servers went to the second adapter while the first kept its own, so setters follow the
  // successor just as getters do.
  EXPECT_EQ(Json::parse(R"(["192.0.2.1","192.0.2.2"])"), Entry(1)["dns"]);
  EXPECT_EQ(Json::parse(R"(["192.0.2.53","192.0.2.54"])"), Entry(0)["dns"]);
}

TEST_F(DnsSettingsTest, StaticMeansNotAutomaticBothWays) {
  bool isStatic = true, enabled = false;
  ASSERT_EQ(NS_OK, mDns->GetIsStatic(&isStatic));
  EXPECT_FALSE(isStatic);
  // The adapter starts as automatic, so each of the three steps is a real change: to static, back,
  // and to static again.
  for (bool wanted : {true, false, true}) {
    ASSERT_EQ(NS_OK, mDns->SetIsStatic(wanted));
    EXPECT_EQ(!wanted, Entry(0)["automaticDns"]);
    ASSERT_EQ(NS_OK, mDns->GetIsStatic(&isStatic));
    EXPECT_EQ(wanted, isStatic);
  }
  ASSERT_EQ(NS_OK, mDns->SetIsEnable(false));
  ASSERT_EQ(NS_OK, mDns->GetIsEnable(&enabled));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(false, Entry(0)["dnsEnabled"]);
}

TEST_F(DnsSettingsTest, AServerTheAdapterDoesNotGiveLeavesItsString) {
  Knob(0, "dns", Json::parse(R"(["192.0.2.53", null])"));
  EXPECT_EQ("0 192.0.2.53 old", Server());
  // The missing server is now the first, which shows that the second is still put in its own
  // string and not moved up.
  Knob(0, "dns", Json::parse(R"([null, "192.0.2.54"])"));
  EXPECT_EQ("0 old 192.0.2.54", Server());
  // A failed read of the servers is the answer, with nothing read.
  Knob(0, "fail", {{"GetDnsServers", kForced}});
  EXPECT_EQ(std::to_string(kForced) + " old old", Server());
}

TEST_F(DnsSettingsTest, LookupFailuresAndTheSystemsAdapters) {
  const struct {
    const char* name;
    std::function<void()> knob;
    nsresult expected;
  } cases[] = {
      {"no manager", [] { vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID); }, NS_ERROR_UNEXPECTED},
      {"empty list",
       [] {
         WriteStandIn("lan", {{"adapters", Json::array()}});
       },
       NS_ERROR_ILLEGAL_VALUE},
      // Without a list of wired adapters the system's own are asked, and
      // they keep no name-server settings.
      {"no list",
       [] {
         WriteStandIn("lan", {{"noList", true}});
       },
       NS_ERROR_NOT_IMPLEMENTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.knob();
    MarkUnsaved();
    const std::string file = PrefsFile();
    bool flag = false;
    EXPECT_EQ(c.expected, mDns->GetIsEnable(&flag));
    EXPECT_EQ(c.expected, mDns->SetIsStatic(true));
    // On a failed lookup both strings keep the caller's text.
    EXPECT_EQ(std::to_string(uint32_t(c.expected)) + " old old", Server());
    EXPECT_EQ(c.expected, mDns->SetServer("192.0.2.1"_ns, "192.0.2.2"_ns));
    EXPECT_EQ(file, PrefsFile());
    // Runs after each row though just the first needs it; without it the next rows would fail for
    // want of a manager and not for their own reason.
    vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID, false);
  }
}

TEST_F(DnsSettingsTest, ChangesReachTheAdapterAloneAndRefusalsChangeNothing) {
  const struct {
    const char* name;
    std::function<nsresult(uiIDns*)> call;
  } setters[] = {
      {"SetIsEnable", [](uiIDns* d) { return d->SetIsEnable(false); }},
      {"SetIsStatic", [](uiIDns* d) { return d->SetIsStatic(true); }},
      {"SetServer", [](uiIDns* d) { return d->SetServer("192.0.2.1"_ns, "192.0.2.2"_ns); }},
  };
  for (const auto& s : setters) {
    SCOPED_TRACE(s.name);
    MarkUnsaved();
    std::string file = PrefsFile();
    EXPECT_EQ(NS_OK, s.call(mDns));
    EXPECT_EQ(file, PrefsFile()) << "no preference changed: nothing saved";
    // A refused change is answered at once and saves nothing.
    Knob(0, "fail",
         {{"SetDnsEnabled", kForced}, {"SetAutomaticDns", kForced}, {"SetDnsServers", kForced}});
    MarkUnsaved();
    file = PrefsFile();
    EXPECT_EQ(nsresult(kForced), s.call(mDns));
    EXPECT_EQ(file, PrefsFile());
    Knob(0, "fail", Json::object());
  }
  // A server text the record refuses never reaches the adapter.
  const Json before = Entry(0)["dns"];
  // The last text is a valid address up to its NUL. The length of 14 counts the 9 characters
  // before it, the NUL and the 4 after, so a check that stopped at the NUL would accept it.
  const nsCString texts[] = {"192.0.2.999"_ns, ""_ns, "dns.example"_ns,
                             nsCString("192.0.2.9\0evil", 14)};
  for (const nsCString& refused : texts) {
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mDns->SetServer(refused, "192.0.2.2"_ns));
    // Each text is also tried as the second server beside a valid first one, and the unchanged
    // pair below shows that the valid half is not stored alone.
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mDns->SetServer("192.0.2.2"_ns, refused));
  }
  EXPECT_EQ(before, Entry(0)["dns"]);
  // The adapter's change needs no preference service: none is saved.
  RemovePreferenceService();
  // The loop left the setting off, so turning it on is a real change that can be seen in the file.
  EXPECT_EQ(NS_OK, mDns->SetIsEnable(true));
  EXPECT_EQ(true, Entry(0)["dnsEnabled"]);
  EXPECT_EQ(0u, mCapture->Count("ui", "Can't get preferences service"));
}

}  // namespace
