// The device stand-ins: each kind's adapters over its state file in a
// temporary device root, every operation read back from the file, and the
// knobs the file offers (forced failure, null record, refused address,
// successor, no list, empty list); the value records, the clock and the
// restart service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIArray.h"
#include "nsISupportsPrimitives.h"
#include "nsISystemAdapterAVCapture.h"
#include "nsISystemAdapterAudio.h"
#include "nsISystemAdapterDVB.h"
#include "nsISystemAdapterDisplayOutput.h"
#include "nsISystemAdapterIP.h"
#include "nsISystemAdapterLAN.h"
#include "nsISystemAdapterWLAN.h"
#include "nsISystemAdapterWWAN.h"
#include "nsISystemAudioOutput.h"
#include "nsISystemCaptureDevice.h"
#include "nsISystemChange.h"
#include "nsISystemClock.h"
#include "nsISystemDVBCountry.h"
#include "nsISystemDVBService.h"
#include "nsISystemDisplayMode.h"
#include "nsISystemEAPSecurity.h"
#include "nsISystemIPv4Address.h"
#include "nsISystemIPv4AddressReader.h"
#include "nsISystemIPv4Setting.h"
#include "nsISystemMacAddress.h"
#include "nsISystemManager.h"
#include "nsISystemRestart.h"
#include "nsISystemWPASecurity.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/FailureCodes.h"
#include "vemto/SystemManagerTesting.h"
#include "vemto/TemporaryProfile.h"

namespace {

using Json = nlohmann::json;

// Gives each test its own temporary root, a started core and the system manager. A test typically
// writes a state file, acts through the interfaces and parses the file again by itself, so that an
// answer and what reached the disk are checked apart from each other. Files are read at every
// call, so a Write in the middle of a test takes effect at once.
class DeviceStandInsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is made before the core starts, so nothing started can look at another one. A fatal
    // failure in here skips the test body.
    ASSERT_TRUE(mProfile.Create("standins"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mManager = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
    ASSERT_TRUE(mManager);
  }
  void TearDown() override {
    // The reference is given up before the shutdown, so that the fixture does not hold a service
    // past it.
    mManager = nullptr;
    vemto::core::Shutdown();
  }

  // Replaces the whole document, so knobs and values of an earlier Write are gone. It goes around
  // the store on purpose: a test can set up states that no adapter call would produce.
  static void Write(const std::string& kind, const Json& document) {
    std::string path = vemto::DeviceStandInFile(kind);
    std::string dir = path.substr(0, path.rfind('/'));
    // A new root need not have the directory yet, and the stream below would not create it.
    ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and the next call reads all of it.
    std::ofstream(path) << document.dump();
  }
  // The last argument turns parse exceptions off: a missing or malformed file gives a discarded
  // value rather than ending the test with a throw.
  static Json Read(const std::string& kind) {
    std::ifstream in(vemto::DeviceStandInFile(kind));
    return Json::parse(in, nullptr, false);
  }
  // Returns a copy, so indexing it cannot touch the file. A missing key reads as null and fails a
  // comparison; to check that a key is absent, use contains().
  static Json Adapter(const std::string& kind, size_t index = 0) {
    return Read(kind)["adapters"][index];
  }

  // Writes `adapters` as the kind's whole list and returns the first one, asked for by T's
  // interface id. Checks in here are EXPECT, since ASSERT cannot be used in a function that
  // returns a value; a failure comes back as null, which the tests assert on.
  template <class T>
  nsCOMPtr<T> First(const std::string& kind, const Json& adapters) {
    // In these brace lists a list made up of name and value pairs becomes an object and other
    // lists become arrays. So {{{"name", "eth0"}}} is an array of one object, and dropping a brace
    // level changes the document's shape.
    Write(kind, {{"adapters", adapters}});
    nsCOMPtr<nsIArray> list;
    EXPECT_EQ(NS_OK, mManager->GetAdaptersByIId(NS_GET_IID(T), getter_AddRefs(list)));
    nsCOMPtr<T> adapter;
    if (list) list->QueryElementAt(0, NS_GET_IID(T), getter_AddRefs(adapter));
    return adapter;
  }

  // An address record made the way a caller makes it, by contract id. A text the record refuses
  // fails the test here, so refused addresses in the tests below are well formed ones.
  static nsCOMPtr<nsISystemIPv4Address> Address(const char* text) {
    nsCOMPtr<nsISystemIPv4Address> address = do_CreateInstance(NS_SYSTEMIPV4STRUCTURE_CONTRACTID);
    EXPECT_TRUE(address);
    if (address) {
      EXPECT_EQ(NS_OK, address->SetText(nsDependentCString(text)));
    }
    return address;
  }

  // Declared before the manager and so destroyed after it.
  vemto::test::TemporaryProfile mProfile;
  nsCOMPtr<nsISystemManager> mManager;
};

// Unsigned, so that the file holds the positive number 2147500037 and not a negative one.
constexpr uint32_t kForced = 0x80004005;  // NS_ERROR_FAILURE, as a file holds it

// `kind` is the base name of the state file: "lan" stands for lan.json.
struct KindCase {
  nsIID iid;
  const char* kind;
};

// The kinds kept in state files. A row added here puts a new kind through the list and unreadable
// file tests. nsISystemAdapterIP is left out because its adapters come from the system's
// interfaces, which have their own test.
const KindCase kKinds[] = {
    {NS_GET_IID(nsISystemAdapterDisplayOutput), "display"},
    {NS_GET_IID(nsISystemAdapterAudio), "audio"},
    {NS_GET_IID(nsISystemAdapterLAN), "lan"},
    {NS_GET_IID(nsISystemAdapterWLAN), "wlan"},
    {NS_GET_IID(nsISystemAdapterWWAN), "wwan"},
    {NS_GET_IID(nsISystemAdapterDVB), "dvb"},
    {NS_GET_IID(nsISystemAdapterAVCapture), "avcapture"},
};

// Takes each kind through four states of its file in turn: none, an empty list, three adapters,
// and no list at all.
TEST_F(DeviceStandInsTest, ListsEachKindFromItsFileWithNoFileEmptyAndNoListKnobs) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.kind);
    nsCOMPtr<nsIArray> list;
    ASSERT_EQ(NS_OK, mManager->GetAdaptersByIId(kind.iid, getter_AddRefs(list)));
    // Starts at a value no case expects, so a GetLength that wrote nothing would show.
    uint32_t length = 99;
    list->GetLength(&length);
    EXPECT_EQ(0u, length) << "no file: no adapter";

    Write(kind.kind, {{"adapters", Json::array()}});
    ASSERT_EQ(NS_OK, mManager->GetAdaptersByIId(kind.iid, getter_AddRefs(list)));
    list->GetLength(&length);
    EXPECT_EQ(0u, length);

    // Each entry carries a different extra key, type on "a", location on "b" and none on "c", so
    // the filters below can single them out.
    Write(
        kind.kind,
        {{"adapters",
          {{{"name", "a"}, {"type", "t"}}, {{"name", "b"}, {"location", "l"}}, {{"name", "c"}}}}});
    ASSERT_EQ(NS_OK, mManager->GetAdaptersByIId(kind.iid, getter_AddRefs(list)));
    list->GetLength(&length);
    EXPECT_EQ(3u, length);
    nsCOMPtr<nsISupports> element;
    // Index 2 has to be "c": the list keeps the order of the file.
    EXPECT_EQ(NS_OK, list->QueryElementAt(2, kind.iid, getter_AddRefs(element)));
    nsCOMPtr<nsISystemAdapter> named = do_QueryInterface(element);
    ASSERT_TRUE(named);
    nsString name;
    named->GetName(name);
    EXPECT_TRUE(name.EqualsLiteral("c"));

    // An empty text matches anything and the given ones must all match. "t" with "b" finds
    // nothing, since the type belongs to "a", while three empty texts find all 3.
    struct Filter {
      const char *type, *name, *location;
      uint32_t expected;
    } filters[] = {{"", "b", "", 1},  {"t", "", "", 1}, {"", "", "l", 1},
                   {"t", "b", "", 0}, {"", "", "", 3},  {"", "z", "", 0}};
    for (const auto& f : filters) {
      ASSERT_EQ(NS_OK, mManager->GetAdaptersByIIdAndNames(
                           kind.iid, nsDependentCString(f.type), nsDependentCString(f.name),
                           nsDependentCString(f.location), getter_AddRefs(list)));
      list->GetLength(&length);
      EXPECT_EQ(f.expected, length) << f.type << "/" << f.name << "/" << f.location;
    }

    // The knob wins over the adapters in the same file. The call fails, which a caller can tell
    // from the empty list above.
    Write(kind.kind, {{"noList", true}, {"adapters", {{{"name", "a"}}}}});
    EXPECT_EQ(NS_ERROR_FAILURE, mManager->GetAdaptersByIId(kind.iid, getter_AddRefs(list)));
    // getter_AddRefs clears the list held from before, so this sees what the failed call left.
    EXPECT_FALSE(list);
  }
}

