// The thirty virtual keyboards on the sink (or a real uinput device where
// one is writable) and their binding by position.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "keyboards/KeyboardBackend.h"
#include "keyboards/VirtualHID.h"
#include "nsDirectoryServiceUtils.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "support/KeyboardSink.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;
using vemto::radiohub::test::ReadSink;
using vemto::radiohub::test::Sink;
namespace keyboards = vemto::radiohub::testing;

// Creates virtual keyboards, sends keys through them and reads back from the sink what a kernel
// device would have received. The sink keeps adding to its lists, so most checks note the size
// beforehand and compare only the growth. Forced failures and the choice of backend are settings
// outside the hub, which the fixture resets around each test. The hubs are left unstarted, so that
// the test itself makes the call that creates the keyboards.
class KeyboardsTest : public HubFixture {
 protected:
  // The choice of backend is dropped after the base set-up, so the first keyboard of a test
  // chooses with that test's device root in place.
  void SetUp() override {
    HubFixture::SetUp();
    keyboards::ChooseKeyboardsAgain();
  }
  // The failure switches are cleared here as well as in the test, because an ASSERT may leave a
  // test early. The backend is chosen anew only after the base class has finished its own
  // tear-down.
  void TearDown() override {
    keyboards::FailOpen(false);
    keyboards::FailCreation(0);
    HubFixture::TearDown();
    keyboards::ChooseKeyboardsAgain();
  }
  // Lists the names in creation order and cuts them to aCount: 13 gives tavrin_1 to tavrin_10 and
  // then wedge_1 to wedge_3. Counts above 30 would pad the list with empty names.
  static std::vector<std::string> ExpectedNames(size_t aCount) {
    std::vector<std::string> names;
    for (const char* prefix : {"tavrin_", "wedge_", "wpan_pushbutton_"})
      for (int n = 1; n <= 10; ++n) names.push_back(prefix + std::to_string(n));
    names.resize(aCount);
    return names;
  }
};

