// The e-paper registry loaded at start from device directories on a
// temporary device root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "registry/ConfigFile.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "support/JsonMembers.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;
using vemto::radiohub::test::JsonMembers;

// Builds device directories under a temporary root, lets the hub load them with
// RetrieveFromTavrinFileSystem, and checks its table of ten slots, the files left on disk and the
// log. A directory named like a serial number, with a marker, an "appli.cfg" and an id from 1 to
// 10, fills the slot of that id, and its "appli.cfg" is refreshed from the preferences. Missing
// files or an id out of range cost the device its directory, while an id that cannot be read keeps
// the device out of the table but leaves the directory alone. The last test works on the table
// directly through OrderTavrinArrayById, without the disk.
constexpr char kRemoved[] =
    "Device had no id file or a corrupted one or no status file removing directory";
// Names the serial number 06415678, the directory the table test gives its device in every case.
constexpr char kKeptConfig[] =
    "Tavrin 06415678 not loaded, its directory kept as it is: its .config holds no JSON object "
    "with an integer id";
// The log line ends with the name of the directory, which the test appends.
constexpr char kNoSerialNumber[] =
    "Directory in tavrin directory is no serial number, not loaded : ";

// File name -> content; a name ending in "/" is a directory.
using Files = std::map<std::string, std::string>;

class TavrinRegistryTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
    mCapture->Clear();  // start-up loaded the registry once already
    mRoot = DeviceRoot() + "/usr/tarsilo/profile/ux2100/tavrin";
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    // A null root gives the branch of all preferences, so the tests can use full names.
    prefs->GetBranch(nullptr, getter_AddRefs(mPrefs));
  }
  // Hook and preferences do not belong to the fixture object, so they are reset here, even after a
  // test that stopped early; a hook left in place would make the saves of the next test fail.
  void TearDown() override {
    vemto::radiohub::testing::SetBeforeRenameHook(nullptr);
    mPrefs->DeleteBranch("vemto.radio-hub.device.tavrin.");
    HubFixture::TearDown();
  }
  // Works through the files in order of name, as the map sorts them. Names must not be empty,
  // since the last character decides between file and directory.
  void MakeDevice(const std::string& aName, const Files& aFiles) const {
    fs::create_directories(mRoot / aName);
    for (const auto& [name, content] : aFiles) {
      if (name.back() == '/')
        fs::create_directories(mRoot / aName / name);
      else
        std::ofstream(mRoot / aName / name, std::ios::binary) << content;
    }
  }
  // The order of a directory listing is unspecified, so the names are sorted for comparison; names
  // with a leading dot come before "appli.cfg". The iterator throws when the directory is missing,
  // so this is for devices that should still be on disk.
  std::vector<std::string> Entries(const std::string& aName) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(mRoot / aName))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads raw bytes, so that a kept file can be compared exactly, "\xff" included.
  static std::string ReadFile(const fs::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A reference to the hub's own table: it shows the latest load, and the ordering test assigns to
  // it.
  std::vector<RefPtr<Tavrin>>& Slots() { return HubAccess::Tavrins(mHub); }
  // Slots other than `aTaken` (1-10) are blank: their id, nothing more.
  void ExpectBlankBut(std::initializer_list<int> aTaken) {
    // Keeps the loop from reading past the end; on failure only this helper returns, not the test.
    ASSERT_EQ(10u, Slots().size());
    for (int slot = 1; slot <= 10; ++slot) {
      if (std::find(aTaken.begin(), aTaken.end(), slot) != aTaken.end()) continue;
      // A blank slot is a real record, not a null pointer, and carries its number as text: index 0
      // has the id "1".
      EXPECT_EQ(std::to_string(slot), Slots()[slot - 1]->mId.get());
      EXPECT_TRUE(Slots()[slot - 1]->mPsn.IsEmpty()) << slot;
      EXPECT_EQ(0, Slots()[slot - 1]->mPairingState) << slot;
    }
  }

  // Holds one directory per device, named by its serial number.
  fs::path mRoot;
  nsCOMPtr<nsIPrefBranch> mPrefs;
};

