// Pairing and unpairing e-paper devices in a temporary device root: the
// files a paired device gets, slots that move, devices left out or unpaired,
// and lists that are refused, or fail part-way, changing nothing; then the
// requests about paired devices (changed configuration, pin-code reset).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "registry/TableJournal.h"
#include "support/FolderStepFault.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::FolderStepFault;
using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

// 01001-22136 and 01001-22137.
constexpr char kDecA[] = "01001-22136";
constexpr char kHexA[] = "06415678";
constexpr char kDecB[] = "01001-22137";
constexpr char kHexB[] = "06415679";
constexpr char kDecC[] = "01001-22138";
constexpr char kHexC[] = "0641567A";

class TavrinPairingTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    for (int id = 1; id <= 10; ++id)
      prefs->SetCharPref(("vemto.radio-hub.device.tavrin." + std::to_string(id) +
                          ".pictureframe.wpan1.authentication.method")
                             .c_str(),
                         id == 3 ? "pincode" : "none");
    MakeHub(2);
    HubAccess::OwnPsn(mHub) = "07B45BA0";
    mRoot = DeviceRoot();
  }
  nsresult Maintenance(bool aOn) { return HubAccess::SwitchMaintenanceMode(mHub, aOn); }
  // A table of ten entries: `aAt` maps positions to decimal serial numbers.
  nsresult SetTable(const std::map<int, const char*>& aAt) {
    const char* ids[10];
    for (int i = 0; i < 10; ++i) ids[i] = aAt.count(i) ? aAt.at(i) : "";
    return mHub->SetPairedDevices_tavrin(ids, 10);
  }
  nsresult Delete(std::vector<const char*> aIds) {
    return mHub->DeletePairedDevices_tavrin(aIds.data(), uint32_t(aIds.size()));
  }
  std::vector<RefPtr<Tavrin>>& Table() { return HubAccess::Tavrins(mHub); }
  std::vector<RefPtr<Tavrin>>& Pairable() { return HubAccess::UnpairedTavrins(mHub); }
  std::string Profile(const std::string& aPsn) const {
    return mRoot + "/usr/tarsilo/profile/ux2100/tavrin/" + aPsn;
  }
  std::string Transfer(const std::string& aPsn) const {
    return mRoot + "/tmp/tavrin/file_transfer/" + aPsn;
  }
  static std::string Read(const std::string& aPath) {
    std::ifstream in(aPath);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int Mode(const std::string& aPath) {
    struct stat info {};
    return lstat(aPath.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
  }
  // Every entry under the device root with its size and mtime, and every
  // link's target: what "nothing changed on disk" compares.
  std::map<std::string, std::string> Disk() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(mRoot)) {
      struct stat info {};
      lstat(entry.path().c_str(), &info);
      std::string what = std::to_string(info.st_size) + "@" + std::to_string(info.st_mtim.tv_sec) +
                         "." + std::to_string(info.st_mtim.tv_nsec);
      if (entry.is_symlink()) what += "->" + fs::read_symlink(entry.path()).string();
      entries[entry.path().string()] = what;
    }
    return entries;
  }
  // What "nothing changed in memory" compares: each slot's record and id,
  // and the pairable records.
  std::vector<std::string> Memory() {
    std::vector<std::string> state;
    for (const auto& record : Table())
      state.push_back(std::to_string(reinterpret_cast<uintptr_t>(record.get())) + " " +
                      record->mId.get() + " " + record->mPsn.get());
    for (const auto& record : Pairable())
      state.push_back("pairable " + std::to_string(reinterpret_cast<uintptr_t>(record.get())));
    return state;
  }
  static RefPtr<Tavrin> Advertised(const char* aPsn, bool aPaired) {
    RefPtr<Tavrin> record = new Tavrin();
    record->mPsn = aPsn;
    record->mHostName = "frame";
    record->mAuthenticationMethodAdvertise = "pincode";
    record->mLastAdvertiseTs = "2026-03-20T11:59:00Z";
    record->mRxPower = "-60";
    record->mPairedToCentral = aPaired;
    record->mPairingState = aPaired ? Tavrin::PAIRING_PAIRED_TO_OTHER : Tavrin::PAIRING_UNPAIRED;
    return record;
  }
  // A swap of devices A (slot 1) and B (slot 2) cut short by a crash after
  // B's ".config" named slot 1.
  void CutASwapShort() {
    EXPECT_EQ(NS_OK, Maintenance(true));
    EXPECT_EQ(NS_OK, SetTable({{0, kDecA}, {1, kDecB}}));
    std::ofstream(mRoot + "/usr/tarsilo/profile/ux2100/tavrin.journal")
        << "pending\n"
        << kHexA << "," << kHexB << ",,,,,,,,\n"
        << kHexB << "," << kHexA << ",,,,,,,,\n";
    std::ofstream(Profile(kHexB) + "/.config") << R"({"vemto.radio-hub.device.id":1})";
  }
  // As at the next start: a new hub puts the change right and loads the
  // devices.
  void StartAgain() {
    mHub = nullptr;
    nsRadioHub* hub = MakeHub(2);
    EXPECT_EQ(NS_OK, hub->RecoverTableChange(nsRadioHub::TAVRIN, vemto::radiohub::kTavrinJournal));
    EXPECT_EQ(NS_OK, hub->RetrieveFromTavrinFileSystem()) << Log();
  }

  std::string mRoot;
};

