// What unpairing removes on disk, and the pictures and firmware moved and
// linked for a transfer, on real files in a temporary device root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubFixture;

std::vector<std::string> gSynced;
void RecordSync(const char* aPath) { gSynced.emplace_back(aPath); }

class UnpairingTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
    mDevice = new Tavrin();
    mDevice->mPsn = "07B45BA0";
    gSynced.clear();
    vemto::radiohub::testing::SetSyncRecorder(RecordSync);
  }
  void TearDown() override {
    vemto::radiohub::testing::SetSyncRecorder(nullptr);
    HubFixture::TearDown();
  }
  std::string Path(const std::string& aFixed) const { return DeviceRoot() + aFixed; }
  static void Touch(const std::string& aPath, const char* aText = "x") {
    fs::create_directories(fs::path(aPath).parent_path());
    std::ofstream(aPath) << aText;
  }
  // The names in a directory, links included.
  static std::set<std::string> Names(const std::string& aDir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(aDir)) names.insert(entry.path().filename());
    return names;
  }

  RefPtr<Tavrin> mDevice;
};

TEST_F(UnpairingTest, RemovingADevicesTreesNeverFollowsLinks) {
  const std::string profile = Path("/usr/tarsilo/profile/ux2100/tavrin/07B45BA0");
  const std::string transfer = Path("/tmp/tavrin/file_transfer/07B45BA0");
  const std::string outside = DeviceRoot() + "/outside";
  Touch(outside + "/keep");
  Touch(profile + "/.config");
  fs::create_directory_symlink(outside, profile + "/linked");
  Touch(transfer + "/normal/ppk");
  Touch(Path("/usr/tarsilo/profile/ux2100/tavrin/0000000A/.config"));

  EXPECT_EQ(NS_OK, mHub->RemoveFSForTavrin(mDevice));
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(transfer));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  EXPECT_TRUE(fs::exists(Path("/usr/tarsilo/profile/ux2100/tavrin/0000000A/.config")));
  EXPECT_EQ(std::vector<std::string>{Path("/tmp")}, gSynced);  // file objects drop the final "/"

  // Nothing left to remove: still a success, still flushed.
  EXPECT_EQ(NS_OK, mHub->RemoveFSForTavrin(mDevice));
  EXPECT_EQ(2u, gSynced.size());
  EXPECT_EQ(2u, Logged("End RemoveFSForTavrin"));

  for (const char* psn : {"", ".", "..", "a/b", "../tavrin"}) {
    RefPtr<Tavrin> bad = new Tavrin();
    bad->mPsn = psn;
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->RemoveFSForTavrin(bad)) << psn;
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->RemoveCfgLink(bad)) << psn;
  }
  EXPECT_TRUE(fs::exists(Path("/usr/tarsilo/profile/ux2100/tavrin")));
}

// The transfer tree lives where other users can write: a link or another
// user's folder planted at one of its levels leads nowhere for a removal,
// whichever removal it is (the device's tree, its configuration links).
TEST_F(UnpairingTest, RemovalsInTheTransferTreeAreNotLedOutOfIt) {
  const std::string outside = DeviceRoot() + "/outside";
  const std::string profile = Path("/usr/tarsilo/profile/ux2100/tavrin/07B45BA0");
  struct Planted {
    const char* level;  // replaced by a link to, or another user's folder of, `outside`
    const char* below;  // where `outside` holds the device's files, as the level would
    bool otherUsersFolder;
  } const rows[] = {
      {"/tmp/tavrin", "file_transfer/07B45BA0", false},
      {"/tmp/tavrin/file_transfer", "07B45BA0", false},
      {"/tmp/tavrin/file_transfer", "07B45BA0", true},
  };
  for (const Planted& row : rows) {
    SCOPED_TRACE(std::string(row.level) + (row.otherUsersFolder ? " of another user" : " a link"));
    if (row.otherUsersFolder && geteuid() != 0) continue;  // no other owner to give it
    fs::remove_all(Path("/tmp"));
    fs::remove_all(outside);
    const std::string held = row.otherUsersFolder ? Path(row.level) : outside;
    Touch(held + "/" + row.below + "/keep");
    Touch(held + "/" + row.below + "/pairing/appli.cfg");
    Touch(held + "/" + row.below + "/normal/appli.cfg");
    fs::create_directories(fs::path(Path(row.level)).parent_path());
    if (row.otherUsersFolder)
      ASSERT_EQ(0, chown(Path(row.level).c_str(), 65534, 65534));
    else
      fs::create_directory_symlink(outside, Path(row.level));
    Touch(profile + "/.config");

    (void)mHub->RemoveCfgLink(mDevice);
    EXPECT_EQ(NS_OK, mHub->RemoveFSForTavrin(mDevice));
    EXPECT_FALSE(fs::exists(profile));
    for (const char* file : {"/keep", "/pairing/appli.cfg", "/normal/appli.cfg"})
      EXPECT_TRUE(fs::exists(held + "/" + row.below + file)) << file;
  }
  // The removal by fixed path takes the profile's folders only.
  EXPECT_EQ(NS_ERROR_INVALID_ARG,
            vemto::radiohub::RemoveDeviceTree("/tmp/tavrin/file_transfer/07B45BA0"_ns));
}

