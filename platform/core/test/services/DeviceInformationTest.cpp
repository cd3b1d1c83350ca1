/*
 * Checks the device information service: host name, platform name and serial number. Each read
 * goes through Get, which fetches the service again and calls the getter it was handed. The tests
 * change a preference or a file between reads and expect the next read to follow.
 */
#include <unistd.h>

#include <climits>
#include <string>

#include "HostServicesFixture.h"
#include "nsIDeviceInformation.h"
#include "nsIPrefBranch.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"

namespace {

const nsCID kDeviceInformationCID = NS_DEVICEINFORMATION_CID;

class DeviceInformationTest : public HostServicesTest {
 protected:
  nsCOMPtr<nsIDeviceInformation> Service() {
    nsCOMPtr<nsIDeviceInformation> service = do_GetService(kDeviceInformationCID);
    EXPECT_TRUE(service);
    return service;
  }
  template <class Getter>
  std::string Get(Getter getter) {
    nsAutoCString value;
    EXPECT_EQ(NS_OK, (Service().get()->*getter)(value));
    return value.get();
  }
};

TEST_F(DeviceInformationTest, HostName) {
  // The array is zeroed and the call is told one byte less than its size, so the text stays
  // terminated whatever gethostname writes.
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(0, gethostname(name, sizeof name - 1));
  EXPECT_EQ(name, Get(&nsIDeviceInformation::GetHostName));
  nsCOMPtr<nsIDeviceInformation> byContract = do_GetService("@vemto/system/deviceinformation;1");
  EXPECT_TRUE(byContract);

  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"player-7", true},
      {"a.b.c", true},
      {"", false},
      {"-lead", false},
      {"trail-", false},
      {"two..dots", false},
      {"sp ace", false},
      {"under_score", false},
      {"x;reboot", false},
      {"toolonglabel-toolonglabel-toolonglabel-toolonglabel-toolonglabel", false},
  };
  // Order matters: the two valid names come first, so "a.b.c" must survive all the refusals after
  // it. The last entry is a single label of 64 characters, one more than the 63 that DNS allows.
  for (const auto& c : cases)
    EXPECT_EQ(c.valid ? NS_OK : NS_ERROR_INVALID_ARG,
              Service()->SetHostName(nsDependentCString(c.name)))
        << c.name;
  EXPECT_EQ("a.b.c", Get(&nsIDeviceInformation::GetHostName)) << "the last valid name is kept";
}

TEST_F(DeviceInformationTest, PlatformNameFollowsThePreference) {
  EXPECT_EQ("vemto-linux", Get(&nsIDeviceInformation::GetPlatformName));
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  ASSERT_TRUE(prefs);
  ASSERT_EQ(NS_OK, prefs->SetCharPref("vemto.platform.name", "board-x"));
  EXPECT_EQ("board-x", Get(&nsIDeviceInformation::GetPlatformName));
}

TEST_F(DeviceInformationTest, SerialNumber) {
  EXPECT_EQ("", Get(&nsIDeviceInformation::GetSerialNumber)) << "no machine id, no serial";
  WriteFile(mDeviceRoot + "/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  std::string derived = Get(&nsIDeviceInformation::GetSerialNumber);
  // Five digits follow the six-character prefix, which makes 11.
  ASSERT_EQ(11u, derived.size()) << derived;
  EXPECT_EQ("00630-", derived.substr(0, 6));
  EXPECT_EQ(std::string::npos, derived.find_first_not_of("0123456789", 6)) << derived;
  EXPECT_EQ(derived, Get(&nsIDeviceInformation::GetSerialNumber)) << "stable";
  // A well-formed serial in the profile takes precedence over the derived one, and its line end is
  // dropped. Malformed content is ignored, so the derived value returns.
  WriteFile(mProfile + "/device-serial", "00610-12345\n");
  EXPECT_EQ("00610-12345", Get(&nsIDeviceInformation::GetSerialNumber));
  WriteFile(mProfile + "/device-serial", "garbage");
  EXPECT_EQ(derived, Get(&nsIDeviceInformation::GetSerialNumber));
}

}  // namespace