TEST_F(TavrinPairingTest, APairedDeviceGetsItsFilesTreesAndKeyboards) {
  Pairable().push_back(Advertised(kHexA, false));
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({{2, kDecA}})) << Log();

  const RefPtr<Tavrin> record = Table()[2];
  EXPECT_STREQ(kHexA, record->mPsn.get());
  EXPECT_STREQ("3", record->mId.get());
  EXPECT_EQ(Tavrin::PAIRING_PAIRING, record->mPairingState);
  EXPECT_STREQ("frame", record->mHostName.get());  // taken from the pairable record
  EXPECT_TRUE(Pairable().empty());
  EXPECT_EQ(HubAccess::TavrinKeyboards(mHub)[2], record->mVirtualHID);
  EXPECT_EQ(HubAccess::WedgeKeyboards(mHub)[2], record->mRfidVirtualHID);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i == 2, !Table()[i]->mPsn.IsEmpty()) << i;

  const std::string profile = Profile(kHexA);
  EXPECT_EQ(0700, Mode(profile));
  for (const char* file : {".pairing", "appli.cfg", ".config"})
    EXPECT_EQ(0600, Mode(profile + "/" + file)) << file;
  EXPECT_FALSE(fs::exists(profile + "/.paired"));
  const std::string config = Read(profile + "/.config");
  EXPECT_NE(std::string::npos, config.find(R"("vemto.radio-hub.device.id":3)")) << config;
  EXPECT_NE(std::string::npos,
            config.find(R"("pictureframe.wpan1.authentication.method":"pincode")"))
      << config;
  for (const char* kind : {"normal", "pairing"}) {
    const std::string dir = Transfer(kHexA) + "/" + kind;
    EXPECT_EQ(0700, Mode(dir)) << kind;
    EXPECT_TRUE(fs::exists(dir + "/.pairing")) << kind;
    EXPECT_EQ(profile + "/appli.cfg", fs::read_symlink(dir + "/appli.cfg").string()) << kind;
  }
  EXPECT_TRUE(fs::is_directory(mProfile.Root() + "/tmpd/screenshot/3"));

  // The same table again changes nothing on disk.
  const auto before = Disk();
  ASSERT_EQ(NS_OK, SetTable({{2, kDecA}}));
  EXPECT_EQ(before, Disk());
  EXPECT_EQ(record.get(), Table()[2].get());
}

