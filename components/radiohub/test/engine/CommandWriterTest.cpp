// The command writers against the simulated module on a pseudo-terminal.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "EngineFixture.h"
#include "ModuleSimulator.h"
#include "SerialDataListener.h"
#include "VirtualClockDriver.h"
#include "nsIInputStream.h"
#include "nsISupportsImpl.h"
#include "nsISystemAdapterSerialListener.h"
#include "nsThreadUtils.h"
#include "vemto/Clock.h"
#include "vemto/TestMainLoop.h"

namespace vemto::radiohub::test {
namespace {

constexpr uint32_t kWaitMs = 10000;
// Deadlines in microseconds: one that a complete answer ends long before,
// and one that a partial answer waits out.
constexpr uint32_t kLong = 5000000;
constexpr uint32_t kShort = 300000;
// 2026-01-01T00:00:00Z, where paced time begins.
constexpr int64_t kPacedStart = 1767225600LL * 1000000;

// The output parser's part in the hand-shake, on the main thread: each
// "AOK" line is an answer.
class AnswerParser final : public SerialDataListener {
 public:
  explicit AnswerParser(nsRadioHub* aHub) : mHub(aHub) {}
  NS_IMETHOD OnDataAvailable(nsIInputStream* aInput) override {
    char c;
    uint32_t read = 0;
    while (NS_SUCCEEDED(aInput->Read(&c, 1, &read)) && read == 1) {
      mLine += c;
      if (c != '\n') continue;
      if (mLine == "AOK\r\n") {
        ++answers;
        HubAccess::SetLastResponse(mHub, "AOK"_ns);
        mHub->NotifyAsyncResponse();
      }
      mLine.clear();
    }
    return NS_OK;
  }
  int answers = 0;

 private:
  ~AnswerParser() override = default;
  nsRadioHub* mHub;
  std::string mLine;
};

class CommandWriterTest : public EngineFixture {
 protected:
  void Open(uint32_t aMode) {
    mModule.AttachAsSerialAdapter();
    nsRadioHub* hub = MakeHub(2);
    mSerial = HubAccess::SerialAdapter(hub);
    ASSERT_TRUE(mSerial);
    ASSERT_EQ(NS_OK, mSerial->SetMode(aMode));
    if (aMode == nsISystemAdapterSerial::MODE_ASYNCHRONOUS) {
      mParser = new AnswerParser(hub);
      ASSERT_EQ(NS_OK, mSerial->AddListener(mParser));
    }
    ASSERT_EQ(NS_OK, mSerial->Open());
    ASSERT_EQ(NS_OK, mSerial->GetInputStream(getter_AddRefs(mInput)));
    nsCOMPtr<nsIOutputStream> output;
    ASSERT_EQ(NS_OK, mSerial->GetOutputStream(getter_AddRefs(output)));
    HubAccess::SetSerialStreams(hub, mInput, output);
  }
  // From here on the clock moves only while the module has nothing on its
  // way (nothing unread, nothing unanswered, its answers on the hub's side
  // of the line): a deadline then passes only after what the module sends
  // has come, however slowly a loaded machine runs the two threads.
  void PaceTimeByTheModule() {
    vemto::clock::UseVirtualTime(kPacedStart);
    mPaces.emplace([this] { return mModule.Idle(); });
  }
  void RealTimeAgain() {
    mPaces.reset();
    vemto::clock::UseRealTime();
  }
  void TearDown() override {
    RealTimeAgain();
    if (mSerial && mParser) mSerial->RemoveListener(mParser);
    if (mSerial) mSerial->Close();
    mSerial = nullptr;
    mInput = nullptr;
    EngineFixture::TearDown();
  }
  uint64_t Unread() {
    uint64_t available = 0;
    mInput->Available(&available);
    return available;
  }

