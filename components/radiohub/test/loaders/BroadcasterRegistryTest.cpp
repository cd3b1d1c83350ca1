// The EnOcean registry loaded at start from device directories on a
// temporary device root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

// Lays out device directories under a temporary root, runs RetrieveFromBroadcastFileSystem on a
// real hub, and checks the records in the hub's two lists, what is left on disk and the lines
// logged. Names starting "E500" belong in the sensor list and names starting "E215" in the
// pushbutton list; a device with id n stands at index n - 1. The fixture writes the directories
// and reads the hub's lists by reference, so each look shows the result of the latest load. The
// table test runs its cases on one hub, so it must empty the root and the captured log between
// them.
constexpr char kRemoved[] = "Device had no id file or a corrupted one, removing device";
// Only the tail of the log line: the tests put "Device " and the directory name before it, hence
// the leading space.
constexpr char kKept[] =
    " not loaded, its directory kept as it is: its .config holds no JSON object with an id";

class BroadcasterRegistryTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
    mRoot = DeviceRoot() + "/usr/tarsilo/profile/ux2100/broadcaster_devices";
  }
  // A device directory; `aConfig` null: no ".config".
  void MakeDevice(const std::string& aName, const char* aConfig) const {
    // Makes the missing parents too, mRoot among them, and accepts a directory that is already
    // there.
    fs::create_directories(mRoot / aName);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load runs. An empty string would still make an empty ".config"; a null pointer makes none.
    if (aConfig) std::ofstream(mRoot / aName / ".config") << aConfig;
  }
  // The id goes in as a bare JSON number, so Config(-1) or Config(11) is well-formed text with an
  // id outside 1-10.
  static std::string Config(int aId) {
    return "{\"vemto.radio-hub.device.id\":" + std::to_string(aId) +
           ",\"vemto.radio-hub.device.manufacturer\":\"Maker\","
           "\"vemto.radio-hub.device.type\":\"E500\"}";
  }
  std::vector<RefPtr<GAPBroadcaster>>& Sensors() { return HubAccess::EnabledSensors(mHub); }
  std::vector<RefPtr<GAPBroadcaster>>& Buttons() { return HubAccess::EnabledPushbuttons(mHub); }
  // Every position but `aTaken` of `aList` holds the empty record of its
  // position.
  static void ExpectEmptyBut(const std::vector<RefPtr<GAPBroadcaster>>& aList, int aTaken) {
    // Guards the indexing below. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(10u, aList.size());
    // Positions count from 1 and indexes from 0. An `aTaken` of 0 matches no position, so all ten
    // must be empty.
    for (int position = 1; position <= 10; ++position) {
      if (position == aTaken) continue;
      const GAPBroadcaster* record = aList[position - 1];
      // An empty record still carries its position as its id: index 0 holds "1", index 9 holds
      // "10".
      EXPECT_EQ(std::to_string(position), record->mDeviceId.get());
      EXPECT_TRUE(record->mMacAddress.IsEmpty()) << position;
      EXPECT_FALSE(const_cast<GAPBroadcaster*>(record)->IsEnOceanDevice()) << position;
    }
  }

  // Binary mode keeps the bytes as they are, which the cases with bytes that are no UTF-8 rely on.
  static std::string ReadFile(const fs::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path mRoot;
};

TEST_F(BroadcasterRegistryTest, AMissingRootIsMadeAndTheListsHoldEmptyPositions) {
  ASSERT_EQ(NS_OK, mHub->RetrieveFromBroadcastFileSystem());
  EXPECT_TRUE(fs::is_directory(mRoot));
  ExpectEmptyBut(Sensors(), 0);
  ExpectEmptyBut(Buttons(), 0);
  // Compares pointers, not contents: an empty position is one object shared by both lists.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Sensors()[i], Buttons()[i]) << "one record for both";
  // Loaded again (an empty root this time): still ten of each.
  ASSERT_EQ(NS_OK, mHub->RetrieveFromBroadcastFileSystem());
  // A load that appended to the lists instead of refilling them would give 20 here.
  EXPECT_EQ(10u, Sensors().size());
}