TEST_F(UnpairingTest, ConfigLinksGoThemselvesDanglingOnesToo) {
  const std::string profileFile = Path("/usr/tarsilo/profile/ux2100/tavrin/07B45BA0/appli.cfg");
  const std::string pairing = Path("/tmp/tavrin/file_transfer/07B45BA0/pairing/appli.cfg");
  const std::string normal = Path("/tmp/tavrin/file_transfer/07B45BA0/normal/appli.cfg");
  Touch(profileFile, "{}");
  fs::create_directories(fs::path(pairing).parent_path());
  fs::create_directories(fs::path(normal).parent_path());
  fs::create_symlink(profileFile, pairing);
  fs::create_symlink(Path("/gone/appli.cfg"), normal);  // dangling

  EXPECT_EQ(NS_OK, mHub->RemoveCfgLink(mDevice));
  EXPECT_FALSE(fs::symlink_status(pairing).type() != fs::file_type::not_found);
  EXPECT_FALSE(fs::symlink_status(normal).type() != fs::file_type::not_found);
  EXPECT_TRUE(fs::exists(profileFile));
  EXPECT_EQ(std::vector<std::string>{Path("/tmp/tavrin/file_transfer")}, gSynced);

  EXPECT_EQ(NS_OK, mHub->RemoveCfgLink(mDevice));
  EXPECT_EQ(1u, Logged("Tavrin config link doesn't exist in maintenance directory" +
                       pairing.substr(DeviceRoot().size())));
  EXPECT_EQ(1u, Logged("Tavrin config link doesn't exist in normal directory" +
                       normal.substr(DeviceRoot().size())));
}

TEST_F(UnpairingTest, MovingAndLinkingByExtension) {
  const std::string shots = DeviceRoot() + "/shots/";
  const std::string normal = DeviceRoot() + "/normal/";
  const std::string firmware = DeviceRoot() + "/firmware/";
  for (const char* name : {".ppk", "A.PPK", "ppk1.ppk", "appk.ppk", "b.png", "c.ppk"})
    Touch(shots + name, name);
  fs::create_directories(shots + "sub.ppk");
  Touch(shots + "c.ppk.transaction", "older");  // replaced by the move
  fs::create_directories(normal);
  Touch(firmware + "pf.rpk");
  Touch(firmware + "old.RPK");
  fs::create_symlink(DeviceRoot() + "/gone", normal + "old.RPK");  // broken link in the way
  fs::create_symlink(shots, firmware + "folder.rpk");              // a folder by a link

  ASSERT_EQ(NS_OK,
            mHub->MoveEveryFileWithExtension(nsCString(shots.c_str()), nsCString(shots.c_str()),
                                             "ppk"_ns, "ppk.transaction"_ns, true));
  EXPECT_EQ((std::set<std::string>{".ppk", "A.ppk.transaction", "ppk1.ppk.transaction",
                                   "appk.ppk.transaction", "b.png", "c.ppk.transaction",
                                   "sub.ppk.transaction"}),
            Names(shots));
  std::ifstream replaced(shots + "c.ppk.transaction");
  std::string text;
  replaced >> text;
  EXPECT_EQ("c.ppk", text);

  ASSERT_EQ(NS_OK,
            mHub->LinkEveryFileWithExtension(nsCString(shots.c_str()), nsCString(normal.c_str()),
                                             "ppk.transaction"_ns, "ppk"_ns));
  ASSERT_EQ(NS_OK, mHub->LinkEveryFileWithExtension(nsCString(firmware.c_str()),
                                                    nsCString(normal.c_str()), "rpk"_ns, "rpk"_ns));
  // Files only: a folder, or a link, of the name would let a device's SEND
  // write beyond the transfer folder.
  EXPECT_EQ((std::set<std::string>{"A.ppk", "ppk1.ppk", "appk.ppk", "c.ppk", "pf.rpk", "old.RPK"}),
            Names(normal));
  EXPECT_EQ(fs::path(shots + "A.ppk.transaction"), fs::read_symlink(normal + "A.ppk"));
  EXPECT_EQ(fs::path(firmware + "pf.rpk"), fs::read_symlink(normal + "pf.rpk"));
  EXPECT_EQ(fs::path(DeviceRoot() + "/gone"), fs::read_symlink(normal + "old.RPK"));
  EXPECT_EQ(1u, Logged("Link already exists"));

  // Back without replacing: where a picture came meanwhile, the held one goes.
  Touch(shots + "A.ppk", "newer");
  ASSERT_EQ(NS_OK,
            mHub->MoveEveryFileWithExtension(nsCString(shots.c_str()), nsCString(shots.c_str()),
                                             "ppk.transaction"_ns, "ppk"_ns, false));
  EXPECT_EQ(
      (std::set<std::string>{".ppk", "A.ppk", "ppk1.ppk", "appk.ppk", "b.png", "c.ppk", "sub.ppk"}),
      Names(shots));
  std::ifstream kept(shots + "A.ppk");
  kept >> text;
  EXPECT_EQ("newer", text);

  // A full directory in the way cannot be deleted without recursion.
  Touch(shots + "full.ppk/inner");
  Touch(normal + "full.ppk.transaction");
  EXPECT_NE(NS_OK,
            mHub->MoveEveryFileWithExtension(nsCString(shots.c_str()), nsCString(normal.c_str()),
                                             "ppk"_ns, "ppk.transaction"_ns, false));

  // An empty source: nothing to do, both flushed. A missing destination
  // directory: the link fails.
  fs::create_directories(DeviceRoot() + "/empty");
  gSynced.clear();
  EXPECT_EQ(NS_OK, mHub->LinkEveryFileWithExtension(nsCString((DeviceRoot() + "/empty/").c_str()),
                                                    nsCString(normal.c_str()), "ppk"_ns, "ppk"_ns));
  EXPECT_EQ((std::vector<std::string>{DeviceRoot() + "/normal", DeviceRoot() + "/empty"}), gSynced);
  EXPECT_EQ(NS_ERROR_FAILURE,
            mHub->LinkEveryFileWithExtension(nsCString(firmware.c_str()),
                                             nsCString((DeviceRoot() + "/none/").c_str()), "rpk"_ns,
                                             "rpk"_ns));
}

}  // namespace