TEST_F(TavrinRegistryTest, WithoutRootTenBlankSlots) {
  fs::remove_all(mRoot);  // made by start-up
  EXPECT_EQ(NS_OK, mHub->RetrieveFromTavrinFileSystem());
  struct stat info {};
  ASSERT_EQ(0, stat(mRoot.c_str(), &info));
  // Only the owner may enter the folder the load makes; the mask would also show a set-id or
  // sticky bit.
  EXPECT_EQ(0700u, info.st_mode & 07777);
  ExpectBlankBut({});
  EXPECT_EQ(1u, Logged("Tavrin root directory doesn't exist : creating"));
  EXPECT_EQ(1u, Logged("End RetrieveFromTavrinFileSystem"));
}

// The line between removing and keeping: ids 0, 11 and -3 are read well and are out of range, so
// the directory goes, as it does with no marker, no "appli.cfg" or no id. An id file or ".config"
// that cannot be understood proves nothing about the device, so its files must survive.
TEST_F(TavrinRegistryTest, EachDirectoryIsLoadedOrRemoved) {
  // No preference matches this key, so a refreshed file must have lost it.
  const std::string appli = R"({"pictureframe.old":1})";
  const struct {
    const char* name;
    Files files;
    int slot;  // 0: not loaded
    int state;
    // In order of name, as Entries gives them. For a device that is not loaded, only empty or not
    // empty matters.
    std::vector<std::string> after;  // empty: the directory is gone
    const char* logged;
  } cases[] = {
      {"paired",
       {{".paired", ""}, {".config", R"({"vemto.radio-hub.device.id":3})"}, {"appli.cfg", appli}},
       3,
       Tavrin::PAIRING_PAIRED,
       {".config", ".paired", "appli.cfg"},
       "No problem retrieving the tavrin, adding it to array"},
      {"pairing",
       {{".pairing", ""}, {".config", R"({"vemto.radio-hub.device.id":3})"}, {"appli.cfg", appli}},
       3,
       Tavrin::PAIRING_PAIRING,
       {".config", ".pairing", "appli.cfg"},
       "Device is pairing"},
      {"both markers: the later name wins",
       {{".paired", ""},
        {".pairing", ""},
        {".config", R"({"vemto.radio-hub.device.id":2})"},
        {"appli.cfg", appli}},
       2,
       Tavrin::PAIRING_PAIRING,
       {".config", ".paired", ".pairing", "appli.cfg"},
       nullptr},
      {"migrated from the older layout",
       {{".paired", ""}, {"pf.cfg", appli}, {".id", "7\n"}, {"pf.cfg.downloaded", "x"}},
       7,
       Tavrin::PAIRING_PAIRED,
       {".config", ".paired", "appli.cfg"},
       "Correctly created and set .config file from old .id"},
      {"obsolete downloads go, a subdirectory stays",
       {{".paired", ""},
        {".config", R"({"vemto.radio-hub.device.id":10})"},
        {"appli.cfg", appli},
        {"appli.cfg.downloaded", "x"},
        {"sub/", ""}},
       10,
       Tavrin::PAIRING_PAIRED,
       {".config", ".paired", "appli.cfg", "sub"},
       "Directory in tavrin directory "},
      {"no marker",
       {{".config", R"({"vemto.radio-hub.device.id":4})"}, {"appli.cfg", appli}},
       0,
       0,
       {},
       kRemoved},
      {"no appli.cfg",
       {{".paired", ""}, {".config", R"({"vemto.radio-hub.device.id":4})"}},
       0,
       0,
       {},
       kRemoved},
      {"no id", {{".paired", ""}, {"appli.cfg", appli}}, 0, 0, {}, kRemoved},
      {"id 11",
       {{".paired", ""}, {".config", R"({"vemto.radio-hub.device.id":11})"}, {"appli.cfg", appli}},
       0,
       0,
       {},
       kRemoved},
      {"id 0",
       {{".paired", ""}, {".config", R"({"vemto.radio-hub.device.id":0})"}, {"appli.cfg", appli}},
       0,
       0,
       {},
       kRemoved},
      {"id -3",
       {{".paired", ""}, {".config", R"({"vemto.radio-hub.device.id":-3})"}, {"appli.cfg", appli}},
       0,
       0,
       {},
       kRemoved},
      {"obsolete id 0", {{".paired", ""}, {".id", "0"}, {"appli.cfg", appli}}, 0, 0, {}, kRemoved},
      // What cannot be read is never deleted: without another id the
      // device stays out of the table, its directory as it is.
      {"an id file without a number",
       {{".paired", ""}, {".id", "seven"}, {"appli.cfg", appli}},
       0,
       0,
       {".id", ".paired", "appli.cfg"},
       "Tavrin 06415678 not loaded, its directory kept as it is: its obsolete .id file cannot "
       "be read or holds no number"},
      {"an id file with a byte that is no UTF-8",
       {{".paired", ""},
        {".id",
         "\xff"
         "7"},
        {"appli.cfg", appli}},
       0,
       0,
       {".id", ".paired", "appli.cfg"},
       "Obsolete id file holds no number: kept"},
      {"an id file without a number beside a good .config",
       {{".paired", ""},
        {".config", R"({"vemto.radio-hub.device.id":6})"},
        {".id", "x"},
        {"appli.cfg", appli}},
       6,
       Tavrin::PAIRING_PAIRED,
       {".config", ".id", ".paired", "appli.cfg"},
       "Obsolete id file holds no number: kept"},
      // Its "appli.cfg" holds nothing but the preferences: one that cannot
      // be read is made again from them.
      {"an appli.cfg with a byte that is no UTF-8 in its text",
       {{".paired", ""},
        {".config", R"({"vemto.radio-hub.device.id":3})"},
        {"appli.cfg", "{\"pictureframe.picture.filename\":\"a\xff.ppk\"}"}},
       3,
       Tavrin::PAIRING_PAIRED,
       {".config", ".paired", "appli.cfg"},
       "Can't create property bag from tavrin configuration file. This should never happend in "
       "here"},
      {"a .config that is no JSON",
       {{".paired", ""}, {".config", R"({"vemto.radio-hub.device.id":)"}, {"appli.cfg", appli}},
       0,
       0,
       {".config", ".paired", "appli.cfg"},
       kKeptConfig},
      {"a .config with a byte that is no UTF-8 in its text",
       {{".paired", ""},
        {".config",
         "{\"vemto.radio-hub.device.id\":3,"
         "\"pictureframe.wpan1.authentication.method\":\"pin\xe9\"}"},
        {"appli.cfg", appli}},
       0,
       0,
       {".config", ".paired", "appli.cfg"},
       kKeptConfig},
  };
  // Set once for all the cases: each loaded device must get this common value in its "appli.cfg"
  // beside its own one.
  mPrefs->SetCharPref("vemto.radio-hub.device.tavrin.*.pictureframe.wakeup.heartbeat.mode",
                      "period");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty disk but the same hub, so the load must also clear the slot
    // that an earlier case filled.
    fs::remove_all(mRoot);
    MakeDevice("06415678", c.files);
    // The device's own preference: its "appli.cfg" is refreshed for its id.
    const std::string own = "vemto.radio-hub.device.tavrin." + std::to_string(c.slot) +
                            ".pictureframe.picture.filename";
    // Must be set before the load, which reads it while refreshing the file. For a case that is
    // not loaded the name holds the id 0, which no slot has.
    mPrefs->SetCharPref(own.c_str(), "own.ppk");

    EXPECT_EQ(NS_OK, mHub->RetrieveFromTavrinFileSystem());
    if (c.slot) {
      ExpectBlankBut({c.slot});
      const RefPtr<Tavrin>& device = Slots()[c.slot - 1];
      EXPECT_STREQ("06415678", device->mPsn.get());
      EXPECT_EQ(std::to_string(c.slot), device->mId.get());
      EXPECT_EQ(c.state, device->mPairingState);
      // In the migrated case "pf.cfg" has become "appli.cfg", the "7" of ".id" has moved into a
      // new ".config", and the old download is gone.
      EXPECT_EQ(c.after, Entries("06415678"));
      // The whole content of the file: the device's own value and the common one, while
      // "pictureframe.old" has been dropped.
      EXPECT_EQ(R"("pictureframe.picture.filename":"own.ppk",)"
                R"("pictureframe.wakeup.heartbeat.mode":"period")",
                JsonMembers(mRoot / "06415678/appli.cfg"));
      // Holds for the migrated device as well, whose ".config" the load itself wrote: "7\n" in
      // ".id" gives the number 7.
      EXPECT_EQ(R"("vemto.radio-hub.device.id":)" + std::to_string(c.slot),
                JsonMembers(mRoot / "06415678/.config"));
    } else {
      ExpectBlankBut({});
      EXPECT_EQ(!c.after.empty(), fs::exists(mRoot / "06415678"));
      // Kept as it was, byte for byte.
      for (const auto& [name, content] : c.files) {
        // A removed directory has no files left to compare.
        if (!c.after.empty()) {
          EXPECT_EQ(content, ReadFile(mRoot / "06415678" / name)) << name;
        }
      }
    }
    if (c.logged) {
      EXPECT_EQ(1u, Logged(c.logged));
    }
    EXPECT_EQ(1u, Logged("End RetrieveFromTavrinFileSystem"));
    // The name contains the slot, so the next case would not simply overwrite it; it has to be
    // cleared by name.
    mPrefs->ClearUserPref(own.c_str());
    mCapture->Clear();
  }
}