// A state file there that cannot be read is no "no adapters": the list
// (and so every setter deciding from it) fails, 503's code when descriptors
// are spent, and nothing is written in its place.
TEST_F(DeviceStandInsTest, AStateFileThatCannotBeReadFailsTheCall) {
  // Makes the state file a symbolic link to itself. Opening it fails for any user, where taking
  // the permissions away would not stop root, and the error differs from that of a missing file,
  // which would count as no adapters.
  auto unreadable = [](const std::string& kind) {
    const std::string path = vemto::DeviceStandInFile(kind);
    ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
    // symlink() does not replace an existing file. The result is ignored because there may be none
    // yet.
    unlink(path.c_str());
    ASSERT_EQ(0, symlink(path.c_str(), path.c_str()));  // opens fail: ELOOP
  };
  // lstat looks at the link itself, where stat would fail on the loop. A write put in place by a
  // rename would have left a regular file here, so a link still there shows that nothing was
  // written.
  auto still = [](const std::string& kind) {
    struct stat st {};
    return lstat(vemto::DeviceStandInFile(kind).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.kind);
    unreadable(kind.kind);
    nsCOMPtr<nsIArray> list;
    EXPECT_EQ(NS_ERROR_STATE_UNREADABLE,
              mManager->GetAdaptersByIId(kind.iid, getter_AddRefs(list)));
    EXPECT_TRUE(still(kind.kind));
    // The loop must go before this kind is written again, as "display" is just below: Write could
    // not open it either.
    unlink(vemto::DeviceStandInFile(kind.kind).c_str());
  }

  // The adapter is fetched while its file is still good, so the failure below comes from the
  // setter's own read of the file.
  nsCOMPtr<nsISystemAdapterDisplayOutput> display =
      First<nsISystemAdapterDisplayOutput>("display", {{{"name", "HDMI-1"}}});
  ASSERT_TRUE(display);
  unreadable("display");
  EXPECT_EQ(NS_ERROR_STATE_UNREADABLE, display->SetPortType(4));
  EXPECT_TRUE(still("display"));
  unlink(vemto::DeviceStandInFile("display").c_str());

  nsCOMPtr<nsISystemClock> clock = do_GetService(NS_SYSTEMCLOCK_CONTRACTID);
  ASSERT_TRUE(clock);
  unreadable("clock");
  nsCString text;
  EXPECT_EQ(NS_ERROR_STATE_UNREADABLE, clock->GetTimezone(text));
  // The zone and the date are valid ones, so the file is the one thing left to fail on. SetDate
  // would refuse a bad date before reading it.
  EXPECT_EQ(NS_ERROR_STATE_UNREADABLE, clock->SetTimezone("UTC"_ns));
  EXPECT_EQ(NS_ERROR_STATE_UNREADABLE, clock->SetDate("2030-06-15 08:30:00"_ns));
  EXPECT_TRUE(still("clock"));

  // Descriptors spent: every one this process may open is taken.
  Write("lan", {{"adapters", {{{"name", "eth0"}}}}});
  // Kept to be put back at the end. Only the soft limit is lowered, which a process may raise
  // again up to its hard limit.
  rlimit before{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &before));
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  std::vector<int> taken;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
  // Opens until the system refuses. The bound of 64 ends the loop even if the lowered limit were
  // not applied.
  for (int fd; taken.size() < 64 && (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    taken.push_back(fd);
  nsCOMPtr<nsIArray> list;
  // The result is kept and checked after the clean-up. An assertion here could leave the test with
  // no descriptors and a lowered limit for whatever runs next.
  const nsresult spent =
      mManager->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterLAN), getter_AddRefs(list));
  for (int fd : taken) close(fd);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &before));
  EXPECT_EQ(NS_ERROR_RESOURCES_SPENT, spent);
}

