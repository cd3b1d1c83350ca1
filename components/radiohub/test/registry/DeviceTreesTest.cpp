// The registry's persistent and volatile trees in a temporary device root:
// what each operation makes and removes, with which modes, and what it
// refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

// Calls the hub's folder, marker, link and screenshot operations one by one and inspects the
// temporary device root after each. Persistent profiles lie under /usr and transfer folders under
// /tmp, whose appli.cfg links point back into the profile; screenshots lie under a separate tmpd
// folder. SetUp() starts the hub first and then empties these trees, so whatever a test finds was
// made by its own calls. The helpers look at links without following them, which lets the tests
// tell a link from its target.
class DeviceTreesTest : public HubFixture {
 protected:
  // mRoot must be set before the two removals: Path() puts it in front, and with an empty root
  // they would name the machine's own /usr and /tmp. The removals come after MakeHub() because
  // start-up itself creates trees. The screenshot base is only named here, not created, so tests
  // can see whether a call made it.
  void SetUp() override {
    HubFixture::SetUp();
    mRoot = DeviceRoot();
    fs::create_directories(mRoot);
    MakeHub(2);
    // Each test sees only what it makes: the trees of start-up go.
    fs::remove_all(Path("/usr"));
    fs::remove_all(Path("/tmp"));
    HubAccess::TmpDirPath(mHub) = (mRoot + "/tmpd").c_str();
  }
  std::string Path(const std::string& aFixed) const { return mRoot + aFixed; }
  // Uses lstat, so a link reports its own mode, which is 0777 on Linux. An expected 0700 thus also
  // proves a real directory. A missing entry gives -1.
  static int Mode(const std::string& aPath) {
    struct stat info {};
    return lstat(aPath.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
  }
  // The order of a directory iterator is unspecified, so the result can be compared directly only
  // with lists of at most one name, as the callers do. A missing directory throws.
  static std::vector<std::string> Names(const std::string& aDirectory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(aDirectory))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // Returns the stored target whether or not it exists, and "" when the path is missing or is no
  // link.
  static std::string Link(const std::string& aPath) {
    std::error_code error;
    return fs::read_symlink(aPath, error).string();
  }

  // Has no slash at its end; the fixed paths appended to it begin with one.
  std::string mRoot;
};

// These are paths as the device sees them. Path() turns them into real ones for direct file calls,
// while DeviceFile() takes them as they are.
constexpr char kTavrin[] = "/usr/tarsilo/profile/ux2100/tavrin/";
constexpr char kBroadcaster[] = "/usr/tarsilo/profile/ux2100/broadcaster_devices/";
constexpr char kTransfer[] = "/tmp/tavrin/file_transfer/";

TEST_F(DeviceTreesTest, BuildAndRemoveADevicesTrees) {
  const std::string device = Path(std::string(kTavrin) + "07B45BA0");
  const std::string pairing = Path(std::string(kTransfer) + "07B45BA0/pairing");
  const std::string normal = Path(std::string(kTransfer) + "07B45BA0/normal");
  for (int run = 0; run < 2; ++run) {  // the second run finds everything and changes nothing
    SCOPED_TRACE(run);
    // Given in lower case, yet the folder checked below is in upper case. The broadcaster's
    // address is treated the same way.
    EXPECT_EQ(NS_OK, mHub->CreateDeviceDir(nsRadioHub::TAVRIN, "07b45ba0"_ns));
    EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, ".pairing"_ns));
    EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, "appli.cfg"_ns));
    EXPECT_EQ(NS_OK, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
    EXPECT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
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
  // The links hold the full path of the profile's file, so both transfer folders share the one
  // persistent copy.
  for (const std::string& dir : {pairing, normal})
    EXPECT_EQ(device + "/appli.cfg", Link(dir + "/appli.cfg")) << dir;

  // The markers exchange; data in appli.cfg stays.
  std::ofstream(device + "/appli.cfg") << "{\"a\":1}";
  // A device has one marker at a time: writing ".paired" takes away ".pairing". Asking for it
  // again is a success.
  EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, ".paired"_ns));
  EXPECT_TRUE(fs::exists(device + "/.paired"));
  EXPECT_FALSE(fs::exists(device + "/.pairing"));
  EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, ".paired"_ns));
  EXPECT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, "appli.cfg"_ns));
  // {"a":1} is 7 bytes, so creating a file that is already there neither truncates nor replaces
  // it.
  EXPECT_EQ(7u, fs::file_size(device + "/appli.cfg"));

  // "normal/" starts empty on each call; "pairing/" keeps what it holds.
  std::ofstream(normal + "/ppk") << "x";
  std::ofstream(pairing + "/ppk") << "x";
  EXPECT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_EQ(NS_OK, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_FALSE(fs::exists(normal + "/ppk"));
  EXPECT_TRUE(fs::exists(pairing + "/ppk"));

  std::ofstream(Path(std::string(kBroadcaster) + "E215001122AA/.config")) << "{}";
  // Mixed case finds the upper-case folder, and the folder goes although it holds a file. Removing
  // it once more, below, succeeds as well.
  EXPECT_EQ(NS_OK, mHub->RemoveDeviceDir(nsRadioHub::BROADCASTER, "E215001122aa"_ns));
  EXPECT_FALSE(fs::exists(Path(std::string(kBroadcaster) + "E215001122AA")));
  EXPECT_EQ(NS_OK, mHub->RemoveDeviceDir(nsRadioHub::BROADCASTER, "E215001122AA"_ns));
}

