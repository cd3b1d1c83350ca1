// The file-transfer state entered as the engine enters it (MLDPEvent in the
// connected state), with the module simulator's data mode bridged to
// C-Kermit as the device: a listing and the configuration fetched, then the
// module's "CMD\r\n" once the client hangs up. Real peers in real time:
// C-Kermit and socat (scripts/setup installs both); socat joins the
// client's terminal to the simulator and closes when the client does.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ModuleSimulator.h"
#include "TransferDeviceFixture.h"
#include "nsITimer.h"
#include "nsITimerCallback.h"
#include "vemto/TestMainLoop.h"
#include "vemto/dateUtil.h"

extern char** environ;

namespace vemto::radiohub::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStepMs = 60000;  // what one step may take on a loaded machine

class CallOnce final : public nsITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  explicit CallOnce(std::function<void()> aCall) : mCall(std::move(aCall)) {}
  NS_IMETHOD Notify(nsITimer*) override {
    mCall();
    return NS_OK;
  }

 private:
  ~CallOnce() = default;
  std::function<void()> mCall;
};

NS_IMPL_ISUPPORTS(CallOnce, nsITimerCallback)

// Starts `aArguments` in `aFolder`, its output into `aOutput` (optional),
// and `aDescriptor` (optional) as its descriptor 3.
pid_t Spawn(const std::vector<std::string>& aArguments, const fs::path& aFolder,
            const fs::path& aOutput = {}, int aDescriptor = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, aFolder.c_str());
  if (!aOutput.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, aOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (aDescriptor >= 0) posix_spawn_file_actions_adddup2(&actions, aDescriptor, 3);
  std::vector<char*> argv;
  for (const std::string& argument : aArguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsUtcTime(const nsCString& aText) {
  PRExplodedTime time{};
  return !aText.IsEmpty() && aText.Last() == 'Z' &&
         NS_SUCCEEDED(dateUtil::parseIsoDateTime(aText, &time));
}

class FileTransferPeerTest : public TransferDeviceFixture {
 protected:
  void BeforeHub() override { mModule.AttachAsSerialAdapter(); }
  void SetUp() override {
    TransferDeviceFixture::SetUp();
    mSerial = HubAccess::SerialAdapter(mHub);
    ASSERT_TRUE(mSerial);
    ASSERT_EQ(NS_OK, mSerial->SetMode(nsISystemAdapterSerial::MODE_SYNCHRONOUS));
    ASSERT_EQ(NS_OK, mSerial->Open());
    int32_t line = -1;
    ASSERT_EQ(NS_OK, mSerial->GetFileDescriptor(&line));
    HubAccess::SetSerialDescriptor(mHub, line);
    mClient = DeviceRoot() + "/client";
    fs::create_directories(mClient);
  }
  void TearDown() override {
    for (pid_t* child : {&mKermit, &mSocat}) {
      if (*child <= 0) continue;
      kill(*child, SIGKILL);
      waitpid(*child, nullptr, 0);
    }
    if (mSerial) mSerial->Close();
    TransferDeviceFixture::TearDown();
  }

  // The device's client, set as the devices are: start of packet 19 both
  // ways, no parity, no flow control, carrier-watch off, binary. Both sides
  // wait ten seconds for a packet before they resend or NAK (the client
  // whatever the hub asks), so a loaded machine's stall of either program
  // does not use up the retries of an exchange that has no fault.
  std::vector<std::string> Kermit(const fs::path& aLine, const std::vector<std::string>& aSteps) {
    std::ofstream script(mClient / "steps.ksc");
    for (const char* setting :
         {"set carrier-watch off", "set flow none", "set parity none",
          "set send start-of-packet 19", "set receive start-of-packet 19", "set file type binary",
          "set file names literal", "set receive timeout 10", "set send timeout 10 fixed"})
      script << setting << "\n";
    script << "set line " << aLine.string() << "\n";
    for (const std::string& step : aSteps) script << step << "\n";
    script << "exit\n";
    return {"kermit", "-Y", "-B", "-C", "take " + (mClient / "steps.ksc").string()};
  }

  bool Exited(pid_t* aChild, int* aStatus) {
    if (*aChild <= 0 || waitpid(*aChild, aStatus, WNOHANG) != *aChild) return false;
    *aChild = -1;
    return true;
  }

  // Joins the client's terminal to the module's data mode, enters the
  // transfer state as the engine does, and, while the state serves, runs
  // `aDuring` then the client with `aSteps` from a main-thread timer that
  // takes the hub monitor, as the engine's timer callbacks do; so the
  // transfer cannot be over before the client starts. `aWhileServing` is
  // called on the main thread while the client runs. Returns once the
  // state has ended, with the client's wait status.
  void ServeClient(
      const std::vector<std::string>& aSteps, const std::function<void()>& aDuring, int* aStatus,
      const std::function<void()>& aWhileServing = [] {}) {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    const fs::path line = mClient / "line";
    mSocat = Spawn({"socat", "pty,raw,echo=0,wait-slave,link=" + line.string(), "FD:3"}, mClient,
                   mClient / "socat.log", pair[1]);
    close(pair[1]);
    ASSERT_GT(mSocat, 0);
    ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return fs::exists(line); }, kStepMs));
    mModule.EnterDataMode(pair[0]);

    HubAccess::SetActiveState(mHub, ST_CONNECTED);
    ASSERT_EQ(NS_OK, mHub->DispatchAsyncEvent(nsRadioHub::MLDP, nullptr));
    ASSERT_TRUE(vemto::test::RunMainLoopUntil(
        [&] { return Logged("Lock main thread serial listener with FT lock") == 1; }, kStepMs));

    bool transferRunning = false;
    nsCOMPtr<nsITimer> timer = do_CreateInstance(NS_TIMER_CONTRACTID);
    ASSERT_TRUE(timer);
    RefPtr<CallOnce> startClient = new CallOnce([&] {
      mozilla::ReentrantMonitorAutoEnter lock(HubAccess::Monitor(mHub));
      transferRunning = Logged("[FT_deinit, return code = '0']") == 0;
      aDuring();
      mKermit = Spawn(Kermit(line, aSteps), mClient, mClient / "kermit.log");
    });
    ASSERT_EQ(NS_OK, timer->InitWithCallback(startClient, 1, nsITimer::TYPE_ONE_SHOT));
    pid_t client = -1;
    ASSERT_TRUE(vemto::test::RunMainLoopUntil(
        [&] {
          client = mKermit;
          if (client > 0) aWhileServing();
          return Exited(&mKermit, aStatus);
        },
        kStepMs));
    EXPECT_GT(client, 0);
    EXPECT_TRUE(transferRunning);
    ASSERT_TRUE(vemto::test::RunMainLoopUntil(
        [&] { return Logged("#### END ST_FILE_TRANSFER ####") == 1; }, kStepMs))
        << ReadAll(mClient / "kermit.log");
  }

  ModuleSimulator mModule;
  nsCOMPtr<nsISystemAdapterSerial> mSerial;
  fs::path mClient;
  pid_t mSocat = -1;
  pid_t mKermit = -1;
};

