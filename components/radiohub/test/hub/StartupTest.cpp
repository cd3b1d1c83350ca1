// The hub's start-up in both roles: what each role builds, where each
// failure leaves the internal error, the module's bring-up tries, and the
// rule that start-up runs on the main thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nsIDeviceInformation.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "simulator/ModuleSimulator.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "support/KeyboardSink.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/ModuleFactories.h"
#include "vemto/TestMainLoop.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;
using vemto::radiohub::test::ReadSink;
namespace hubtesting = vemto::radiohub::testing;

// A device-information service whose serial number a test sets.
class ScriptedDeviceInformation final : public nsIDeviceInformation {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetHostName(nsACString& aName) override {
    aName.AssignLiteral("player");
    return NS_OK;
  }
  NS_IMETHOD SetHostName(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPlatformName(nsACString& aName) override {
    aName.AssignLiteral("vemto-linux");
    return NS_OK;
  }
  NS_IMETHOD GetSerialNumber(nsACString& aSerial) override {
    // The static is read at each call, so a value set before start-up is the one the hub gets,
    // whichever instance answers.
    aSerial.Assign(sSerial.c_str());
    return NS_OK;
  }
  // Static because the registered constructor makes the objects: the test never holds one to set a
  // member on.
  static inline std::string sSerial;

 private:
  // Private, so that only the last Release can delete the object; nothing can put one on the stack
  // or delete it directly.
  ~ScriptedDeviceInformation() = default;
};
NS_IMPL_ISUPPORTS(ScriptedDeviceInformation, nsIDeviceInformation)

class StartupTest : public HubFixture {
 protected:
  void TearDown() override {
    // The hub may be null here: the failure test drops it after each case. The engine stops first,
    // while the fixture that the scripted closures point into is still whole.
    if (mHub) mHub->ShutdownEngine();
    hubtesting::FailOpen(false);
    HubFixture::TearDown();
  }
  static void ListSerialAdapter() {
    const std::string path = vemto::DeviceStandInFile("serial");
    // An ofstream makes no folders; without this the write below would fail silently and the
    // adapter would not be listed.
    fs::create_directories(fs::path(path).parent_path());
    // The name has to be the one start-up looks up, as its error line shows. The unnamed stream
    // closes at the end of the statement, so the text is in the file before a hub is made.
    std::ofstream(path) << R"({"adapters": [{"name": "board-to-board_1", "device": "/dev/null"}]})";
  }
  // The bring-up answers `aFailures` times with a failure, then succeeds;
  // the drain answers `aDrain`. Both count their calls.
  void ScriptBringUp(int aFailures, nsresult aDrain) {
    mBringUps = 0;
    mDrains = 0;
    hubtesting::SetBringUp(
        [this, aFailures](nsRadioHub*) {
          // Counts first, then compares: with aFailures 2, calls 1 and 2 fail and call 3 succeeds;
          // with 0 the first call succeeds. aFailures is copied into the closure because the call
          // comes after this function has returned.
          return ++mBringUps <= aFailures ? NS_ERROR_FAILURE : NS_OK;
        },
        [this, aDrain](nsRadioHub*) {
          ++mDrains;
          return aDrain;
        });
  }
  void WriteProfileFile(const std::string& aName, const std::string& aText) {
    std::ofstream(mProfile.Profile() + "/" + aName) << aText;
  }
  static void SetBoolPref(const char* aName, bool aValue) {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    prefs->SetBoolPref(aName, aValue);
  }
  static void SetCharPref(const char* aName, const char* aValue) {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    prefs->SetCharPref(aName, aValue);
  }
  // Whether the engine's first event was posted: it makes the engine
  // thread, which runs the scan state's action.
  bool EngineStarted() {
    // Without a thread no state can run, so the answer is false at once instead of after the full
    // wait below.
    if (!HubAccess::EngineThread(mHub)) return false;
    return vemto::test::RunMainLoopUntil(
        [this] { return HubAccess::RunningState(mHub) == ST_START_SCAN; }, 5000);
  }

