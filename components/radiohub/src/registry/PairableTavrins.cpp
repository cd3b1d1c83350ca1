// The e-paper devices heard advertising that do not belong to this player:
// what each advertisement tells of the device, kept in a bounded list that
// forgets devices not heard since an earlier day.
#include <algorithm>

#include "engine/BLEUtils.h"
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "vemto/Clock.h"
#include "vemto/dateUtil.h"

namespace {

// The status word's fields, in characters 16 to 19 of the identifier.
constexpr uint32_t kStatusStart = 16;
constexpr uint32_t kStatusLength = 4;
constexpr uint32_t kPairedByteStart = 18;
constexpr uint32_t kPairedByteLength = 2;
constexpr int32_t kCentralValidMask = 0x3000;
constexpr int32_t kCentralValid = 0x1000;
constexpr int32_t kPincodeMask = 0x0300;
constexpr int32_t kPincode = 0x0100;
constexpr int32_t kLastUnpairedByte = 0x7F;

int32_t HexField(const nsACString& aText, uint32_t aStart, uint32_t aLength, nsresult* aRv) {
  nsCString field(aStart < aText.Length() ? Substring(aText, aStart, aLength) : EmptyCString());
  return ConvertZeroPaddedStringToInteger(field, aRv, 16);
}

// Host names reach pages and logs: control characters are taken out.
void StripControlCharacters(nsCString& aText) {
  nsCString kept;
  for (uint32_t i = 0; i < aText.Length(); ++i) {
    const auto byte = static_cast<unsigned char>(aText.CharAt(i));
    if (byte >= 0x20 && byte != 0x7F) kept.Append(char(byte));
  }
  aText = kept;
}

// The UTC calendar day of a time stamp as one comparable number; false
// when the text is no time stamp.
bool UtcDay(const nsACString& aTimeStamp, int64_t* aDay) {
  PRExplodedTime time{};
  if (NS_FAILED(dateUtil::parseIsoDateTime(aTimeStamp, &time))) return false;
  PRExplodedTime utc{};
  PR_ExplodeTime(PR_ImplodeTime(&time), PR_GMTParameters, &utc);
  *aDay = int64_t(utc.tm_year) * 10000 + (utc.tm_month + 1) * 100 + utc.tm_mday;
  return true;
}

int64_t Today() {
  PRExplodedTime now{};
  PR_ExplodeTime(vemto::clock::NowMicroseconds(), PR_GMTParameters, &now);
  return int64_t(now.tm_year) * 10000 + (now.tm_month + 1) * 100 + now.tm_mday;
}

// Microseconds of a time stamp, for the order in which entries were heard;
// an unreadable one counts as the oldest.
PRTime HeardAt(const nsACString& aTimeStamp) {
  PRExplodedTime time{};
  if (NS_FAILED(dateUtil::parseIsoDateTime(aTimeStamp, &time))) return INT64_MIN;
  return PR_ImplodeTime(&time);
}

}  // namespace

nsresult nsRadioHub::UpdateTavrinUnpairedArray(RefPtr<Tavrin> aTavrin) {
  NS_ENSURE_ARG_POINTER(aTavrin);
  LOG4_DEBUG(mLogger, "%s Tavrin UUID : %s", "UpdateTavrinUnpairedArray", aTavrin->mUuid.get());
  // Pages name devices by the decimal form; a serial number without one
  // would be listed under no name, or another device's.
  nsCString decimal(aTavrin->mPsn);
  if (aTavrin->mPsn.IsEmpty() || NS_FAILED(ConvertHexVemtoPsnToDec(decimal))) {
    LOG4_WARN(mLogger, "Advertisement dropped: psn %s has no decimal form", aTavrin->mPsn.get());
    return NS_ERROR_INVALID_ARG;
  }
  nsresult rv = NS_OK;
  const int32_t status = HexField(aTavrin->mUuid, kStatusStart, kStatusLength, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString central(aTavrin->mCentralPsn);
  const bool centralReadable = NS_SUCCEEDED(ConvertHexVemtoPsnToDec(central));
  if ((status & kCentralValidMask) == kCentralValid && centralReadable)
    aTavrin->mCentralPsnValid = true;
  else
    LOG4_DEBUG(mLogger, "Unpaired central Central psn is not a valid one");
  aTavrin->mAuthenticationMethodAdvertise.Assign((status & kPincodeMask) == kPincode ? "pincode"
                                                                                     : "none");
  const int32_t pairedByte = HexField(aTavrin->mUuid, kPairedByteStart, kPairedByteLength, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (pairedByte <= kLastUnpairedByte) {
    aTavrin->mPairedToCentral = false;
    aTavrin->mPairingState = Tavrin::PAIRING_UNPAIRED;
  } else {
    aTavrin->mPairedToCentral = true;
    aTavrin->mPairingState = aTavrin->mCentralPsn.Equals(mOwnPsn) ? Tavrin::PAIRING_PAIRED
                                                                  : Tavrin::PAIRING_PAIRED_TO_OTHER;
  }
  StripControlCharacters(aTavrin->mHostName);

  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  for (RefPtr<Tavrin>& entry : mUnpairedTavrins) {
    if (!entry->mPsn.Equals(aTavrin->mPsn)) continue;
    entry->mRxPower = aTavrin->mRxPower;
    entry->mPairingState = aTavrin->mPairingState;
    entry->mHostName = aTavrin->mHostName;
    entry->mUuid = aTavrin->mUuid;
    entry->mCentralPsn = aTavrin->mCentralPsn;
    entry->mMacAddress = aTavrin->mMacAddress;
    entry->mLastAdvertiseTs = aTavrin->mLastAdvertiseTs;
    entry->mAuthenticationMethodAdvertise = aTavrin->mAuthenticationMethodAdvertise;
    entry->mCentralPsnValid = aTavrin->mCentralPsnValid;
    entry->mPairedToCentral = aTavrin->mPairedToCentral;
    return NS_OK;
  }

  LOG4_DEBUG(mLogger, "Adding new tavrin to unpaired list : %s", aTavrin->mPsn.get());
  const int64_t today = Today();
  std::erase_if(mUnpairedTavrins, [&](const RefPtr<Tavrin>& aEntry) {
    int64_t day = 0;
    // A stamp that cannot be read cannot show the device was heard today.
    if (UtcDay(aEntry->mLastAdvertiseTs, &day) && day >= today) return false;
    LOG4_DEBUG(mLogger, "Removing Pairable Tavrin because last advertise was too old, psn : %s",
               aEntry->mPsn.get());
    return true;
  });
  AddPairableTavrin(aTavrin);
  return NS_OK;
}

void nsRadioHub::AddPairableTavrin(RefPtr<Tavrin> aTavrin) {
  if (mUnpairedTavrins.size() >= kMaxPairableTavrins) {
    auto oldest = std::min_element(mUnpairedTavrins.begin(), mUnpairedTavrins.end(),
                                   [](const RefPtr<Tavrin>& aLeft, const RefPtr<Tavrin>& aRight) {
                                     return HeardAt(aLeft->mLastAdvertiseTs) <
                                            HeardAt(aRight->mLastAdvertiseTs);
                                   });
    LOG4_DEBUG(mLogger, "Pairable list full, removing the tavrin heard least recently, psn : %s",
               (*oldest)->mPsn.get());
    mUnpairedTavrins.erase(oldest);
  }
  mUnpairedTavrins.push_back(std::move(aTavrin));
}
