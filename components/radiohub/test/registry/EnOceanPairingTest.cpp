// EnOcean pairing by table and unpairing by address, on real files in a
// temporary device root: what the lists hold and what is on disk after each
// call, and that a refused or failed call leaves both as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "registry/FolderRemoval.h"
#include "registry/TableJournal.h"
#include "support/FolderStepFault.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "support/JsonMembers.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::FolderStepFault;
using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;
using vemto::radiohub::test::JsonMembers;
using Table = std::vector<const char*>;

constexpr char kRoot[] = "/usr/tarsilo/profile/ux2100/broadcaster_devices/";

// Sets or clears the immutable flag of a file: even the superuser can then
// not remove the directory holding it. False where the file system has no
// such flag.
bool SetImmutable(const std::string& aPath, bool aOn) {
  const int fd = open(aPath.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = aOn ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

class EnOceanPairingTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    mHub = nullptr;
    nsRadioHub* hub = MakeHub(2);
    ASSERT_EQ(NS_OK, hub->RetrieveFromBroadcastFileSystem());
    ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  }
  std::string Dir(const std::string& aMac) const { return DeviceRoot() + kRoot + aMac; }
  // Every entry below the device root, with its size and modification time.
  std::set<std::string> Snapshot() const {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(DeviceRoot())) {
      struct stat info {};
      lstat(entry.path().c_str(), &info);
      entries.insert(entry.path().string() + " " + std::to_string(info.st_size) + " " +
                     std::to_string(info.st_mtim.tv_nsec) + " " +
                     std::to_string(info.st_mtim.tv_sec));
    }
    return entries;
  }
  // The entries alone.
  std::set<std::string> Paths() const {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(DeviceRoot()))
      paths.insert(entry.path().string());
    return paths;
  }
  std::vector<RefPtr<GAPBroadcaster>>& Buttons() { return HubAccess::EnabledPushbuttons(mHub); }
  std::vector<RefPtr<GAPBroadcaster>>& Heard() { return HubAccess::AvailablePushbuttons(mHub); }
  nsresult Pair(Table aTable) {
    return mHub->SetPairedDevices_pushbutton(aTable.data(), uint32_t(aTable.size()));
  }
  nsresult Unpair(Table aMacs) {
    return mHub->DeletePairedDevices_pushbutton(aMacs.data(), uint32_t(aMacs.size()));
  }
  // A pushbutton heard advertising, in the available list.
  RefPtr<GAPBroadcaster> HeardPushbutton(const char* aMac) {
    RefPtr<GAPBroadcaster> device = new EnOceanPushbutton();
    device->mMacAddress = aMac;
    device->mDeviceType = "E215";
    Heard().push_back(device);
    return device;
  }
  static Table Positions(std::initializer_list<std::pair<size_t, const char*>> aMacs) {
    Table table(10, "");
    for (const auto& [index, mac] : aMacs) table[index] = mac;
    return table;
  }
  static std::vector<std::string> Macs(const std::vector<RefPtr<GAPBroadcaster>>& aList) {
    std::vector<std::string> macs;
    for (const auto& device : aList) macs.emplace_back(device ? device->mMacAddress.get() : "-");
    return macs;
  }
  static std::vector<std::string> Ids(const std::vector<RefPtr<GAPBroadcaster>>& aList) {
    std::vector<std::string> ids;
    for (const auto& device : aList) ids.emplace_back(device ? device->mDeviceId.get() : "-");
    return ids;
  }
  static std::vector<std::string> OneToTen() {
    std::vector<std::string> ids;
    for (int i = 1; i <= 10; ++i) ids.push_back(std::to_string(i));
    return ids;
  }
};