// Directories are told apart by name: one that names no device in the
// hub's form stays as it is; one bad directory changes no other; of two
// with one id, the later name takes the slot and the other stays on disk.
TEST_F(TavrinRegistryTest, OneDirectoryNeverSpoilsAnother) {
  // Complete except for an id, so each device below adds its own.
  const Files paired = {{".paired", ""}, {"appli.cfg", "{}"}};
  // Works on a copy, so `paired` itself stays without an id for the next call.
  auto withId = [&](int aId) {
    Files files = paired;
    files[".config"] = R"({"vemto.radio-hub.device.id":)" + std::to_string(aId) + "}";
    return files;
  };
  // This and the next two have complete files and the id 1, so only their names can keep them out;
  // slot 1 must stay blank.
  MakeDevice("foo", withId(1));
  MakeDevice("0641567a", withId(1));
  MakeDevice("064A567A", withId(1));
  // Shares id 5 with the next directory. The later name, 06415672, ends up in the slot at index 4.
  MakeDevice("06415671", withId(5));
  MakeDevice("06415672", withId(5));
  Files badId = paired;
  // There is no ".config" to fall back on, so this device is not loaded but its directory stays.
  badId[".id"] = "seven";
  MakeDevice("06415673", badId);
  // Comes after the bad directory by name, and must still reach slot 8.
  MakeDevice("06415674", withId(8));
  // Has a marker but neither an id nor an "appli.cfg": the one directory here that is to be
  // removed.
  MakeDevice("06415675", {{".paired", ""}});
  std::ofstream(mRoot / "README") << "not a device";

  EXPECT_EQ(NS_OK, mHub->RetrieveFromTavrinFileSystem());
  ExpectBlankBut({5, 8});
  EXPECT_STREQ("06415672", Slots()[4]->mPsn.get());
  EXPECT_STREQ("06415674", Slots()[7]->mPsn.get());
  for (const char* kept :
       {"foo", "0641567a", "064A567A", "06415671", "06415673", "06415674", "README"})
    EXPECT_TRUE(fs::exists(mRoot / kept)) << kept;
  EXPECT_FALSE(fs::exists(mRoot / "06415675"));
  for (const char* name : {"foo", "0641567a", "064A567A"})
    EXPECT_EQ(1u, Logged(std::string(kNoSerialNumber) + name)) << name;
  // Exactly one removal, that of 06415675: neither the refused names nor the device that lost its
  // slot count as broken.
  EXPECT_EQ(1u, Logged(kRemoved));
}

