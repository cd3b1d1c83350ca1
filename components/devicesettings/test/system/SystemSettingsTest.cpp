// The system area: the host name through the device-information service,
// the time zone and date through the clock stand-in, what is saved, and
// the zones and dates that are refused.
#include <gtest/gtest.h>

#include <string>

#include "SettingsTestFixture.h"
#include "nsISystemClock.h"
#include "nsMemory.h"
#include "nsString.h"
#include "system/uiSystem.h"
#include "vemto/DeviceStandInsTesting.h"

namespace {

class SystemSettingsTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  void SetUp() override {
    SettingsTestFixture::SetUp();
    WriteStandIn("clock", {{"timezone", "Europe/Paris"}, {"timezones", {"UTC", "Europe/Paris"}}});
    mSystem = new uiSystem();
  }
  void TearDown() override {
    mSystem = nullptr;
    SettingsTestFixture::TearDown();
  }
  nsCOMPtr<uiISystem> mSystem;
};

TEST_F(SystemSettingsTest, HostNameThroughDeviceInformationAndOnlyTheFirstString) {
  ASSERT_EQ(NS_OK, mSystem->SetDeviceInfos("player-7"_ns));
  nsAutoCString host, two("2"), three("3"), four, five("5");
  ASSERT_EQ(NS_OK, mSystem->GetDeviceInfos(host, two, three, four, five));
  EXPECT_EQ("player-7 2 3  5", std::string(host.get()) + " " + two.get() + " " + three.get() + " " +
                                   four.get() + " " + five.get());
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mSystem->SetDeviceInfos("bad name!"_ns));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mSystem->SetDeviceInfos(nsCString("player-9\0x", 10)));
  ASSERT_EQ(NS_OK, mSystem->GetDeviceInfos(host, two, three, four, five));
  EXPECT_EQ("player-7", std::string(host.get()));
}

TEST_F(SystemSettingsTest, ZonesAndDatesGoToTheClock) {
  uint32_t count = 0;
  char** zones = nullptr;
  ASSERT_EQ(NS_OK, mSystem->GetSupportedTimezones(&count, &zones));
  ASSERT_EQ(2u, count);
  EXPECT_EQ("Europe/Paris", std::string(zones[1]));
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, zones);

  MarkUnsaved();
  std::string file = PrefsFile();
  ASSERT_EQ(NS_OK, mSystem->SetDate("UTC"_ns, "2026-03-01 12:00:00"_ns));
  EXPECT_EQ(file, PrefsFile()) << "no preference changed: nothing saved";
  nsAutoCString zone, date;
  ASSERT_EQ(NS_OK, mSystem->GetDate(zone, date));
  EXPECT_EQ("UTC", std::string(zone.get()));
  EXPECT_EQ("2026-03-01 12:00", std::string(date.get()).substr(0, 16));
  EXPECT_EQ(1u, mCapture->Count("ui", "SetDate"));
  EXPECT_EQ(2u, mCapture->Count("ui", "zoneinfo = UTC"));  // set, then read

  // A zone the clock does not list never reaches it: nothing changes, nothing
  // is saved.
  for (const char* refused : {"Mars/Olympus", "../x", "", "UTC/../../etc/passwd"}) {
    SCOPED_TRACE(refused);
    MarkUnsaved();
    file = PrefsFile();
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              mSystem->SetDate(nsDependentCString(refused), "2027-01-01 00:00:00"_ns));
    EXPECT_EQ(file, PrefsFile());
    ASSERT_EQ(NS_OK, mSystem->GetDate(zone, date));
    EXPECT_EQ("UTC", std::string(zone.get()));
    EXPECT_EQ("2026-03-01", std::string(date.get()).substr(0, 10));
  }

  // A refused date changes nothing either: not the zone, not the file (the
  // last day of year 9999 is refused by the clock, after the zone was set).
  for (const char* refused :
       {"2026-02-30 00:00:00", "2026-03-01T12:00:00", "2026-03-01 24:00:00", "2026-03-01 12:00",
        "2026-03-01 12:00:00Z", "", "9999-12-31 12:00:00"}) {
    SCOPED_TRACE(refused);
    MarkUnsaved();
    file = PrefsFile();
    EXPECT_EQ(NS_ERROR_INVALID_ARG,
              mSystem->SetDate("Europe/Paris"_ns, nsDependentCString(refused)));
    EXPECT_EQ(file, PrefsFile());
    ASSERT_EQ(NS_OK, mSystem->GetDate(zone, date));
    EXPECT_EQ("UTC", std::string(zone.get()));
    EXPECT_EQ("2026-03-01", std::string(date.get()).substr(0, 10));
  }
}

TEST_F(SystemSettingsTest, MissingServicesAreTheAnswer) {
  vemto::SetClassUnavailable(NS_SYSTEMCLOCK_CID);
  nsAutoCString zone("old"), date("old");
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, mSystem->GetDate(zone, date));
  EXPECT_EQ("old old", std::string(zone.get()) + " " + date.get());
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, mSystem->SetDate("UTC"_ns, "2026-03-01 12:00:00"_ns));
  vemto::SetClassUnavailable(NS_SYSTEMCLOCK_CID, false);
  // The host name is no preference: it needs no preference service.
  RemovePreferenceService();
  EXPECT_EQ(NS_OK, mSystem->SetDeviceInfos("player-8"_ns));
  EXPECT_EQ(0u, mCapture->Count("ui", "Can't get preferences service"));
}

}  // namespace