TEST_F(EnOceanPairingTest, NewDevicesGetTheirDirectoryAndConfiguration) {
  RefPtr<GAPBroadcaster> heard = HeardPushbutton("E215001122AA");
  ASSERT_EQ(NS_OK, Pair(Positions({{0, "E215001122AA"}, {4, "e215009999bb"}})));
  EXPECT_EQ(heard, Buttons()[0]);
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(OneToTen(), Ids(Buttons()));
  const std::string config = Dir("E215001122AA") + "/.config";
  struct stat info {};
  ASSERT_EQ(0, stat(config.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_EQ(R"("vemto.radio-hub.device.id":1,"vemto.radio-hub.device.manufacturer":"EnOcean GmbH",)"
            R"("vemto.radio-hub.device.type":"E215")",
            JsonMembers(config));
  // Neither paired nor heard, given in lower case: a base record under the
  // upper-case name, with what is known of it.
  EXPECT_EQ("E215009999BB", std::string(Buttons()[4]->mMacAddress.get()));
  EXPECT_FALSE(Buttons()[4]->IsEnOceanDevice());
  EXPECT_EQ(R"("vemto.radio-hub.device.id":5,"vemto.radio-hub.device.manufacturer":"",)"
            R"("vemto.radio-hub.device.type":"")",
            JsonMembers(Dir("E215009999BB") + "/.config"));
  EXPECT_FALSE(fs::exists(Dir("e215009999bb")));
  // Until the next start the base record hears nothing: the device's
  // advertisements make it pairable as well.
  ASSERT_EQ(NS_OK, mHub->ProcessEnOceanAdvertise(
                       "E215009999BB,0,C5,Brcst:0CFFDA030100000003112233\r\n"_ns));
  ASSERT_EQ(1u, Heard().size());
  EXPECT_TRUE(Heard()[0]->IsEnOceanDevice());
  // The free positions are fresh records of their own.
  for (size_t i : {1, 2, 3, 5, 6, 7, 8, 9}) {
    EXPECT_TRUE(Buttons()[i]->mMacAddress.IsEmpty()) << i;
    EXPECT_NE(Buttons()[i], HubAccess::EnabledSensors(mHub)[i]) << i;
  }
}

// Tables that name no set of devices, or calls that may not pair: nothing
// changes in the lists or on disk.
TEST_F(EnOceanPairingTest, RefusedTablesChangeNothing) {
  ASSERT_EQ(NS_OK, Pair(Positions({{1, "E215000000B2"}})));
  HeardPushbutton("E215001122AA");
  const std::set<std::string> before = Snapshot();
  const std::vector<RefPtr<GAPBroadcaster>> buttons = Buttons();
  const std::vector<RefPtr<GAPBroadcaster>> heard = Heard();
  const struct {
    Table table;
    nsresult result;
  } cases[] = {
      {Positions({{0, "../../../../x"}}), NS_ERROR_INVALID_ARG},
      {Positions({{0, "E215001122A"}}), NS_ERROR_INVALID_ARG},
      {Positions({{0, "E215001122AAB"}}), NS_ERROR_INVALID_ARG},
      {Positions({{0, "E215001122AG"}}), NS_ERROR_INVALID_ARG},
      {Positions({{0, "e215001122aa"}, {3, "E215001122AA"}}), NS_ERROR_INVALID_ARG},
      // A paired device named twice.
      {Positions({{1, "E215000000B2"}, {6, "E215000000B2"}}), NS_ERROR_INVALID_ARG},
      {Positions({{0, "E215001122AA"}, {9, nullptr}}), NS_ERROR_INVALID_ARG},
      // A sensor's address, and one of neither kind: the start-up would file
      // the first in the other table and drop the second.
      {Positions({{0, "E50000112233"}}), NS_ERROR_INVALID_ARG},
      {Positions({{0, "AABBCCDDEEFF"}}), NS_ERROR_INVALID_ARG},
      {Table(9, ""), NS_ERROR_FAILURE},
      {Table(11, ""), NS_ERROR_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table[0] ? c.table[0] : "(null)");
    EXPECT_EQ(c.result, Pair(c.table));
    EXPECT_EQ(before, Snapshot());
    EXPECT_EQ(buttons, Buttons());
    EXPECT_EQ(heard, Heard());
  }
  EXPECT_EQ(OneToTen(), Ids(Buttons()));
  EXPECT_EQ(11u, Logged("Error processing SetPairedDevices"));

  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(mHub, false));
  EXPECT_EQ(NS_ERROR_FAILURE, Pair(Positions({{0, "E215001122AA"}})));
  EXPECT_EQ(NS_ERROR_FAILURE, Unpair({"E215000000B2"}));
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(buttons, Buttons());
}

TEST_F(EnOceanPairingTest, ThePlayerPairsNothing) {
  mHub = nullptr;
  nsRadioHub* player = MakeHub(0);
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(player, true));
  Table table = Positions({{0, "E215001122AA"}});
  EXPECT_EQ(NS_ERROR_FAILURE, player->SetPairedDevices_pushbutton(table.data(), 10));
  EXPECT_EQ(NS_ERROR_FAILURE, player->SetPairedDevices_sensor(table.data(), 10));
  EXPECT_EQ(NS_ERROR_FAILURE, player->DeletePairedDevices_sensor(table.data(), 1));
  EXPECT_EQ(3u, Logged("Tarsilo Process type"));
  EXPECT_TRUE(fs::is_empty(DeviceRoot() + kRoot));
}

