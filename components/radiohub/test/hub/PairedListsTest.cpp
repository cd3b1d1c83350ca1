// The paired device lists and the device information records, as pages and
// remote callers get them: one bag per slot or position, free ones included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BagFields.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "vemto/Clock.h"

namespace {

namespace fs = std::filesystem;
using vemto::radiohub::test::BagFields;
using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;
using vemto::radiohub::test::TakeBagList;

using ListCall = nsresult (nsRadioHub::*)(uint32_t*, nsIPropertyBag***);
// Compares the bags a caller receives for paired devices with complete expected field maps, so an
// additional key fails a test as much as a missing one. Devices are placed directly into the hub's
// slots, the list or information call is made through a member pointer, and the resulting bags are
// turned into BagFields. A field's text starts with its type: s for a string, u for an unsigned
// number, b for a boolean. Refused calls are checked with marker values in the out-parameters.
struct NamedCall {
  const char* name;
  ListCall call;
};
// The three calls that need maintenance mode; the three in the next table answer without it. All
// six share one signature, so the same loops and helpers take either table.
constexpr NamedCall kLists[] = {{"tavrin", &nsRadioHub::GetPairedDevices_tavrin},
                                {"pushbutton", &nsRadioHub::GetPairedDevices_pushbutton},
                                {"sensor", &nsRadioHub::GetPairedDevices_sensor}};
constexpr NamedCall kInformation[] = {
    {"info tavrin", &nsRadioHub::GetPairedDevicesInfo_tavrin},
    {"info pushbutton", &nsRadioHub::GetPairedDevicesInfo_pushbutton},
    {"info sensor", &nsRadioHub::GetPairedDevicesInfo_sensor}};

// Slots and positions are counted from 1 in the helpers and from 0 in the hub's lists. The helpers
// write into existing entries and do not grow a list, so the hub must have its slots before they
// are called.
class PairedListsTest : public HubFixture {
 protected:
  // A call that must fail and leave the caller's out-parameters as they were.
  static void ExpectRefused(nsRadioHub* aHub, const NamedCall& aCall) {
    // Two markers the hub would not produce. The pointer is only compared, never followed, so its
    // value need not be a real address.
    uint32_t count = 77;
    nsIPropertyBag** bags = reinterpret_cast<nsIPropertyBag**>(0x1234);
    EXPECT_EQ(NS_ERROR_FAILURE, (aHub->*aCall.call)(&count, &bags)) << aCall.name;
    EXPECT_EQ(77u, count) << aCall.name;
    EXPECT_EQ(reinterpret_cast<nsIPropertyBag**>(0x1234), bags) << aCall.name;
  }
  // A refused call fails the expectation but still leaves an empty list, so callers assert the
  // size before they index.
  static std::vector<BagFields> List(nsRadioHub* aHub, ListCall aCall) {
    uint32_t count = 0;
    nsIPropertyBag** bags = nullptr;
    EXPECT_EQ(NS_OK, (aHub->*aCall)(&count, &bags));
    return TakeBagList(count, bags);
  }
  // A paired e-paper device in slot `aSlot`, with its saved configuration
  // when `aConfig` is given.
  RefPtr<Tavrin> Paired(nsRadioHub* aHub, uint32_t aSlot, const char* aPsn, const char* aConfig) {
    RefPtr<Tavrin> device = new Tavrin();
    // The id is the slot number as text, and the record goes one index lower: slot 3 has the id 3
    // and sits at index 2.
    device->mId.AppendInt(aSlot);
    device->mPsn = aPsn;
    device->mHostName = "frame";
    device->mPairingState = Tavrin::PAIRING_PAIRED;
    device->mRxPower = "-61";
    device->mLastAdvertiseTs = "2026-01-02T03:04:05Z";
    device->mLastConfigurationTs = "2026-01-02T03:04:06Z";
    device->mLastPictureTs = "2026-01-02T03:04:07Z";
    HubAccess::Tavrins(aHub)[aSlot - 1] = device;
    // With nullptr no file is written, and the paired list then reports configurationPending as
    // true.
    if (aConfig) {
      const std::string dir = DeviceRoot() + "/usr/tarsilo/profile/ux2100/tavrin/" + aPsn;
      fs::create_directories(dir);
      std::ofstream(dir + "/.config") << aConfig;
    }
    return device;
  }
  static RefPtr<GAPBroadcaster> Enabled(std::vector<RefPtr<GAPBroadcaster>>& aList,
                                        uint32_t aPosition, RefPtr<GAPBroadcaster> aDevice,
                                        const char* aMac, const char* aRxPower) {
    aDevice->mDeviceId.AppendInt(aPosition);
    // The type is the first four characters of the address, E500 from E50000000003, so aMac must
    // have at least four.
    aDevice->mDeviceType = nsDependentCSubstring(aMac, 4);
    aDevice->mMacAddress = aMac;
    aDevice->mRxPower = aRxPower;
    // Given to both kinds of device, though only a sensor's information record is expected to show
    // it.
    aDevice->mDataPayload = "0A0B";
    aList[aPosition - 1] = aDevice;
    return aDevice;
  }
};

TEST_F(PairedListsTest, ThePlayerRefusesEveryListAndTouchesNothing) {
  nsRadioHub* hub = MakeHub(0);
  // With maintenance mode on, the process type is the only reason left for a refusal.
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  for (const NamedCall& call : kLists) ExpectRefused(hub, call);
  for (const NamedCall& call : kInformation) ExpectRefused(hub, call);
  // Three lists and three information calls, each refused with one line.
  EXPECT_EQ(6u, Logged("Tarsilo Process type"));
}

// Maintenance mode guards the lists, not the information records; an empty
// registry has ten free slots and ten free positions in each EnOcean list.
TEST_F(PairedListsTest, MaintenanceOffRefusesTheListsNotTheInformation) {
  nsRadioHub* hub = MakeHub(2);
  for (const NamedCall& call : kLists) ExpectRefused(hub, call);
  EXPECT_EQ(3u, Logged("Need to be in maintenance mode"));
  // A free slot is not left out: it gives a bag whose only field is an empty psn, so an index in
  // the answer is still the slot's index.
  EXPECT_EQ(std::vector<BagFields>(10, BagFields{{"psn", "s:"}}),
            List(hub, &nsRadioHub::GetPairedDevicesInfo_tavrin));
  // A free sensor position has no field at all in the information, whereas the lists give free
  // EnOcean positions an empty macAddr.
  EXPECT_EQ(std::vector<BagFields>(10), List(hub, &nsRadioHub::GetPairedDevicesInfo_sensor));
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  EXPECT_EQ(std::vector<BagFields>(10, BagFields{{"psn", "s:"}}),
            List(hub, &nsRadioHub::GetPairedDevices_tavrin));
  EXPECT_EQ(std::vector<BagFields>(10, BagFields{{"macAddr", "s:"}}),
            List(hub, &nsRadioHub::GetPairedDevices_pushbutton));
}

TEST_F(PairedListsTest, EachPairedTavrinWithItsKeys) {
  nsRadioHub* hub = MakeHub(2);
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  // The baseline device. The following slots each change something about it, and the expected bags
  // are written as differences from this one.
  Paired(hub, 1, "06415678", "{}");
  RefPtr<Tavrin> pairing = Paired(hub, 2, "06415679", "{}");
  pairing->mPairingState = Tavrin::PAIRING_PAIRING;
  pairing->mCentralPsn = "0641567A";
  // Together with the pairing state, this brings the additional centralPsn field into the bag of
  // slot 2.
  pairing->mCentralPsnValid = true;
  // An unpaired device that still sits in a slot is listed with state 0 and logged, not hidden or
  // refused.
  Paired(hub, 3, "0641567B", "{}")->mPairingState = Tavrin::PAIRING_UNPAIRED;
  Paired(hub, 4, "0641567C", nullptr);  // its ".config" went missing
  Paired(hub, 5, "0641567D", nullptr)->mResetToPincodePending = true;
  RefPtr<Tavrin> mismatch = Paired(hub, 6, "0641567E", "{}");
  // The configured and the advertised method must differ for authenticationState to become 3; the
  // baseline has 1.
  mismatch->mAuthenticationMethodConfig = "pincode";
  mismatch->mAuthenticationMethodAdvertise = "other";
  // The second argument stays 0, so none of the ten attempts counts as successful and the quality
  // goes from 0 to 3.
  for (int i = 0; i < 10; ++i) mismatch->AddConnectionAttempt(vemto::clock::NowMicroseconds(), 0);

  const std::vector<BagFields> list = List(hub, &nsRadioHub::GetPairedDevices_tavrin);
  ASSERT_EQ(10u, list.size());
  // The psn is the decimal form of the serial number. For 06415678, 064 in hex is 100 and the
  // fourth digit 1 follows it, giving 01001; 5678 in hex is 22136.
  const BagFields paired = {{"hostname", "s:frame"},
                            {"pairingState", "u:1"},
                            {"rxPower", "s:-61"},
                            {"configurationPending", "b:false"},
                            {"lastConfigurationTs", "s:2026-01-02T03:04:06Z"},
                            {"lastAdvertiseTs", "s:2026-01-02T03:04:05Z"},
                            {"lastPictureTs", "s:2026-01-02T03:04:07Z"},
                            {"lastSynchroTs", "s:"},
                            {"connectionQuality", "u:0"},
                            {"authenticationState", "u:1"},
                            {"psn", "s:01001-22136"}};
  EXPECT_EQ(paired, list[0]);
  // Copies the baseline and sets the given fields. A key the baseline lacks is added, which is how
  // centralPsn gets in.
  auto with = [&paired](std::initializer_list<std::pair<const std::string, std::string>> aChanges) {
    BagFields fields = paired;
    for (const auto& [key, value] : aChanges) fields[key] = value;
    return fields;
  };
  // 567A in hex is 22138, the central's number, and 5679 is 22137, the device's own.
  EXPECT_EQ(
      with({{"pairingState", "u:2"}, {"centralPsn", "s:01001-22138"}, {"psn", "s:01001-22137"}}),
      list[1]);
  EXPECT_EQ(with({{"pairingState", "u:0"}, {"psn", "s:01001-22139"}}), list[2]);
  EXPECT_EQ(with({{"configurationPending", "b:true"}, {"psn", "s:01001-22140"}}), list[3]);
  EXPECT_EQ(with({{"configurationPending", "b:true"}, {"psn", "s:01001-22141"}}), list[4]);
  // Ten attempts without a listing: all errors; the methods differ.
  EXPECT_EQ(
      with(
          {{"connectionQuality", "u:3"}, {"authenticationState", "u:3"}, {"psn", "s:01001-22142"}}),
      list[5]);
  // The slots without a device keep their places behind the six used ones.
  for (size_t i = 6; i < 10; ++i) EXPECT_EQ((BagFields{{"psn", "s:"}}), list[i]) << i;
  EXPECT_EQ(1u, Logged("Tavrin state is unpaired or paired to other while in paired device list"));
  EXPECT_EQ(1u, Logged("Tavrin 0641567C has no configuration file: listed with its configuration "
                       "pending"));
}

// A failure part-way hands out nothing and releases what was made (the
// sanitizer's leak check sees the bags of the first slots).
TEST_F(PairedListsTest, AFailurePartWayHandsOutNothing) {
  nsRadioHub* hub = MakeHub(2);
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  // Four good slots come first, so bags have already been made when slot 5 fails.
  for (uint32_t slot = 1; slot <= 4; ++slot) {
    // Seven fixed characters, one digit and the terminating zero; a slot above 9 would be cut
    // short.
    char psn[9];
    snprintf(psn, sizeof psn, "0641567%u", slot);
    Paired(hub, slot, psn, "{}");
  }
  // A serial number without a decimal form (its fourth digit above 9).
  Paired(hub, 5, "064B5678", "{}");
  // Both calls write the serial number in decimal, so both fail on slot 5, and neither may touch
  // the count or the array pointer.
  ExpectRefused(hub, {"tavrin", &nsRadioHub::GetPairedDevices_tavrin});
  ExpectRefused(hub, {"info tavrin", &nsRadioHub::GetPairedDevicesInfo_tavrin});
  // A central serial number that has none either.
  HubAccess::Tavrins(hub)[4] = nullptr;
  // The device's own number is valid this time, so the failure can come only from the central's.
  RefPtr<Tavrin> device = Paired(hub, 5, "06415675", "{}");
  device->mCentralPsn = "064B5678";
  device->mCentralPsnValid = true;
  ExpectRefused(hub, {"tavrin", &nsRadioHub::GetPairedDevices_tavrin});
}

TEST_F(PairedListsTest, TheInformationOfATavrinIsWhatItReportedOverGatt) {
  nsRadioHub* hub = MakeHub(2);
  Paired(hub, 1, "06415678", nullptr);  // not connected since the start
  RefPtr<Tavrin> described = Paired(hub, 2, "06415679", nullptr);
  // Lines with one id open a service, and the lines below it list its characteristics until END.
  // The battery level 2A19 appears twice here, yet the record is expected to hold a single
  // batteryLevelPercentage.
  ASSERT_EQ(NS_OK, described->mServiceList.ParseServiceList(
                       "180A\n2A25,000B,02\n2A29,000D,02\n2A24,000F,02\n2A27,0011,02\n"
                       "2A26,0013,02\n2A28,0015,02\n180F\n2A19,0017,12\n2A19,0017,02\nEND\n"_ns));
  GATTCharacteristic* characteristic = nullptr;
  ASSERT_TRUE(described->mServiceList.GetCharacteristicById("2A25"_ns, &characteristic));
  nsAutoCString hex("534E2D31"_ns);  // "SN-1"
  ASSERT_EQ(NS_OK, characteristic->SetStringValueFromHexaString(hex));
  ASSERT_TRUE(described->mServiceList.GetCharacteristicById("2A19"_ns, &characteristic));
  // 5A in hex is 90, the percentage expected below.
  hex = "5A";
  ASSERT_EQ(NS_OK, characteristic->SetIntValueFromHexaString(hex));
  RefPtr<Tavrin> battery = Paired(hub, 3, "0641567A", nullptr);
  // Only the battery service is listed, so the record of slot 3 must lack the serial number,
  // manufacturer and revision fields altogether.
  ASSERT_EQ(NS_OK, battery->mServiceList.ParseServiceList("180F\n2A19,0017,02\nEND\n"_ns));

  const std::vector<BagFields> list = List(hub, &nsRadioHub::GetPairedDevicesInfo_tavrin);
  ASSERT_EQ(10u, list.size());
  // A device without a service list still has a record, holding just what the hub knows by itself:
  // host name and serial number.
  EXPECT_EQ((BagFields{{"hostname", "s:frame"}, {"psn", "s:01001-22136"}}), list[0]);
  // Listed but never read: empty texts, and -1 for the battery.
  EXPECT_EQ((BagFields{{"hostname", "s:frame"},
                       {"serialNumber", "s:SN-1"},
                       {"manufacturerName", "s:"},
                       {"modelNumber", "s:"},
                       {"hardwareRevision", "s:"},
                       {"firmwareRevision", "s:"},
                       {"softwareRevision", "s:"},
                       {"batteryLevelPercentage", "u:90"},
                       {"psn", "s:01001-22137"}}),
            list[1]);
  // The unread level -1 travels in an unsigned 32-bit field and so shows as 4294967295. A caller
  // has to treat that value as unknown, not as a percentage.
  EXPECT_EQ((BagFields{{"hostname", "s:frame"},
                       {"batteryLevelPercentage", "u:4294967295"},
                       {"psn", "s:01001-22138"}}),
            list[2]);
  EXPECT_EQ((BagFields{{"psn", "s:"}}), list[3]);
}

TEST_F(PairedListsTest, EnOceanPositionsListAndDescribeTheirDevices) {
  nsRadioHub* hub = MakeHub(2);
  // Comes before the two Enabled calls, which write at indexes 2 and 9 and therefore need lists
  // that already have ten positions.
  ASSERT_EQ(NS_OK, hub->RetrieveFromBroadcastFileSystem());
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  // The empty receive power is deliberate: the list shows it as an empty text, the information
  // leaves it out.
  Enabled(HubAccess::EnabledSensors(hub), 3, new EnOceanSensor(), "E50000000003", "");
  Enabled(HubAccess::EnabledPushbuttons(hub), 10, new EnOceanPushbutton(), "E21500000010", "-70");

  const std::vector<BagFields> sensors = List(hub, &nsRadioHub::GetPairedDevices_sensor);
  ASSERT_EQ(10u, sensors.size());
  // Every key of a device, even an empty one.
  EXPECT_EQ((BagFields{{"rxPower", "s:"},
                       {"manufacturerName", "s:EnOcean GmbH"},
                       {"deviceType", "s:E500"},
                       {"macAddr", "s:E50000000003"}}),
            sensors[2]);
  EXPECT_EQ((BagFields{{"macAddr", "s:"}}), sensors[0]);
  const std::vector<BagFields> buttons = List(hub, &nsRadioHub::GetPairedDevices_pushbutton);
  ASSERT_EQ(10u, buttons.size());
  // Position 10 is the last one, index 9.
  EXPECT_EQ("s:E215", buttons[9].at("deviceType"));

  // Information: only the texts that are there; a free position has none.
  const std::vector<BagFields> sensorInfo = List(hub, &nsRadioHub::GetPairedDevicesInfo_sensor);
  ASSERT_EQ(10u, sensorInfo.size());
  // rxPower is missing here because it is empty, and dataPayload is present because this is a
  // sensor.
  EXPECT_EQ((BagFields{{"macAddr", "s:E50000000003"},
                       {"manufacturerName", "s:EnOcean GmbH"},
                       {"deviceType", "s:E500"},
                       {"dataPayload", "s:0A0B"}}),
            sensorInfo[2]);
  EXPECT_EQ(BagFields{}, sensorInfo[0]);
  const std::vector<BagFields> buttonInfo = List(hub, &nsRadioHub::GetPairedDevicesInfo_pushbutton);
  // The pushbutton has a receive power, so its record shows rxPower, the field the sensor's record
  // lacks.
  ASSERT_EQ(10u, buttonInfo.size());
  // A pushbutton's payload is no sensor data.
  EXPECT_EQ((BagFields{{"macAddr", "s:E21500000010"},
                       {"deviceType", "s:E215"},
                       {"manufacturerName", "s:EnOcean GmbH"},
                       {"rxPower", "s:-70"}}),
            buttonInfo[9]);
}

}  // namespace