TEST_F(TavrinPairingTest, ADeviceNeverHeardAndTenEmptyEntries) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({})) << Log();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(std::to_string(i + 1), Table()[i]->mId.get());
    EXPECT_TRUE(Table()[i]->mPsn.IsEmpty());
  }
  EXPECT_FALSE(fs::exists(mRoot + "/tmp/tavrin/file_transfer/" + kHexA));

  ASSERT_EQ(NS_OK, SetTable({{0, kDecB}}));
  EXPECT_STREQ(kHexB, Table()[0]->mPsn.get());
  EXPECT_EQ(Tavrin::PAIRING_PAIRING, Table()[0]->mPairingState);
  EXPECT_TRUE(Table()[0]->mHostName.IsEmpty());
  EXPECT_EQ(-1, Table()[0]->mPinCode);  // as a new record has it
}

TEST_F(TavrinPairingTest, SwappedDevicesTakeEachOthersSlot) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({{0, kDecA}, {1, kDecB}}));
  const RefPtr<Tavrin> a = Table()[0];
  const RefPtr<Tavrin> b = Table()[1];
  fs::create_directories(Transfer(kHexA) + "/normal");
  std::ofstream(Transfer(kHexA) + "/normal/stale.ppk") << "x";

  ASSERT_EQ(NS_OK, SetTable({{0, kDecB}, {1, kDecA}})) << Log();
  EXPECT_EQ(b.get(), Table()[0].get());
  EXPECT_EQ(a.get(), Table()[1].get());
  EXPECT_STREQ("2", a->mId.get());
  EXPECT_STREQ("1", b->mId.get());
  EXPECT_NE(std::string::npos,
            Read(Profile(kHexA) + "/.config").find(R"("vemto.radio-hub.device.id":2)"));
  EXPECT_NE(std::string::npos,
            Read(Profile(kHexB) + "/.config").find(R"("vemto.radio-hub.device.id":1)"));
  EXPECT_FALSE(fs::exists(Transfer(kHexA) + "/normal/stale.ppk"));  // rebuilt
  EXPECT_EQ(1u, Logged("Psn was known but its id has changed from 1 to 2"));
}

// Bad lists are refused whole, before anything changes.
TEST_F(TavrinPairingTest, RefusedListsChangeNothing) {
  Pairable().push_back(Advertised(kHexB, false));
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({{0, kDecA}}));
  const auto disk = Disk();
  const auto memory = Memory();
  const char* nine[9] = {"", "", "", "", "", "", "", "", ""};
  const char* eleven[11] = {"", "", "", "", "", "", "", "", "", "", ""};
  const struct {
    const char* name;
    std::function<nsresult()> call;
    nsresult expected;
  } cases[] = {
      {"nine entries", [&] { return mHub->SetPairedDevices_tavrin(nine, 9); }, NS_ERROR_FAILURE},
      {"eleven entries", [&] { return mHub->SetPairedDevices_tavrin(eleven, 11); },
       NS_ERROR_FAILURE},
      {"a bad entry at 7 after a move and a pairable device",
       [&] {
         return SetTable({{1, kDecA}, {3, kDecB}, {7, "01001-2213x"}});
       },
       NS_ERROR_INVALID_ARG},
      {"ten digits",
       [&] {
         return SetTable({{3, kDecB}, {7, "0100122136"}});
       },
       NS_ERROR_INVALID_ARG},
      {"a new serial number twice",
       [&] {
         return SetTable({{3, kDecB}, {5, kDecB}});
       },
       NS_ERROR_INVALID_ARG},
      {"a paired serial number twice",
       [&] {
         return SetTable({{2, kDecA}, {4, kDecA}});
       },
       NS_ERROR_INVALID_ARG},
      {"unpairing with a bad entry",
       [&] {
         return Delete({kDecA, "1"});
       },
       NS_ERROR_INVALID_ARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, c.call());
    EXPECT_EQ(disk, Disk());
    EXPECT_EQ(memory, Memory());
  }
  EXPECT_STREQ("1", Table()[0]->mId.get());

  // Off maintenance, and in the player, nothing is looked at.
  ASSERT_EQ(NS_OK, Maintenance(false));
  EXPECT_EQ(NS_ERROR_FAILURE, SetTable({{0, kDecB}}));
  EXPECT_EQ(NS_ERROR_FAILURE, Delete({kDecA}));
  EXPECT_EQ(2u, Logged("Need to be in maintenance mode"));
  SetProcessType(0);
  ASSERT_EQ(NS_OK, Maintenance(true));
  EXPECT_EQ(NS_ERROR_FAILURE, SetTable({{0, kDecB}}));
  EXPECT_EQ(NS_ERROR_FAILURE, Delete({kDecA}));
  EXPECT_EQ(2u, Logged("Tarsilo Process type"));
  EXPECT_EQ(disk, Disk());
  EXPECT_EQ(memory, Memory());
}