TEST_F(EnOceanPairingTest, PairedDevicesStayOrMoveWithTheirRecords) {
  ASSERT_EQ(NS_OK, Pair(Positions({{1, "E215000000B2"}, {3, "E215000000B4"}})));
  const RefPtr<GAPBroadcaster> moving = Buttons()[1];
  const RefPtr<GAPBroadcaster> staying = Buttons()[3];
  const RefPtr<GAPBroadcaster> free = Buttons()[0];

  // The same table again writes nothing; free positions get new records.
  std::set<std::string> before = Snapshot();
  ASSERT_EQ(NS_OK, Pair(Positions({{1, "E215000000B2"}, {3, "E215000000B4"}})));
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(moving, Buttons()[1]);
  EXPECT_EQ(staying, Buttons()[3]);
  EXPECT_NE(free, Buttons()[0]);

  // Position 2 to 5: only the moved device's id changes, in its record and
  // its file.
  before = Snapshot();
  ASSERT_EQ(NS_OK, Pair(Positions({{3, "E215000000B4"}, {4, "E215000000B2"}})));
  EXPECT_EQ(moving, Buttons()[4]);
  EXPECT_EQ(staying, Buttons()[3]);
  EXPECT_EQ("5", std::string(moving->mDeviceId.get()));
  EXPECT_TRUE(Buttons()[1]->mMacAddress.IsEmpty());
  EXPECT_EQ(OneToTen(), Ids(Buttons()));
  EXPECT_EQ(R"("vemto.radio-hub.device.id":5,"vemto.radio-hub.device.manufacturer":"",)"
            R"("vemto.radio-hub.device.type":"")",
            JsonMembers(Dir("E215000000B2") + "/.config"));
  std::set<std::string> changed;
  const std::set<std::string> after = Snapshot();
  std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                std::inserter(changed, changed.end()));
  // Beside the moved device's files, only the folder that held the
  // change's record changed.
  const std::string recordFolder = DeviceRoot() + "/usr/tarsilo/profile/ux2100 ";
  for (const std::string& entry : changed) {
    if (entry.find(recordFolder) == 0) continue;
    EXPECT_EQ(0u, entry.find(Dir("E215000000B2"))) << entry;
  }
  // A device left out of the table is unpaired with its files: they would
  // bring it back at the next start.
  ASSERT_EQ(NS_OK, Pair(Positions({{3, "E215000000B4"}})));
  EXPECT_EQ(std::vector<std::string>({"", "", "", "E215000000B4", "", "", "", "", "", ""}),
            Macs(Buttons()));
  EXPECT_FALSE(fs::exists(Dir("E215000000B2")));
  EXPECT_EQ(std::vector<RefPtr<GAPBroadcaster>>{moving}, Heard());
}

