// The IP settings operations the wired, wireless and mobile areas share,
// over each area's adapter stand-in: one table of operations against the
// stand-in's state and knobs, run for each area, with what each area logs
// and whether it saves the preference file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SettingsTestFixture.h"
#include "lan/uiLan.h"
#include "nsISystemManager.h"
#include "nsString.h"
#include "vemto/DeviceStandInsTesting.h"
#include "wlan/uiWlan.h"
#include "wwan/uiWwan.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kForced = 0x80040111;  // NS_ERROR_NOT_AVAILABLE, as the state file holds it

// Gives eight hex digits, zero-padded, so NS_OK reads "00000000". The test relies on this fixed
// width when it looks for the success prefix and cuts it off.
std::string Result(nsresult rv) {
  char text[16];
  snprintf(text, sizeof text, "%08x", unsigned(rv));
  return text;
}

// The shared operations of one area, each answering "result output".
struct Operations {
  std::function<std::string()> getMac, getStatic, setStatic, getAddress, setAddress;
};

// A template because the three area interfaces are separate types that share these method names.
// The lambdas capture the bare pointer, so the area must outlive every call made through the
// result.
template <class Area>
Operations OperationsOf(Area* area) {
  return {
      [area] {
        // Outputs start as "old" so that the answer shows whether the getter wrote to them: a
        // failure that leaves them alone reads "80040111 old".
        nsAutoCString mac("old");
        nsresult rv = area->GetIPv4Mac(mac);
        return Result(rv) + " " + mac.get();
      },
      [area] {
        // Starts as true, so a failing getter that never touches the output answers "true" and one
        // that clears it first answers "false".
        bool isStatic = true;
        nsresult rv = area->GetIsStatic(&isStatic);
        return Result(rv) + (isStatic ? " true" : " false");
      },
      [area] { return Result(area->SetIsStatic(true)); },
      [area] {
        nsAutoCString address("old"), netmask("old"), gateway("old");
        bool flag = false;
        nsresult rv = area->GetIPv4StaticAddress(address, netmask, gateway, &flag);
        return Result(rv) + " " + address.get() + " " + netmask.get() + " " + gateway.get() +
               (flag ? " true" : " false");
      },
      [area] {
        // These three texts and the flag reappear in setTo in Cases(); change them together.
        return Result(
            area->SetIPv4StaticAddress("10.0.0.5"_ns, "255.255.255.0"_ns, "10.0.0.1"_ns, true));
      },
  };
}

struct AreaRow {
  const char* kind;  // the stand-in's file
  bool lan;
  // Fills in the operations and returns the reference that keeps the area alive; the caller must
  // hold it for as long as it uses them.
  std::function<nsCOMPtr<nsISupports>(Operations*)> make;
};

const AreaRow kAreas[] = {
    {"lan", true,
     [](Operations* ops) {
       nsCOMPtr<uiILan> area = new uiLan();
       *ops = OperationsOf(area.get());
       return nsCOMPtr<nsISupports>(area);
     }},
    {"wlan", false,
     [](Operations* ops) {
       nsCOMPtr<uiIWlan> area = new uiWlan();
       *ops = OperationsOf(area.get());
       return nsCOMPtr<nsISupports>(area);
     }},
    {"wwan", false,
     [](Operations* ops) {
       nsCOMPtr<uiIWwan> area = new uiWwan();
       *ops = OperationsOf(area.get());
       return nsCOMPtr<nsISupports>(area);
     }},
};

Json FirstAdapter() {
  return {{"name", "net0"},
          {"mac", "00:11:22:33:44:55"},
          {"dhcp", true},
          {"address", "192.0.2.10"},
          {"netmask", "255.255.255.0"},
          {"gateway", "192.0.2.1"},
          {"addressFlag", false},
          {"igmpVersion", 2}};
}
// Differs from the first adapter in every field, so an operation that reaches the wrong adapter
// shows in its answer.
Json SecondAdapter() {
  return {{"name", "net1"},
          {"mac", "66:77:88:99:aa:bb"},
          {"dhcp", false},
          {"address", "198.51.100.7"},
          {"netmask", "255.255.0.0"},
          {"gateway", "198.51.100.1"},
          {"addressFlag", true},
          {"igmpVersion", 3}};
}

class IpSettingsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  // The static-address state of adapter `index`: DHCP, the three texts, the
  // flags handed with them and addressFlag.
  static std::string State(const std::string& kind, size_t index) {
    const Json entry = StandIn(kind)["adapters"][index];
    std::string state;
    for (const char* key : {"dhcp", "address", "netmask", "gateway", "staticFlags", "addressFlag"})
      state +=
          std::string(state.empty() ? "" : " ") + (entry.contains(key) ? entry[key].dump() : "-");
    return state;
  }
};

// One knob of the stand-in (or none), and what each operation answers: the
// getters' answers, and for the setters the result and the two adapters'
// states. An empty expectation is not checked.
struct Case {
  std::string name;
  std::function<void(Json& document)> knob;
  std::string mac, isStatic, setStatic, address, setAddress;
};

// An adapter's state as State shows it.
std::string StateText(bool dhcp, const char* address, const char* netmask, const char* gateway,
                      const char* flags, bool addressFlag) {
  return std::string(dhcp ? "true" : "false") + " \"" + address + "\" \"" + netmask + "\" \"" +
         gateway + "\" " + flags + (addressFlag ? " true" : " false");
}

std::vector<Case> Cases() {
  const std::string ok = Result(NS_OK) + " ";
  const std::string first = StateText(true, "192.0.2.10", "255.255.255.0", "192.0.2.1", "-", false);
  const std::string second =
      StateText(false, "198.51.100.7", "255.255.0.0", "198.51.100.1", "-", true);
  // Making an adapter static only turns DHCP off; its addresses and flags stay as they were.
  const std::string firstStatic =
      StateText(false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "-", false);
  const std::string unchanged = first + " | " + second;
  // Setting a static address leaves DHCP as it was, hence the parameter. It records -1 as
  // staticFlags and turns addressFlag on.
  auto setTo = [](bool dhcp) {
    return StateText(dhcp, "10.0.0.5", "255.255.255.0", "10.0.0.1", "-1", true);
  };
  // The expectations of a case where all five operations fail with one code: outputs keep their
  // starting values and both adapters stay unchanged. Callers add the name and knob, and override
  // what differs.
  auto failing = [&](const std::string& code) {
    return Case{"",
                nullptr,
                code + " old",
                code + " true",
                code + " " + unchanged,
                code + " old old old false",
                code + " " + unchanged};
  };
  std::vector<Case> cases;
  cases.push_back(
      {"plain", nullptr, ok + "00:11:22:33:44:55", ok + "false", ok + firstStatic + " | " + second,
       ok + "192.0.2.10 255.255.255.0 192.0.2.1 false", ok + setTo(true) + " | " + second});
  // Adapter 0 names adapter 1 as its successor, so all operations must land on the second adapter
  // and leave the first alone. Its DHCP is turned on beforehand to give SetIsStatic(true)
  // something to change; afterwards it equals `second` again.
  cases.push_back({"successor",
                   [](Json& d) {
                     d["adapters"][0]["successor"] = 1;
                     d["adapters"][1]["dhcp"] = true;
                   },
                   ok + "66:77:88:99:aa:bb", ok + "false", ok + first + " | " + second,
                   ok + "198.51.100.7 255.255.0.0 198.51.100.1 true",
                   ok + first + " | " + setTo(true)});
  Case noManager = failing(Result(NS_ERROR_UNEXPECTED));
  noManager.name = "no manager";
  cases.push_back(noManager);
  Case noList = failing(Result(NS_ERROR_FAILURE));
  noList.name = "no list";
  noList.knob = [](Json& d) { d["noList"] = true; };
  cases.push_back(noList);
  Case empty = failing(Result(NS_ERROR_ILLEGAL_VALUE));
  empty.name = "empty list";
  empty.knob = [](Json& d) { d["adapters"] = Json::array(); };
  // With no adapters there are no states to append, so the setters' answers are the bare result
  // code.
  empty.setStatic = empty.setAddress = Result(NS_ERROR_ILLEGAL_VALUE);
  cases.push_back(empty);
  Case failingCall = failing(Result(nsresult(kForced)));
  failingCall.name = "failing call";
  failingCall.knob = [](Json& d) {
    d["adapters"][0]["fail"] = {{"GetMacAddress", kForced},
                                {"GetDhcp", kForced},
                                {"SetDhcp", kForced},
                                {"GetFirstIpv4Address", kForced},
                                {"SetStaticAddress", kForced}};
  };
  cases.push_back(failingCall);
  // The adapter's call gives no record instead of an error code. Only the MAC getter is concerned,
  // so the other columns stay empty and are skipped.
  cases.push_back({"null MAC record", [](Json& d) { d["adapters"][0]["null"] = {"GetMacAddress"}; },
                   Result(NS_ERROR_UNEXPECTED) + " old", "", "", "", ""});
  // An empty gateway isn't an error: the call succeeds and the caller's gateway text is left as it
  // was.
  cases.push_back({"no gateway", [](Json& d) { d["adapters"][0]["gateway"] = ""; }, "", "", "",
                   ok + "192.0.2.10 255.255.255.0 old false", ""});
  // The address is handed out before the netmask is found missing, so a failed call can leave its
  // outputs partly filled.
  cases.push_back({"no netmask", [](Json& d) { d["adapters"][0]["netmask"] = nullptr; }, "", "", "",
                   Result(NS_ERROR_UNEXPECTED) + " 192.0.2.10 old old false", ""});
  cases.push_back({"no address record", [](Json& d) { d["adapters"][0]["address"] = nullptr; }, "",
                   "", "", Result(NS_ERROR_UNEXPECTED) + " old old old false", ""});
  // The refused text is the gateway, the last of the three, yet nothing of the address or netmask
  // may have been written either.
  cases.push_back({"refused address", [](Json& d) { d["adapters"][0]["refuse"] = {"10.0.0.1"}; },
                   "", "", "", "", Result(NS_ERROR_INVALID_ARG) + " " + unchanged});
  return cases;
}

