// The simulated module through the platform's serial adapter, in both of the
// adapter's modes: each command's answer byte for byte, the module's own
// lines, data mode joined to an outside peer, and the timed command log.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ModuleSimulator.h"
#include "SerialDataListener.h"
#include "nsCOMPtr.h"
#include "nsIArray.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterSerial.h"
#include "nsISystemAdapterSerialListener.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"

namespace vemto::radiohub::test {
namespace {

constexpr uint32_t kWaitMs = 10000;
constexpr char kMisc[] = "00000000000000004000000005564D54";

// Everything the adapter delivers in its asynchronous mode, on the main
// thread.
class Collector final : public SerialDataListener {
 public:
  // Reads until the stream is empty or fails and only appends, since one delivery may hold part of
  // a line or several lines.
  NS_IMETHOD OnDataAvailable(nsIInputStream* aInput) override {
    char buffer[256];
    uint32_t read = 0;
    while (NS_SUCCEEDED(aInput->Read(buffer, sizeof buffer, &read)) && read > 0)
      received.append(buffer, read);
    return NS_OK;
  }
  std::string received;

 private:
  // Private because the reference count ends the object's life; it cannot be made on the stack.
  ~Collector() override = default;
};

// The parameter is the adapter's mode, so each test below runs once for reading by polling and
// once for delivery to a listener.
class ModuleSimulatorTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("module-simulator"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    // Has to come before the lookup below, which finds the adapter by the name written here.
    mModule.AttachAsSerialAdapter();
    nsCOMPtr<nsISystemManager> manager = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
    ASSERT_TRUE(manager);
    nsCOMPtr<nsIArray> list;
    ASSERT_EQ(NS_OK, manager->GetAdaptersByIIdAndNames(NS_GET_IID(nsISystemAdapterSerial), ""_ns,
                                                       "board-to-board_1"_ns, ""_ns,
                                                       getter_AddRefs(list)));
    ASSERT_EQ(NS_OK,
              list->QueryElementAt(0, NS_GET_IID(nsISystemAdapterSerial), getter_AddRefs(mSerial)));
    ASSERT_EQ(NS_OK, mSerial->SetMode(GetParam()));
    if (GetParam() == nsISystemAdapterSerial::MODE_ASYNCHRONOUS) {
      // Added before Open, so that no early bytes arrive without a listener.
      ASSERT_EQ(NS_OK, mSerial->AddListener(mCollector));
    }
    ASSERT_EQ(NS_OK, mSerial->Open());
    ASSERT_EQ(NS_OK, mSerial->GetInputStream(getter_AddRefs(mInput)));
    ASSERT_EQ(NS_OK, mSerial->GetOutputStream(getter_AddRefs(mOutput)));
  }
  void TearDown() override {
    // TearDown also runs when an assertion stopped SetUp early, and the adapter may then not have
    // been found.
    if (mSerial) {
      mSerial->RemoveListener(mCollector);
      mSerial->Close();
    }
    // The references are dropped before Shutdown so that the fixture holds no adapter or stream
    // beyond the platform's life.
    mSerial = nullptr;
    mInput = nullptr;
    mOutput = nullptr;
    vemto::core::Shutdown();
  }

  // A failed assertion here leaves only this helper; the calling test goes on and fails again at
  // its next Receive.
  void Write(const std::string& aBytes) {
    uint32_t written = 0;
    ASSERT_EQ(NS_OK, mOutput->Write(aBytes.data(), aBytes.size(), &written));
    ASSERT_EQ(aBytes.size(), written);
  }
  // The next `aCount` bytes from the module, read the way the mode reads.
  std::string Receive(size_t aCount) {
    std::string got;
    if (GetParam() == nsISystemAdapterSerial::MODE_ASYNCHRONOUS) {
      vemto::test::RunMainLoopUntil([&] { return mCollector->received.size() >= aCount; }, kWaitMs);
      // After a timeout this is shorter than asked, so the caller's comparison fails and shows
      // what did arrive. Bytes beyond aCount stay in the collector for the next call.
      got = mCollector->received.substr(0, aCount);
      mCollector->received.erase(0, got.size());
      return got;
    }
    vemto::test::RunMainLoopUntil(
        [&] {
          uint64_t available = 0;
          mInput->Available(&available);
          // Reads byte by byte and stops at aCount, leaving later bytes in the stream as the
          // asynchronous branch leaves them in the collector.
          while (available-- > 0 && got.size() < aCount) {
            char c;
            uint32_t read = 0;
            if (NS_FAILED(mInput->Read(&c, 1, &read)) || read != 1) break;
            got += c;
          }
          return got.size() >= aCount;
        },
        kWaitMs);
    return got;
  }