// A file step that fails part-way: the old table, its ids on disk and in
// memory, and the pairable list are as they were; the new device leaves
// nothing that would load it.
TEST_F(TavrinPairingTest, AFailureWhileApplyingPutsEverythingBack) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({{0, kDecA}}));
  Pairable().push_back(Advertised(kHexB, false));
  const RefPtr<Tavrin> pairable = Pairable()[0];
  const auto memory = Memory();
  const std::string config = Read(Profile(kHexA) + "/.config");
  // Something in the way of the new device's transfer tree.
  fs::create_directories(mRoot + "/tmp/tavrin/file_transfer");
  std::ofstream(Transfer(kHexB)) << "in the way";

  EXPECT_NE(NS_OK, SetTable({{4, kDecA}, {6, kDecB}}));
  EXPECT_EQ(memory, Memory());
  EXPECT_EQ(pairable.get(), Pairable()[0].get());
  EXPECT_STREQ("1", Table()[0]->mId.get());
  EXPECT_EQ(config, Read(Profile(kHexA) + "/.config"));
  EXPECT_FALSE(fs::exists(Profile(kHexB)));
  EXPECT_EQ(1u, Logged("Pairing tavrins failed: the table, its files and the pairable list are "
                       "put back"));
}

TEST_F(TavrinPairingTest, ADeviceLeftOutOfTheTableIsUnpaired) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  Pairable().push_back(Advertised(kHexA, false));
  ASSERT_EQ(NS_OK, SetTable({{0, kDecA}, {1, kDecB}}));
  ASSERT_TRUE(fs::exists(Profile(kHexA)));

  ASSERT_EQ(NS_OK, SetTable({{1, kDecB}})) << Log();
  EXPECT_FALSE(fs::exists(Profile(kHexA)));
  EXPECT_FALSE(fs::exists(Transfer(kHexA)));
  EXPECT_TRUE(fs::exists(Profile(kHexB)));
  EXPECT_TRUE(Table()[0]->mPsn.IsEmpty());
  // It advertised: its copy is pairable again, in the state it advertises.
  ASSERT_EQ(1u, Pairable().size());
  EXPECT_STREQ(kHexA, Pairable()[0]->mPsn.get());
  EXPECT_EQ(Tavrin::PAIRING_UNPAIRED, Pairable()[0]->mPairingState);
  EXPECT_TRUE(Pairable()[0]->mId.IsEmpty());
}