TEST_F(BroadcasterRegistryTest, EachDirectoryIsLoadedRemovedOrLeftAlone) {
  // The last two outcomes both keep the device out of the lists; they differ in whether its
  // directory survives.
  enum Outcome { kLoaded, kRemovedFromDisk, kLeftAlone };
  const struct {
    const char* name;
    const char* directory;
    std::string config;  // "-": no ".config"
    Outcome outcome;
    int position;  // when loaded
    const char* line;
  } cases[] = {
      {"sensor at 3", "E50012345678", Config(3), kLoaded, 3, nullptr},
      {"pushbutton at 10", "E215AABBCCDD", Config(10), kLoaded, 10, nullptr},
      {"no .config", "E50012345678", "-", kRemovedFromDisk, 0, kRemoved},
      {"id 0", "E50012345678", Config(0), kRemovedFromDisk, 0, "Device has an empty Id"},
      {"id 11", "E215AABBCCDD", Config(11), kRemovedFromDisk, 0, "Device has an empty Id"},
      // What cannot be read is never deleted: the device stays out of the
      // lists, its directory as it is.
      {"id -1", "E50012345678", Config(-1), kLeftAlone, 0, kKept},
      {"no object", "E50012345678", "[]", kLeftAlone, 0, kKept},
      {"no JSON", "E50012345678", "{\"vemto.radio-hub.device.id\":", kLeftAlone, 0, kKept},
      {"a byte that is no UTF-8 in the maker", "E50012345678",
       "{\"vemto.radio-hub.device.id\":3,\"vemto.radio-hub.device.manufacturer\":\"M\xff\","
       "\"vemto.radio-hub.device.type\":\"E500\"}",
       kLeftAlone, 0, kKept},
      {"a byte that is no UTF-8 in the type", "E215AABBCCDD",
       "{\"vemto.radio-hub.device.id\":3,\"vemto.radio-hub.device.manufacturer\":\"Maker\","
       "\"vemto.radio-hub.device.type\":\"\xc3\"}",
       kLeftAlone, 0, kKept},
      {"no type", "E50012345678", "{\"vemto.radio-hub.device.id\":4}", kLoaded, 4,
       "Error in SetDeviceInfo"},
      {"of no kind", "A10012345678", Config(2), kLeftAlone, 0,
       "Unknown broadcaster device can't retrieve"},
      {"lower case", "e50012345678", Config(2), kLeftAlone, 0,
       "Unknown broadcaster device can't retrieve"},
      {"mixed case", "E500abcdef12", Config(2), kLeftAlone, 0,
       "Unknown broadcaster device can't retrieve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hub is kept from case to case and only the disk is emptied, so a record left over from
    // an earlier case would show up in the empty-list checks.
    fs::remove_all(mRoot);
    MakeDevice(c.directory, c.config == "-" ? nullptr : c.config.c_str());
    // Must follow MakeDevice, which creates mRoot; without the folder the stream would fail to
    // open and the later existence check would fail.
    std::ofstream(mRoot / "plain-file") << "ignored";
    // The subdirectory makes the device directory non-empty beyond its ".config", so removing the
    // device has to be recursive. For a loaded device it also gives the log line checked below.
    fs::create_directories(mRoot / c.directory / "inner");
    ASSERT_EQ(NS_OK, mHub->RetrieveFromBroadcastFileSystem());
    EXPECT_EQ(c.outcome != kRemovedFromDisk, fs::exists(mRoot / c.directory));
    if (c.outcome == kLeftAlone && c.config != "-") {
      EXPECT_EQ(c.config, ReadFile(mRoot / c.directory / ".config"));
    }
    EXPECT_TRUE(fs::exists(mRoot / "plain-file"));
    // Compares addresses: the table stores the pointer to this very array. These cases need the
    // device name put in front and exactly one such line, while the others need at least one.
    if (c.line == kKept) {
      EXPECT_EQ(1u, Logged("Device " + std::string(c.directory) + kKept));
    } else if (c.line) {
      EXPECT_LE(1u, Logged(c.line)) << c.line;
    }
    const bool button = std::string(c.directory).starts_with("E215");
    if (c.outcome == kLoaded) {
      EXPECT_EQ(1u, Logged("Directory inside device configuration directory, shouldn't happen "));
      const auto& list = button ? Buttons() : Sensors();
      GAPBroadcaster* device = list[c.position - 1];
      EXPECT_TRUE(device->IsEnOceanDevice());
      EXPECT_EQ(c.directory, std::string(device->mMacAddress.get()));
      EXPECT_EQ(std::to_string(c.position), device->mDeviceId.get());
      ExpectEmptyBut(list, c.position);
      // The device must appear in the list of its kind alone, so the other list has all ten
      // positions empty, the device's own number included.
      ExpectEmptyBut(button ? Sensors() : Buttons(), 0);  // the empty record stays there
    } else {
      ExpectEmptyBut(Sensors(), 0);
      ExpectEmptyBut(Buttons(), 0);
    }
    // The exact counts above hold for one load only, so lines of this case must not reach the
    // next.
    mCapture->Clear();
  }
}

// A FIFO in the place of ".config" is refused at once, never waited on:
// the load goes on, and the directory stays as it is.
TEST_F(BroadcasterRegistryTest, AConfigThatIsNoFileIsNeverWaitedOn) {
  // Leaves ".config" out, because mkfifo fails on a path that exists.
  MakeDevice("E50012345678", nullptr);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a plain
  // open would hang the test.
  ASSERT_EQ(0, mkfifo((mRoot / "E50012345678/.config").c_str(), 0600));
  // A sound second device, id 2 and so index 1, shows that the load went on past the refused one.
  MakeDevice("E215AABBCCDD", Config(2).c_str());
  ASSERT_EQ(NS_OK, mHub->RetrieveFromBroadcastFileSystem());
  EXPECT_TRUE(fs::is_fifo(mRoot / "E50012345678/.config"));
  ExpectEmptyBut(Sensors(), 0);
  EXPECT_STREQ("E215AABBCCDD", Buttons()[1]->mMacAddress.get());
  EXPECT_EQ(1u, Logged("Device E50012345678 not loaded, its directory kept as it is: its "
                       ".config is no regular file"));
}

TEST_F(BroadcasterRegistryTest, OfTwoDevicesWithOneIdTheLaterListedHoldsThePosition) {
  MakeDevice("E50000000001", Config(5).c_str());
  MakeDevice("E50000000002", Config(5).c_str());
  ASSERT_EQ(NS_OK, mHub->RetrieveFromBroadcastFileSystem());
  // Both directories claim id 5, index 4. The record of the second replaces the first, yet losing
  // the position does not cost the first device its directory.
  EXPECT_STREQ("E50000000002", Sensors()[4]->mMacAddress.get());
  EXPECT_STREQ("Maker", Sensors()[4]->mManufacturerName.get());
  EXPECT_TRUE(fs::exists(mRoot / "E50000000001"));
  EXPECT_TRUE(fs::exists(mRoot / "E50000000002"));
}

}  // namespace