// The IP adapters are the one list here not taken from a state file. They can still be listed and
// filtered, but the settings tried here answer NS_ERROR_NOT_IMPLEMENTED.
TEST_F(DeviceStandInsTest, SystemInterfacesKeepTheirListAndRefuseTheNewSettings) {
  // Puts one made-up interface in place of the machine's own, so that the result does not depend
  // on where the test runs.
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters({{"eth7", 3, 1, {"192.0.2.1/24"}}}));
  nsCOMPtr<nsIArray> list;
  ASSERT_EQ(NS_OK, mManager->GetAdaptersByIIdAndNames(NS_GET_IID(nsISystemAdapterIP), ""_ns,
                                                      "eth7"_ns, ""_ns, getter_AddRefs(list)));
  nsCOMPtr<nsISystemAdapterIP> ip;
  ASSERT_EQ(NS_OK, list->QueryElementAt(0, NS_GET_IID(nsISystemAdapterIP), getter_AddRefs(ip)));
  bool flag;
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, ip->GetDhcp(&flag));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, ip->SetDnsEnabled(true));
  // A usual name on real machines. Finding none shows that the replacement took the place of the
  // list and was not added to it.
  ASSERT_EQ(NS_OK, mManager->GetAdaptersByIIdAndNames(NS_GET_IID(nsISystemAdapterIP), ""_ns,
                                                      "eth0"_ns, ""_ns, getter_AddRefs(list)));
  uint32_t length = 9;
  list->GetLength(&length);
  EXPECT_EQ(0u, length);
}

// Walks through rotation, port types, modes and the successor of a display output, then takes the
// file away under the adapter.
TEST_F(DeviceStandInsTest, DisplayOutput) {
  Json modes = {{{"label", "1920x1080p60"}, {"width", 1920}, {"height", 1080}, {"refreshRate", 60}},
                {{"label", "1280x720p50"}, {"width", 1280}, {"height", 720}, {"refreshRate", 50}}};
  Json ports = {{{"type", 1}, {"text", "HDMI"}}, {{"type", 4}, {"text", "DVI"}}};
  // "mode" names its entry of "modes" by label. The first adapter points to the second by index,
  // and the knobs sit on the second, so the first half of the test runs without them.
  auto display = First<nsISystemAdapterDisplayOutput>(
      "display",
      {{{"name", "out0"},
        {"modes", modes},
        {"portTypes", ports},
        {"mode", "1920x1080p60"},
        {"successor", 1}},
       {{"name", "out1"}, {"fail", {{"SetRotation", kForced}}}, {"null", {"GetCurrentMode"}}}});
  ASSERT_TRUE(display);

  ASSERT_EQ(NS_OK, display->SetRotation(90));
  // The setter is checked in the file and the getter separately below. Two matching mistakes in
  // setter and getter would otherwise cancel out.
  EXPECT_EQ(90, Adapter("display")["rotation"]);
  uint32_t rotation = 0;
  EXPECT_EQ(NS_OK, display->GetRotation(&rotation));
  EXPECT_EQ(90u, rotation);
  ASSERT_EQ(NS_OK, display->SetPortType(4));
  EXPECT_EQ(4, Adapter("display")["portType"]);

  nsCOMPtr<nsISystemDisplayMode> mode;
  ASSERT_EQ(NS_OK, display->GetCurrentMode(getter_AddRefs(mode)));
  ASSERT_TRUE(mode);
  nsString label;
  uint32_t width = 0, height = 0;
  uint16_t refresh = 0;
  mode->GetLabel(label);
  mode->GetWidth(&width);
  mode->GetHeight(&height);
  mode->GetRefreshRate(&refresh);
  // The width, height and rate come from the entry of "modes" whose label the adapter's "mode"
  // holds.
  EXPECT_TRUE(label.EqualsLiteral("1920x1080p60"));
  EXPECT_EQ(1920u, width);
  EXPECT_EQ(1080u, height);
  EXPECT_EQ(60, refresh);

  nsCOMPtr<nsIArray> list;
  ASSERT_EQ(NS_OK, display->GetDisplayModesList(getter_AddRefs(list)));
  nsCOMPtr<nsISystemDisplayMode> second;
  ASSERT_EQ(NS_OK,
            list->QueryElementAt(1, NS_GET_IID(nsISystemDisplayMode), getter_AddRefs(second)));
  // The record from the list is handed back to choose the mode. What is stored is its label, not
  // its numbers.
  ASSERT_EQ(NS_OK, display->SetCurrentMode(second));
  EXPECT_EQ("1280x720p50", Adapter("display")["mode"]);

  uint32_t count = 0;
  uint32_t* types = nullptr;
  // The array is allocated for the caller, who releases it with free().
  ASSERT_EQ(NS_OK, display->GetPortTypesList(&count, &types));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(1u, types[0]);
  EXPECT_EQ(4u, types[1]);
  free(types);
  nsCString text;
  EXPECT_EQ(NS_OK, display->PortTypeToString(4, text));
  EXPECT_TRUE(text.EqualsLiteral("DVI"));
  uint32_t type = 0;
  EXPECT_EQ(NS_OK, display->StringToPortType("HDMI"_ns, &type));
  EXPECT_EQ(1u, type);
  // Type 2 is not among the ports in the file, and the texts are compared with their case, so
  // "hdmi" does not find "HDMI".
  EXPECT_EQ(NS_ERROR_INVALID_ARG, display->PortTypeToString(2, text));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, display->StringToPortType("hdmi"_ns, &type));

  // The successor carries the second entry's knobs.
  nsCOMPtr<nsISystemAdapterDisplayOutput> next;
  ASSERT_EQ(NS_OK, display->GetSuccessor(getter_AddRefs(next)));
  ASSERT_TRUE(next);
  EXPECT_EQ(NS_ERROR_FAILURE, next->SetRotation(180));
  // A forced failure comes before the change: the entry has no rotation, not even the one asked
  // for.
  EXPECT_FALSE(Adapter("display", 1).contains("rotation"));
  // A null record is not a failure: the code is NS_OK, and the mode held from before is replaced
  // by null.
  ASSERT_EQ(NS_OK, next->GetCurrentMode(getter_AddRefs(mode)));
  EXPECT_FALSE(mode);
  nsCOMPtr<nsISystemAdapterDisplayOutput> none;
  // An entry without "successor" ends the chain with NS_OK and null.
  ASSERT_EQ(NS_OK, next->GetSuccessor(getter_AddRefs(none)));
  EXPECT_FALSE(none);
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, display->Reserved4());

  // The file gone, the adapter is gone.
  ASSERT_EQ(0, remove(vemto::DeviceStandInFile("display").c_str()));
  EXPECT_EQ(NS_ERROR_DEVICE_ABSENT, display->GetRotation(&rotation));
}

