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

class KeyboardsTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    keyboards::ChooseKeyboardsAgain();
  }
  void TearDown() override {
    keyboards::FailOpen(false);
    keyboards::FailCreation(0);
    HubFixture::TearDown();
    keyboards::ChooseKeyboardsAgain();
  }
  static std::vector<std::string> ExpectedNames(size_t aCount) {
    std::vector<std::string> names;
    for (const char* prefix : {"tavrin_", "wedge_", "wpan_pushbutton_"})
      for (int n = 1; n <= 10; ++n) names.push_back(prefix + std::to_string(n));
    names.resize(aCount);
    return names;
  }
};

TEST_F(KeyboardsTest, ThirtyKeyboardsInCreationOrderAndWhatAFailureLeaves) {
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
    nsRadioHub* hub = MakeHub(2);
    keyboards::FailOpen(c.failOpen);
    keyboards::FailCreation(c.failCreation);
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
    EXPECT_EQ(made, ReadSink().destroyed.size() - after.destroyed.size());
    mCapture->Clear();
  }
  EXPECT_EQ("tavrin_10", ExpectedNames(10).back());
}

TEST_F(KeyboardsTest, APressAndAReleaseEachEndWithASyncReport) {
  auto keyboard = std::make_shared<VirtualHID>("wpan_pushbutton_3"_ns);
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, keyboard->ProcessKeyPress(62));
  ASSERT_EQ(NS_OK, keyboard->Init());
  EXPECT_EQ(NS_OK, keyboard->ProcessKeyPress(62));
  EXPECT_EQ(NS_OK, keyboard->ProcessKeyRelease(62));
  const std::vector<std::string> expected = {"wpan_pushbutton_3 1 62 1", "wpan_pushbutton_3 0 0 0",
                                             "wpan_pushbutton_3 1 62 0", "wpan_pushbutton_3 0 0 0"};
  EXPECT_EQ(expected, ReadSink().events);
}

TEST_F(KeyboardsTest, PositionsAreBoundWhateverTheirIds) {
  nsRadioHub* hub = MakeHub(2);
  ASSERT_EQ(NS_OK, hub->CreateVirtualHID());
  auto records = [](size_t aCount) {
    std::vector<RefPtr<Tavrin>> list;
    for (size_t i = 0; i < aCount; ++i) {
      list.push_back(new Tavrin());
      list.back()->id = "7";  // ids play no part
    }
    return list;
  };
  for (size_t count : {size_t(9), size_t(10), size_t(11)}) {
    SCOPED_TRACE(count);
    HubAccess::Tavrins(hub) = records(count);
    EXPECT_EQ(NS_OK, hub->AssignTavrinsHID());
    EXPECT_EQ(count == 9 ? 1u : 0u, Logged("length != MAX_PAIRED_DEVICES"));
    for (size_t i = 0; i < count; ++i) {
      const Tavrin* device = HubAccess::Tavrins(hub)[i];
      if (i >= 10) {
        EXPECT_FALSE(device->mVirtualHID);
        continue;
      }
      EXPECT_EQ("tavrin_" + std::to_string(i + 1), device->mVirtualHID->Name().get());
      EXPECT_EQ("wedge_" + std::to_string(i + 1), device->mKeyboardWedge->Name().get());
    }
    mCapture->Clear();
  }

  std::vector<RefPtr<GAPBroadcaster>>& buttons = HubAccess::EnabledPushbuttons(hub);
  for (int i = 0; i < 10; ++i) buttons.push_back(new GAPBroadcaster(""_ns));
  ASSERT_EQ(NS_OK, hub->AssignPushbuttonHID());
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
  const int probe = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) GTEST_SKIP() << "no writable /dev/uinput";
  close(probe);
  fs::create_directories(DeviceRoot() + "/dev");
  fs::create_symlink("/dev/uinput", DeviceRoot() + "/dev/uinput");
  nsRadioHub* hub = MakeHub(2);
  ASSERT_EQ(NS_OK, hub->CreateVirtualHID());
  std::set<std::string> shown;
  for (const auto& entry : fs::directory_iterator("/sys/class/input")) {
    std::ifstream name(entry.path() / "name");
    std::string text;
    if (std::getline(name, text)) shown.insert(text);
  }
  for (const std::string& name : ExpectedNames(30)) EXPECT_EQ(1u, shown.count(name)) << name;
}

}  // namespace