TEST_F(KeyboardsTest, ThirtyKeyboardsInCreationOrderAndWhatAFailureLeaves) {
  // The 14th creation is the fourth wedge, after ten tavrin keyboards and three wedges. The 13
  // made before it stay, and no pushbutton keyboard is tried after the failure.
  const struct {
    const char* name;
    bool failOpen;
    int failCreation;  // the nth creation fails
    size_t made[3];    // e-paper keys, wedges, pushbuttons
  } cases[] = {
      {"all made", false, 0, {10, 10, 10}},
      {"the backend does not open", true, 0, {0, 0, 0}},
      {"wedge_4 is refused", false, 14, {10, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nsRadioHub* hub = MakeUnstartedHub(2);
    keyboards::FailOpen(c.failOpen);
    keyboards::FailCreation(c.failCreation);
    // Taken after the hub is made and before its keyboards are, so the growth belongs to
    // CreateVirtualHID alone.
    const Sink before = ReadSink();
    EXPECT_EQ(c.failOpen || c.failCreation ? NS_ERROR_FAILURE : NS_OK, hub->CreateVirtualHID());
    EXPECT_EQ(c.made[0], HubAccess::TavrinKeyboards(hub).size());
    EXPECT_EQ(c.made[1], HubAccess::WedgeKeyboards(hub).size());
    EXPECT_EQ(c.made[2], HubAccess::PushbuttonKeyboards(hub).size());
    const size_t made = c.made[0] + c.made[1] + c.made[2];
    const Sink after = ReadSink();
    EXPECT_EQ(ExpectedNames(made),
              std::vector<std::string>(after.created.begin() + long(before.created.size()),
                                       after.created.end()));
    keyboards::FailOpen(false);
    keyboards::FailCreation(0);
    mHub = nullptr;  // the keyboards go with the hub
    // Releasing the hub destroys exactly what was made, also after a partial failure: 13 in the
    // last case.
    EXPECT_EQ(made, ReadSink().destroyed.size() - after.destroyed.size());
    mCapture->Clear();
  }
  // Checks the helper itself, so that the comparisons above can't agree on a wrong list.
  EXPECT_EQ("tavrin_10", ExpectedNames(10).back());
}

TEST_F(KeyboardsTest, APressAndAReleaseEachEndWithASyncReport) {
  auto keyboard = std::make_shared<VirtualHID>("wpan_pushbutton_3"_ns);
  // Refused before Init and writes no event, which the full comparison at the end confirms.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, keyboard->ProcessKeyPress(62));
  ASSERT_EQ(NS_OK, keyboard->Init());
  EXPECT_EQ(NS_OK, keyboard->ProcessKeyPress(62));
  EXPECT_EQ(NS_OK, keyboard->ProcessKeyRelease(62));
  // A line holds the name, event type, code and value. Type 1 is a key, with value 1 for down and
  // 0 for up; 0 0 0 is the sync that makes the kernel deliver what came before it.
  const std::vector<std::string> expected = {"wpan_pushbutton_3 1 62 1", "wpan_pushbutton_3 0 0 0",
                                             "wpan_pushbutton_3 1 62 0", "wpan_pushbutton_3 0 0 0"};
  EXPECT_EQ(expected, ReadSink().events);
}

// A keyboard report is one stroke of its first key, the modifiers held
// around it in a fixed order; keys outside the keyboard's set are refused.
TEST_F(KeyboardsTest, ReportsPlayOneStrokeOfTheirFirstKey) {
  auto keyboard = std::make_shared<VirtualHID>("tavrin_4"_ns);
  ASSERT_EQ(NS_OK, keyboard->Init());
  // Hex digits 3 and 4 are the modifier bits, digits 7 and 8 the first key. In 0002001E0000000000,
  // 02 is left Shift, sent as 42, and 1E is key 30, so the strokes are 42 down, 30 down, 30 up, 42
  // up. Modifier digits that are not hex, as in 00zz001C, count as no modifier.
  const struct {
    const char* report;
    std::vector<std::pair<int, int>> keys;  // code, value; each followed by a sync
    // Remembered even when the key itself is refused: 31 in the row that sends nothing.
    int32_t lastKey;
  } cases[] = {
      {"0002001E0000000000", {{42, 1}, {30, 1}, {30, 0}, {42, 0}}, 30},
      // Right Ctrl goes before left Ctrl, down and up; key 0 is refused.
      {"001100000000000000", {{97, 1}, {29, 1}, {97, 0}, {29, 0}}, 0},
      {"0080000b", {{126, 1}, {11, 1}, {11, 0}, {126, 0}}, 11},
      {"0000001F0000000000", {}, 31},  // S: only A to F are letters here
      {"00zz001C", {{28, 1}, {28, 0}}, 28},
      {"", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const size_t before = ReadSink().events.size();
    // The report succeeds even when its key is refused or the text is empty.
    EXPECT_EQ(NS_OK, keyboard->ProcessBluetoothReport(nsCString(c.report)));
    std::vector<std::string> expected;
    // Each pair becomes two lines, the key and its sync, so the first row's four pairs expect
    // eight events.
    for (const auto& [code, value] : c.keys) {
      expected.push_back("tavrin_4 1 " + std::to_string(code) + " " + std::to_string(value));
      expected.push_back("tavrin_4 0 0 0");
    }
    const std::vector<std::string> events = ReadSink().events;
    EXPECT_EQ(expected, std::vector<std::string>(events.begin() + long(before), events.end()));
    EXPECT_EQ(c.lastKey, keyboard->LastKey());
  }
  // The table has already sent key 31 once, so the log is emptied before its refusals are counted.
  mCapture->Clear();
  const size_t before = ReadSink().events.size();
  EXPECT_EQ(NS_ERROR_FAILURE, keyboard->ProcessKeyPress(31));
  EXPECT_EQ(NS_ERROR_FAILURE, keyboard->ProcessKeyRelease(249));
  // Neither refusal may write anything, not even a sync.
  EXPECT_EQ(before, ReadSink().events.size());
  EXPECT_EQ(1u, Logged("Can't Process key with code 31, not enabled in virtual device"));
  EXPECT_EQ(NS_OK, keyboard->ProcessKeyPress(4));  // the digit 3 is typed
}

// The device is a Bluetooth keyboard; its name fits the 80-byte field.
TEST_F(KeyboardsTest, KeyboardsAreBluetoothDevicesWithTheirNames) {
  // 79 characters and the terminating zero fill the field; the name of 82 characters below is cut
  // to the same 79.
  const std::string longest(79, 'k');
  const size_t before = ReadSink().created.size();
  for (const std::string& name : {std::string("wedge_2"), longest, longest + "xyz"}) {
    VirtualHID keyboard(nsCString(name.c_str()));
    ASSERT_EQ(NS_OK, keyboard.Init());
  }
  const Sink sink = ReadSink();
  const std::vector<std::string> names(sink.created.begin() + long(before), sink.created.end());
  EXPECT_EQ((std::vector<std::string>{"wedge_2", longest, longest}), names);
  // The sink's buses run parallel to its created names, so the same starting index serves both
  // lists.
  for (size_t i = before; i < sink.buses.size(); ++i) EXPECT_EQ(BUS_BLUETOOTH, sink.buses[i]);
  EXPECT_EQ(5, BUS_BLUETOOTH);
}

TEST_F(KeyboardsTest, PositionsAreBoundWhateverTheirIds) {
  nsRadioHub* hub = MakeUnstartedHub(2);
  ASSERT_EQ(NS_OK, hub->CreateVirtualHID());
  auto records = [](size_t aCount) {
    std::vector<RefPtr<Tavrin>> list;
    for (size_t i = 0; i < aCount; ++i) {
      list.push_back(new Tavrin());
      list.back()->mId = "7";  // ids play no part
    }
    return list;
  };
  // One below, at and one above the ten keyboards of a kind.
  for (size_t count : {size_t(9), size_t(10), size_t(11)}) {
    SCOPED_TRACE(count);
    HubAccess::Tavrins(hub) = records(count);
    EXPECT_EQ(NS_OK, hub->AssignTavrinsHID());
    // Nine devices are reported in the log but still bound, and the call succeeds.
    EXPECT_EQ(count == 9 ? 1u : 0u, Logged("length != MAX_PAIRED_DEVICES"));
    for (size_t i = 0; i < count; ++i) {
      const Tavrin* device = HubAccess::Tavrins(hub)[i];
      // The eleventh position has no keyboard left and stays unbound.
      if (i >= 10) {
        EXPECT_FALSE(device->mVirtualHID);
        continue;
      }
      // Index 0 gets tavrin_1 and wedge_1: the number comes from the position, although the
      // records share the id 7.
      EXPECT_EQ("tavrin_" + std::to_string(i + 1), device->mVirtualHID->Name().get());
      EXPECT_EQ("wedge_" + std::to_string(i + 1), device->mRfidVirtualHID->Name().get());
    }
    mCapture->Clear();
  }

  std::vector<RefPtr<GAPBroadcaster>>& buttons = HubAccess::EnabledPushbuttons(hub);
  for (int i = 0; i < 10; ++i) buttons.push_back(new GAPBroadcaster(""_ns));
  ASSERT_EQ(NS_OK, hub->AssignPushbuttonHID());
  // Plain pointers are enough for the comparison, since the keyboards belong to the hub, which
  // stays alive. A second assignment must bind the same objects again.
  std::vector<VirtualHID*> first;
  for (const auto& button : buttons) first.push_back(button->mVirtualHID.get());
  ASSERT_EQ(NS_OK, hub->AssignPushbuttonHID());
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(first[i], buttons[i]->mVirtualHID.get());
    EXPECT_EQ("wpan_pushbutton_" + std::to_string(i + 1), buttons[i]->mVirtualHID->Name().get());
  }
}

// With a writable uinput device the kernel lists the keyboards by name.
TEST_F(KeyboardsTest, RealKeyboardsShowInTheInputClass) {
  // Opened only to learn whether the device is writable, and closed at once; the hub opens it for
  // itself.
  const int probe = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) GTEST_SKIP() << "no writable /dev/uinput";
  close(probe);
  fs::create_directories(DeviceRoot() + "/dev");
  // The link must be there before the first keyboard is created, because the backend is looked for
  // below the device root.
  fs::create_symlink("/dev/uinput", DeviceRoot() + "/dev/uinput");
  nsRadioHub* hub = MakeUnstartedHub(2);
  ASSERT_EQ(NS_OK, hub->CreateVirtualHID());
  std::set<std::string> shown;
  for (const auto& entry : fs::directory_iterator("/sys/class/input")) {
    std::ifstream name(entry.path() / "name");
    std::string text;
    // Entries without a name file of their own, such as the event nodes, fail to open and are
    // skipped.
    if (std::getline(name, text)) shown.insert(text);
  }
  for (const std::string& name : ExpectedNames(30)) EXPECT_EQ(1u, shown.count(name)) << name;
}

}  // namespace