  ModuleSimulator mModule;
  nsCOMPtr<nsISystemAdapterSerial> mSerial;
  nsCOMPtr<nsIInputStream> mInput;
  RefPtr<AnswerParser> mParser;
  std::optional<VirtualClockDriver> mPaces;
};

TEST_F(CommandWriterTest, SynchronousAnswersEndByTheCommandsRule) {
  Open(nsISystemAdapterSerial::MODE_SYNCHRONOUS);
  // Stale input is dropped before each command.
  mModule.SendRaw("stale\r\n");
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return Unread() == 7; }, kWaitMs));
  nsAutoCString answer;
  EXPECT_EQ(NS_OK, mHub->WriteSynchronousCmd("PZ\n"_ns, answer, kLong, ""_ns));
  EXPECT_EQ("AOK\r\n", std::string(answer.get()));
  EXPECT_EQ(1u, Logged("FlushInputStream -> flushed 7 bytes mBytesAvailable 0"));

  mModule.SetCharacteristic("2A28", "312E30");
  const std::string listing = mModule.BuiltInAnswer("LC");
  const struct {
    const char* command;
    std::optional<std::string> scripted;  // else the module's own answer
    uint32_t timeout;
    const char* expected;
    nsresult result;
    std::string answer;
    uint64_t leftInStream;
  } cases[] = {
      {"SP,7", {}, kLong, "", NS_OK, "AOK\r\n", 0},
      {"LC", {}, kLong, "", NS_OK, listing.substr(0, listing.size() - 2), 2},
      {"CURV,2A28", {}, kLong, "", NS_OK, "R,312E30.", 2},
      {"CURV,2A19", {}, kLong, "", NS_OK, "ERR", 2},
      {"R,1", {}, kLong, "", NS_OK, "Reboot\r\nCMD", 2},
      {"R,1", "Reboot\r\n", kShort, "", NS_OK, "Reboot\r\n", 0},
      {"Q", {}, kLong, "001122AABBCC", NS_OK, "No Connection", 2},
      {"Q", "001122AABBCC,0\r\n", kLong, "001122AABBCC", NS_OK, "001122AABBCC,0\r\n", 0},
      {"Q", "Connected\r\n", kShort, "001122AABBCC", NS_OK, "Connected\r\n", 0},
      {"F", "Connected\r\nAOK\r\n", kLong, "", NS_OK, "Connected\r\n", 5},
      {"X", "", 20000, "", NS_ERROR_FAILURE, "", 0},
      {"X", "AO", kShort, "", NS_OK, "AO", 0},
  };
  PaceTimeByTheModule();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " / " + c.scripted.value_or("(own answer)"));
    if (c.scripted) mModule.Script(c.command, *c.scripted);
    EXPECT_EQ(c.result,
              mHub->WriteSynchronousCmd(nsDependentCString((c.command + std::string("\n")).c_str()),
                                        answer, c.timeout, nsDependentCString(c.expected)));
    EXPECT_EQ(c.answer, std::string(answer.get()));
    EXPECT_EQ(c.leftInStream, Unread());
    mModule.Script(c.command, mModule.BuiltInAnswer(c.command));
  }
  // The pieces below come when the test sends them, in real time.
  RealTimeAgain();
  // A listing that comes in pieces ends only at "END".
  mModule.Script("LC", "");
  std::thread writer(
      [&] { EXPECT_EQ(NS_OK, mHub->WriteSynchronousCmd("LC\n"_ns, answer, 5000000, ""_ns)); });
  ASSERT_TRUE(mModule.WaitForCommands(mModule.Commands().size() + 1, kWaitMs));
  mModule.SendRaw("180A\r\n  2A25,000B,02\r\n");
  mModule.SendRaw("END\r\n");
  writer.join();
  EXPECT_EQ("180A\r\n  2A25,000B,02\r\nEND", std::string(answer.get()));

  // Output that never ends stops the reading at 4 KiB.
  mModule.Script("LC", std::string(8000, 'A'));
  EXPECT_EQ(NS_OK, mHub->WriteSynchronousCmd("LC\n"_ns, answer, kLong, ""_ns));
  EXPECT_EQ(std::string(4096, 'A'), std::string(answer.get()));
}

TEST_F(CommandWriterTest, AuthenticationValuesAreMaskedInTheLog) {
  Open(nsISystemAdapterSerial::MODE_SYNCHRONOUS);
  nsAutoCString answer;
  for (const char* command : {"SUW,00000000000000004000000000564D54,00001234\n",
                              "CUWV,00000000000000004000000003564D54,00001234\n"})
    EXPECT_EQ(NS_OK, mHub->WriteSynchronousCmd(nsDependentCString(command), answer, kLong, ""_ns));
  // The pin as a number of its own: the log's timings ("in 12345 us") may
  // hold its digits inside a longer number.
  const std::regex pin("(^|[^0-9])0*1234([^0-9]|$)");
  for (const auto& message : mCapture->Messages())
    EXPECT_FALSE(std::regex_search(message.text, pin)) << message.text;
  EXPECT_EQ(1u,
            Logged("Writing synchronous command SUW,00000000000000004000000000564D54,********\n "));
  ASSERT_EQ(2u, mModule.Commands().size());
  EXPECT_EQ("CUWV,00000000000000004000000003564D54,00001234", mModule.Commands()[1].text);
}

