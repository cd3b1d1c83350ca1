// The pairable e-paper list: what an advertisement's status word says of
// the device, refresh in place, the day's ageing and the list's bound; and
// a record's reset.
#include <gtest/gtest.h>

#include <string>

#include "keyboards/VirtualHID.h"
#include "support/HubAccess.h"
#include "support/HubFixture.h"
#include "vemto/Clock.h"

namespace {

using vemto::radiohub::test::HubAccess;
using vemto::radiohub::test::HubFixture;

// The hub's own serial number. An advertisement naming it as central counts as paired to this
// player, one naming another number as paired to another.
constexpr char kOwnPsn[] = "07B45BA0";
// 2026-03-20T12:00:00Z on the virtual clock.
constexpr int64_t kNow = 1774008000LL * 1000000;

// Fixes the two things the list's rules depend on, the time and the player's serial number. Tests
// feed records through UpdateTavrinUnpairedArray and then look into the hub's list itself; some
// also push entries straight into it, to get a state the update would not leave behind.
class PairableTavrinsTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // Virtual time starts before the hub is made and ends after the fixture is torn down, so the
    // hub does not see the real clock during its life here.
    vemto::clock::UseVirtualTime(kNow);
    MakeHub(2);
    HubAccess::OwnPsn(mHub) = kOwnPsn;
  }
  void TearDown() override {
    HubFixture::TearDown();
    vemto::clock::UseRealTime();
  }
  // An advertised record as the serial listener hands it over: the
  // identifier is the serial number, the central's and the status word.
  static RefPtr<Tavrin> Heard(const char* aPsn, const char* aCentral, const char* aStatus,
                              const char* aStamp = "2026-03-20T11:59:00Z") {
    RefPtr<Tavrin> tavrin = new Tavrin();
    tavrin->mPsn = aPsn;
    tavrin->mCentralPsn = aCentral;
    // Characters 0-7 are the device's serial number, 8-15 the central's and 16-19 the status word.
    // With full-length parts the text has 8 + 8 + 4 + 14 = 34 characters and is cut to 32. The
    // minimum keeps Truncate from being asked for more than there is.
    tavrin->mUuid = nsPrintfCString("%s%s%s00000000564D54", aPsn, aCentral, aStatus);
    tavrin->mUuid.Truncate(std::min<uint32_t>(tavrin->mUuid.Length(), 32));
    tavrin->mHostName = "frame";
    tavrin->mRxPower = "-60";
    tavrin->mLastAdvertiseTs = aStamp;
    return tavrin;
  }
  // Returns the hub's vector by reference, so a push_back here skips the checks and the ageing of
  // the update.
  std::vector<RefPtr<Tavrin>>& List() { return HubAccess::UnpairedTavrins(mHub); }
  // Keeps the list's order, so comparing with it checks positions as well as contents.
  std::vector<std::string> Psns() {
    std::vector<std::string> psns;
    for (const auto& entry : List()) psns.push_back(entry->mPsn.get());
    return psns;
  }
};