// A Tavrin needs exactly 8 hexadecimal digits and a broadcaster 12. The lists hold one too few,
// one too many, and the right length with a wrong character: "07B45BAG" has 8 characters and
// "E2150/1122AA" has 12, so a check of length alone would let them through.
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
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreateNormalVolatileFileTransferFS(id));
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->SetConfigKey(nsRadioHub::TAVRIN, id, u"k"_ns, 1));
  }
  for (const char* mac : macs) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              mHub->CreateDeviceDir(nsRadioHub::BROADCASTER, nsDependentCString(mac)));
  }
  // Only a plain positive number names a screenshot folder: "0" and the leading zero of "03" are
  // refused, so one device cannot have two folder names.
  for (const char* id : {"", "0", "03", "a", "..", "1/2"})
    EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreateVolatileScreenshotFS(nsDependentCString(id))) << id;
  // The device is valid here; it is the file name that would lead out of its folder.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mHub->CreateTavrinFile("07B45BA0"_ns, "../x"_ns));
  // Nothing was made on the way.
  EXPECT_FALSE(fs::exists(Path("/usr")));
  // SetUp() removed these trees, so their absence shows that identifiers are checked before any
  // parent folder is created.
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
  // DeviceFile() serves only to obtain a file object; this points it at the machine's real
  // /dev/null, outside the temporary root.
  ASSERT_EQ(NS_OK, file->InitWithNativePath("/dev/null"_ns));
  EXPECT_NE(NS_OK, vemto::radiohub::SyncFile(file));
  ASSERT_EQ(NS_OK, vemto::radiohub::DeviceFile(nsLiteralCString(kTavrin), getter_AddRefs(file)));
  // A directory can be flushed too, which is what makes a newly created or renamed entry in it
  // durable.
  EXPECT_EQ(NS_OK, vemto::radiohub::SyncFile(file));
}

