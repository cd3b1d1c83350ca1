// The registry's persistent and volatile trees in a temporary device root:
// what each operation makes and removes, with which modes, and what it
// refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

class DeviceTreesTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    mRoot = DeviceRoot();
    fs::create_directories(mRoot);
    MakeHub(2);
    HubAccess::TmpDirPath(mHub) = (mRoot + "/tmpd").c_str();
  }
  std::string Path(const std::string& aFixed) const { return mRoot + aFixed; }
  static int Mode(const std::string& aPath) {
    struct stat info {};
    return lstat(aPath.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
  }
  static std::string Link(const std::string& aPath) {
    std::error_code error;
    return fs::read_symlink(aPath, error).string();
  }

  std::string mRoot;
};

constexpr char kTavrin[] = "/usr/tarsilo/profile/ux2100/tavrin/";
constexpr char kBroadcaster[] = "/usr/tarsilo/profile/ux2100/broadcaster_devices/";
constexpr char kTransfer[] = "/tmp/tavrin/file_transfer/";

TEST_F(DeviceTreesTest, BuildAndRemoveADevicesTrees) {
  const std::string device = Path(std::string(kTavrin) + "07B45BA0");
  const std::string pairing = Path(std::string(kTransfer) + "07B45BA0/pairing");
  const std::string normal = Path(std::string(kTransfer) + "07B45BA0/normal");
  for (int run = 0; run < 2; ++run) {  // the second run finds everything and changes nothing
    SCOPED_TRACE(run);
    EXPECT_EQ(NS_OK, mHub->CreateDeviceDir(nsRadioHub::TAVRIN, "07b45ba0"_ns));
    EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, ".pairing"_ns));
    EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, "appli.cfg"_ns));
    EXPECT_EQ(NS_OK, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
    EXPECT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns, "1"_ns));
    EXPECT_EQ(NS_OK, mHub->CreateVolatileScreenshotFS("3"_ns));
    EXPECT_EQ(NS_OK, mHub->CreateDeviceDir(nsRadioHub::BROADCASTER, "e215001122aa"_ns));
  }
  const std::pair<std::string, int> entries[] = {
      {Path(kTavrin), 0700},
      {device, 0700},
      {device + "/.pairing", 0600},
      {device + "/appli.cfg", 0600},
      {Path("/tmp/tavrin"), 0700},
      {Path("/tmp/tavrin/file_transfer"), 0700},
      {pairing, 0700},
      {normal, 0700},
      {mRoot + "/tmpd/screenshot/3", 0700},
      {Path(std::string(kBroadcaster) + "E215001122AA"), 0700},
  };
  for (const auto& [path, mode] : entries) EXPECT_EQ(mode, Mode(path)) << path;
  EXPECT_FALSE(fs::exists(Path(std::string(kBroadcaster) + "e215001122aa")));
  for (const std::string& dir : {pairing, normal})
    EXPECT_EQ(device + "/appli.cfg", Link(dir + "/appli.cfg")) << dir;

  // The markers exchange; data in appli.cfg stays.
  std::ofstream(device + "/appli.cfg") << "{\"a\":1}";
  EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, ".paired"_ns));
  EXPECT_TRUE(fs::exists(device + "/.paired"));
  EXPECT_FALSE(fs::exists(device + "/.pairing"));
  EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, ".paired"_ns));
  EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, "appli.cfg"_ns));
  EXPECT_EQ(7u, fs::file_size(device + "/appli.cfg"));

  // "normal/" starts empty on each call; "pairing/" keeps what it holds.
  std::ofstream(normal + "/ppk") << "x";
  std::ofstream(pairing + "/ppk") << "x";
  EXPECT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns, "1"_ns));
  EXPECT_EQ(NS_OK, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_FALSE(fs::exists(normal + "/ppk"));
  EXPECT_TRUE(fs::exists(pairing + "/ppk"));

  std::ofstream(Path(std::string(kBroadcaster) + "E215001122AA/.config")) << "{}";
  EXPECT_EQ(NS_OK, mHub->RemoveDeviceDir(nsRadioHub::BROADCASTER, "E215001122aa"_ns));
  EXPECT_FALSE(fs::exists(Path(std::string(kBroadcaster) + "E215001122AA")));
  EXPECT_EQ(NS_OK, mHub->RemoveDeviceDir(nsRadioHub::BROADCASTER, "E215001122AA"_ns));
}