  vemto::test::TemporaryProfile mProfile;
  // Built before SetUp and destroyed after TearDown, so the terminal exists for as long as the
  // adapter has it open.
  ModuleSimulator mModule;
  RefPtr<Collector> mCollector = new Collector();
  nsCOMPtr<nsISystemAdapterSerial> mSerial;
  nsCOMPtr<nsIInputStream> mInput;
  nsCOMPtr<nsIOutputStream> mOutput;
};

TEST_P(ModuleSimulatorTest, EveryCommandIsAnsweredByteForByte) {
  // Only this characteristic gets a value, which is why "CURV,2A19" below is met with "ERR".
  mModule.SetCharacteristic("2A28", "312E302E33");
  const std::string listing = std::string("180A\r\n  2A25,000B,02\r\n  2A27,000D,02\r\n") +
                              "00000000000000004000000000564D54\r\n  " + kMisc +
                              ",0020,0A,14\r\nEND\r\n";
  // The order matters, as the module keeps its connection between rows: "Q" finds none before
  // "E,0,001122AABBCC" and that address after it, and "K" reports an end only because the
  // connection is still up.
  const struct {
    std::string command, answer;
  } cases[] = {
      {"SR,92100300", "AOK\r\n"},
      {"R,1", "Reboot\r\nCMD\r\n"},
      {"ST,0006,0000,0064", "AOK\r\n"},
      {"SP,7", "AOK\r\n"},
      {"SS,00000001", "AOK\r\n"},
      {"PZ", "AOK\r\n"},
      {"PS,07B45BA0000000000000000000564D54", "AOK\r\n"},
      {"PC,00000000000000004000000000564D54,02,04", "AOK\r\n"},
      {"PC,00000000000000004000000001564D54,02,04", "AOK\r\n"},
      {"SB,5", "AOK\r\n"},
      {"J,1", "AOK\r\n"},
      {"F", "AOK\r\n"},
      {"F,012C,012C", "AOK\r\n"},
      {"X", "AOK\r\n"},
      {"Q", "No Connection\r\n"},
      {"E,0,001122AABBCC", "AOK\r\nConnected\r\n"},
      {"Q", "001122AABBCC,0\r\n"},
      {"SUW,00000000000000004000000000564D54,12345678", "AOK\r\n"},
      {"LC", listing},
      {"CURV,2A28", "R,312E302E33.\r\n"},
      {"CURV,2A19", "ERR\r\n"},
      {"CUWV,00000000000000004000000002564D54,07B45BA0", "AOK\r\n"},
      {"CUWV,00000000000000004000000003564D54,02000000", "AOK\r\n"},
      {std::string("CUWV,") + kMisc + ",01", "AOK\r\n"},
      {"CUWV,2A2B,e90703090e0507078000", "AOK\r\n"},
      {"CUWC,2A22,1", "AOK\r\n"},
      {"K", "AOK\r\nConnection End\r\n"},
      {"Z", "AOK\r\n"},
      {"unknown", "ERR\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Write(c.command + "\n");
    // Exactly the expected length is taken, so a surplus byte in one answer shifts the next one
    // and fails there.
    EXPECT_EQ(c.answer, Receive(c.answer.size()));
  }
  // A scripted answer, and silence: the next answer comes first.
  mModule.Script("X", "");
  mModule.Script("F", "ERR\r\n");
  Write("X\nF\nPZ\n");
  // "X" adds nothing, so the ten bytes are five for the scripted "ERR" and five for the built-in
  // "AOK" to "PZ".
  EXPECT_EQ("ERR\r\nAOK\r\n", Receive(10));
  // The 3 includes "X": a command met with silence is logged like the others.
  ASSERT_TRUE(mModule.WaitForCommands(std::size(cases) + 3, kWaitMs));
  EXPECT_EQ("PZ", mModule.Commands().back().text);
}

TEST_P(ModuleSimulatorTest, TheModulesOwnLines) {
  mModule.SendScanResult("001122AABBCC", "0", "tavrin", "00112233445566778899AABBCCDDEEFF", "-3F");
  mModule.SendBroadcast("E21500112233", "0", "-50", "0BFF");
  mModule.Send("Connected");
  mModule.SendNotify("0072", "0002001E0000000000");
  mModule.Send("Connection End");
  const std::string expected =
      "001122AABBCC,0,tavrin,00112233445566778899AABBCCDDEEFF,-3F\r\n"
      "E21500112233,0,-50,Brcst:0BFF\r\n"
      "Connected\r\n"
      "Notify,0072,0002001E0000000000\r\n"
      "Connection End\r\n";
  // The lines are sent without waiting in between, so this also checks that they arrive whole and
  // in the order sent.
  EXPECT_EQ(expected, Receive(expected.size()));
}

// In data mode the line is joined to an outside peer; its end brings the
// prompt back, and commands are read again.
TEST_P(ModuleSimulatorTest, DataModeBridgesToAnOutsidePeer) {
  int peer[2];
  // The module gets peer[0], and the test plays the outside client on peer[1].
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, peer));
  mModule.EnterDataMode(peer[0]);
  EXPECT_EQ("MLDP\r\n", Receive(6));
  ASSERT_TRUE(mModule.InDataMode());