// The state follows from the status word and from comparing the central with the own number;
// whether the central is valid is decided separately. So status 3080 with the own number is still
// paired but has no valid central, and 07BA5BA0, whose fourth digit is not decimal, is paired to
// another without a valid central.
TEST_F(PairableTavrinsTest, TheStatusWordSaysWhatTheDeviceIs) {
  const struct {
    const char* name;
    const char* psn;
    const char* central;
    const char* status;
    int32_t state;
    bool centralValid;
    const char* method;
    bool centralLine;  // "Unpaired central Central psn is not a valid one"
  } cases[] = {
      {"unpaired, pin code", "06415671", "00000000", "0100", Tavrin::PAIRING_UNPAIRED, false,
       "pincode", true},
      {"paired to this player", "06415672", kOwnPsn, "1080", Tavrin::PAIRING_PAIRED, true, "none",
       false},
      {"paired to another", "06415673", "07B45BA1", "1080", Tavrin::PAIRING_PAIRED_TO_OTHER, true,
       "none", false},
      {"mask gives 0x3000", "06415674", kOwnPsn, "3080", Tavrin::PAIRING_PAIRED, false, "none",
       true},
      {"a central without decimal form", "06415675", "07BA5BA0", "1080",
       Tavrin::PAIRING_PAIRED_TO_OTHER, false, "none", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mCapture->Clear();
    RefPtr<Tavrin> heard = Heard(c.psn, c.central, c.status);
    ASSERT_EQ(NS_OK, mHub->UpdateTavrinUnpairedArray(heard));
    ASSERT_EQ(heard.get(), List().back().get());  // the record itself joins
    EXPECT_EQ(c.state, heard->mPairingState);
    EXPECT_EQ(c.centralValid, heard->mCentralPsnValid);
    EXPECT_STREQ(c.method, heard->mAuthenticationMethodAdvertise.get());
    // The flag is set for a device paired to another player too, not just for one paired to this
    // one.
    EXPECT_EQ(c.state != Tavrin::PAIRING_UNPAIRED, heard->mPairedToCentral);
    EXPECT_EQ(c.centralLine ? 1u : 0u, Logged("Unpaired central Central psn is not a valid one"));
  }
  EXPECT_EQ(5u, List().size());
}

// One good entry is put in first, so each refusal can be seen to neither add, replace nor remove
// anything. 064A5678 is proper hexadecimal but is refused for the A in fourth place, which has no
// decimal form.
TEST_F(PairableTavrinsTest, RefusedAdvertisementsChangeNothing) {
  ASSERT_EQ(NS_OK, mHub->UpdateTavrinUnpairedArray(Heard("06415670", "00000000", "0100")));
  const struct {
    const char* name;
    RefPtr<Tavrin> heard;
  } cases[] = {
      {"a serial number that is no hexadecimal one", Heard("0641567G", "00000000", "0100")},
      {"a serial number without decimal form", Heard("064A5678", "00000000", "0100")},
      {"an identifier too short for the status word",
       [] {
         // Sixteen characters hold both serial numbers and end just where the status digits would
         // begin.
         RefPtr<Tavrin> short16 = Heard("06415679", "00000000", "0100");
         short16->mUuid.Truncate(16);
         return short16;
       }()},
      {"status digits that are not hexadecimal", Heard("06415679", "00000000", "01X0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(NS_OK, mHub->UpdateTavrinUnpairedArray(c.heard));
    EXPECT_EQ(std::vector<std::string>{"06415670"}, Psns());
  }
}

TEST_F(PairableTavrinsTest, HostNamesLoseTheirControlCharacters) {
  RefPtr<Tavrin> heard = Heard("06415678", "00000000", "0100");
  // The literal is split because a hexadecimal escape takes in all hex digits that follow:
  // "\x01ame" would read the a as part of the escape. The printable "[2J" after the escape
  // character is expected to stay.
  heard->mHostName =
      "fr\x01"
      "ame\x1b[2J\n\x7f";
  ASSERT_EQ(NS_OK, mHub->UpdateTavrinUnpairedArray(heard));
  EXPECT_STREQ("frame[2J", List()[0]->mHostName.get());
}

// A refresh copies what was advertised into the existing entry. Position, object identity and
// fields that do not come from the advertisement must survive, since other holders may keep a
// pointer to the record.
TEST_F(PairableTavrinsTest, ADeviceHeardAgainIsRefreshedInPlace) {
  ASSERT_EQ(NS_OK, mHub->UpdateTavrinUnpairedArray(Heard("06415678", "00000000", "0100")));
  RefPtr<Tavrin> first = List()[0];
  // An entry from an earlier day stays while only known devices are heard.
  List().push_back(Heard("06415600", "00000000", "0100", "2026-03-19T23:59:59Z"));
  first->mResetToPincodePending = true;  // a field of the entry's own

  // The first advertisement was unpaired; this one names the own number with status 1180, so state
  // and central must be worked out again on a refresh.
  RefPtr<Tavrin> again = Heard("06415678", kOwnPsn, "1180", "2026-03-20T12:00:00Z");
  again->mRxPower = "-42";
  again->mHostName = "renamed";
  ASSERT_EQ(NS_OK, mHub->UpdateTavrinUnpairedArray(again));
  EXPECT_EQ((std::vector<std::string>{"06415678", "06415600"}), Psns());
  EXPECT_EQ(first.get(), List()[0].get());
  EXPECT_STREQ("-42", first->mRxPower.get());
  EXPECT_STREQ("renamed", first->mHostName.get());
  EXPECT_EQ(Tavrin::PAIRING_PAIRED, first->mPairingState);
  EXPECT_TRUE(first->mCentralPsnValid);
  EXPECT_STREQ("pincode", first->mAuthenticationMethodAdvertise.get());
  EXPECT_STREQ("2026-03-20T12:00:00Z", first->mLastAdvertiseTs.get());
  EXPECT_TRUE(first->mResetToPincodePending);
}

// The limit is the UTC calendar day, not an age of 24 hours. At the virtual noon of 20 March, an
// entry from 23:59:59 the day before goes after some twelve hours, and one from midnight stays
// after exactly twelve. A stamp that cannot be read counts as too old.
TEST_F(PairableTavrinsTest, EntriesFromAnEarlierUtcDayGoWhenANewDeviceIsHeard) {
  const struct {
    const char* psn;
    const char* stamp;
    bool stays;
  } entries[] = {
      {"06415601", "2026-03-19T23:59:59Z", false},
      {"06415602", "2026-03-19T10:00:00Z", false},
      {"06415603", "2026-03-20T00:00:00Z", true},
      // Another zone: still 19 March in UTC.
      {"06415604", "2026-03-20T01:00:00+02:00", false},
      // A later date with a smaller day of the month is not an earlier day.
      {"06415605", "2026-04-05T08:00:00Z", true},
      {"06415606", "2025-12-31T23:00:00Z", false},
      {"06415607", "not a time", false},
  };
  std::vector<std::string> staying;
  for (const auto& entry : entries) {
    List().push_back(Heard(entry.psn, "00000000", "0100", entry.stamp));
    if (entry.stays) staying.push_back(entry.psn);
  }
  // Hearing an unknown device sets off the ageing. The new record bears today's stamp, joins at
  // the end, and the survivors keep their order.
  ASSERT_EQ(NS_OK, mHub->UpdateTavrinUnpairedArray(Heard("06415678", "00000000", "0100")));
  staying.push_back("06415678");
  EXPECT_EQ(staying, Psns());
  EXPECT_EQ(1u, Logged("Removing Pairable Tavrin because last advertise was too old, psn : "
                       "06415601"));
}

// When the list is full, the entry with the oldest stamp makes room, not the one that has been in
// the list longest.
TEST_F(PairableTavrinsTest, SixtyFiveDevicesLeaveSixtyFour) {
  for (int i = 0; i < 64; ++i) {
    // Heard a second apart, the eleventh first of all.
    const int second = i == 10 ? 0 : i + 1;
    char psn[9];
    // Eight digits and the terminator fill the nine bytes. Index 10 becomes 0641560A, the entry
    // expected to go.
    snprintf(psn, sizeof psn, "064156%02X", i);
    char stamp[32];
    // The seconds wrap at 60, so index 59 gets 11:00:00 just as index 10 does; of these two the
    // test expects the one nearer the front to go.
    snprintf(stamp, sizeof stamp, "2026-03-20T11:00:%02dZ", second % 60);
    ASSERT_EQ(NS_OK, mHub->UpdateTavrinUnpairedArray(Heard(psn, "00000000", "0100", stamp)));
  }
  ASSERT_EQ(64u, List().size());
  ASSERT_EQ(NS_OK, mHub->UpdateTavrinUnpairedArray(Heard("06415778", "00000000", "0100")));
  EXPECT_EQ(64u, List().size());
  const auto psns = Psns();
  EXPECT_EQ(psns.end(), std::find(psns.begin(), psns.end(), "0641560A"));
  EXPECT_EQ("06415778", psns.back());
}

// The fields are first given values other than those expected afterwards, so a field that Reset
// forgets shows up. A new field of the record needs a line both before and after the call.
TEST_F(PairableTavrinsTest, AResetRecordIsBlankButForItsIdAndButtons) {
  RefPtr<Tavrin> record = Heard("06415678", kOwnPsn, "1180");
  record->mId = "3";
  record->mPairingState = Tavrin::PAIRING_PAIRED;
  record->mPinCode = 1234;
  record->mAuthenticationMethodConfig = "pincode";
  record->mPictureEtag = "0a1b2c3d";
  record->mMacAddress = "001122334455";
  record->mCentralPsnValid = true;
  record->mPairedToCentral = true;
  record->mResetToPincodePending = true;
  record->mHeartbeatMode = "quarter";
  record->mHeartbeatPeriod = 60;
  record->mLastPictureTs = "2026-03-20T10:00:00Z";
  record->mTryToConnectCnt = 4;
  record->mSupervisionTimeoutCnt = 2;
  record->mDirSuccessCnt = 3;
  record->mRunningQualityArray.push_back({});
  record->mVirtualHID = std::make_shared<VirtualHID>("tavrin_3"_ns);
  record->mRfidVirtualHID = std::make_shared<VirtualHID>("wedge_3"_ns);
  // The left button is set to false so that a reset which put the buttons back to true would be
  // noticed.
  record->mLeftButtonStatus = false;

  record->Reset();
  EXPECT_STREQ("3", record->mId.get());
  EXPECT_FALSE(record->mLeftButtonStatus);
  EXPECT_TRUE(record->mMiddleButtonStatus);
  EXPECT_EQ(Tavrin::PAIRING_UNKNOWN, record->mPairingState);
  for (const nsCString* text :
       {&record->mPsn, &record->mMacAddress, &record->mHostName, &record->mRxPower, &record->mUuid,
        &record->mCentralPsn, &record->mAuthenticationMethodConfig,
        &record->mAuthenticationMethodAdvertise, &record->mPictureEtag, &record->mHeartbeatMode,
        &record->mLastAdvertiseTs, &record->mLastPictureTs})
    EXPECT_TRUE(text->IsEmpty()) << text->get();
  EXPECT_EQ(0, record->mPinCode);
  // The period goes back to 15, not to zero like the pin code and the counters.
  EXPECT_EQ(15, record->mHeartbeatPeriod);
  EXPECT_FALSE(record->mCentralPsnValid || record->mPairedToCentral ||
               record->mResetToPincodePending);
  // The counters stood at 4, 2 and 3, so the sum was 9 before the reset.
  EXPECT_EQ(0u, record->mTryToConnectCnt + record->mSupervisionTimeoutCnt + record->mDirSuccessCnt);
  EXPECT_TRUE(record->mRunningQualityArray.empty());
  // The record must give up both shared pointers; otherwise the virtual devices would live on with
  // a blank record.
  EXPECT_FALSE(record->mVirtualHID || record->mRfidVirtualHID);
}

}  // namespace