  // Written by the closures through `this`, so the fixture must outlive any hub that can still
  // call them.
  int mBringUps = 0;
  int mDrains = 0;
};

TEST_F(StartupTest, ThePlayerKeepsPlaceholdersOnly) {
  // Process type 0 is the player's role; the tests pass 2 for the web server.
  nsRadioHub* hub = MakeHub(0);
  EXPECT_EQ(0u, HubAccess::InternalError(hub));
  const auto& tavrins = HubAccess::Tavrins(hub);
  ASSERT_EQ(10u, tavrins.size());
  for (uint32_t i = 0; i < 10; ++i) {
    // Ids are one-based text while the table is zero-based: index 0 holds "1" and index 9 holds
    // "10".
    EXPECT_EQ(std::to_string(i + 1), tavrins[i]->mId.get());
    EXPECT_EQ(Tavrin::PAIRING_UNKNOWN, tavrins[i]->mPairingState);
    EXPECT_TRUE(tavrins[i]->mPsn.IsEmpty());
  }
  // Both EnOcean lists share each position's placeholder.
  auto& sensors = HubAccess::EnabledSensors(hub);
  auto& pushbuttons = HubAccess::EnabledPushbuttons(hub);
  ASSERT_EQ(10u, sensors.size());
  ASSERT_EQ(10u, pushbuttons.size());
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(sensors[i].get(), pushbuttons[i].get());
  // A write through one list must show in the other, which equal copies would not do. Index 2 is
  // the device with id "3".
  sensors[2]->mHostName = "changed";
  EXPECT_STREQ("changed", pushbuttons[2]->mHostName.get());
  EXPECT_STREQ("3", pushbuttons[2]->mDeviceId.get());
  EXPECT_EQ(0u, HubAccess::KeyboardCount(hub));
  EXPECT_FALSE(HubAccess::SerialAdapter(hub));
  EXPECT_FALSE(HubAccess::MaintenanceTimer(hub));
  // This test lists no adapter, so a lookup would have failed and logged this line; a count of
  // zero shows the player never tried.
  EXPECT_EQ(0u, Logged("Error getting serial adapter board-to-board_1"));
  EXPECT_EQ(1u, Logged("Not Webserver Process Type, device used tarsilo side for events."));
  for (int position = 1; position <= 10; ++position)
    EXPECT_EQ(1u, Logged("Adding empty broadcaster device at pos " + std::to_string(position)));
  EXPECT_FALSE(fs::exists(DeviceRoot() + "/usr"));
}

TEST_F(StartupTest, TheWebServerBuildsTheRegistryKeyboardsTreesAndTimers) {
  // One paired device at slot 3; every other slot free.
  const fs::path device = DeviceRoot() + "/usr/tarsilo/profile/ux2100/tavrin/06415678";
  // Everything up to MakeHub has to be in place first: start-up reads the folders, preferences and
  // adapter list while the hub is being made.
  fs::create_directories(device);
  std::ofstream(device / ".paired");
  std::ofstream(device / "appli.cfg") << "{}";
  std::ofstream(device / ".config") << R"({"vemto.radio-hub.device.id":3})";
  // The last five digits become the low half of the hexadecimal form: 22137 is 0x5679. The hub's
  // own number thus ends in 5679, one above the paired device's 5678, so a mix-up of the two would
  // show.
  WriteProfileFile("device-serial", "01001-22137");
  SetBoolPref("vemto.radio-hub.wpan_1.observer.enable", true);
  SetCharPref("vemto.radio-hub.device.tavrin.*.pictureframe.picture.filename", "image.ppk");
  ScriptBringUp(0, NS_OK);
  ListSerialAdapter();
  // The sink may already list keyboards from earlier hubs, so only the growth from here on is
  // counted.
  const size_t keyboardsBefore = ReadSink().created.size();

  nsRadioHub* hub = MakeHub(2);
  EXPECT_EQ(0u, HubAccess::InternalError(hub)) << Log();
  EXPECT_TRUE(HubAccess::ObserverEnabled(hub));
  EXPECT_STREQ("image.ppk", HubAccess::PictureFileName(hub).get());
  EXPECT_EQ(1u, Logged("Pictureframe picture filename from pref is image.ppk"));
  EXPECT_STREQ("06415679", HubAccess::OwnPsn(hub).get());
  const auto& tavrins = HubAccess::Tavrins(hub);
  ASSERT_EQ(10u, tavrins.size());
  EXPECT_STREQ("06415678", tavrins[2]->mPsn.get());
  // The first count is what the hub holds, the next what was really created; together they catch a
  // keyboard made but not kept, or made twice.
  EXPECT_EQ(30u, HubAccess::KeyboardCount(hub));
  EXPECT_EQ(30u, ReadSink().created.size() - keyboardsBefore);
  EXPECT_EQ(HubAccess::TavrinKeyboards(hub)[2], tavrins[2]->mVirtualHID);
  EXPECT_EQ(HubAccess::WedgeKeyboards(hub)[0], tavrins[0]->mRfidVirtualHID);
  for (int id = 1; id <= 10; ++id)
    EXPECT_TRUE(fs::is_directory(mProfile.Root() + "/tmpd/screenshot/" + std::to_string(id)));
  // Transfer trees and status only for the paired device.
  const std::string transfer = DeviceRoot() + "/tmp/tavrin/file_transfer/";
  // Compares the whole listing, so a tree made for a free slot fails the test as surely as a
  // missing one. With a single expected name the unspecified order of directory_iterator does not
  // matter.
  EXPECT_EQ(std::vector<std::string>{"06415678"}, [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(transfer))
      names.push_back(entry.path().filename());
    return names;
  }());
  for (const char* kind : {"normal", "pairing"}) {
    EXPECT_TRUE(fs::exists(transfer + "06415678/" + kind + "/.paired")) << kind;
    // Compares the target as written in the link, so it must be the full path into the profile,
    // not a relative one or a copy of the file.
    EXPECT_EQ((device / "appli.cfg").string(),
              fs::read_symlink(transfer + "06415678/" + kind + "/appli.cfg").string());
  }
  EXPECT_TRUE(HubAccess::EngineTimer(hub));
  EXPECT_TRUE(HubAccess::MaintenanceTimer(hub));
  EXPECT_TRUE(HubAccess::ScanStateTimer(hub));
  EXPECT_EQ(1, mBringUps);
  EXPECT_EQ(1, mDrains);
  EXPECT_EQ(1u, Logged("InitBLE success"));
  // Start-up's own end comes after the bring-up (each keyboard's start-up
  // ends alike, before it).
  bool up = false, ended = false;
  // "End Init" counts only once `up` is set. For "End Init", "InitBLE success", "End Init", the
  // first leaves `ended` false and the third sets it.
  for (const auto& message : mCapture->Messages()) {
    up = up || message.text == "InitBLE success";
    ended = ended || (up && message.text == "End Init");
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(EngineStarted());
}

// Each way start-up can fail in the web-server process: the internal error
// it leaves, its lines, and whether the engine was started.
TEST_F(StartupTest, EachFailureLeavesItsInternalError) {
  struct Case {
    const char* name;
    bool adapter;
    int bringUpFailures;  // -1: the build's own bring-up
    nsresult drain;
    bool keyboardsFail;
    const char* serial;  // null: the platform's
    uint32_t error;
    // Counts scripted calls only, so it is 0 for the build's own bring-up although that is tried
    // three times; the log lines show those tries.
    int bringUps;
    // Exact counts for each line; 0 means the line must not appear.
    std::vector<std::pair<std::string, size_t>> lines;
  };
  const Case cases[] = {
      {"no serial adapter",
       false,
       0,
       NS_OK,
       false,
       nullptr,
       1,
       0,
       {{"Error getting serial adapter board-to-board_1", 1}, {"InitBLE success", 0}}},
      {"three failed bring-ups",
       true,
       3,
       NS_OK,
       false,
       nullptr,
       1,
       3,
       {{"Error processing InitBLE, retrying.", 3},
        {"Failed too many times to InitBLE", 1},
        {"InitBLE success", 0}}},
      {"two failures, then up",
       true,
       2,
       NS_OK,
       false,
       nullptr,
       0,
       3,
       {{"Error processing InitBLE, retrying.", 2},
        {"Failed too many times to InitBLE", 0},
        {"InitBLE success", 1}}},
      {"the drain fails",
       true,
       0,
       NS_ERROR_FAILURE,
       false,
       nullptr,
       1,
       1,
       {{"InitBLE success", 1}, {"Error processing FlushInputStream", 1}}},
      {"the build's own bring-up with no module on the line",
       true,
       -1,
       NS_OK,
       false,
       nullptr,
       1,
       0,
       {{"Error processing InitBLE, retrying.", 3}, {"Failed too many times to InitBLE", 1}}},
      {"keyboards cannot be made",
       true,
       0,
       NS_OK,
       true,
       nullptr,
       2,
       0,
       {{"Error in Generic Init", 1}, {"Error getting serial adapter board-to-board_1", 0}}},
      {"a serial number of three digits",
       true,
       0,
       NS_OK,
       false,
       "123",
       2,
       0,
       {{"ConvertDecVemtoPsnToHex Wrong psn to convert", 1}, {"Error in Generic Init", 1}}},
      {"no serial number", true, 0, NS_OK, false, "", 0, 1, {{"Psn is empty", 1}}},
  };
  constexpr nsCID kDeviceInformationCID = NS_DEVICEINFORMATION_CID;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folders made by the previous case's hub must not be loaded by this one.
    fs::remove_all(DeviceRoot());
    fs::create_directories(DeviceRoot());
    if (c.adapter) ListSerialAdapter();
    // For -1 nothing is scripted, and the build's own bring-up runs because the end of the
    // previous case cleared the script.
    if (c.bringUpFailures >= 0) ScriptBringUp(c.bringUpFailures, c.drain);
    hubtesting::FailOpen(c.keyboardsFail);
    // Null and "" differ: null leaves the service alone, "" registers one with an empty number.
    // The registration is not undone between cases, so rows with a serial number stand last; a row
    // that needs the platform's number belongs above them.
    if (c.serial) {
      ScriptedDeviceInformation::sSerial = c.serial;
      ASSERT_EQ(NS_OK,
                vemto::core::RegisterConstructor(kDeviceInformationCID, nullptr,
                                                 vemto::MakeEachTime<ScriptedDeviceInformation>));
    }
    nsRadioHub* hub = MakeHub(2);
    EXPECT_EQ(c.error, HubAccess::InternalError(hub)) << Log();
    EXPECT_EQ(c.bringUps, mBringUps);
    for (const auto& [line, count] : c.lines) EXPECT_EQ(count, Logged(line)) << line;
    if (c.error == 0)
      EXPECT_TRUE(EngineStarted());
    else
      EXPECT_FALSE(HubAccess::EngineThread(hub));
    // The service stays up whatever failed.
    uint32_t max = 0;
    EXPECT_EQ(NS_OK, hub->GetMaxPairedDevices(&max));

    // Stop the engine while the hub is still held: the next line drops the fixture's reference,
    // and `hub` must not be used after it.
    hub->ShutdownEngine();
    mHub = nullptr;
    hubtesting::FailOpen(false);
    hubtesting::SetBringUp(nullptr, nullptr);
    hubtesting::ChooseKeyboardsAgain();
    // A row with -1 does not go through ScriptBringUp, which would reset the count. Without this
    // line it would see the 1 left by the row about the drain.
    mBringUps = 0;
    // Logged counts over all captured messages, so lines of one case would add to the next.
    mCapture->Clear();
  }
}

