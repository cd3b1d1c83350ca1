// The pairable lists as property bags, in both processes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "nsIProperty.h"
#include "nsIPropertyBag.h"
#include "nsIPropertyBag2.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;
using Fields = std::map<std::string, std::string>;

// Every property of a bag, values as text (inner bags as their fields,
// written "{name=value,...}").
std::string Describe(nsIVariant* aValue);

// Walks the bag's enumerator and hands each value to Describe, which calls back here for a value
// that is itself a bag, so nesting of any depth ends up as text. The map sorts by name, which
// makes comparisons independent of the order in which the bag lists its properties.
Fields Read(nsIPropertyBag* aBag) {
  Fields fields;
  nsCOMPtr<nsISimpleEnumerator> entries;
  EXPECT_EQ(NS_OK, aBag->GetEnumerator(getter_AddRefs(entries)));
  bool more = false;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> entry;
    EXPECT_EQ(NS_OK, entries->GetNext(getter_AddRefs(entry)));
    nsCOMPtr<nsIProperty> property = do_QueryInterface(entry);
    nsAutoString name;
    nsCOMPtr<nsIVariant> value;
    property->GetName(name);
    property->GetValue(getter_AddRefs(value));
    fields[NS_ConvertUTF16toUTF8(name).get()] = Describe(value);
  }
  return fields;
}

// Tries the value as an interface first and takes it as text only when that yields no object. A
// number and its text form look the same in the result, so these tests do not tell an integer 0
// from the string "0".
std::string Describe(nsIVariant* aValue) {
  nsCOMPtr<nsISupports> object;
  nsIID* iid = nullptr;
  if (NS_SUCCEEDED(aValue->GetAsInterface(&iid, getter_AddRefs(object))) && object) {
    // GetAsInterface allocates the IID for its caller. Only the object is of interest, so the IID
    // is released at once.
    free(iid);
    nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(object);
    std::string text = "{";
    // The comma follows each field, the last one too, which is why expected texts end in ",}".
    for (const auto& [name, value] : Read(bag)) text += name + "=" + value + ",";
    return text + "}";
  }
  nsAutoCString text;
  aValue->GetAsACString(text);
  return text.get();
}

// "E215" gives a pushbutton and any other type a sensor.
RefPtr<GAPBroadcaster> Sensor(const char* aMac, const char* aRxPower, const char* aType) {
  // What the available lists hold: records of the device's own kind.
  RefPtr<GAPBroadcaster> device;
  // The std::string makes this a comparison of characters; comparing two const char* would compare
  // addresses.
  if (std::string(aType) == "E215")
    device = new EnOceanPushbutton();
  else
    device = new EnOceanSensor();
  device->mMacAddress = aMac;
  device->mRxPower = aRxPower;
  device->mDeviceType = aType;
  return device;
}

// With a null central, the central's number and its valid flag stay as a new record has them. With
// any other text the flag is set unchecked, so "FFFFFFFF" gets as far as the getter's own
// conversion.
RefPtr<Tavrin> Pairable(const char* aPsn, int32_t aState, const char* aCentral) {
  RefPtr<Tavrin> tavrin = new Tavrin();
  tavrin->mPsn = aPsn;
  tavrin->mHostName = "frame";
  tavrin->mPairingState = aState;
  tavrin->mRxPower = "-60";
  tavrin->mAuthenticationMethodAdvertise = "pincode";
  tavrin->mLastAdvertiseTs = "2026-01-02T03:04:05Z";
  if (aCentral) {
    tavrin->mCentralPsn = aCentral;
    tavrin->mCentralPsnValid = true;
  }
  return tavrin;
}

// The three getters share one signature, so a table of member pointers lets a test put each of
// them through the same checks.
class PairableListsTest : public HubFixture {
 protected:
  using Getter = nsresult (nsRadioHub::*)(nsIPropertyBag**);
  static constexpr Getter kGetters[] = {&nsRadioHub::GetPairableDevices_pushbutton,
                                        &nsRadioHub::GetPairableDevices_sensor,
                                        &nsRadioHub::GetPairableDevices_tavrin};
};