// Connectors and their outputs are two objects over one entry of the file. The second entry is
// there for its null output.
TEST_F(DeviceStandInsTest, AudioConnectorsAndTheirOutputs) {
  auto audio =
      First<nsISystemAdapterAudio>("audio", {{{"name", "HDMI"}, {"enabled", true}, {"level", 200}},
                                             {{"name", "UNKNOWN"}, {"null", {"GetOutput"}}}});
  ASSERT_TRUE(audio);
  // The connector's name is also offered as a plain string object; the output below answers the
  // same name the same way.
  nsCOMPtr<nsISupportsCString> connector = do_QueryInterface(audio);
  ASSERT_TRUE(connector);
  nsCString name;
  connector->GetData(name);
  EXPECT_TRUE(name.EqualsLiteral("HDMI"));

  nsCOMPtr<nsISystemAudioOutput> output;
  ASSERT_EQ(NS_OK, audio->GetOutput(getter_AddRefs(output)));
  ASSERT_TRUE(output);
  nsCOMPtr<nsISupportsCString> outputName = do_QueryInterface(output);
  ASSERT_TRUE(outputName);
  outputName->GetData(name);
  EXPECT_TRUE(name.EqualsLiteral("HDMI"));
  uint8_t level = 0;
  bool enabled = false;
  EXPECT_EQ(NS_OK, output->GetLevel(&level));
  EXPECT_EQ(200, level);
  EXPECT_EQ(NS_OK, output->GetEnabled(&enabled));
  EXPECT_TRUE(enabled);
  ASSERT_EQ(NS_OK, output->SetFlag1(true));
  ASSERT_EQ(NS_OK, output->SetFlag2(false));
  ASSERT_EQ(NS_OK, output->SetLevel(17));
  ASSERT_EQ(NS_OK, output->SetEnabled(false));
  // Read once after four setters, so it also shows that each write kept what the ones before it
  // had stored.
  Json entry = Adapter("audio");
  EXPECT_EQ(true, entry["flag1"]);
  EXPECT_EQ(false, entry["flag2"]);
  EXPECT_EQ(17, entry["level"]);
  EXPECT_EQ(false, entry["enabled"]);

  nsCOMPtr<nsIArray> list;
  ASSERT_EQ(NS_OK,
            mManager->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterAudio), getter_AddRefs(list)));
  nsCOMPtr<nsISystemAdapterAudio> unknown;
  ASSERT_EQ(NS_OK,
            list->QueryElementAt(1, NS_GET_IID(nsISystemAdapterAudio), getter_AddRefs(unknown)));
  // `output` still holds the first connector's output, so the check below proves that it was
  // overwritten with null.
  ASSERT_EQ(NS_OK, unknown->GetOutput(getter_AddRefs(output)));
  EXPECT_FALSE(output);
}

// Covers the IP settings through a LAN adapter: "eth0" takes the changes, and "eth1", its
// successor, carries the null records and the forced failure.
TEST_F(DeviceStandInsTest, LanIpSettingsWithRecordsRefusedAddressesAndNullRecords) {
  auto lan = First<nsISystemAdapterLAN>(
      "lan", {{{"name", "eth0"},
               {"mac", "02:00:00:00:00:01"},
               {"address", "10.0.0.2"},
               {"netmask", "255.255.255.0"},
               {"gateway", "10.0.0.1"},
               {"refuse", {"10.0.0.99"}},
               {"successor", 1}},
              {{"name", "eth1"},
               {"null", {"GetMacAddress", "GetGateway", "GetDnsServers"}},
               {"fail", {{"SetDhcp", kForced}}}}});
  ASSERT_TRUE(lan);
  // The IP settings are a second interface of the same adapter, so both write to one entry in
  // lan.json.
  nsCOMPtr<nsISystemAdapterIP> ip = do_QueryInterface(lan);
  ASSERT_TRUE(ip);

  nsCOMPtr<nsISystemMacAddress> mac;
  ASSERT_EQ(NS_OK, ip->GetMacAddress(getter_AddRefs(mac)));
  nsCString text;
  mac->GetText(text);
  EXPECT_TRUE(text.EqualsLiteral("02:00:00:00:00:01"));

  nsCOMPtr<nsISystemIPv4Setting> first;
  ASSERT_EQ(NS_OK, ip->GetFirstIpv4Address(getter_AddRefs(first)));
  nsCOMPtr<nsISystemIPv4AddressReader> record;
  first->GetNetmask(getter_AddRefs(record));
  record->GetText(text);
  EXPECT_TRUE(text.EqualsLiteral("255.255.255.0"));

  // The last argument is stored as given. -1 shows that the sign survives the way through the
  // file.
  ASSERT_EQ(NS_OK, ip->SetStaticAddress(Address("192.168.1.5"), Address("255.255.0.0"),
                                        Address("192.168.1.1"), -1));
  Json entry = Adapter("lan");
  EXPECT_EQ("192.168.1.5", entry["address"]);
  EXPECT_EQ("255.255.0.0", entry["netmask"]);
  EXPECT_EQ("192.168.1.1", entry["gateway"]);
  EXPECT_EQ(-1, entry["staticFlags"]);
  // This address is well formed but listed under "refuse". The netmask and gateway sent with it
  // are fine, yet the address from the change before stays.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, ip->SetStaticAddress(Address("10.0.0.99"), Address("255.0.0.0"),
                                                       Address("10.0.0.1"), -1));
  EXPECT_EQ("192.168.1.5", Adapter("lan")["address"]);

  nsCOMPtr<nsISystemIPv4AddressReader> dns1 = do_QueryInterface(Address("9.9.9.9"));
  // A missing second server is stored as null instead of being left out, so the array keeps a
  // place for each of the two.
  ASSERT_EQ(NS_OK, ip->SetDnsServers(dns1, nullptr));
  EXPECT_EQ(Json::parse(R"(["9.9.9.9", null])"), Adapter("lan")["dns"]);
  nsCOMPtr<nsISystemIPv4AddressReader> primary, secondary;
  ASSERT_EQ(NS_OK, ip->GetDnsServers(getter_AddRefs(primary), getter_AddRefs(secondary)));
  ASSERT_TRUE(primary);
  EXPECT_FALSE(secondary);
  primary->GetText(text);
  EXPECT_TRUE(text.EqualsLiteral("9.9.9.9"));

  // Pairs each setter with its getter and its key in the file, so two flags crossed by mistake
  // would fail under the key's name.
  struct BoolCase {
    nsresult (nsISystemAdapterIP::*set)(bool);
    nsresult (nsISystemAdapterIP::*get)(bool*);
    const char* key;
  } bools[] = {
      {&nsISystemAdapterIP::SetDhcp, &nsISystemAdapterIP::GetDhcp, "dhcp"},
      {&nsISystemAdapterIP::SetDnsEnabled, &nsISystemAdapterIP::GetDnsEnabled, "dnsEnabled"},
      {&nsISystemAdapterIP::SetAutomaticDns, &nsISystemAdapterIP::GetAutomaticDns, "automaticDns"},
      {&nsISystemAdapterIP::SetAddressFlag, &nsISystemAdapterIP::GetAddressFlag, "addressFlag"},
      {&nsISystemAdapterIP::SetAdapterFlag, &nsISystemAdapterIP::GetAdapterFlag, "adapterFlag"}};
  for (const auto& c : bools) {
    ASSERT_EQ(NS_OK, (ip->*c.set)(true)) << c.key;
    EXPECT_EQ(true, Adapter("lan")[c.key]) << c.key;
    // Starts as the opposite of what was stored, so a getter that answers NS_OK without writing is
    // caught.
    bool value = false;
    EXPECT_EQ(NS_OK, (ip->*c.get)(&value));
    EXPECT_TRUE(value) << c.key;
  }
  ASSERT_EQ(NS_OK, ip->SetIgmpVersion(3));
  EXPECT_EQ(3, Adapter("lan")["igmpVersion"]);

  nsCOMPtr<nsISystemEAPSecurity> eap = do_CreateInstance(NS_SYSTEMEAPSECURITY_CONTRACTID);
  ASSERT_TRUE(eap);
  // A negative number, to show that the value stays signed from the record to the file and back.
  eap->SetValue(-7);
  ASSERT_EQ(NS_OK, lan->SetConnection(5, eap));
  EXPECT_EQ(5, Adapter("lan")["connection"]);
  EXPECT_EQ(-7, Adapter("lan")["eap"]);
  // A new record built from the file, not the one passed in above.
  nsCOMPtr<nsISystemEAPSecurity> readBack;
  ASSERT_EQ(NS_OK, lan->GetEap(getter_AddRefs(readBack)));
  int16_t value = 0;
  readBack->GetValue(&value);
  EXPECT_EQ(-7, value);

  // The successor: null records and a forced failure.
  nsCOMPtr<nsISystemAdapterIP> next;
  ASSERT_EQ(NS_OK, ip->GetSuccessor(getter_AddRefs(next)));
  // The successor is handed out through the IP interface, so its kind has to be asked for.
  nsCOMPtr<nsISystemAdapterLAN> nextLan = do_QueryInterface(next);
  ASSERT_TRUE(nextLan) << "a successor answers the same kind";
  ASSERT_EQ(NS_OK, next->GetMacAddress(getter_AddRefs(mac)));
  EXPECT_FALSE(mac);
  ASSERT_EQ(NS_OK, next->GetGateway(getter_AddRefs(record)));
  // `record` held the netmask until now, so a call that left it alone would fail this.
  EXPECT_FALSE(record);
  ASSERT_EQ(NS_OK, next->GetDnsServers(getter_AddRefs(primary), getter_AddRefs(secondary)));
  EXPECT_FALSE(primary);
  // A forced failure is looked up by operation name in the adapter's own entry: SetDhcp worked on
  // "eth0" and fails on "eth1".
  EXPECT_EQ(NS_ERROR_FAILURE, next->SetDhcp(true));
}