// The Misc characteristic is written only when the device lists it
// writable, and only an acknowledgement is success.
TEST_F(CommandWriterTest, MiscWritesNeedAWritableCharacteristicAndAnAcknowledgement) {
  Open(nsISystemAdapterSerial::MODE_SYNCHRONOUS);
  // The acknowledgement must come within the writer's own 200 ms.
  PaceTimeByTheModule();
  const std::string misc = "00000000000000004000000005564D54";
  const struct {
    const char* listing;  // null: no connected device
    const char* answer;   // null: the module's own
    nsresult result;
    bool written;
  } cases[] = {
      {nullptr, nullptr, NS_ERROR_FAILURE, false},
      {"180A\n  2A25,000B,02\nEND\n", nullptr, NS_ERROR_FAILURE, false},
      {"0000\n  00000000000000004000000005564D54,0020,02,14\nEND\n", nullptr, NS_ERROR_FAILURE,
       false},
      {"0000\n  00000000000000004000000005564D54,0020,0A,14\nEND\n", nullptr, NS_OK, true},
      {"0000\n  00000000000000004000000005564D54,0020,0A,14\nEND\n", "ERR\r\n", NS_ERROR_FAILURE,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing ? c.listing : "no device");
    RefPtr<Tavrin>& device = HubAccess::ConnectedTavrin(mHub);
    device = nullptr;
    if (c.listing) {
      device = new Tavrin();
      ASSERT_EQ(NS_OK, device->mServiceList.ParseServiceList(nsCString(c.listing)));
    }
    mModule.Script("CUWV," + misc + ",01",
                   c.answer ? c.answer : mModule.BuiltInAnswer("CUWV," + misc + ",01"));
    const size_t before = mModule.Commands().size();
    EXPECT_EQ(c.result, mHub->WriteMiscCharacteristic("01"_ns));
    if (c.written) {
      ASSERT_TRUE(mModule.WaitForCommands(before + 1, kWaitMs));
    }
    EXPECT_EQ(before + (c.written ? 1 : 0), mModule.Commands().size());
  }
  EXPECT_EQ("CUWV," + misc + ",01", mModule.Commands().back().text);
  EXPECT_EQ(3u, Logged("Did not find Misc characteristic"));
}

TEST_F(CommandWriterTest, AsynchronousAnswersBelongToTheirCommand) {
  Open(nsISystemAdapterSerial::MODE_ASYNCHRONOUS);
  EXPECT_EQ(NS_ERROR_FAILURE, mHub->WriteAsynchronousCmd("Z\n"_ns, 100000));
  EXPECT_EQ(
      1u,
      Logged("Don't call this from main thread since it would wait for inputs from itself -><-"));

  auto write = [&](const char* aCommand, uint32_t aTimeout, nsresult* aResult) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      *aResult = mHub->WriteAsynchronousCmd(nsDependentCString(aCommand), aTimeout);
      done = true;
    });
    vemto::test::RunMainLoopUntil([&] { return done.load(); }, kWaitMs);
    writer.join();
  };
  nsresult result = NS_OK;
  mModule.Script("Z", "");
  write("Z\n", 100000, &result);
  EXPECT_EQ(NS_ERROR_FAILURE, result);
  EXPECT_EQ(1u, Logged("Error no async response End WriteAsynchronousCmd"));
  // The late answer comes while nothing waits; the next command is not
  // answered by it.
  mModule.Send("AOK");
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return mParser->answers == 1; }, kWaitMs));
  mModule.Script("K", "");
  write("K\n", 100000, &result);
  EXPECT_EQ(NS_ERROR_FAILURE, result);
  EXPECT_EQ("", std::string(HubAccess::LastResponse(mHub).get()));

  write("F\n", kLong, &result);
  EXPECT_EQ(NS_OK, result);
  EXPECT_EQ("AOK", std::string(HubAccess::LastResponse(mHub).get()));
  EXPECT_EQ(3u, mModule.Commands().size());
}

}  // namespace
}  // namespace vemto::radiohub::test