// A table change that drops a device, each step of the dropped device's
// removal failed in turn: the answer tells which table is in place, the
// hub lists that one, and so does the next start.
TEST_F(TavrinPairingTest, ATableThatDropsADeviceIsAnsweredAsItStands) {
  const std::vector<std::string> before{"", "", kHexA, "", "", kHexB, "", "", "", ""};
  const std::vector<std::string> after{"", "", kHexA, "", "", "", "", kHexC, "", ""};
  auto listed = [&] {
    std::vector<std::string> psns;
    for (const auto& record : Table()) psns.emplace_back(record->mPsn.get());
    return psns;
  };
  for (const auto& row : vemto::radiohub::test::kDecidedRemovalSteps) {
    SCOPED_TRACE(std::string(row.step) + " " + std::to_string(row.nth));
    mHub = nullptr;
    fs::remove_all(mRoot + "/usr/tarsilo/profile/ux2100");
    fs::remove_all(mRoot + "/tmp/tavrin");
    MakeHub(2);
    ASSERT_EQ(NS_OK, Maintenance(true));
    ASSERT_EQ(NS_OK, SetTable({{2, kDecA}, {5, kDecB}}));
    nsresult answer = NS_ERROR_UNEXPECTED;
    {
      FolderStepFault fault(row.step, row.nth);
      answer = SetTable({{2, kDecA}, {7, kDecC}});
      EXPECT_TRUE(fault.Failed());
    }
    EXPECT_EQ(row.changed, NS_SUCCEEDED(answer));
    const auto& expected = row.changed ? after : before;
    EXPECT_EQ(expected, listed());
    mHub = nullptr;
    MakeHub(2);
    EXPECT_EQ(expected, listed()) << Log();
    EXPECT_EQ(!row.changed, fs::exists(Profile(kHexB)));
    EXPECT_EQ(row.changed, fs::exists(Profile(kHexC)));
    EXPECT_FALSE(fs::exists(mRoot + "/usr/tarsilo/profile/ux2100/tavrin.journal"));
  }
}

// A link in the place of a device's folder, to a folder outside the
// profile: pairing that device fails, and writes nothing through it.
TEST_F(TavrinPairingTest, NoPairingWritesThroughALinkedDeviceFolder) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  const fs::path outside = fs::path(mRoot) / "outside";
  fs::create_directories(outside);
  fs::create_directories(fs::path(Profile(kHexA)).parent_path());
  fs::create_directory_symlink(outside, Profile(kHexA));
  EXPECT_NE(NS_OK, SetTable({{0, kDecA}}));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(Table()[0]->mPsn.IsEmpty());
}

TEST_F(TavrinPairingTest, UnpairingFreesTheSlotAndKeepsTheEnginesRecord) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  Pairable().push_back(Advertised(kHexA, false));
  ASSERT_EQ(NS_OK, SetTable({{2, kDecA}, {5, kDecB}}));
  const RefPtr<Tavrin> a = Table()[2];
  a->mPinCode = 4321;
  a->mResetToPincodePending = true;
  Table()[5]->mPairingState = Tavrin::PAIRING_PAIRED;  // b never advertised
  HubAccess::ConnectedTavrin(mHub) = a;                // the engine serves it

  ASSERT_EQ(NS_OK, Delete({"", kDecA, "01001-22138"})) << Log();
  EXPECT_FALSE(fs::exists(Profile(kHexA)));
  EXPECT_FALSE(fs::exists(Transfer(kHexA)));
  // The engine's record keeps its serial number; the slot has a fresh one.
  EXPECT_STREQ(kHexA, a->mPsn.get());
  EXPECT_NE(a.get(), Table()[2].get());
  EXPECT_STREQ("3", Table()[2]->mId.get());
  EXPECT_TRUE(Table()[2]->mPsn.IsEmpty());
  EXPECT_EQ(HubAccess::TavrinKeyboards(mHub)[2], Table()[2]->mVirtualHID);
  EXPECT_EQ(HubAccess::WedgeKeyboards(mHub)[2], Table()[2]->mRfidVirtualHID);
  ASSERT_EQ(1u, Pairable().size());
  const RefPtr<Tavrin> copy = Pairable()[0];
  EXPECT_EQ(Tavrin::PAIRING_UNPAIRED, copy->mPairingState);
  EXPECT_EQ(0, copy->mPinCode);
  EXPECT_FALSE(copy->mResetToPincodePending);
  EXPECT_FALSE(copy->mVirtualHID);
  EXPECT_EQ(1u, Logged("New unpaired psn : 06415678 hostname frame"));

  // A device that never advertised frees its slot and is not pairable.
  ASSERT_EQ(NS_OK, Delete({kDecB}));
  EXPECT_TRUE(Table()[5]->mPsn.IsEmpty());
  EXPECT_EQ(1u, Pairable().size());
  // Unknown and already unpaired: nothing to do.
  EXPECT_EQ(NS_OK, Delete({kDecB, kDecA}));
}