TEST_F(DeviceStandInsTest, WlanConnectionSettingsAndPassThroughs) {
  auto wlan = First<nsISystemAdapterWLAN>("wlan", {{{"name", "wlan0"}}});
  ASSERT_TRUE(wlan);
  nsCOMPtr<nsISystemEAPSecurity> eap = do_CreateInstance(NS_SYSTEMEAPSECURITY_CONTRACTID);
  nsCOMPtr<nsISystemWPASecurity> wpa = do_CreateInstance(NS_SYSTEMWPASECURITY_CONTRACTID);
  ASSERT_TRUE(eap && wpa);
  eap->SetValue(2);
  wpa->SetValue1(3);
  wpa->SetValue2(-4);
  wpa->SetText("passphrase"_ns);
  // The three numbers differ from each other in value and sign, so arguments stored in the wrong
  // order would show when read back.
  ASSERT_EQ(NS_OK, wlan->SetConnection("office"_ns, true, 1, -2, 300, eap, wpa));
  // Compared as a whole object, so a key too many fails as well as a missing one.
  EXPECT_EQ(Json::parse(R"({"value1":3,"value2":-4,"text":"passphrase"})"), Adapter("wlan")["wpa"]);

  nsCString text;
  bool flag = false;
  int16_t v1 = 0, v2 = 0, v3 = 0;
  EXPECT_EQ(NS_OK, wlan->GetConnectionText(text));
  EXPECT_EQ(NS_OK, wlan->GetConnectionFlag(&flag));
  EXPECT_EQ(NS_OK, wlan->GetConnectionValue1(&v1));
  EXPECT_EQ(NS_OK, wlan->GetConnectionValue2(&v2));
  EXPECT_EQ(NS_OK, wlan->GetConnectionValue3(&v3));
  EXPECT_TRUE(text.EqualsLiteral("office"));
  EXPECT_TRUE(flag);
  EXPECT_EQ(1, v1);
  EXPECT_EQ(-2, v2);
  EXPECT_EQ(300, v3);
  nsCOMPtr<nsISystemWPASecurity> wpaBack;
  ASSERT_EQ(NS_OK, wlan->GetWpa(getter_AddRefs(wpaBack)));
  wpaBack->GetText(text);
  EXPECT_TRUE(text.EqualsLiteral("passphrase"));
  nsCOMPtr<nsISystemEAPSecurity> eapBack;
  ASSERT_EQ(NS_OK, wlan->GetEap(getter_AddRefs(eapBack)));
  // Reuses v1, which held 1 from the connection; 2 can come from the security record alone.
  eapBack->GetValue(&v1);
  EXPECT_EQ(2, v1);

  // Operations without a meaning of their own here are just recorded, in call order. The arguments
  // include the largest 32-bit signed number, which must reach the file unchanged.
  ASSERT_EQ(NS_OK, wlan->Operation1(7, -1));
  ASSERT_EQ(NS_OK, wlan->Operation2(0, 2147483647));
  EXPECT_EQ(Json::parse(
                R"([{"op":"Operation1","args":[7,-1]},{"op":"Operation2","args":[0,2147483647]}])"),
            Adapter("wlan")["calls"]);
}

TEST_F(DeviceStandInsTest, WwanTextAndPassThroughs) {
  auto wwan = First<nsISystemAdapterWWAN>(
      "wwan", {{{"name", "wwan0"}, {"fail", {{"Operation2", kForced}}}}});
  ASSERT_TRUE(wwan);
  ASSERT_EQ(NS_OK, wwan->SetText("internet.example"_ns));
  EXPECT_EQ("internet.example", Adapter("wwan")["text"]);
  ASSERT_EQ(NS_OK, wwan->Operation1(42));
  EXPECT_EQ(NS_ERROR_FAILURE, wwan->Operation2(43));
  // The call that was forced to fail left no record, so "calls" holds the operations that were
  // carried out.
  EXPECT_EQ(Json::parse(R"([{"op":"Operation1","args":[42]}])"), Adapter("wwan")["calls"]);
  nsCOMPtr<nsISystemAdapterIP> ip = do_QueryInterface(wwan);
  ASSERT_TRUE(ip);
  // Set through the IP interface, yet stored in wwan.json beside the text: the entry belongs to
  // the adapter, not to the interface.
  ASSERT_EQ(NS_OK, ip->SetDhcp(false));
  EXPECT_EQ(false, Adapter("wwan")["dhcp"]);
}

