// EnOcean records and advertisements: telegrams decoded, sensor events on
// the inter-process observer service, pushbutton keys on the sink, and the
// available lists' bounds on the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keyboards/KeyboardBackend.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "support/KeyboardSink.h"
#include "vemto/Clock.h"

namespace fs = std::filesystem;

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;
using vemto::radiohub::test::ReadSink;

// Feeds advertisement lines to a hub of process type 2 and checks where they end up. A line's
// address decides between sensor, pushbutton and neither. Paired sensors publish a text that the
// recorder collects, paired pushbuttons write key events to the keyboard sink, and devices that
// are not paired only enter a list of available ones. The fixture pairs one device of each kind
// from files on disk and runs on a virtual clock, which lets the last test reach the lists' limits
// of number and age without waiting.
class TopicRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const char16_t* aData) override {
    if (std::string(aTopic) == "radioHub.sensorEvent")
      texts.push_back(NS_ConvertUTF16toUTF8(aData).get());
    return NS_OK;
  }
  std::vector<std::string> texts;

 private:
  ~TopicRecorder() = default;
};

NS_IMPL_ISUPPORTS(TopicRecorder, nsIObserver)

// A telegram: length, 0xFF, 0x03DA little-endian, counter 1, `aBody`, a
// signature.
std::string Telegram(const std::string& aLength, const std::string& aBody) {
  // The length byte counts everything after itself: 1 + 2 + 4 + body + 4, or 11 plus the body. One
  // body byte therefore needs "0C" (12) and two need "0D" (13). Nothing is checked here, so that
  // tests can pass a length that does not fit.
  return aLength + "FFDA0301000000" + aBody + "11223344";
}
std::string Line(const std::string& aMac, const std::string& aTelegram,
                 const std::string& aPower = "C5") {
  // The default power C5 is hexadecimal and is stored by the records as the decimal text "197".
  return aMac + ",0," + aPower + ",Brcst:" + aTelegram + "\r\n";
}
nsCString Text(const std::string& aText) { return nsCString(aText.c_str(), aText.size()); }

TEST(EnOceanRecordsTest, KindsAndAdvertisementsAreRecognised) {
  // The first four characters decide the kind: E215 is 0, E500 is 1 and anything else 2. The
  // comparison is case-sensitive, so a lower-case address has to be raised before it is asked
  // about.
  EXPECT_EQ(0u, GetEnOceanTypeFromMacAddress("E21500000001"_ns));
  EXPECT_EQ(1u, GetEnOceanTypeFromMacAddress("E50000000001"_ns));
  EXPECT_EQ(2u, GetEnOceanTypeFromMacAddress("e21500000001"_ns));
  EXPECT_EQ(2u, GetEnOceanTypeFromMacAddress(""_ns));
  // Recognition does not compare the length byte with the text. The first row says 12 but has only
  // 11 bytes after it, and is still accepted; the mismatch is refused later, when the telegram is
  // decoded.
  const struct {
    const char* line;
    bool enocean;
  } lines[] = {
      {"E21500000001,0,C5,Brcst:0CFFDA030100000003112233", true},
      {"E21500000001,0,C5,Brcst:0CFF03DA0100000003112233", false},  // company not swapped
      {"E21500000001,0,C5,Brcst:0BFFDA030100000003112233", false},  // length under 12
      {"E21500000001,0,C5,Brcst:0C16DA030100000003112233", false},  // not manufacturer data
      {"E21500000001,0,C5,Brcst:0CFFDA", false},
      {"E21500000001,0,C5,Brcst:0CFFDZ03", false},
      {"E21500000001,0,C5,Brcst0CFFDA030100000003112233", false},
  };
  for (const auto& l : lines)
    EXPECT_EQ(l.enocean, IsEnOceanAdvertise(nsDependentCString(l.line))) << l.line;
}

class EnOceanTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    vemto::radiohub::testing::ChooseKeyboardsAgain();
    vemto::clock::UseVirtualTime(1700000000000000);
    mHub = MakeHub(2);
    // Paired: a sensor and a pushbutton, both at position 3.
    const fs::path root = DeviceRoot() + "/usr/tarsilo/profile/ux2100/broadcaster_devices";
    for (const char* mac : {"E500AABBCC03", "E215AABBCC03"}) {
      fs::create_directories(root / mac);
      // Both files name the type E500, yet the E215 device is expected among the pushbuttons, so
      // its kind comes from the address and not from this field.
      std::ofstream(root / mac / ".config")
          << R"({"vemto.radio-hub.device.id":3,"vemto.radio-hub.device.manufacturer":"EnOcean GmbH","vemto.radio-hub.device.type":"E500"})";
    }
    // The order matters: the paired records are read from the files written above, then the
    // keyboards are created, and only then can a pushbutton be given the one of its position.
    ASSERT_EQ(NS_OK, mHub->RetrieveFromBroadcastFileSystem());
    ASSERT_EQ(NS_OK, mHub->CreateVirtualHID());
    ASSERT_EQ(NS_OK, mHub->AssignPushbuttonHID());
    mObservers = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID);
    mRecorder = new TopicRecorder();
    ASSERT_EQ(NS_OK, mObservers->AddObserver(mRecorder, "radioHub.sensorEvent", false));
  }
  void TearDown() override {
    // The recorder leaves the service before the base class takes the fixture down, and real time
    // returns only after that, so the hub's tear-down still runs on the virtual clock.
    mObservers->RemoveObserver(mRecorder, "radioHub.sensorEvent");
    HubFixture::TearDown();
    vemto::clock::UseRealTime();
    vemto::radiohub::testing::ChooseKeyboardsAgain();
  }
  nsresult Advertise(const std::string& aLine) {
    return mHub->ProcessEnOceanAdvertise(Text(aLine));
  }
  std::vector<RefPtr<GAPBroadcaster>>& AvailableSensors() {
    return HubAccess::AvailableSensors(mHub);
  }
  std::vector<RefPtr<GAPBroadcaster>>& AvailableButtons() {
    return HubAccess::AvailablePushbuttons(mHub);
  }
  std::vector<std::string> Keys() {  // the pushbutton keyboards' events
    // The whole sink is read anew on each call and is never emptied here. Callers therefore
    // compare the number of events before and after a step.
    std::vector<std::string> keys;
    for (const std::string& event : ReadSink().events)
      if (event.starts_with("wpan_pushbutton_")) keys.push_back(event);
    return keys;
  }

  nsCOMPtr<nsIObserverService> mObservers;
  RefPtr<TopicRecorder> mRecorder;
};

TEST_F(EnOceanTest, EachLineOfAPairedSensorIsOneEventAPairableSensorNone) {
  const std::string line = Line("E500AABBCC03", Telegram("0D", "0A0B"));
  EXPECT_EQ(NS_OK, Advertise(line));
  EXPECT_EQ(NS_OK, Advertise(line));  // repeated telegrams are not filtered
  // Lower case reaches the paired record too.
  EXPECT_EQ(NS_OK, Advertise(Line("e500aabbcc03", Telegram("0E", "0C0D0E"))));
  const std::vector<std::string> expected = {
      "SensorID:3,SensorData:0A0B", "SensorID:3,SensorData:0A0B", "SensorID:3,SensorData:0C0D0E"};
  EXPECT_EQ(expected, mRecorder->texts);
  // Enabled devices are stored by position counted from zero, so position 3 is index 2.
  GAPBroadcaster* paired = HubAccess::EnabledSensors(mHub)[2];
  EXPECT_STREQ("0C0D0E", paired->mDataPayload.get());
  EXPECT_STREQ("E500AABBCC03", paired->mMacAddress.get());
  EXPECT_STREQ("197", paired->mRxPower.get());
  EXPECT_TRUE(AvailableSensors().empty());

  mRecorder->texts.clear();
  EXPECT_EQ(NS_OK, Advertise(Line("E50000000009", Telegram("0D", "0A0B"))));
  EXPECT_EQ(NS_OK, Advertise(Line("E50000000009", Telegram("0D", "0A0B"), "")));
  EXPECT_TRUE(mRecorder->texts.empty());
  ASSERT_EQ(1u, AvailableSensors().size());
  EXPECT_STREQ("197", AvailableSensors()[0]->mRxPower.get()) << "an empty power keeps the last";
  EXPECT_STREQ("E500", AvailableSensors()[0]->mDeviceType.get());
  EXPECT_TRUE(AvailableSensors()[0]->mDeviceId.IsEmpty());

  // The record publishes whatever id it was given.
  RefPtr<EnOceanSensor> record = new EnOceanSensor();
  record->mDeviceId = "S1";
  const std::string plain = Line("E500AABBCC04", Telegram("0D", "0A0B"));
  // The trailing "\r\n" is cut off because the line goes straight to the record here, not through
  // the hub's entry point.
  ASSERT_EQ(NS_OK, record->UpdateFromAdvertise(Text(plain.substr(0, plain.size() - 2))));
  ASSERT_EQ(NS_OK, record->ProcessPayload());
  EXPECT_EQ(std::vector<std::string>{"SensorID:S1,SensorData:0A0B"}, mRecorder->texts);
}