// The state the pairable copy shows, from what the device advertised.
TEST_F(TavrinPairingTest, TheCopysStateComesFromTheAdvertisement) {
  const struct {
    const char* name;
    int32_t state;
    bool advertisedPaired;
    bool centralValid;
    const char* central;
    int32_t expected;
  } cases[] = {
      {"pairing, not paired", Tavrin::PAIRING_PAIRING, false, false, "", Tavrin::PAIRING_UNPAIRED},
      {"pairing, no valid central", Tavrin::PAIRING_PAIRING, true, false, "07B45BA0",
       Tavrin::PAIRING_UNKNOWN},
      {"pairing, this player", Tavrin::PAIRING_PAIRING, true, true, "07B45BA0",
       Tavrin::PAIRING_PAIRED},
      {"pairing, another", Tavrin::PAIRING_PAIRING, true, true, "07B45BA1",
       Tavrin::PAIRING_PAIRED_TO_OTHER},
      {"paired keeps paired", Tavrin::PAIRING_PAIRED, false, false, "", Tavrin::PAIRING_PAIRED},
  };
  ASSERT_EQ(NS_OK, Maintenance(true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pairable().assign(1, Advertised(kHexA, false));
    ASSERT_EQ(NS_OK, SetTable({{0, kDecA}}));
    RefPtr<Tavrin> record = Table()[0];
    record->mPairingState = c.state;
    record->mPairedToCentral = c.advertisedPaired;
    record->mCentralPsnValid = c.centralValid;
    record->mCentralPsn = c.central;
    ASSERT_EQ(NS_OK, Delete({kDecA}));
    ASSERT_EQ(1u, Pairable().size());
    EXPECT_EQ(c.expected, Pairable()[0]->mPairingState);
    EXPECT_FALSE(Pairable()[0]->mCentralPsnValid || Pairable()[0]->mPairedToCentral);
  }
}

// A configuration change: "appli.cfg" becomes the common preferences with
// the slot's own winning, keys without a preference go, and a repeat
// leaves the file untouched, also while both branches set a key.
TEST_F(TavrinPairingTest, AChangedConfigurationRewritesTheDevicesFile) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  prefs->SetIntPref("vemto.radio-hub.device.tavrin.*.pictureframe.display.brightness", 50);
  prefs->SetCharPref("vemto.radio-hub.device.tavrin.*.pictureframe.display.mode", "portrait");
  prefs->SetIntPref("vemto.radio-hub.device.tavrin.3.pictureframe.display.brightness", 80);
  prefs->SetIntPref("vemto.radio-hub.device.tavrin.3.pictureframe.wpan1.authentication.pincode",
                    4821);
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({{2, kDecA}}));
  const std::string appli = Profile(kHexA) + "/appli.cfg";
  std::ofstream(appli) << R"({"pictureframe.stale":1})";

  const char* ids[] = {kDecA};
  ASSERT_EQ(NS_OK, mHub->HasUpdatedConfigurationPreferences(ids, 1)) << Log();
  const std::string written = Read(appli);
  EXPECT_NE(std::string::npos, written.find(R"("pictureframe.display.brightness":80)")) << written;
  EXPECT_NE(std::string::npos, written.find(R"("pictureframe.display.mode":"portrait")"))
      << written;
  EXPECT_EQ(std::string::npos, written.find("stale")) << written;
  EXPECT_EQ(0600, Mode(appli));
  EXPECT_EQ(1u, Logged("Syncing root tavrin profile dir"));

  EXPECT_EQ(4821, Table()[2]->mPinCode);  // the authentication settings refreshed
  for (const auto& message : mCapture->Messages())
    EXPECT_EQ(std::string::npos, message.text.find("4821")) << message.text;

  const auto repeated = Disk();
  ASSERT_EQ(NS_OK, mHub->HasUpdatedConfigurationPreferences(ids, 1));
  EXPECT_EQ(repeated, Disk());

  // The slot's own value gone, the common one takes its place, once.
  prefs->ClearUserPref("vemto.radio-hub.device.tavrin.3.pictureframe.display.brightness");
  ASSERT_EQ(NS_OK, mHub->HasUpdatedConfigurationPreferences(ids, 1));
  EXPECT_NE(std::string::npos, Read(appli).find(R"("pictureframe.display.brightness":50)"));
  const auto before = Disk();
  ASSERT_EQ(NS_OK, mHub->HasUpdatedConfigurationPreferences(ids, 1));
  EXPECT_EQ(before, Disk());
}