TEST_F(IpSettingsTest, EachOperationAgainstTheStandInsStateAndKnobs) {
  for (const AreaRow& area : kAreas) {
    for (const Case& c : Cases()) {
      // The order must match `calls` below, and the checks further down pick columns by number: 0
      // is the MAC, 1 the static flag, 3 the static address.
      const struct {
        const char* name;
        const std::string& expected;
        bool changes;  // a setter: its answer is followed by the states
      } columns[] = {{"GetIPv4Mac", c.mac, false},
                     {"GetIsStatic", c.isStatic, false},
                     {"SetIsStatic", c.setStatic, true},
                     {"GetIPv4StaticAddress", c.address, false},
                     {"SetIPv4StaticAddress", c.setAddress, true}};
      for (size_t column = 0; column < 5; ++column) {
        if (columns[column].expected.empty()) continue;
        SCOPED_TRACE(std::string(area.kind) + " / " + c.name + " / " + columns[column].name);
        // Each cell starts again with newly written adapters, so a setter's changes can't carry
        // over into the next one.
        Restart();
        Json document = {{"adapters", {FirstAdapter(), SecondAdapter()}}};
        if (c.knob) c.knob(document);
        WriteStandIn(area.kind, document);
        if (c.name == "no manager") vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID);
        MarkUnsaved();
        const std::string file = PrefsFile();

        Operations ops;
        nsCOMPtr<nsISupports> object = area.make(&ops);
        const std::function<std::string()>* calls[] = {&ops.getMac, &ops.getStatic, &ops.setStatic,
                                                       &ops.getAddress, &ops.setAddress};
        std::string answer = (*calls[column])();
        // Judged before the states are appended; the checks below need the outcome of the call
        // alone.
        const bool succeeded = answer.starts_with(Result(NS_OK));
        if (columns[column].changes && StandIn(area.kind)["adapters"].size() == 2)
          answer += " " + State(area.kind, 0) + " | " + State(area.kind, 1);
        std::string expected = columns[column].expected;
        // Only the wired area clears the static flag before a failure.
        if (area.lan && column == 1 && !succeeded)
          expected.replace(expected.size() - 4, 4, "false");
        EXPECT_EQ(expected, answer);

        // The wired area warns about each failure; the others fail
        // silently. No area saves the preference file: none changes one.
        EXPECT_EQ(area.lan && !succeeded, !Lines("debug").empty());
        EXPECT_EQ(file, PrefsFile());
        if (column == 3) {
          // The line is logged once the adapter's call has succeeded, even if the record is then
          // missing or incomplete: "no address record" fails but still logs it.
          EXPECT_EQ(area.lan && c.name != "no manager" && c.name != "no list" &&
                        c.name != "empty list" && c.name != "failing call",
                    mCapture->Count("ui", "After GetFirstIpv4Address") == 1);
        }
        if (column == 0 && succeeded) {
          // Nine characters are the eight digits and the space, which leaves just the MAC address.
          EXPECT_EQ(1u, mCapture->Count("ui", "GetAddressMAC = " + answer.substr(9)));
        }
        // Makes the class available again, or the cases that follow would run without a manager
        // too.
        if (c.name == "no manager") vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID, false);
      }
    }
  }
}

}  // namespace