TEST_F(EnOceanTest, APairedPushbuttonTypesOnTheKeyboardOfItsPosition) {
  // Bit 0 of the status says press or release, and the bits above it name the button: 2 is A0, 4
  // is A1, 8 is B0 and 0x10 is B1. So 0x09 is 8 + 1, B0 pressed. With several button bits the
  // first in this order wins: 0x06 types A0's key.
  const struct {
    const char* status;
    const char* key;  // "<code> <value>", or none
  } telegrams[] = {
      {"03", "62 1"},  // A0 press
      {"02", "62 0"},  // A0 release
      {"06", "62 0"},  // A0 before A1
      {"05", "60 1"},  // A1
      {"09", "61 1"},  // B0
      {"11", "59 1"},  // B1
      {"00", nullptr},
  };
  for (const auto& t : telegrams) {
    SCOPED_TRACE(t.status);
    const size_t before = Keys().size();
    EXPECT_EQ(NS_OK, Advertise(Line("E215AABBCC03", Telegram("0C", t.status))));
    const std::vector<std::string> keys = Keys();
    if (!t.key) {
      EXPECT_EQ(before, keys.size());
      continue;
    }
    // One telegram gives two lines in the sink: the key event, then the "0 0 0" report that tells
    // Linux input readers the group is complete.
    ASSERT_EQ(before + 2, keys.size());
    EXPECT_EQ(std::string("wpan_pushbutton_3 1 ") + t.key, keys[before]);
    EXPECT_EQ("wpan_pushbutton_3 0 0 0", keys[before + 1]);
  }
  // Optional data: one byte before the signature, then four.
  EXPECT_EQ(NS_OK, Advertise(Line("E215AABBCC03", Telegram("0D", "03AB"))));
  auto* button = static_cast<EnOceanPushbutton*>(HubAccess::EnabledPushbuttons(mHub)[2].get());
  EXPECT_EQ(0xABu, button->mOptionalData);
  EXPECT_EQ(0x44332211u, button->mTelegram.mSecuritySignature);
  EXPECT_EQ(NS_OK, Advertise(Line("E215AABBCC03", Telegram("10", "0201020304"))));
  EXPECT_EQ(0x04030201u, button->mOptionalData);
  // A press without a button has no key to type.
  EXPECT_EQ(NS_ERROR_FAILURE, Advertise(Line("E215AABBCC03", Telegram("0C", "01"))));
  // A pairable pushbutton types nothing.
  const size_t before = Keys().size();
  EXPECT_EQ(NS_OK, Advertise(Line("E21500000009", Telegram("0C", "03"))));
  EXPECT_EQ(before, Keys().size());
  EXPECT_EQ(1u, AvailableButtons().size());
}

