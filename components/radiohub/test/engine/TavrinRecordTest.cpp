// An e-paper device's record: its scan result, its button value, the
// quality of its link and what a copy keeps.
#include <gtest/gtest.h>

#include <string>

#include "engine/BLEDevice.h"
#include "keyboards/VirtualHID.h"
#include "mozilla/RefPtr.h"
#include "vemto/Clock.h"

namespace {

// A scan result of an e-paper device with the flags word `aFlags`.
std::string ScanLine(const std::string& aMac, const std::string& aIdentifier,
                     const std::string& aPower = "C5") {
  // Five comma-separated fields closed by CRLF. The power is hex text, so the default C5 is read
  // back as 197.
  return aMac + ",0,frame-12," + aIdentifier + "," + aPower + "\r\n";
}

constexpr char kMac[] = "D88039F80080";
// 32 hex digits: the serial number 05A1B2C3, the central's 0641567A, the flags word 0112, then
// twelve more. The tables below change one part at a time, so the offsets matter: the priority
// byte is the flags word's low half, here 0x12.
constexpr char kIdentifier[] = "05A1B2C30641567A01120000AA564D54";

// Puts each line to two checks of different strictness. IsTavrinAdvertise judges whether the line
// comes from one of these devices; InitFromAdvertise only needs fields that split and parse. A
// wrong prefix, flags word or tail therefore fails the first and still fills a record, so a filled
// record is no proof that the line was accepted.
TEST(TavrinRecordTest, ScanLinesAreCheckedAndUpperCased) {
  const struct {
    const char* name;
    std::string line;
    bool accepted;
    bool fills;  // the record takes it all the same: the fields split and are hex
  } cases[] = {
      {"good", ScanLine(kMac, kIdentifier), true, true},
      {"lower case", ScanLine("d88039f80080", "058510c22efae8905a362692890264b1"), true, true},
      {"no power", ScanLine(kMac, kIdentifier, ""), true, true},
      {"short identifier", ScanLine(kMac, "05A1B2C30641567A01120000AA564D5"), false, false},
      {"long identifier", ScanLine(kMac, "05A1B2C30641567A01120000AA564D540"), false, false},
      {"identifier not hex", ScanLine(kMac, "05A1B2C3/641567A01120000AA564D54"), false, false},
      {"MAC not hex", ScanLine("D88039F8008G", kIdentifier), false, false},
      {"MAC short", ScanLine("D88039F8008", kIdentifier), false, false},
      {"not 05A", ScanLine(kMac, "04A1B2C30641567A01120000AA564D54"), false, true},
      {"tail also at 20", ScanLine(kMac, "05A1B2C30641567A0112564D54564D54"), false, true},
      {"flags 0x0400", ScanLine(kMac, "05A1B2C30641567A04120000AA564D54"), false, true},
      {"one field missing", std::string(kMac) + ",0," + kIdentifier + "\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nsCString line(c.line.c_str());
    EXPECT_EQ(c.accepted, IsTavrinAdvertise(line));
    RefPtr<Tavrin> device = new Tavrin();
    EXPECT_EQ(c.fills, NS_SUCCEEDED(device->InitFromAdvertise(line)));
    // A refused line must leave the new record blank, not half filled.
    if (!c.fills) {
      EXPECT_TRUE(device->mMacAddress.IsEmpty() && device->mPsn.IsEmpty());
      continue;
    }
    // Lines that fill the record without being accepted carry other identifiers, such as 04A1B2C3,
    // so the constants below would not match them.
    if (!c.accepted) continue;
    // The lower-case line is compared with the same upper-case constants, which holds only if the
    // record converts what it stores.
    EXPECT_STREQ(kMac, device->mMacAddress.get());
    EXPECT_STREQ("frame-12", device->mHostName.get());
    EXPECT_STREQ("05A1B2C3", device->mPsn.get());
    EXPECT_STREQ("0641567A", device->mCentralPsn.get());
    EXPECT_TRUE(StringBeginsWith(device->mUuid, nsCString(kIdentifier)));
    // The power is kept as decimal text: C5 is 12 * 16 + 5 = 197. An empty power field is allowed
    // and stays empty.
    EXPECT_STREQ(c.line.find(",C5") != std::string::npos ? "197" : "", device->mRxPower.get());
  }
}

// Unlike an empty power, one that is not hex fails the whole line. The MAC and identifier before
// it are valid here, yet neither may be stored.
TEST(TavrinRecordTest, AnUnreadablePowerLeavesTheRecordAsItWas) {
  RefPtr<Tavrin> device = new Tavrin();
  EXPECT_EQ(NS_ERROR_FAILURE,
            device->InitFromAdvertise(nsCString(ScanLine(kMac, kIdentifier, "zz").c_str())));
  EXPECT_TRUE(device->mMacAddress.IsEmpty() && device->mUuid.IsEmpty());
}

// The two verdicts on the byte are independent: 0x12 is MLDP only, 0x95 is both MLDP only and
// paired, 0x22 is neither.
TEST(TavrinRecordTest, PriorityByteOfTheIdentifier) {
  const struct {
    const char* identifier;
    int32_t byte;
    bool mldpOnly;
    bool paired;
  } cases[] = {
      {"05A1B2C30641567A01120000AA564D54", 0x12, true, false},
      {"05A1B2C30641567A01220000AA564D54", 0x22, false, false},
      {"05A1B2C30641567A01950000AA564D54", 0x95, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    RefPtr<Tavrin> device = new Tavrin();
    ASSERT_EQ(NS_OK, device->InitFromAdvertise(nsCString(ScanLine(kMac, c.identifier).c_str())));
    int32_t byte = -1;
    ASSERT_EQ(NS_OK, device->GetPriorityByte(byte));
    EXPECT_EQ(c.byte, byte);
    EXPECT_EQ(c.mldpOnly, Tavrin::IsMldpOnlyPriority(byte));
    EXPECT_EQ(c.paired, Tavrin::IsPairedPriority(byte));
  }
  // A record that never took a scan line has no identifier to read the byte from, so the call must
  // report failure.
  RefPtr<Tavrin> blank = new Tavrin();
  int32_t byte = -1;
  EXPECT_EQ(NS_ERROR_FAILURE, blank->GetPriorityByte(byte));
}

// The value is 02 followed by one byte each for left, middle and right: 01, 02 and 03, with 0x80
// added when that button's status is true. Middle alone gives 02 01 82 03, which also pins the
// order.
TEST(TavrinRecordTest, ButtonStatusValue) {
  const struct {
    bool left, middle, right;
    const char* value;
  } cases[] = {
      {true, true, true, "02818283"},
      {false, false, false, "02010203"},
      {false, true, false, "02018203"},
  };
  for (const auto& c : cases) {
    RefPtr<Tavrin> device = new Tavrin();
    EXPECT_EQ(NS_OK, device->SetLeftButtonStatus(c.left));
    EXPECT_EQ(NS_OK, device->SetMiddleButtonStatus(c.middle));
    EXPECT_EQ(NS_OK, device->SetRightButtonStatus(c.right));
    nsCString value;
    EXPECT_EQ(NS_OK, device->GetButtonStatusCharacteristicValue(value));
    EXPECT_STREQ(c.value, value.get());
  }
}

// The percentages in the names are (attempts - listings - authentication failures + protocol
// errors) / attempts. Ten attempts with 3 listings give 70 %, which is bad; 10 listings with 5
// protocol errors give 50 %, medium. Fewer than ten attempts give no verdict. The last two rows
// share a period of 60, so it is the mode that shortens the window to 240 minutes.
TEST(TavrinRecordTest, QualityOverTheStatisticsWindow) {
  constexpr int64_t kMinute = 60000000;
  const struct {
    const char* name;
    uint32_t attempts, listings, authFailures, protocolErrors;
    const char* mode;
    int32_t period;
    int64_t ageMinutes;  // of every entry
    Tavrin::connectionQuality quality;
    size_t kept;
  } cases[] = {
      {"nine good attempts", 9, 9, 0, 0, "period", 15, 0, Tavrin::QUALITY_UNKNOWN, 9},
      {"0 %", 10, 8, 2, 0, "period", 15, 0, Tavrin::QUALITY_GOOD, 10},
      {"70 %", 10, 3, 0, 0, "period", 15, 0, Tavrin::QUALITY_BAD, 10},
      {"40 %", 10, 6, 0, 0, "period", 15, 0, Tavrin::QUALITY_MEDIUM, 10},
      {"50 % with protocol errors", 10, 10, 0, 5, "period", 15, 0, Tavrin::QUALITY_MEDIUM, 10},
      // More successes than attempts counted signed, not wrapped to bad.
      {"below 0 %", 10, 10, 5, 0, "period", 15, 0, Tavrin::QUALITY_GOOD, 10},
      {"quarter drops beyond 240 min", 10, 10, 0, 0, "quarter", 60, 241, Tavrin::QUALITY_UNKNOWN,
       0},
      {"period 60 keeps 960 min", 10, 10, 0, 0, "period", 60, 959, Tavrin::QUALITY_GOOD, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<Tavrin> device = new Tavrin();
    device->mHeartbeatMode = c.mode;
    device->mHeartbeatPeriod = c.period;
    const int64_t then = vemto::clock::NowMicroseconds() - c.ageMinutes * kMinute;
    // Each counter marks the first entries, so the marks overlap: in the "0 %" row the two
    // authentication failures fall on entries that are also listed. The sums still give 10 - 8 - 2
    // = 0, as totals are taken over the array and not entry by entry.
    for (uint32_t i = 0; i < c.attempts; ++i) {
      Tavrin::QualityEntry entry;
      entry.tryToConnect = true;
      entry.time = then;
      entry.dirSuccess = i < c.listings;
      entry.authenticationFail = i < c.authFailures;
      entry.protocolError = i < c.protocolErrors;
      device->mRunningQualityArray.push_back(entry);
    }
    Tavrin::connectionQuality quality = Tavrin::QUALITY_BAD;
    Tavrin::authenticationState state = Tavrin::AUTHENTICATION_UNKNOWN;
    EXPECT_EQ(NS_OK, device->GetConnectionInfo(quality, state));
    EXPECT_EQ(c.quality, quality);
    // Expected in every row, even with failed authentications among the entries or with no entry
    // left.
    EXPECT_EQ(Tavrin::AUTHENTICATION_OK, state);
    // GetConnectionInfo also trims the array: entries older than the window are gone after the
    // call, so reading the quality changes the record.
    EXPECT_EQ(c.kept, device->mRunningQualityArray.size());
  }
}

// New attempts go in at the front and the oldest fall off the back. Of times 0 to 19, the fifteen
// kept run from 19 down to 5.
TEST(TavrinRecordTest, AttemptsKeepTheNewestFifteen) {
  RefPtr<Tavrin> device = new Tavrin();
  for (uint32_t i = 0; i < 20; ++i) device->AddConnectionAttempt(i, 0x20 + i);
  ASSERT_EQ(Tavrin::kQualityEntriesKept, device->mRunningQualityArray.size());
  EXPECT_EQ(19, device->mRunningQualityArray.front().time);
  // The tries are the low four bits of the priority byte: the last call passes 0x20 + 19 = 0x33,
  // which gives 3.
  EXPECT_EQ(3u, device->mRunningQualityArray.front().tries);  // 0x33
  EXPECT_TRUE(device->mRunningQualityArray.front().tryToConnect);
  EXPECT_EQ(5, device->mRunningQualityArray.back().time);
}

TEST(TavrinRecordTest, ACopySharesBothKeyboardsAndCopiesTheLists) {
  RefPtr<Tavrin> device = new Tavrin();
  ASSERT_EQ(NS_OK, device->InitFromAdvertise(nsCString(ScanLine(kMac, kIdentifier).c_str())));
  device->mVirtualHID = std::make_shared<VirtualHID>("tavrin_1"_ns);
  device->mRfidVirtualHID = std::make_shared<VirtualHID>("wedge_1"_ns);
  device->AddConnectionAttempt(7, 1);
  ASSERT_EQ(NS_OK, device->mServiceList.ParseServiceList("180A\n2A25,000B,02\nEND\n"_ns));
  device->SetMiddleButtonStatus(false);
  RefPtr<Tavrin> copy = new Tavrin(device);
  EXPECT_EQ(device->mVirtualHID, copy->mVirtualHID);
  EXPECT_EQ(device->mRfidVirtualHID, copy->mRfidVirtualHID);
  // One owner is the source and the other the copy. A count of 1 would mean that the copy had made
  // a keyboard of its own.
  EXPECT_EQ(2, device->mVirtualHID.use_count());
  EXPECT_EQ(device->mMacAddress, copy->mMacAddress);
  EXPECT_EQ(device->mUuid, copy->mUuid);
  EXPECT_FALSE(copy->mMiddleButtonStatus);
  ASSERT_EQ(1u, copy->mRunningQualityArray.size());
  EXPECT_EQ(7, copy->mRunningQualityArray[0].time);
  ASSERT_EQ(1u, copy->mServiceList.Services().size());
  EXPECT_EQ(1u, copy->mServiceList.Services()[0].characteristics.size());
  // Dropping the source gives up its share of the keyboards, so the name read next depends on the
  // copy's own ownership.
  device = nullptr;  // the copy outlives its source
  EXPECT_STREQ("tavrin_1", copy->mVirtualHID->Name().get());
}

}  // namespace