TEST_F(DeviceTreesTest, IdentifiersThatNameNoDeviceAreRefused) {
  const char* const psns[] = {"", ".", "..", "a/b", "07B45BA", "07B45BA00", "07B45BAG", "../../x"};
  const char* const macs[] = {
      "", "..", "E215001122A", "E215001122AAB", "E215001122AG", "E2150/1122AA"};
  for (const char* psn : psns) {
    SCOPED_TRACE(psn);
    const nsDependentCString id(psn);
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreateDeviceDir(nsRadioHub::TAVRIN, id));
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->RemoveDeviceDir(nsRadioHub::TAVRIN, id));
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreateTavrinFile(id, ".paired"_ns));
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->RemoveTavrinFile(id, "paired"_ns));
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreatePairingVolatileFileTransferFS(id));
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreateNormalVolatileFileTransferFS(id, "1"_ns));
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->SetConfigKey(nsRadioHub::TAVRIN, id, u"k"_ns, 1));
  }
  for (const char* mac : macs) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              mHub->CreateDeviceDir(nsRadioHub::BROADCASTER, nsDependentCString(mac)));
  }
  for (const char* id : {"", "0", "03", "a", "..", "1/2"})
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreateVolatileScreenshotFS(nsDependentCString(id))) << id;
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreateTavrinFile("07B45BA0"_ns, "../x"_ns));
  // Nothing was made on the way.
  EXPECT_FALSE(fs::exists(Path("/usr")));
  EXPECT_FALSE(fs::exists(Path("/tmp")));
  EXPECT_FALSE(fs::exists(mRoot + "/tmpd"));
}

TEST_F(DeviceTreesTest, SomethingElseInTheWayAndFailingFlushes) {
  fs::create_directories(Path(kTavrin));
  std::ofstream(Path(std::string(kTavrin) + "07B45BA0")) << "not a directory";
  EXPECT_EQ(NS_ERROR_FILE_NOT_DIRECTORY, mHub->CreateDeviceDir(nsRadioHub::TAVRIN, "07B45BA0"_ns));
  // fsync of a character device fails: the answer says so.
  nsCOMPtr<nsIFile> file;
  ASSERT_EQ(NS_OK, vemto::radiohub::DeviceFile("/null"_ns, getter_AddRefs(file)));
  ASSERT_EQ(NS_OK, file->InitWithNativePath("/dev/null"_ns));
  EXPECT_NE(NS_OK, vemto::radiohub::SyncFile(file));
  ASSERT_EQ(NS_OK, vemto::radiohub::DeviceFile(nsLiteralCString(kTavrin), getter_AddRefs(file)));
  EXPECT_EQ(NS_OK, vemto::radiohub::SyncFile(file));
}

TEST_F(DeviceTreesTest, PlantedLinksInTheVolatileTreeAreRefused) {
  const std::string outside = mRoot + "/outside";
  fs::create_directories(outside);
  fs::create_directories(Path("/tmp"));
  // At tmp/tavrin itself, then one level below.
  fs::create_directory_symlink(outside, Path("/tmp/tavrin"));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED,
            mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns, "1"_ns));
  fs::remove(Path("/tmp/tavrin"));
  fs::create_directories(Path("/tmp/tavrin/file_transfer"));
  fs::create_directory_symlink(outside, Path("/tmp/tavrin/file_transfer/07B45BA0"));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(1u, mCapture->Count("radioHub", "Refusing volatile directory " +
                                                Path("/tmp/tavrin/file_transfer/07B45BA0") +
                                                ": a link or another user's directory"));
  // Another user's directory in its place is refused as well.
  fs::remove(Path("/tmp/tavrin/file_transfer/07B45BA0"));
  fs::create_directory(Path("/tmp/tavrin/file_transfer/07B45BA0"));
  if (geteuid() == 0) {
    ASSERT_EQ(0, chown(Path("/tmp/tavrin/file_transfer/07B45BA0").c_str(), 65534, 65534));
    EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED,
              mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  }
  // The screenshot tree is walked the same way.
  fs::create_directories(mRoot + "/tmpd");
  fs::create_directory_symlink(outside, mRoot + "/tmpd/screenshot");
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mHub->CreateVolatileScreenshotFS("3"_ns));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(DeviceTreesTest, ScreenshotPathsSplitIntoIdAndName) {
  const std::pair<const char*, int32_t> accepted[] = {{"3/shot.png", 3}, {"10/f", 10}};
  for (const auto& [path, id] : accepted) {
    int32_t found = 0;
    nsAutoCString name;
    EXPECT_EQ(NS_OK,
              mHub->GetInfoFromTavrinScreenshotFilePath(nsDependentCString(path), &found, name));
    EXPECT_EQ(id, found);
    EXPECT_STREQ(strchr(path, '/') + 1, name.get());
  }
  for (const char* path : {"010/f", "0x3/p", "3/", "a/3/p", "/3/p", "x/p", "12ab/f", "3/..", "3/.",
                           "shot.png", " 3/p", "-3/p"}) {
    int32_t found = 0;
    nsAutoCString name("unchanged"_ns);
    EXPECT_EQ(NS_ERROR_FAILURE,
              mHub->GetInfoFromTavrinScreenshotFilePath(nsDependentCString(path), &found, name))
        << path;
    EXPECT_EQ(-1, found) << path;
    EXPECT_STREQ("unchanged", name.get()) << path;
  }
}

}  // namespace