  // The length is given because the packet holds a zero byte, which would end a plain C string.
  // Its "\r\n" must cross unchanged and must not complete a command.
  const std::string packet("\x01# S~* @-#Y3~^>J)0___y\r\n\0\xff", 26);
  Write(packet);
  // The main loop runs meanwhile: the adapter may need it to write.
  std::string atPeer;
  vemto::test::RunMainLoopUntil(
      [&] {
        char buffer[64];
        // Does not block, as the main loop has to keep turning between attempts.
        const ssize_t n = recv(peer[1], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) atPeer.append(buffer, n);
        return atPeer.size() >= packet.size();
      },
      kWaitMs);
  EXPECT_EQ(packet, atPeer);
  const std::string reply("\x01%Y~\n\r", 6);
  ASSERT_EQ(ssize_t(reply.size()), write(peer[1], reply.data(), reply.size()));
  EXPECT_EQ(reply, Receive(reply.size()));
  // The packet contained a "\n", so an empty log shows that it went to the peer and not to the
  // command reader.
  EXPECT_TRUE(mModule.Commands().empty());

  // Closing this end gives the module end of file on peer[0], which ends data mode.
  close(peer[1]);
  EXPECT_EQ("CMD\r\n", Receive(5));
  ASSERT_TRUE(mModule.WaitForCommandMode(kWaitMs));
  Write("PZ\n");
  EXPECT_EQ("AOK\r\n", Receive(5));
  // The simulator does not own this descriptor. It is closed only now, when the reader has stopped
  // polling it.
  close(peer[0]);
}

// Each command is logged with the platform clock's time.
TEST_P(ModuleSimulatorTest, CommandsAreLoggedWithTheirTime) {
  vemto::clock::UseVirtualTime(1000000);
  Write("PZ\n");
  // Waiting for the answer makes sure that the first command got its time before the clock moves.
  EXPECT_EQ("AOK\r\n", Receive(5));
  vemto::clock::Advance(250);
  Write("SP,7\n");
  EXPECT_EQ("AOK\r\n", Receive(5));
  const auto commands = mModule.Commands();
  ASSERT_EQ(2u, commands.size());
  EXPECT_EQ("PZ", commands[0].text);
  EXPECT_EQ(1000000, commands[0].atMicroseconds);
  EXPECT_EQ("SP,7", commands[1].text);
  // Advance counts milliseconds and the log microseconds: 1000000 + 250 * 1000 = 1250000.
  EXPECT_EQ(1250000, commands[1].atMicroseconds);
}

INSTANTIATE_TEST_SUITE_P(BothModes, ModuleSimulatorTest,
                         ::testing::Values(nsISystemAdapterSerial::MODE_SYNCHRONOUS,
                                           nsISystemAdapterSerial::MODE_ASYNCHRONOUS),
                         [](const auto& info) {
                           // The returned text becomes part of each test's name, so the two modes
                           // can be told apart and run separately.
                           return std::string(info.param == 1 ? "Synchronous" : "Asynchronous");
                         });

}  // namespace
}  // namespace vemto::radiohub::test