// A device folder that is a link to a folder outside the profile, and one
// whose files are incomplete (which the load deletes), both leading
// there: neither is loaded, nothing outside is written or deleted, and the
// link is reported.
TEST_F(TavrinRegistryTest, ADeviceFolderThatIsALinkIsNotLoaded) {
  // Still under the temporary device root, but not under the folder that the load goes through.
  const fs::path outside = fs::path(DeviceRoot()) / "outside";
  // Everything a paired device needs, with id 2: if the link were followed, slot 2 would be
  // filled.
  fs::create_directories(outside / "whole");
  std::ofstream(outside / "whole/.config") << R"({"vemto.radio-hub.device.id":2})";
  std::ofstream(outside / "whole/.paired");
  std::ofstream(outside / "whole/appli.cfg") << "{}";
  // Only a marker, so a load that followed the link would take this for a broken device and delete
  // its contents.
  fs::create_directories(outside / "part");
  std::ofstream(outside / "part/.paired");
  // MakeDevice is not used here, so the folder must be there before links can be made in it.
  fs::create_directories(mRoot);
  fs::create_directory_symlink(outside / "whole", mRoot / "06415671");
  fs::create_directory_symlink(outside / "part", mRoot / "06415672");

  EXPECT_EQ(NS_OK, mHub->RetrieveFromTavrinFileSystem());
  ExpectBlankBut({});
  EXPECT_EQ(1u, Logged("Device folder 06415671 is a link, not loaded"));
  EXPECT_EQ(1u, Logged("Device folder 06415672 is a link, not loaded"));
  // The link has to be noticed before the files are judged, otherwise the incomplete folder would
  // be reported as removed.
  EXPECT_EQ(0u, Logged(kRemoved));
  for (const char* file : {"whole/.config", "whole/.paired", "whole/appli.cfg", "part/.paired"})
    EXPECT_TRUE(fs::exists(outside / file)) << file;
  // Existence alone would not show a file that was rewritten through the link.
  EXPECT_EQ(R"({"vemto.radio-hub.device.id":2})", ReadFile(outside / "whole/.config"));
}