// Puts a link at one level of the tree at a time and expects the walk to stop there. The target
// folder must stay empty, which shows that nothing was created through the link.
TEST_F(DeviceTreesTest, PlantedLinksInTheVolatileTreeAreRefused) {
  const std::string outside = mRoot + "/outside";
  fs::create_directories(outside);
  fs::create_directories(Path("/tmp"));
  // At tmp/tavrin itself, then one level below.
  fs::create_directory_symlink(outside, Path("/tmp/tavrin"));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
  fs::remove(Path("/tmp/tavrin"));
  fs::create_directories(Path("/tmp/tavrin/file_transfer"));
  fs::create_directory_symlink(outside, Path("/tmp/tavrin/file_transfer/07B45BA0"));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_TRUE(fs::is_empty(outside));
  // One message only, although three calls were refused: the first two stopped a level higher, at
  // /tmp/tavrin, and so named another path.
  EXPECT_EQ(1u, mCapture->Count("radioHub", "Refusing volatile directory " +
                                                Path("/tmp/tavrin/file_transfer/07B45BA0") +
                                                ": a link or another user's directory"));
  // Another user's directory in its place is refused as well.
  fs::remove(Path("/tmp/tavrin/file_transfer/07B45BA0"));
  fs::create_directory(Path("/tmp/tavrin/file_transfer/07B45BA0"));
  // Only the superuser can give a directory away, so under other accounts this part is left out.
  // 65534 merely has to differ from the user running the test.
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

// The text before the first slash must be a number in its plain form and the rest a usable file
// name. A lenient conversion would read " 3", "010" or "12ab" as numbers, so these are among the
// refused. "3/." and "3/.." name directories, not files.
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
    // Starts at 0 so that the -1 expected after a failure must have been written by the call. The
    // name, by contrast, must keep its old value.
    int32_t found = 0;
    nsAutoCString name("unchanged"_ns);
    EXPECT_EQ(NS_ERROR_FAILURE,
              mHub->GetInfoFromTavrinScreenshotFilePath(nsDependentCString(path), &found, name))
        << path;
    EXPECT_EQ(-1, found) << path;
    EXPECT_STREQ("unchanged", name.get()) << path;
  }
}

// "normal/" is made afresh at each call: what its links point to (the
// firmware, the device's pictures) stays, and so does whatever a link put
// in place of "normal/" itself points to. A link in the levels above fails
// the call before anything is made or removed.
TEST_F(DeviceTreesTest, TheNormalTreeIsRebuiltWithoutFollowingLinks) {
  const std::string transfer = Path(std::string(kTransfer) + "07B45BA0");
  const std::string normal = transfer + "/normal";
  const std::string device = Path(std::string(kTavrin) + "07B45BA0");
  // Works without CreateDeviceDir() or a profile file before it: the call makes the levels it
  // needs itself.
  EXPECT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_EQ(1u, Logged("Tavrin directory doesn't exist : creating"));
  EXPECT_EQ(1u, Logged("Psn directory doesn't exist : creating"));
  for (const std::string& level :
       {Path("/tmp/tavrin"), Path("/tmp/tavrin/file_transfer"), transfer, normal})
    EXPECT_EQ(0700, Mode(level)) << level;
  // No profile file yet: the link dangles until it is written.
  EXPECT_EQ(device + "/appli.cfg", Link(normal + "/appli.cfg"));
  // exists() follows the link, so it answers false for a dangling one, while Link() still reads
  // its target.
  EXPECT_FALSE(fs::exists(normal + "/appli.cfg"));

  const std::string firmware = Path("/usr/lib/firmware/pf.rpk");
  const std::string picture = mRoot + "/tmpd/screenshot/3/p.ppk";
  const std::string outside = mRoot + "/outside";
  for (const std::string& file : {firmware, picture, outside + "/keep"}) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "x";
  }
  // Fills the folder with each kind of entry: links to files, a link to a directory and a plain
  // file. A removal that descended through "sub" would delete outside/keep.
  fs::create_symlink(firmware, normal + "/pf.rpk");
  fs::create_symlink(picture, normal + "/p.ppk");
  fs::create_directory_symlink(outside, normal + "/sub");
  std::ofstream(normal + "/.paired");
  EXPECT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
  EXPECT_EQ(1u, Logged("Psn normal dir exists : removing to recreate clean"));
  EXPECT_EQ(std::vector<std::string>{"appli.cfg"}, Names(normal));
  for (const std::string& file : {firmware, picture, outside + "/keep"})
    EXPECT_TRUE(fs::exists(file)) << file;

  // "normal" itself a link: the link goes, not what it points to.
  fs::remove_all(normal);
  fs::create_directory_symlink(outside, normal);
  EXPECT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
  // 0700 from lstat shows that a real directory has replaced the link.
  EXPECT_EQ(0700, Mode(normal));
  EXPECT_TRUE(fs::exists(outside + "/keep"));

  // A link at "file_transfer": refused, nothing made or removed there.
  fs::remove_all(Path("/tmp/tavrin/file_transfer"));
  fs::create_directory_symlink(outside, Path("/tmp/tavrin/file_transfer"));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));
  // Exactly "keep" covers both directions: nothing was deleted behind the link, and no 07B45BA0
  // folder was made there.
  EXPECT_EQ(std::vector<std::string>{"keep"}, Names(outside));
}