TEST_F(DeviceStandInsTest, DvbReceiver) {
  // The level is negative and the service id is over 255, so a value read as unsigned or cut to
  // eight bits would not match.
  auto dvb = First<nsISystemAdapterDVB>(
      "dvb",
      {{{"name", "dvb0"},
        {"locked", true},
        {"level", -40},
        {"snr", 28},
        {"countries",
         {{{"shortName", "FR"}, {"fullName", "France"}},
          {{"shortName", "DE"}, {"fullName", "Germany"}}}},
        {"services", {{{"name", "One"}, {"frequency", 474000}, {"bandwidth", 8}, {"id", 513}}}}}});
  ASSERT_TRUE(dvb);
  bool locked = false;
  int32_t level = 0;
  uint32_t snr = 0;
  EXPECT_EQ(NS_OK, dvb->GetLocked(&locked));
  EXPECT_EQ(NS_OK, dvb->GetLevel(&level));
  EXPECT_EQ(NS_OK, dvb->GetSnr(&snr));
  EXPECT_TRUE(locked);
  EXPECT_EQ(-40, level);
  EXPECT_EQ(28u, snr);

  nsCOMPtr<nsIArray> list;
  ASSERT_EQ(NS_OK, dvb->GetServices(getter_AddRefs(list)));
  nsCOMPtr<nsISystemDVBService> service;
  ASSERT_EQ(NS_OK,
            list->QueryElementAt(0, NS_GET_IID(nsISystemDVBService), getter_AddRefs(service)));
  uint16_t id = 0;
  uint32_t frequency = 0;
  service->GetId(&id);
  service->GetFrequency(&frequency);
  EXPECT_EQ(513, id);
  EXPECT_EQ(474000u, frequency);

  ASSERT_EQ(NS_OK, dvb->GetSupportedCountries(getter_AddRefs(list)));
  nsCOMPtr<nsISystemDVBCountry> country;
  ASSERT_EQ(NS_OK,
            list->QueryElementAt(1, NS_GET_IID(nsISystemDVBCountry), getter_AddRefs(country)));
  // The scan is given a country record but stores its short name.
  ASSERT_EQ(NS_OK, dvb->StartScan(country));
  EXPECT_EQ("DE", Adapter("dvb")["scanCountry"]);
  // The record is the caller's own copy, so renaming it does not add "XX" to the receiver's list,
  // and a country not in that list is refused.
  country->SetShortName("XX"_ns);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, dvb->StartScan(country));

  ASSERT_EQ(NS_OK, dvb->Operation1(1, 2, 3));
  ASSERT_EQ(NS_OK, dvb->Operation2(4, 5, 6));
  ASSERT_EQ(NS_OK, dvb->Operation3(7, 8, 9, 10, -11));
  EXPECT_EQ(Json::parse(R"([{"op":"Operation1","args":[1,2,3]},{"op":"Operation2","args":[4,5,6]},
                            {"op":"Operation3","args":[7,8,9,10,-11]}])"),
            Adapter("dvb")["calls"]);
}

TEST_F(DeviceStandInsTest, AvCaptureInput) {
  // "cap0" is set to give no device although it has a device name, so the null below can come from
  // the knob alone. "cap1" gives a real one for comparison.
  auto capture =
      First<nsISystemAdapterAVCapture>("avcapture", {{{"name", "cap0"},
                                                      {"deviceName", "Capture \xC3\xA9"},
                                                      {"audioInputs", {4, 7, 9}},
                                                      {"videoInputs", Json::array()},
                                                      {"null", {"GetDevice"}}},
                                                     {{"name", "cap1"}, {"deviceName", "Second"}}});
  ASSERT_TRUE(capture);
  uint32_t count = 0;
  uint32_t* inputs = nullptr;
  ASSERT_EQ(NS_OK, capture->GetAudioInputs(&count, &inputs));
  ASSERT_EQ(3u, count);
  EXPECT_EQ(4u, inputs[0]);
  EXPECT_EQ(9u, inputs[2]);
  free(inputs);
  ASSERT_EQ(NS_OK, capture->GetVideoInputs(&count, &inputs));
  EXPECT_EQ(0u, count);
  // An empty list is a count of 0 and a null array, with nothing to free. `inputs` still held the
  // released array, so this also shows that it was overwritten.
  EXPECT_EQ(nullptr, inputs);
  nsCOMPtr<nsISystemCaptureDevice> device;
  ASSERT_EQ(NS_OK, capture->GetDevice(getter_AddRefs(device)));
  EXPECT_FALSE(device);

  // Four operations with the same signature, called through one table. The order of the names in
  // the file shows that each one recorded itself and that records are added at the end.
  const struct {
    nsresult (nsISystemAdapterAVCapture::*op)(int32_t, int32_t, int32_t);
    const char* name;
  } ops[] = {{&nsISystemAdapterAVCapture::Operation1, "Operation1"},
             {&nsISystemAdapterAVCapture::Operation2, "Operation2"},
             {&nsISystemAdapterAVCapture::Operation3, "Operation3"},
             {&nsISystemAdapterAVCapture::Operation4, "Operation4"}};
  for (const auto& op : ops) ASSERT_EQ(NS_OK, (capture->*op.op)(1, 2, 3));
  Json calls = Adapter("avcapture")["calls"];
  ASSERT_EQ(4u, calls.size());
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ops[i].name, calls[i]["op"]);

  nsCOMPtr<nsIArray> list;
  ASSERT_EQ(NS_OK, mManager->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterAVCapture),
                                              getter_AddRefs(list)));
  // `capture` now stands for the second entry, which has no knobs.
  ASSERT_EQ(NS_OK, list->QueryElementAt(1, NS_GET_IID(nsISystemAdapterAVCapture),
                                        getter_AddRefs(capture)));
  ASSERT_EQ(NS_OK, capture->GetDevice(getter_AddRefs(device)));
  nsString name;
  device->GetName(name);
  EXPECT_TRUE(name.EqualsLiteral("Second"));
}