// Both requests check every entry first: a list naming an unknown or a
// malformed serial number, or too many, does nothing; outside the
// web-server process or maintenance mode they are refused.
TEST_F(TavrinPairingTest, RequestsAreRefusedWholeOrDoneWhole) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({{2, kDecA}}));
  const std::string appli = Profile(kHexA) + "/appli.cfg";
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  prefs->SetIntPref("vemto.radio-hub.device.tavrin.3.pictureframe.display.brightness", 70);
  const std::vector<const char*> eleven(11, kDecA);
  const struct {
    const char* name;
    std::vector<const char*> ids;
    nsresult expected;
  } cases[] = {
      {"an unknown serial number after a known one", {kDecA, kDecB}, NS_ERROR_INVALID_ARG},
      {"a malformed serial number", {kDecA, "01001-2213x"}, NS_ERROR_INVALID_ARG},
      {"eleven ids", eleven, NS_ERROR_FAILURE},
  };
  using Request = nsresult (nsRadioHub::*)(const char**, uint32_t);
  for (Request request : {&nsRadioHub::HasUpdatedConfigurationPreferences,
                          &nsRadioHub::ResetPairedDevicesVeve2Pincode}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<const char*> ids = c.ids;
      const auto disk = Disk();
      EXPECT_EQ(c.expected, (mHub->*request)(ids.data(), uint32_t(ids.size())));
      EXPECT_EQ(disk, Disk());
      EXPECT_FALSE(Table()[2]->mResetToPincodePending);
    }
  }
  const char* ids[] = {kDecA};
  ASSERT_EQ(NS_OK, Maintenance(false));
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->HasUpdatedConfigurationPreferences(ids, 1));
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->ResetPairedDevicesVeve2Pincode(ids, 1));
  SetProcessType(0);
  ASSERT_EQ(NS_OK, Maintenance(true));
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->HasUpdatedConfigurationPreferences(ids, 1));
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->ResetPairedDevicesVeve2Pincode(ids, 1));
  EXPECT_EQ(2u, Logged("Tarsilo Process type"));
  EXPECT_EQ(std::string::npos, Read(appli).find("70"));
}

// A pin is needed only by the pin-code method: a device of method "none"
// without one is handled, and so is the one after it. A device that cannot
// be handled refuses the request before the first "appli.cfg" is written.
TEST_F(TavrinPairingTest, ARequestChecksEveryDeviceBeforeItsFirstWrite) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({{1, kDecA}, {5, kDecB}}));
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  prefs->SetIntPref("vemto.radio-hub.device.tavrin.*.pictureframe.display.brightness", 40);
  const char* both[] = {kDecA, kDecB};
  ASSERT_EQ(NS_OK, mHub->HasUpdatedConfigurationPreferences(both, 2)) << Log();
  for (const char* psn : {kHexA, kHexB})
    EXPECT_NE(std::string::npos,
              Read(Profile(psn) + "/appli.cfg").find(R"("pictureframe.display.brightness":40)"))
        << psn;

  prefs->SetIntPref("vemto.radio-hub.device.tavrin.*.pictureframe.display.brightness", 60);
  fs::remove(Profile(kHexB) + "/.config");
  const auto disk = Disk();
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->HasUpdatedConfigurationPreferences(both, 2));
  EXPECT_EQ(disk, Disk());
}