// A module that never answers: each bring-up waits for its answer up to
// the command's time-out, and start-up ends with the serial link failed.
TEST_F(StartupTest, AMuteModuleCannotHoldStartUp) {
  vemto::radiohub::test::ModuleSimulator module;
  module.Script("V", "");
  module.AttachAsSerialAdapter();
  hubtesting::SetBringUp(
      [](nsRadioHub* aHub) {
        nsISystemAdapterSerial* serial = HubAccess::SerialAdapter(aHub);
        // Starts at -1 so that a call that sets nothing reads as "not open".
        int32_t descriptor = -1;
        serial->GetFileDescriptor(&descriptor);
        // Only a try that finds the link closed opens it and sets the streams; a later try that
        // finds it open goes straight to the command.
        if (descriptor < 0) {
          nsresult rv = serial->SetMode(nsISystemAdapterSerial::MODE_SYNCHRONOUS);
          if (NS_SUCCEEDED(rv)) rv = serial->Open();
          if (NS_FAILED(rv)) return rv;
          nsCOMPtr<nsIInputStream> input;
          nsCOMPtr<nsIOutputStream> output;
          serial->GetInputStream(getter_AddRefs(input));
          serial->GetOutputStream(getter_AddRefs(output));
          HubAccess::SetSerialStreams(aHub, input, output);
        }
        nsAutoCString answer;
        // The command's result is the try's result, so a time-out counts as a failed bring-up and
        // start-up tries again.
        return aHub->WriteSynchronousCmd("V\n"_ns, answer, 100000, ""_ns);
      },
      nullptr);
  nsRadioHub* hub = MakeHub(2);
  EXPECT_EQ(1u, HubAccess::InternalError(hub));
  // Wait until the simulator has seen all three commands, one for each try; the exact count below
  // then rules out a fourth.
  EXPECT_TRUE(module.WaitForCommands(3, 5000));
  EXPECT_EQ(3u, module.Commands().size());
  EXPECT_EQ(1u, Logged("Failed too many times to InitBLE"));
  EXPECT_FALSE(HubAccess::EngineThread(hub));
  // The simulator is a local and goes at the end of this test, before TearDown lets go of the hub,
  // so the link is closed here.
  HubAccess::SerialAdapter(hub)->Close();
}