// A FIFO in the place of a file of the device is refused at once, never
// waited on: the load goes on with the other devices, and the device stays
// out of the table with its directory as it is.
TEST_F(TavrinRegistryTest, AFileThatIsNoFileIsNeverWaitedOn) {
  for (const char* fifo : {".config", "appli.cfg", ".id"}) {
    SCOPED_TRACE(fifo);
    fs::remove_all(mRoot);
    Files files = {
        {".paired", ""}, {".config", R"({"vemto.radio-hub.device.id":3})"}, {"appli.cfg", "{}"}};
    // A good ".config" would give the id by itself, and the device would be loaded despite a bad
    // ".id"; without it the load depends on the FIFO.
    if (std::string(fifo) == ".id") files.erase(".config");
    // The name must be free, because mkfifo does not replace a file. Erasing ".id" changes
    // nothing, as the map does not hold it.
    files.erase(fifo);
    MakeDevice("06415678", files);
    // With no writer at the other end, an ordinary open for reading would block here for good, so
    // a test that ends at all is part of the proof.
    ASSERT_EQ(0, mkfifo((mRoot / "06415678" / fifo).c_str(), 0600));
    // Comes later by name, so slot 4 is filled only if the load goes on after the refused device.
    MakeDevice(
        "06415679",
        {{".paired", ""}, {".config", R"({"vemto.radio-hub.device.id":4})"}, {"appli.cfg", "{}"}});
    EXPECT_EQ(NS_OK, mHub->RetrieveFromTavrinFileSystem());
    ExpectBlankBut({4});
    EXPECT_STREQ("06415679", Slots()[3]->mPsn.get());
    EXPECT_TRUE(fs::is_fifo(mRoot / "06415678" / fifo));
    EXPECT_EQ(1u, Logged("Tavrin 06415678: " + std::string(fifo) + " is no regular file"));
    // The reason differs by file: a ".id" that is a FIFO is reported as an id that cannot be read,
    // the other two as a file of the wrong kind.
    EXPECT_EQ(1u, Logged(std::string("Tavrin 06415678 not loaded, its directory kept as it is: ") +
                         (std::string(fifo) == ".id"
                              ? "its obsolete .id file cannot be read or holds no number"
                              : "a file of the device is no regular file")));
    mCapture->Clear();
  }
}

