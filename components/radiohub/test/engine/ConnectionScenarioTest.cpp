// A device's whole visit on the simulated module, in virtual time: scan,
// choice, authentication, connection and the connected state's exchange,
// keys and RFID input on its keyboards, the input wait's end, the
// disconnection and the next scan; and the link lost in each connected
// state.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineScenario.h"
#include "keyboards/KeyboardBackend.h"
#include "support/KeyboardSink.h"

namespace vemto::radiohub::test {
namespace {

constexpr char kPsn[] = "05A00003";
constexpr char kMac[] = "001EC0000003";
constexpr char kPrivate[] = "0000000000000000400000000";
constexpr char kInputTimeout[] =
    "Notify: have not received MLDP, HID Key or RFID key from distant tavrin (id:3 psn:05A00003 "
    "rx:60)";

// A notification of the device's keyboard report: the report's bytes in
// reverse order, key 1 sixth.
std::string KeyNotification(int aKey) {
  char key[3];
  snprintf(key, sizeof key, "%02X", aKey);
  return std::string("0000000000") + key + "000001";
}

class ConnectionScenarioTest : public EngineScenario {
 protected:
  void SetUp() override {
    EngineScenario::SetUp();
    mDevice = new Tavrin();
    mDevice->mPsn = kPsn;
    mDevice->mId = "3";
    mDevice->mPairingState = Tavrin::PAIRING_PAIRED;
    mDevice->mAuthenticationMethodConfig = "pincode";
    mDevice->mPinCode = 0x1A2B;
    auto& slots = HubAccess::Tavrins(mHub);
    for (uint32_t position = 1; position <= slots.size(); ++position) {
      slots[position - 1] = new Tavrin();
      slots[position - 1]->mId.AppendInt(position);
    }
    slots[2] = mDevice;
    vemto::radiohub::testing::ChooseKeyboardsAgain();
    ASSERT_EQ(NS_OK, mHub->CreateVirtualHID());
    ASSERT_EQ(NS_OK, mHub->AssignTavrinsHID());
    const std::string p(kPrivate);
    mModule.SetServiceListing({"180A",
                               "  2A29,000B,02",
                               "  2A24,000D,02",
                               "  2A25,000F,02",
                               "  2A27,0011,02",
                               "  2A26,0013,02",
                               "  2A28,0015,02",
                               "1805",
                               "  2A2B,0017,0A",
                               "180F",
                               "  2A19,0019,02",
                               "1809",
                               "  2A6E,001B,02",
                               "1812",
                               "  2A22,001D,12",
                               "  2A22,001E,08",
                               p + "1564D54",
                               "  " + p + "2564D54,0020,08,14",
                               "  " + p + "3564D54,0022,08,14",
                               "  " + p + "5564D54,0024,0A,14"});
    for (const char* uuid : {"2A29", "2A24", "2A25", "2A27", "2A26"})
      mModule.SetCharacteristic(uuid, "41");
    mModule.SetCharacteristic("2A28", "312E30");
    mModule.SetCharacteristic("2A19", "5A");
    mModule.SetCharacteristic("2A6E", "15");
  }

  // Scan, choice and connection up to the connected state's input wait.
  void Connect() {
    const size_t waits = Logged("#### END ST_CONNECTED ####");
    if (HubAccess::RunningState(mHub) != ST_START_SCAN) {
      ASSERT_EQ(NS_OK, mHub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr));
    }
    ASSERT_TRUE(PumpUntil([&] {
      return HubAccess::RunningState(mHub) == ST_START_SCAN &&
             Logged("#### END ST_START_SCAN ####") > 0;
    }));
    mModule.SendScanResult(kMac, "0", "tavrin", std::string(kPsn) + kOwnPsn + "1145000000564D54",
                           "3C");
    ASSERT_TRUE(PumpUntilLogged("#### END ST_CONNECTED ####", waits + 1));
  }
  void Key(int aKey) { mModule.SendNotify("001E", KeyNotification(aKey)); }
  bool KeyTyped(const std::string& aKeyboard, int aKey) {
    const auto events = ReadSink().events;
    return std::count(events.begin(), events.end(),
                      aKeyboard + " 1 " + std::to_string(aKey) + " 1") > 0;
  }