// Start-up asked for on another thread is refused and changes nothing; the
// next request, on the main thread, starts the hub.
TEST_F(StartupTest, StartUpRunsOnTheMainThreadOnly) {
  ListSerialAdapter();
  ScriptBringUp(0, NS_OK);
  nsRadioHub* hub = MakeUnstartedHub(2);
  // Starts as success, so the failure expected below can only come from Init.
  nsresult onWorker = NS_OK;
  std::thread worker([&] { onWorker = hub->Init(); });
  // The join also makes the worker's write to `onWorker` visible here, so no lock is needed.
  worker.join();
  EXPECT_EQ(NS_ERROR_FAILURE, onWorker);
  EXPECT_EQ(1u, Logged("Radio hub start-up must run on the main thread: refused, retried later"));
  EXPECT_EQ(1u, Logged("Begin Init is main thread 0"));
  EXPECT_EQ(0, mBringUps);
  EXPECT_TRUE(HubAccess::Tavrins(hub).empty());
  EXPECT_FALSE(HubAccess::MaintenanceTimer(hub));
  EXPECT_FALSE(fs::exists(DeviceRoot() + "/usr"));

  // The same hub object is used, so the refused call must not have marked it as started. The
  // bring-up count of 1 below covers both calls.
  EXPECT_EQ(NS_OK, hub->Init());
  EXPECT_EQ(0u, HubAccess::InternalError(hub));
  EXPECT_EQ(1, mBringUps);
  EXPECT_TRUE(EngineStarted());
}

}  // namespace