TEST_F(DeviceStandInsTest, Ipv4StructureTakesDottedAddressesOnlyAndAnswersItsReader) {
  nsCOMPtr<nsISystemIPv4Address> address = do_CreateInstance(NS_SYSTEMIPV4STRUCTURE_CONTRACTID);
  ASSERT_TRUE(address);
  // In turn: nothing, three parts, a part above 255, an IPv6 address, a host name, and a valid
  // address with a space after it.
  for (const char* bad : {"", "10.0.0", "10.0.0.256", "::1", "host", "10.0.0.1 "})
    EXPECT_EQ(NS_ERROR_INVALID_ARG, address->SetText(nsDependentCString(bad))) << bad;
  // A dotted address before a NUL does not make the text one.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, address->SetText(nsCString("10.0.0.1\0junk", 13)));
  ASSERT_EQ(NS_OK, address->SetText("172.16.5.4"_ns));
  uint8_t octet = 0;
  address->GetOctet2(&octet);
  EXPECT_EQ(16, octet);
  // A record that a caller filled in can be passed wherever the read-only interface is wanted.
  nsCOMPtr<nsISystemIPv4AddressReader> reader = do_QueryInterface(address);
  ASSERT_TRUE(reader);
  nsCString text;
  reader->GetText(text);
  EXPECT_TRUE(text.EqualsLiteral("172.16.5.4"));
}

TEST_F(DeviceStandInsTest, ClockKeepsZoneAndDateInTheDeviceRoot) {
  // Time stands still at 1,700,000,000 seconds, 2023-11-14 22:13:20 UTC, so no second can pass
  // between setting a date and reading it.
  vemto::clock::UseVirtualTime(1'700'000'000'000'000);
  nsCOMPtr<nsISystemClock> clock = do_GetService(NS_SYSTEMCLOCK_CONTRACTID);
  ASSERT_TRUE(clock);
  // There is no clock file yet, so the built-in zones apply. They are compared exactly, which is
  // why "utc" fails.
  for (const char* bad : {"Mars/Olympus", "", "utc"})
    EXPECT_EQ(NS_ERROR_INVALID_ARG, clock->SetTimezone(nsDependentCString(bad))) << bad;
  ASSERT_EQ(NS_OK, clock->SetTimezone("Europe/Paris"_ns));
  nsCString text;
  clock->GetTimezone(text);
  EXPECT_TRUE(text.EqualsLiteral("Europe/Paris"));
  EXPECT_EQ("Europe/Paris", Read("clock")["timezone"]);

  // The first two have the right form but name no real day; turned into seconds and back they come
  // out as other dates. The rest fail on length or layout, such as the T in place of the space.
  for (const char* bad : {"2026-02-30 10:00:00", "2026-13-01 00:00:00", "2026-01-01",
                          "2026-01-01T10:00:00", "2026-01-01 10:00:00x", "yesterday"})
    EXPECT_EQ(NS_ERROR_INVALID_ARG, clock->SetDate(nsDependentCString(bad))) << bad;
  // What is stored is the distance from the platform's clock, here 1,907,742,600 - 1,700,000,000 =
  // 207,742,600 seconds.
  ASSERT_EQ(NS_OK, clock->SetDate("2030-06-15 08:30:00"_ns));
  clock->GetDate(text);
  EXPECT_TRUE(text.EqualsLiteral("2030-06-15 08:30:00")) << text.get();
  // 61 seconds in milliseconds, enough to carry over into the minutes.
  vemto::clock::Advance(61'000);
  clock->GetDate(text);
  EXPECT_TRUE(text.EqualsLiteral("2030-06-15 08:31:01"))
      << "the date goes on ticking: " << text.get();
  vemto::clock::UseRealTime();

  // Replaces the clock's whole document: the zone and the offset stored above go with it.
  Write("clock", {{"timezones", {"Zone/A", "Zone/B"}}});
  uint32_t count = 0;
  char** zones = nullptr;
  ASSERT_EQ(NS_OK, clock->GetSupportedTimezones(&count, &zones));
  ASSERT_EQ(2u, count);
  EXPECT_STREQ("Zone/B", zones[1]);
  // Each name is an allocation of its own, and so is the array that holds them.
  for (uint32_t i = 0; i < count; ++i) free(zones[i]);
  free(zones);
  // The same zone was accepted earlier in this test. The file's list takes the place of the
  // built-in one, it does not add to it.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, clock->SetTimezone("Europe/Paris"_ns));
}

TEST_F(DeviceStandInsTest, RestartWritesATimeStampedLine) {
  nsCOMPtr<nsISystemRestart> restart = do_GetService(NS_SYSTEMRESTART_CONTRACTID);
  ASSERT_TRUE(restart);
  // 123,000 microseconds past the second, which the line has to show as .123.
  vemto::clock::UseVirtualTime(1'700'000'000'123'000);
  ASSERT_EQ(NS_OK, restart->Restart());
  // A second restart adds a line and leaves the first one in place.
  ASSERT_EQ(NS_OK, restart->Restart());
  vemto::clock::UseRealTime();
  std::ifstream in(vemto::DeviceRestartLog());
  std::stringstream lines;
  lines << in.rdbuf();
  EXPECT_EQ("2023-11-14T22:13:20.123Z restart\n2023-11-14T22:13:20.123Z restart\n", lines.str());
}

// Checks both ways to a class, its contract and its class id, and that it can be given back.
TEST_F(DeviceStandInsTest, AClassMadeUnavailableCannotBeHadByContractOrClassId) {
  static constexpr nsCID kClock = NS_SYSTEMCLOCK_CID;
  vemto::SetClassUnavailable(kClock);
  nsresult rv = NS_OK;
  nsCOMPtr<nsISystemClock> clock = do_GetService(NS_SYSTEMCLOCK_CONTRACTID, &rv);
  EXPECT_FALSE(clock);
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, rv);
  clock = do_GetService(kClock, &rv);
  EXPECT_FALSE(clock);
  // Given back within the test, so the last request shows that the switch works in both
  // directions.
  vemto::SetClassUnavailable(kClock, false);
  clock = do_GetService(kClock, &rv);
  EXPECT_TRUE(clock);
}

TEST_F(DeviceStandInsTest, PassThroughsKeepTheNewestRecordsAndTheAreaAnswering) {
  auto wwan = First<nsISystemAdapterWWAN>("wwan", {{{"name", "wwan0"}}});
  ASSERT_TRUE(wwan);
  // More calls than a state file of unbounded records could hold.
  for (int32_t i = 0; i < 600; ++i) ASSERT_EQ(NS_OK, wwan->Operation1(i)) << i;
  const Json calls = Adapter("wwan")["calls"];
  ASSERT_TRUE(calls.is_array());
  // Fewer than were made, so old records were dropped to make room. No exact number is asserted,
  // which leaves the limit free to change.
  EXPECT_LT(calls.size(), 600u);
  EXPECT_EQ(Json::parse(R"({"op":"Operation1","args":[599]})"), calls.back());
  // An ordinary setter still works, so the records did not use up the room that the adapter's
  // other values need.
  ASSERT_EQ(NS_OK, wwan->SetText("still.answering"_ns));
  EXPECT_EQ("still.answering", Adapter("wwan")["text"]);
}

TEST_F(DeviceStandInsTest, AStateFileAtItsBoundRefusesTheChangeThatWouldPassIt) {
  // The padding is 200 bytes short of 1 MiB. The rest of the entry and a text of 400 characters
  // take the document past that, while a text of 5 still fits.
  const std::string padding(1024 * 1024 - 200, 'x');
  auto wwan = First<nsISystemAdapterWWAN>("wwan", {{{"name", "wwan0"}, {"padding", padding}}});
  ASSERT_TRUE(wwan);
  std::ifstream in(vemto::DeviceStandInFile("wwan"));
  // The bytes are kept, not the parsed document, so a rewrite with the same content in another
  // layout would show too.
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, wwan->SetText(nsCString(std::string(400, 'a').c_str())));
  std::ifstream again(vemto::DeviceStandInFile("wwan"));
  EXPECT_EQ(before,
            std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()));
  EXPECT_EQ(NS_OK, wwan->SetText("short"_ns)) << "what fits is still taken";
}