// A table change a crash cut short, from the files it left: one still
// pending is undone at the next start, a finished one is completed.
TEST_F(EnOceanPairingTest, ATableChangeCutShortIsUndoneOrFinishedAtStart) {
  const std::string profile = DeviceRoot() + "/usr/tarsilo/profile/ux2100/";
  auto config = [&](const char* aMac, int aId) {
    fs::create_directories(Dir(aMac));
    std::ofstream(Dir(aMac) + "/.config")
        << R"({"vemto.radio-hub.device.id":)" << aId
        << R"(,"vemto.radio-hub.device.manufacturer":"","vemto.radio-hub.device.type":""})";
  };
  // B2 at 2 and B4 at 4 become B4 at 2 and a new C5 at 5, B2 left out; the
  // crash came once B4 named its new position and C5 had its files.
  const struct {
    const char* state;
    std::vector<std::string> macs;
  } cases[] = {
      {"pending", {"", "E215000000B2", "", "E215000000B4", "", "", "", "", "", ""}},
      {"finished", {"", "E215000000B4", "", "", "E215000000C5", "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    fs::remove_all(DeviceRoot() + kRoot);
    config("E215000000B2", 2);
    config("E215000000B4", 2);
    config("E215000000C5", 5);
    std::ofstream(profile + "pushbuttons.journal")
        << c.state << "\n,E215000000B2,,E215000000B4,,,,,,\n,E215000000B4,,,E215000000C5,,,,,\n";
    // A later write of the record, killed before its rename.
    std::ofstream(profile + "pushbuttons.journal.tmp") << "fini";
    mHub = nullptr;
    nsRadioHub* hub = MakeHub(2);
    ASSERT_EQ(NS_OK, hub->RecoverTableChange(nsRadioHub::BROADCASTER,
                                             vemto::radiohub::kPushbuttonJournal));
    ASSERT_EQ(NS_OK, hub->RetrieveFromBroadcastFileSystem());
    EXPECT_EQ(c.macs, Macs(Buttons()));
    std::set<std::string> dirs;
    for (const auto& entry : fs::directory_iterator(DeviceRoot() + kRoot))
      dirs.insert(entry.path().filename().string());
    std::set<std::string> listed;
    for (const std::string& mac : c.macs)
      if (!mac.empty()) listed.insert(mac);
    EXPECT_EQ(listed, dirs);
    EXPECT_FALSE(fs::exists(profile + "pushbuttons.journal"));
    EXPECT_FALSE(fs::exists(profile + "pushbuttons.journal.tmp"));
  }
  // Killed while the first record was written: no record, only its
  // temporary file, which goes; the table stays as it was.
  std::ofstream(profile + "sensors.journal.tmp") << "pend";
  mHub = nullptr;
  nsRadioHub* hub = MakeHub(2);
  EXPECT_FALSE(fs::exists(profile + "sensors.journal.tmp"));
  EXPECT_EQ(cases[1].macs, Macs(HubAccess::EnabledPushbuttons(hub)));
}

// A table change that drops a device, each step of its removal failed in
// turn: the answer tells which table is in place, the hub lists that one,
// and so does the next start.
TEST_F(EnOceanPairingTest, ATableThatDropsADeviceIsAnsweredAsItStands) {
  const Table before = Positions({{1, "E215000000B2"}, {3, "E215000000B4"}});
  const Table after = Positions({{1, "E215000000B2"}, {5, "E215000000C6"}});
  for (const auto& row : vemto::radiohub::test::kDecidedRemovalSteps) {
    SCOPED_TRACE(std::string(row.step) + " " + std::to_string(row.nth));
    mHub = nullptr;
    fs::remove_all(DeviceRoot() + "/usr/tarsilo/profile/ux2100");
    ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(MakeHub(2), true));
    ASSERT_EQ(NS_OK, Pair(before));
    nsresult answer = NS_ERROR_UNEXPECTED;
    {
      FolderStepFault fault(row.step, row.nth);
      answer = Pair(after);
      EXPECT_TRUE(fault.Failed());
    }
    EXPECT_EQ(row.changed, NS_SUCCEEDED(answer));
    const Table& expected = row.changed ? after : before;
    const std::vector<std::string> macs(expected.begin(), expected.end());
    EXPECT_EQ(macs, Macs(Buttons()));
    mHub = nullptr;
    MakeHub(2);
    EXPECT_EQ(macs, Macs(Buttons())) << Log();
    EXPECT_EQ(!row.changed, fs::exists(Dir("E215000000B4")));
    EXPECT_EQ(row.changed, fs::exists(Dir("E215000000C6")));
    EXPECT_FALSE(fs::exists(DeviceRoot() + "/usr/tarsilo/profile/ux2100/pushbuttons.journal"));
  }
}

// An unpaired base record and a record made from an advertisement of the
// same address: pairing takes the advertised one, and neither stays
// pairable.
TEST_F(EnOceanPairingTest, TheAdvertisedRecordWinsOverAnUnpairedOne) {
  ASSERT_EQ(NS_OK, Pair(Positions({{2, "E215001122AA"}})));
  ASSERT_EQ(NS_OK, Unpair({"E215001122AA"}));
  ASSERT_EQ(1u, Heard().size());
  EXPECT_FALSE(Heard()[0]->IsEnOceanDevice());
  RefPtr<GAPBroadcaster> advertised = HeardPushbutton("E215001122AA");
  ASSERT_EQ(NS_OK, Pair(Positions({{6, "E215001122AA"}})));
  EXPECT_EQ(advertised, Buttons()[6]);
  EXPECT_TRUE(Heard().empty());
}

// A write that fails part-way takes back the writes before it: the moved
// device's file names its old position again, a directory made for a new
// device goes, and the lists are those of before.
TEST_F(EnOceanPairingTest, AFailedWriteLeavesTheTableAsItWas) {
  ASSERT_EQ(NS_OK, Pair(Positions({{1, "E215000000B2"}})));
  RefPtr<GAPBroadcaster> heard = HeardPushbutton("E215001122AA");
  // A plain file where the last new device's directory would go.
  std::ofstream(Dir("E215000000CC")) << "in the way";
  const std::set<std::string> before = Paths();
  const std::vector<RefPtr<GAPBroadcaster>> buttons = Buttons();
  EXPECT_EQ(NS_ERROR_FAILURE,
            Pair(Positions({{4, "E215000000B2"}, {6, "E215001122AA"}, {8, "E215000000CC"}})));
  EXPECT_EQ(before, Paths());
  EXPECT_EQ(buttons, Buttons());
  EXPECT_EQ(OneToTen(), Ids(Buttons()));
  EXPECT_EQ(std::vector<RefPtr<GAPBroadcaster>>{heard}, Heard());
  EXPECT_FALSE(fs::exists(Dir("E215001122AA")));
  EXPECT_EQ(R"("vemto.radio-hub.device.id":2,"vemto.radio-hub.device.manufacturer":"",)"
            R"("vemto.radio-hub.device.type":"")",
            JsonMembers(Dir("E215000000B2") + "/.config"));
}

TEST_F(EnOceanPairingTest, UnpairingFreesThePositionAndTheDirectory) {
  ASSERT_EQ(NS_OK, Pair(Positions({{2, "E215000000B3"}, {5, "E215000000B6"}})));
  const RefPtr<GAPBroadcaster> device = Buttons()[2];
  const std::set<std::string> before = Snapshot();
  // Not paired, or no address: nothing happens.
  EXPECT_EQ(NS_OK, Unpair({"E215000000B9", "", "../x"}));
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(NS_OK, Unpair({"e215000000b3"}));
  EXPECT_TRUE(Buttons()[2]->mMacAddress.IsEmpty());
  EXPECT_EQ("3", std::string(Buttons()[2]->mDeviceId.get()));
  EXPECT_EQ(std::vector<RefPtr<GAPBroadcaster>>{device}, Heard());
  EXPECT_TRUE(device->mDeviceId.IsEmpty());
  EXPECT_FALSE(fs::exists(Dir("E215000000B3")));
  EXPECT_TRUE(fs::exists(Dir("E215000000B6")));
}

// A directory that cannot be deleted once it went out of sight: the
// device is unpaired all the same, as the next start loads it no more, and
// its files are deleted at a later start or removal, once they can be.
TEST_F(EnOceanPairingTest, ADirectoryThatCannotBeDeletedStillGoesOutOfSight) {
  ASSERT_EQ(NS_OK, Pair(Positions({{2, "E215000000B3"}})));
  const RefPtr<GAPBroadcaster> device = Buttons()[2];
  const std::string config = Dir("E215000000B3") + "/.config";
  if (!SetImmutable(config, true)) GTEST_SKIP() << "no immutable files here";
  const fs::path left = fs::path(DeviceRoot()) / "usr/tarsilo/profile/ux2100/.removed-1";
  const nsresult result = Unpair({"E215000000B3"});
  const bool kept = fs::exists(left / "broadcaster_devices.E215000000B3/.config");
  SetImmutable((left / "broadcaster_devices.E215000000B3/.config").string(), false);
  EXPECT_EQ(NS_OK, result);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(fs::exists(Dir("E215000000B3")));
  EXPECT_TRUE(Buttons()[2]->mMacAddress.IsEmpty());
  EXPECT_EQ(std::vector<RefPtr<GAPBroadcaster>>{device}, Heard());
  EXPECT_EQ(NS_OK, vemto::radiohub::FinishFolderRemoval());
  EXPECT_FALSE(fs::exists(left));
}

}  // namespace