// The engine's file transfer makes the two links again: a resolving link
// or a file in its place is replaced, a dangling link stays.
TEST_F(DeviceTreesTest, ConfigLinksAreMadeAgain) {
  RefPtr<Tavrin> device = new Tavrin();
  device->mPsn = "07b45ba0";
  const std::string profile = Path(std::string(kTavrin) + "07B45BA0/appli.cfg");
  const std::string pairing = Path(std::string(kTransfer) + "07B45BA0/pairing/appli.cfg");
  const std::string normal = Path(std::string(kTransfer) + "07B45BA0/normal/appli.cfg");
  // The profile file has to exist before the first CreateCfgLink(), because only links that
  // resolve are removed and made again.
  ASSERT_EQ(NS_OK, mHub->CreateDeviceDir(nsRadioHub::TAVRIN, "07B45BA0"_ns));
  ASSERT_EQ(NS_OK, mHub->CreateTavrinFile("07B45BA0"_ns, "appli.cfg"_ns));
  ASSERT_EQ(NS_OK, mHub->CreatePairingVolatileFileTransferFS("07B45BA0"_ns));
  ASSERT_EQ(NS_OK, mHub->CreateNormalVolatileFileTransferFS("07B45BA0"_ns));

  EXPECT_EQ(NS_OK, mHub->CreateCfgLink(device));
  // The log texts are matched as the hub builds them, with the path joined on without a space and
  // two spaces after "to" in the message below.
  EXPECT_EQ(1u, Logged("Removing tavrin config link exists in maintenance directory" + pairing));
  EXPECT_EQ(1u, Logged("Removing tavrin config link exists in normal directory" + normal));
  EXPECT_EQ(1u, Logged("Creating link from " + pairing + " to  " + profile));
  for (const std::string& link : {pairing, normal}) EXPECT_EQ(profile, Link(link)) << link;

  // Dangling: not removed, "already there".
  mCapture->Clear();
  // With the profile gone both links dangle. A test for existence follows them and finds nothing,
  // so they are not removed, and creating each then meets the old link: one message per link, two
  // in all.
  fs::remove(profile);
  EXPECT_EQ(NS_OK, mHub->CreateCfgLink(device));
  EXPECT_EQ(2u, Logged("Link already exists"));
  for (const std::string& link : {pairing, normal}) EXPECT_EQ(profile, Link(link)) << link;

  // A file in the link's place.
  fs::remove(pairing);
  std::ofstream(pairing) << "copy";
  EXPECT_EQ(NS_OK, mHub->CreateCfgLink(device));
  // The profile is still missing at this point, so the file was replaced by a link that dangles
  // until the profile is written.
  EXPECT_EQ(profile, Link(pairing));

  // A planted link above: refused.
  fs::remove_all(Path("/tmp/tavrin"));
  fs::create_directories(mRoot + "/outside");
  fs::create_directory_symlink(mRoot + "/outside", Path("/tmp/tavrin"));
  // With the link at /tmp/tavrin, following it would make the new links in the outside folder; the
  // call must fail and leave that folder empty.
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, mHub->CreateCfgLink(device));
  EXPECT_TRUE(fs::is_empty(mRoot + "/outside"));
}

}  // namespace