TEST_F(EnOceanTest, MalformedLinesAndTelegramsAreRefused) {
  // Two rows are refused although their length fits their bytes. A sensor with one data byte has
  // 12, one less than the 13 accepted elsewhere, and a pushbutton with six body bytes has 17, one
  // more than the accepted 16.
  const struct {
    std::string line;
    nsresult result;
  } lines[] = {
      // The first comma at 13, or none.
      {"E500AABBCC031,0,C5,Brcst:" + Telegram("0D", "0A0B"), NS_ERROR_FAILURE},
      {"E500AABBCC03", NS_ERROR_FAILURE},
      {"E500AABBCCZZ,0,C5,Brcst:" + Telegram("0D", "0A0B"), NS_ERROR_INVALID_ARG},
      {"E500AABBCC03,0,C5", NS_ERROR_FAILURE},
      {"E500AABBCC03,0,C5,no payload", NS_ERROR_FAILURE},
      {"E500AABBCC03,0,XY,Brcst:" + Telegram("0D", "0A0B"), NS_ERROR_FAILURE},
      // Length byte against the text: 13 said, 15 there; the same for a
      // switch; out of range; not hexadecimal.
      {Line("E500AABBCC03", Telegram("0D", "0A0B0C")), NS_ERROR_FAILURE},
      {Line("E215AABBCC03", Telegram("0D", "03")), NS_ERROR_FAILURE},
      {Line("E215AABBCC03", Telegram("0C", "03AB")), NS_ERROR_FAILURE},
      {Line("E215AABBCC03", Telegram("11", "030102030405")), NS_ERROR_FAILURE},
      {Line("E500AABBCC03", Telegram("0C", "0A")), NS_ERROR_FAILURE},
      {Line("E500AABBCC03", Telegram("0D", "0AGB")), NS_ERROR_FAILURE},
      // A device of neither kind changes nothing and is no error.
      {Line("A1B2C3D4E5F6", Telegram("0D", "0A0B")), NS_OK},
  };
  // SetUp may already have left events in the sink, so the check is that the number stays the
  // same, not that it is zero.
  const size_t keys = Keys().size();
  for (const auto& l : lines) EXPECT_EQ(l.result, Advertise(l.line)) << l.line;
  EXPECT_TRUE(mRecorder->texts.empty());
  EXPECT_EQ(keys, Keys().size());
  EXPECT_TRUE(AvailableSensors().empty());
  EXPECT_TRUE(AvailableButtons().empty());
  EXPECT_EQ(1u, mCapture->Count("bleDevice", "Error converting rxPower"));
  EXPECT_EQ(3u, mCapture->Count("bleDevice", "Wrong payload length 13 str 0D"));

  // The base record decodes nothing.
  RefPtr<GAPBroadcaster> base = new GAPBroadcaster();
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, base->UpdateFromAdvertise(Text(lines[0].line)));
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, base->ProcessPayload());
  EXPECT_FALSE(base->IsEnOceanDevice());
}

TEST_F(EnOceanTest, AvailableListsKeepSixtyFourDevicesHeardWithinADay) {
  auto mac = [](int aNumber) {
    char text[13];
    // Four characters and eight hexadecimal digits make the twelve of an address, and the
    // thirteenth byte of the buffer holds the terminator. Number 10 gives E2150000000A.
    snprintf(text, sizeof text, "E215%08X", aNumber);
    return std::string(text);
  };
  // Device n is heard at second n - 1, which gives each one a different age and leaves the clock
  // at second 64.
  for (int n = 1; n <= 64; ++n) {
    ASSERT_EQ(NS_OK, Advertise(Line(mac(n), Telegram("0C", "03"))));
    vemto::clock::Advance(1000);
  }
  // Device 1 moves from second 0 to second 64, so device 2, heard at second 1, is now the oldest.
  // When device 65 arrives at the full list, it is device 2 that has to go.
  ASSERT_EQ(NS_OK, Advertise(Line(mac(1), Telegram("0C", "03"))));  // heard again
  vemto::clock::Advance(1000);
  ASSERT_EQ(NS_OK, Advertise(Line(mac(65), Telegram("0C", "03"))));
  ASSERT_EQ(64u, AvailableButtons().size());
  auto listed = [this](const std::string& aMac) {
    for (const auto& device : AvailableButtons())
      if (aMac == device->mMacAddress.get()) return true;
    return false;
  };
  EXPECT_TRUE(listed(mac(1)));
  EXPECT_FALSE(listed(mac(2))) << "the least recently heard left";
  EXPECT_TRUE(listed(mac(65)));

  // A day after the 64th was heard it leaves; what was heard since stays.
  vemto::clock::Advance(24LL * 3600 * 1000 - 2000);
  // The lists are looked at after another device has been heard, so this line also adds device 70
  // to the expected result.
  ASSERT_EQ(NS_OK, Advertise(Line(mac(70), Telegram("0C", "03"))));
  std::vector<std::string> left;
  for (const auto& device : AvailableButtons()) left.push_back(device->mMacAddress.get());
  EXPECT_EQ((std::vector<std::string>{mac(1), mac(65), mac(70)}), left);
}

}  // namespace