TEST_F(FileTransferPeerTest, AKermitClientListsAndFetchesItsConfiguration) {
  mDevice->mPairingState = Tavrin::PAIRING_PAIRING;
  ASSERT_EQ(NS_OK,
            mHub->UpdateVolatileStatus(nsDependentCString(kTransferPsn), Tavrin::PAIRING_PAIRING));
  mPrefs->SetIntPref(kPendingPref, 60);
  ASSERT_TRUE(ConfigurationPending());

  int status = -1;
  ASSERT_NO_FATAL_FAILURE(ServeClient(
      {"remote directory", "get appli.cfg"}, [] {}, &status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(mClient / "kermit.log");

  // Served: the listing, the configuration byte for byte, then the end.
  EXPECT_NE(std::string::npos, ReadAll(mClient / "kermit.log").find("\"filename\":\"appli.cfg\""));
  EXPECT_EQ(ReadAll(Profile() / "appli.cfg"), ReadAll(mClient / "appli.cfg"));
  EXPECT_EQ(1u, Logged("Client did a DIR"));
  EXPECT_EQ(1u, Logged("Client did a GET"));
  EXPECT_EQ(1u, Logged("Client ends the protocol"));
  EXPECT_TRUE(mModule.WaitForCommandMode(kStepMs));

  // Booked.
  EXPECT_EQ(1u, mDevice->mDirSuccessCnt);
  EXPECT_TRUE(IsUtcTime(mDevice->mLastSynchroTs)) << mDevice->mLastSynchroTs.get();
  EXPECT_TRUE(IsUtcTime(mDevice->mLastConfigurationTs)) << mDevice->mLastConfigurationTs.get();
  EXPECT_FALSE(ConfigurationPending());
  EXPECT_EQ(Tavrin::PAIRING_PAIRED, mDevice->mPairingState);
  EXPECT_TRUE(fs::exists(Profile() / ".paired"));
  for (const char* directory : {"normal", "pairing"})
    EXPECT_TRUE(fs::exists(Transfer(directory) / ".paired")) << directory;
  EXPECT_EQ(0u, mDevice->mKermitErrorCnt);
  // The listed picture was new to the record: one status.
  EXPECT_EQ(1u, mStatus->Texts().size());
  EXPECT_FALSE(HubAccess::MldpMode(mHub));
}

// A device removed while its transfer is served, after the client's listing
// and before the transfer ends, stays removed: the listing books nothing on
// it, and neither its folder nor a file of it is made again.
TEST_F(FileTransferPeerTest, ADeviceRemovedAfterItsListingStaysRemoved) {
  mDevice->mPairingState = Tavrin::PAIRING_PAIRING;
  ASSERT_EQ(NS_OK,
            mHub->UpdateVolatileStatus(nsDependentCString(kTransferPsn), Tavrin::PAIRING_PAIRING));
  HubAccess::SetMaintenanceFlag(mHub, true);
  nsAutoCString decimal(kTransferPsn);
  ASSERT_EQ(NS_OK, mHub->ConvertHexVemtoPsnToDec(decimal));
  ASSERT_TRUE(fs::exists(Profile()));
  // The client waits after its listing until the device is removed.
  const fs::path removed = mClient / "removed";
  bool removing = false;
  const auto removeOnceListed = [&] {
    if (removing || Logged("Client did a DIR") != 1) return;
    removing = true;
    const char* ids[] = {decimal.get()};
    EXPECT_EQ(NS_OK, mHub->DeletePairedDevices_tavrin(ids, 1));
    std::ofstream(removed) << "";
  };
  int status = -1;
  ASSERT_NO_FATAL_FAILURE(ServeClient(
      {"remote directory", "while not exist " + removed.string() + " { msleep 50 }"}, [] {},
      &status, removeOnceListed));
  ASSERT_TRUE(removing) << ReadAll(mClient / "kermit.log");
  EXPECT_NE(std::string::npos, ReadAll(mClient / "kermit.log").find("\"filename\""));
  EXPECT_TRUE(mModule.WaitForCommandMode(kStepMs));
  EXPECT_FALSE(fs::exists(Profile()));
  EXPECT_EQ(0u, mDevice->mDirSuccessCnt);
  EXPECT_EQ(Tavrin::PAIRING_PAIRING, mDevice->mPairingState);
  EXPECT_EQ(1u, Logged("Tavrin 07B45BA0 was unpaired during its transfer: nothing booked"));
}

}  // namespace
}  // namespace vemto::radiohub::test