// Two writes, through two interfaces of one adapter, are made inside a change that is first
// abandoned and then committed.
TEST_F(DeviceStandInsTest, AChangeOfSeveralWritesReachesTheFileOnceOrNotAtAll) {
  auto wwan = First<nsISystemAdapterWWAN>("wwan", {{{"name", "wwan0"}, {"text", "old"}}});
  ASSERT_TRUE(wwan);
  nsCOMPtr<nsISystemAdapterIP> ip = do_QueryInterface(wwan);
  ASSERT_TRUE(ip);
  // The abandoned round must come first: it leaves the file at "old", which the checks of the
  // second round start from.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    nsCOMPtr<nsISystemChange> change = do_CreateInstance(NS_SYSTEMCHANGE_CONTRACTID);
    ASSERT_TRUE(change);
    ASSERT_EQ(NS_OK, change->Begin());
    EXPECT_EQ(NS_ERROR_UNEXPECTED, change->Begin()) << "one change at a time on a thread";
    ASSERT_EQ(NS_OK, wwan->SetText("new"_ns));
    ASSERT_EQ(NS_OK, ip->SetDhcp(false));
    nsCString text;
    ASSERT_EQ(NS_OK, wwan->GetText(text));
    EXPECT_TRUE(text.EqualsLiteral("new")) << "the change's own reads show it";
    // Adapter() parses the file itself and does not see writes held back, while the adapter's
    // getter above does.
    EXPECT_EQ("old", Adapter("wwan")["text"]) << "nothing on disk before the end";
    if (commit) {
      ASSERT_EQ(NS_OK, change->Commit());
      EXPECT_EQ("new", Adapter("wwan")["text"]);
      EXPECT_EQ(false, Adapter("wwan")["dhcp"]);
    } else {
      // This was the last reference. Destroying the change destroys the writes it held, with the
      // same effect as Abandon().
      change = nullptr;  // released unfinished
      EXPECT_EQ("old", Adapter("wwan")["text"]);
      EXPECT_FALSE(Adapter("wwan").contains("dhcp"));
      // With the change over, reads come from the file again.
      ASSERT_EQ(NS_OK, wwan->GetText(text));
      EXPECT_TRUE(text.EqualsLiteral("old"));
    }
  }
}

// Another thread's write during a change waits for its end, so the change's
// one write of the file cannot drop it.
TEST_F(DeviceStandInsTest, AnotherThreadsWriteDuringAChangeIsNotLost) {
  auto wwan = First<nsISystemAdapterWWAN>("wwan", {{{"name", "wwan0"}, {"text", "old"}}});
  ASSERT_TRUE(wwan);
  nsCOMPtr<nsISystemAdapterIP> ip = do_QueryInterface(wwan);
  ASSERT_TRUE(ip);
  nsCOMPtr<nsISystemChange> change = do_CreateInstance(NS_SYSTEMCHANGE_CONTRACTID);
  ASSERT_TRUE(change);
  ASSERT_EQ(NS_OK, change->Begin());
  ASSERT_EQ(NS_OK, wwan->SetText("new"_ns));
  // Starts as a failure, so a thread that stored no result cannot pass for a success.
  std::atomic<nsresult> other{NS_ERROR_NOT_INITIALIZED};
  // The thread either waits for the lock that the change holds or gets there after the commit.
  // Both orders must end the same, so the test needs no sleep.
  std::thread writer([&] { other = ip->SetDhcp(false); });
  // The commit has to come before the join: the writer may be waiting for this thread's change to
  // end, and joining first would block both.
  ASSERT_EQ(NS_OK, change->Commit());
  writer.join();
  EXPECT_EQ(NS_OK, other.load());
  // Both values are there, so the writer read the file after the commit and added its own change
  // to it.
  EXPECT_EQ("new", Adapter("wwan")["text"]);
  EXPECT_EQ(false, Adapter("wwan")["dhcp"]);
}

TEST_F(DeviceStandInsTest, DatesRoundTripWithFourDigitYearsAndStopShortOfYearTenThousand) {
  nsCOMPtr<nsISystemClock> clock = do_GetService(NS_SYSTEMCLOCK_CONTRACTID);
  ASSERT_TRUE(clock);
  vemto::clock::UseVirtualTime(1'700'000'000'000'000);
  // The first year has leading zeros, and 1970 lies before the clock's time, which needs a
  // negative offset of 1,700,000,000 seconds. The last date is exactly one day before the final
  // second of year 9999, the latest that is accepted.
  for (const char* date : {"0001-01-01 00:00:00", "0999-06-15 12:00:00", "1970-01-01 00:00:00",
                           "9999-12-30 23:59:59"}) {
    ASSERT_EQ(NS_OK, clock->SetDate(nsDependentCString(date))) << date;
    nsCString text;
    ASSERT_EQ(NS_OK, clock->GetDate(text));
    EXPECT_STREQ(date, text.get());
    ASSERT_EQ(NS_OK, clock->SetDate(text)) << "what GetDate answers, SetDate takes";
  }
  // The first of these is one second past the latest accepted date, so together the two lists pin
  // the limit to the second.
  for (const char* late : {"9999-12-31 00:00:00", "9999-12-31 23:59:58"})
    EXPECT_EQ(NS_ERROR_INVALID_ARG, clock->SetDate(nsDependentCString(late))) << late;
  vemto::clock::UseRealTime();
}

}  // namespace