// A device whose "appli.cfg" cannot be written now is still paired.
TEST_F(TavrinRegistryTest, ADeviceWhoseFileCannotBeWrittenKeepsItsSlot) {
  // The old key has no preference, so the refresh has something to write and runs into the failing
  // hook.
  MakeDevice("06415678", {{".paired", ""},
                          {".config", R"({"vemto.radio-hub.device.id":4})"},
                          {"appli.cfg", R"({"pictureframe.old":1})"}});
  vemto::radiohub::testing::SetBeforeRenameHook([] { return NS_ERROR_FILE_NO_DEVICE_SPACE; });
  EXPECT_EQ(NS_OK, mHub->RetrieveFromTavrinFileSystem());
  ExpectBlankBut({4});
  EXPECT_STREQ("06415678", Slots()[3]->mPsn.get());
  // The failed save left the old content, key and all; the device is loaded with it.
  EXPECT_EQ(R"("pictureframe.old":1)", JsonMembers(mRoot / "06415678/appli.cfg"));
  EXPECT_EQ(1u, Logged("Error refreshing appli.cfg of 06415678 : kept, refreshed later"));
  // A file that could not be refreshed is not a missing one, so the directory must not be removed.
  EXPECT_EQ(0u, Logged(kRemoved));
}

TEST_F(TavrinRegistryTest, OrderingPutsEachRecordInTheSlotOfItsId) {
  // Ids are text here, as in the record itself, so a test can give "05" or an empty one.
  auto record = [](const char* aId, const char* aPsn) {
    RefPtr<Tavrin> device = new Tavrin();
    device->mId = aId;
    device->mPsn = aPsn;
    return device;
  };
  // Empty, and the free slots of a new web-server hub: ten blank records.
  for (size_t free : {0, 10}) {
    // First an empty table, then ten null pointers: the ordering must fill in null entries without
    // reading through them.
    Slots().assign(free, nullptr);
    EXPECT_EQ(NS_OK, mHub->OrderTavrinArrayById());
    ExpectBlankBut({});
  }
  // Leading zeros go in place; ids outside 1-10 leave the table.
  Slots() = {record("05", "0641567A"), record("12", "0641567B")};
  // "05" moves from index 0 to index 4 and its id is rewritten as "5"; "12" has no slot and is
  // dropped, which leaves nine blank records.
  EXPECT_EQ(NS_OK, mHub->OrderTavrinArrayById());
  ExpectBlankBut({5});
  EXPECT_STREQ("5", Slots()[4]->mId.get());
  EXPECT_STREQ("0641567A", Slots()[4]->mPsn.get());
  // Ordered already: every record stays where it is.
  const std::vector<RefPtr<Tavrin>> ordered = Slots();
  EXPECT_EQ(NS_OK, mHub->OrderTavrinArrayById());
  // Compares pointers, so a record replaced by an equal copy would fail. The copied vector holds
  // references, so no old record is freed and its address cannot be used again for a new one.
  EXPECT_EQ(ordered, Slots());
  // An empty id fails and leaves the table as it was.
  Slots()[2] = record("", "0641567D");
  const std::vector<RefPtr<Tavrin>> before = Slots();
  // The empty id sits at index 2, among good records, so a failure found half-way must not leave a
  // partly ordered table.
  EXPECT_NE(NS_OK, mHub->OrderTavrinArrayById());
  EXPECT_EQ(before, Slots());
}

}  // namespace