// A swap of two devices cut short by a crash after the first ".config"
// named its new slot: at the next start both are in their old slots.
TEST_F(TavrinPairingTest, ASwapCutShortIsUndoneAtStart) {
  CutASwapShort();
  StartAgain();
  EXPECT_STREQ(kHexA, Table()[0]->mPsn.get());
  EXPECT_STREQ(kHexB, Table()[1]->mPsn.get());
  EXPECT_NE(std::string::npos,
            Read(Profile(kHexB) + "/.config").find(R"("vemto.radio-hub.device.id":2)"));
  EXPECT_FALSE(fs::exists(mRoot + "/usr/tarsilo/profile/ux2100/tavrin.journal"));
}

// The same with a FIFO in the place of one device's ".config": it is never
// waited on nor written over, the other device is put back, and the load
// leaves the first out with its folder as it is.
TEST_F(TavrinPairingTest, ASwapCutShortIsUndonePastAConfigThatIsNoFile) {
  CutASwapShort();
  fs::remove(Profile(kHexA) + "/.config");
  ASSERT_EQ(0, mkfifo((Profile(kHexA) + "/.config").c_str(), 0600));
  StartAgain();
  EXPECT_TRUE(Table()[0]->mPsn.IsEmpty());
  EXPECT_STREQ(kHexB, Table()[1]->mPsn.get());
  EXPECT_TRUE(fs::is_fifo(Profile(kHexA) + "/.config"));
  EXPECT_FALSE(fs::exists(mRoot + "/usr/tarsilo/profile/ux2100/tavrin.journal"));
}

// A device's directory the load left out (its ".config" is a FIFO) is
// never deleted by a pairing of that device that fails: it was there
// before, the pairing did not make it.
TEST_F(TavrinPairingTest, AFailedPairingNeverDeletesADirectoryItFound) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  fs::create_directories(Profile(kHexA));
  ASSERT_EQ(0, mkfifo((Profile(kHexA) + "/.config").c_str(), 0600));
  std::ofstream(Profile(kHexA) + "/appli.cfg") << R"({"kept":1})";
  EXPECT_NE(NS_OK, SetTable({{2, kDecA}}));
  EXPECT_TRUE(fs::is_fifo(Profile(kHexA) + "/.config"));
  EXPECT_EQ(R"({"kept":1})", Read(Profile(kHexA) + "/appli.cfg"));
  EXPECT_TRUE(Table()[2]->mPsn.IsEmpty());
}

// The pin-code reset mark: set with empty entries skipped, kept through a
// move to another slot, pending configuration meanwhile, gone with the
// unpairing.
TEST_F(TavrinPairingTest, ThePinCodeResetMarkFollowsTheDevice) {
  ASSERT_EQ(NS_OK, Maintenance(true));
  ASSERT_EQ(NS_OK, SetTable({{2, kDecA}, {4, kDecB}}));
  const char* ids[] = {"", kDecA};
  ASSERT_EQ(NS_OK, mHub->ResetPairedDevicesVeve2Pincode(ids, 2)) << Log();
  const RefPtr<Tavrin> a = Table()[2];
  EXPECT_TRUE(a->mResetToPincodePending);
  EXPECT_FALSE(Table()[4]->mResetToPincodePending);
  EXPECT_EQ(1u, Logged("Set request to reset veve2 mincode setup mode, will do at next "
                       "connection"));

  ASSERT_EQ(NS_OK, SetTable({{7, kDecA}, {4, kDecB}}));
  EXPECT_EQ(a.get(), Table()[7].get());
  EXPECT_TRUE(a->mResetToPincodePending);
  bool pending = false;
  EXPECT_EQ(NS_OK, mHub->GetIsConfigurationPending(a, &pending));
  EXPECT_TRUE(pending);

  ASSERT_EQ(NS_OK, Delete({kDecA}));
  EXPECT_FALSE(Table()[7]->mResetToPincodePending);
  EXPECT_TRUE(Table()[7]->mPsn.IsEmpty());
}

}  // namespace