TEST_F(PairableListsTest, RefusedInThePlayerAndOutsideMaintenanceMode) {
  const struct {
    int process;
    bool maintenance;
    const char* error;
  } cases[] = {
      {0, true, "Tarsilo Process type"},  // before looking at the mode
      {0, false, "Tarsilo Process type"},
      {2, false, "Need to be in maintenance mode"},
  };
  for (const auto& c : cases) {
    nsRadioHub* hub = MakeHub(c.process);
    ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, c.maintenance));
    for (Getter getter : kGetters) {
      // Cleared before each getter, so the count of one below belongs to this call alone.
      mCapture->Clear();
      nsCOMPtr<nsIPropertyBag> bag;
      EXPECT_EQ(NS_ERROR_FAILURE, (hub->*getter)(getter_AddRefs(bag)));
      // A refused call must leave the out parameter null as well as return the error.
      EXPECT_FALSE(bag);
      EXPECT_EQ(1u, Logged(c.error)) << c.process << c.maintenance;
    }
  }
}

TEST_F(PairableListsTest, EachDeviceUnderItsIdentifier) {
  nsRadioHub* hub = MakeHub(2);
  ASSERT_EQ(NS_OK, HubAccess::SwitchMaintenanceMode(hub, true));
  for (Getter getter : kGetters) {  // empty lists: empty bags
    nsCOMPtr<nsIPropertyBag> bag;
    ASSERT_EQ(NS_OK, (hub->*getter)(getter_AddRefs(bag)));
    EXPECT_TRUE(Read(bag).empty());
  }

  HubAccess::AvailableSensors(hub).push_back(Sensor("E50012345678", "197", "E500"));
  HubAccess::AvailablePushbuttons(hub).push_back(Sensor("E21500112233", "180", "E215"));
  // A reference to the hub's own list: through a copy the records below would never reach the
  // getter.
  auto& pairable = HubAccess::UnpairedTavrins(hub);
  // The bag is keyed by the decimal form. In 07B45BA0 the digits 07B are 123, the 4 is kept as it
  // stands and 5BA0 is 23456, giving 01234-23456. FFFFFFFF fails because its fourth digit is no
  // decimal one.
  pairable.push_back(Pairable("07B45BA0", 0, nullptr));
  pairable.push_back(Pairable("0019000A", 2, "07B45BA0"));  // pairing: reported as 0
  pairable.push_back(Pairable("FFFFFFFF", 0, nullptr));     // no decimal form: left out
  pairable.push_back(Pairable("00000001", 3, "FFFFFFFF"));  // its central PSN left out

  nsCOMPtr<nsIPropertyBag> bag;
  ASSERT_EQ(NS_OK, hub->GetPairableDevices_sensor(getter_AddRefs(bag)));
  EXPECT_EQ(
      (Fields{{"E50012345678", "{deviceType=E500,manufacturerName=EnOcean GmbH,rxPower=197,}"}}),
      Read(bag));
  // getter_AddRefs releases the bag held so far, so one variable serves all the calls.
  ASSERT_EQ(NS_OK, hub->GetPairableDevices_pushbutton(getter_AddRefs(bag)));
  EXPECT_EQ(
      (Fields{{"E21500112233", "{deviceType=E215,manufacturerName=EnOcean GmbH,rxPower=180,}"}}),
      Read(bag));

  ASSERT_EQ(NS_OK, hub->GetPairableDevices_tavrin(getter_AddRefs(bag)));
  const std::string common =
      "authenticationMethod=pincode,hostname=frame,lastAdvertiseTs=2026-01-02T03:04:05Z,";
  // Four records go in and three come out. An unconvertible serial number drops the whole record,
  // while an unconvertible central drops just the centralPsn field.
  EXPECT_EQ((Fields{
                {"01234-23456", "{" + common + "pairingState=0,rxPower=-60,}"},
                {"00019-00010",
                 "{authenticationMethod=pincode,centralPsn=01234-23456,hostname=frame,"
                 "lastAdvertiseTs=2026-01-02T03:04:05Z,pairingState=0,rxPower=-60,}"},
                {"00000-00001", "{" + common + "pairingState=3,rxPower=-60,}"},
            }),
            Read(bag));
  EXPECT_EQ(1u, Logged("Tavrin state is pairing while in pairable device list"));
  EXPECT_EQ(1u, Logged("Pairable tavrin left out: psn FFFFFFFF has no decimal form"));
  EXPECT_EQ(1u, Logged("Central psn FFFFFFFF of pairable tavrin 00000-00001 has no decimal form"));
  EXPECT_EQ(2u, Logged("End GetPairableDevices_tavrin"));  // the empty list's too
}

}  // namespace