  RefPtr<Tavrin> mDevice;
};

TEST_F(ConnectionScenarioTest, AVisitFromScanToScan) {
  ASSERT_EQ(NS_OK, mHub->DispatchAsyncEvent(nsRadioHub::START_SM, nullptr));
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####"));
  const size_t start = mModule.Commands().size();
  Connect();
  const std::string p(kPrivate);
  std::vector<std::string> sent = Commands(start);
  ASSERT_EQ(18u, sent.size());
  EXPECT_EQ(0u, sent[7].rfind("CUWV,2A2B,", 0)) << sent[7];
  sent[7] = "CUWV,2A2B,(now)";
  EXPECT_EQ((std::vector<std::string>{
                "X", "SUW,00000000000000004000000000564D54,2b1a0001", "E,0,001EC0000003", "LC",
                "CURV,2A28", "CUWV," + p + "2564D54,7A56410600000006",
                "CUWV," + p + "3564D54,2b1a0001", "CUWV,2A2B,(now)", "CURV,2A19", "CURV,2A6E",
                "CURV,2A29", "CURV,2A24", "CURV,2A25", "CURV,2A27", "CURV,2A26",
                "CUWV," + p + "5564D54,02818283", "CUWC,2A22,1", "CUWV," + p + "5564D54,01"}),
            sent);
  EXPECT_EQ("1.0", std::string(mDevice->mSoftwareRevision.get()));
  EXPECT_EQ("001E", std::string(mDevice->mHidReportHandle.get()));
  GATTCharacteristic* battery = nullptr;
  ASSERT_TRUE(mDevice->mServiceList.GetCharacteristicById("2A19"_ns, &battery));
  EXPECT_EQ(0x5A, battery->intValue);

  // F1 on the device's keyboard; the connected state only re-arms its wait.
  const size_t afterConnection = mModule.Commands().size();
  Key(59);
  ASSERT_TRUE(PumpUntilLogged("#### END ST_HID_KEY_EVENT ####"));
  EXPECT_TRUE(KeyTyped("tavrin_3", 59));
  // RFID digits, then Enter, on its RFID keyboard.
  for (int key : {2, 3}) {
    const size_t ends = Logged("#### END ST_RFID_EVENT ####");
    Key(key);
    ASSERT_TRUE(PumpUntilLogged("#### END ST_RFID_EVENT ####", ends + 1));
    EXPECT_TRUE(KeyTyped("wedge_3", key));
    EXPECT_EQ(ST_RFID_EVENT, HubAccess::RunningState(mHub));
  }
  Key(28);
  ASSERT_TRUE(PumpUntilLogged("RFID input is Enter Key, ending RFID Service"));
  ASSERT_TRUE(PumpUntilLogged("#### END ST_CONNECTED ####", 3));
  EXPECT_TRUE(KeyTyped("wedge_3", 28));
  EXPECT_EQ(ST_CONNECTED, HubAccess::RunningState(mHub));
  EXPECT_EQ(afterConnection, mModule.Commands().size());
  EXPECT_EQ(1u, Logged("No service list saved for this Tavrin : getting it"));

  // The input wait ends 5500 ms later: status query, disconnection, scan.
  const int64_t enterMs = NowMs();
  const size_t scans = Logged("#### END ST_START_SCAN ####");
  ASSERT_TRUE(PumpUntilLogged(kInputTimeout, 1, 50));
  EXPECT_GE(NowMs() - enterMs, 5500);
  EXPECT_LT(NowMs() - enterMs, 5600);
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", scans + 1));
  EXPECT_EQ((std::vector<std::string>{"Q", "K", "F"}), Commands(afterConnection));
  EXPECT_EQ(1u, mDevice->mInputTimeoutCnt);
  EXPECT_EQ(ST_START_SCAN, HubAccess::RunningState(mHub));

  // No line of the visit shows the device's pin.
  const std::string logged = AllLogged();
  for (const char* pin : {"1a2b", "2b1a", "6699"}) EXPECT_EQ(std::string::npos, logged.find(pin));
}

// The end of the link, reported by the module, ends every connected state
// the same way: the next scan.
TEST_F(ConnectionScenarioTest, ALinkLostInAnyConnectedStateReturnsToTheScan) {
  const struct {
    const char* where;
    int key;            // sent first, 0: none
    const char* ended;  // what the key's state logs at its end
  } cases[] = {
      {"waiting for input", 0, ""},
      {"in an RFID sequence", 2, "#### END ST_RFID_EVENT ####"},
      {"after a key", 60, "#### END ST_HID_KEY_EVENT ####"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Connect();
    if (c.key) {
      const size_t ends = Logged(c.ended);
      Key(c.key);
      ASSERT_TRUE(PumpUntilLogged(c.ended, ends + 1));
    }
    const size_t scans = Logged("#### END ST_START_SCAN ####");
    const size_t before = mModule.Commands().size();
    mModule.Send("Connection End");
    ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", scans + 1));
    EXPECT_EQ((std::vector<std::string>{"F"}), Commands(before));
  }
  // During the connected state's own exchange: it stops after the command
  // the link went with, arms no wait, and the scan follows.
  mModule.Script("CURV,2A19", "Connection End\r\n");
  const size_t scans = Logged("#### END ST_START_SCAN ####");
  const size_t ends = Logged("#### END ST_CONNECTED ####");
  Connect();
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", scans + 1));
  EXPECT_EQ(ends + 1, Logged("#### END ST_CONNECTED ####"));
  size_t lost = 0;
  for (const auto& message : mCapture->Messages())
    lost += message.text.rfind("Received Connection End or ERR during connected state thread is",
                               0) == 0;
  EXPECT_EQ(1u, lost);
  EXPECT_EQ("CURV,2A19", Commands(mModule.Commands().size() - 2)[0]);
  EXPECT_EQ("F", Commands(mModule.Commands().size() - 1)[0]);
}

// Lines that come in one burst with a command's answer reach the parser
// although the next command is written before it read them: a key is typed,
// and the end of the link is booked.
TEST_F(ConnectionScenarioTest, LinesInTheBurstOfAnAnswerAreHandled) {
  // Behind the answer to the keyboard's notification start, before the
  // exchange's last command.
  mModule.Script("CUWC,2A22,1", "AOK\r\nNotify,001E," + KeyNotification(59) + "\r\n");
  Connect();
  ASSERT_TRUE(PumpUntil([&] { return KeyTyped("tavrin_3", 59); }));
  const size_t scans = Logged("#### END ST_START_SCAN ####");
  mModule.Send("Connection End");
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", scans + 1));

  mModule.Script("CUWC,2A22,1", "AOK\r\nConnection End\r\n");
  const uint32_t supervision = mDevice->mSupervisionTimeoutCnt;
  Connect();
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", scans + 2));
  // No input on this link yet: the end counts as the link's supervision.
  EXPECT_EQ(supervision + 1, mDevice->mSupervisionTimeoutCnt);
}

TEST_F(ConnectionScenarioTest, AnRfidSequenceWithoutEnterEndsTheConnection) {
  Connect();
  Key(2);
  ASSERT_TRUE(PumpUntilLogged("#### END ST_RFID_EVENT ####"));
  const int64_t keyMs = NowMs();
  const size_t before = mModule.Commands().size();
  const size_t scans = Logged("#### END ST_START_SCAN ####");
  ASSERT_TRUE(PumpUntilLogged("Notify: didn't complete RFID sequence", 1, 50));
  EXPECT_GE(NowMs() - keyMs, 2000);
  EXPECT_LT(NowMs() - keyMs, 2100);
  ASSERT_TRUE(PumpUntilLogged("#### END ST_START_SCAN ####", scans + 1));
  EXPECT_EQ((std::vector<std::string>{"Q", "K", "F"}), Commands(before));
  EXPECT_EQ(1u, mDevice->mRfidIncompleteCnt);
}

// A device without a keyboard (paired after start-up) loses its keys, with
// one line, and stays connected.
TEST_F(ConnectionScenarioTest, KeysOfADeviceWithoutKeyboardAreDropped) {
  mDevice->mVirtualHID = nullptr;
  mDevice->mRfidVirtualHID = nullptr;
  Connect();
  for (int key : {59, 60}) {
    const size_t ends = Logged("#### END ST_HID_KEY_EVENT ####");
    Key(key);
    ASSERT_TRUE(PumpUntilLogged("#### END ST_HID_KEY_EVENT ####", ends + 1));
  }
  Key(2);
  Key(28);
  ASSERT_TRUE(PumpUntilLogged("RFID input is Enter Key, ending RFID Service"));
  EXPECT_EQ(1u, Logged("Tavrin with id 3 has no virtual keyboard, its keys are dropped"));
  EXPECT_FALSE(KeyTyped("tavrin_3", 59));
  EXPECT_EQ(ST_CONNECTED, HubAccess::RunningState(mHub));
}

}  // namespace
}  // namespace vemto::radiohub::test
