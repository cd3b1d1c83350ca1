// An e-paper device's record: what its scan result says, the value of its
// button status characteristic and the quality of its link.
#include <algorithm>

#include "Log4Sequence.h"
#include "engine/BLEDevice.h"
#include "engine/BLEUtils.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "registry/RegistryFiles.h"
#include "vemto/Clock.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
constexpr char kHeartbeatModePref[] =
    "vemto.radio-hub.device.tavrin.*.pictureframe.wakeup.heartbeat.mode";
constexpr char kHeartbeatPeriodPref[] =
    "vemto.radio-hub.device.tavrin.*.pictureframe.wakeup.heartbeat.period";
constexpr int32_t kDefaultHeartbeatPeriod = 15;
constexpr uint32_t kMacDigits = 12;
constexpr uint32_t kIdentifierDigits = 32;
// Six digits starting at 26 end exactly at the identifier's 32nd digit.
constexpr int32_t kTailAt = 26;

nsCOMPtr<nsILog4Logger> Logger() { return vemto::logservice::GetLogger("bleDevice"); }

// A scan result cut into its fields: MAC, skipped, name, identifier, and the
// reception power up to the line end. The MAC and the identifier must be
// hexadecimal digits and come out upper-cased.
struct ScanResult {
  nsCString mac;
  nsCString name;
  nsCString identifier;
  nsCString power;
};

// Finds the first four commas. In "0123456789AB,0,Name,<32 digits>,1A" they stand at 12, 14, 19
// and 52, so the name is the four characters from 15 and the power is all that follows 52. The
// fields may already be filled when the digit checks fail, so callers use them only on success.
bool SplitScanResult(const nsACString& aLine, ScanResult& aOut) {
  nsAutoCString line(aLine);
  while (!line.IsEmpty() && (line.Last() == '\n' || line.Last() == '\r'))
    line.Truncate(line.Length() - 1);
  const int32_t first = line.FindChar(',');
  // The first comma must stand right after twelve digits; a line without a comma gives -1 and
  // fails here too.
  if (first != int32_t(kMacDigits)) return false;
  const int32_t second = line.FindChar(',', first + 1);
  // Each search depends on the one before, so a missing comma carries -1 through to the single
  // test of the fourth.
  const int32_t third = second < 0 ? -1 : line.FindChar(',', second + 1);
  const int32_t fourth = third < 0 ? -1 : line.FindChar(',', third + 1);
  if (fourth < 0) return false;
  aOut.mac = Substring(line, 0, first);
  aOut.name = Substring(line, second + 1, third - second - 1);
  aOut.identifier = Substring(line, third + 1, fourth - third - 1);
  aOut.power = Substring(line, fourth + 1);
  return NS_SUCCEEDED(vemto::radiohub::CanonicalMac(aOut.mac)) &&
         NS_SUCCEEDED(vemto::radiohub::CanonicalHex(aOut.identifier, kIdentifierDigits));
}

}  // namespace

// Accepts a line only if the identifier has the expected start and tail and its flag digits pass
// the mask. The comparisons can use upper case because SplitScanResult has normalised the digits.
bool IsTavrinAdvertise(const nsACString& aLine) {
  ScanResult result;
  if (!SplitScanResult(aLine, result)) return false;
  if (!StringBeginsWith(result.identifier, "05A"_ns)) return false;
  if (result.identifier.Find("564D54") != kTailAt) return false;
  nsAutoCString flags(Substring(result.identifier, 16, 4));
  nsresult rv = NS_OK;
  const int32_t value = ConvertZeroPaddedStringToInteger(flags, &rv, 16);
  // The four digits at 16 form a 16-bit value whose bits 15, 14, 11 and 10 must be clear: 3300
  // passes, 0400 does not.
  return NS_SUCCEEDED(rv) && (value & 0xCC00) == 0;
}

// Reads the heartbeat settings from the preferences. Every failure is only logged and leaves the
// member's initial value in place, so construction always completes.
Tavrin::Tavrin() {
  nsCOMPtr<nsILog4Logger> logger = Logger();
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefService> service = do_GetService(kPrefServiceCID, &rv);
  nsCOMPtr<nsIPrefBranch> prefs;
  if (NS_SUCCEEDED(rv) && service) service->GetBranch(nullptr, getter_AddRefs(prefs));
  if (!prefs) {
    LOG4_WARN(logger, "Error getting prefservice assuming default mode & period : period & %d",
              kDefaultHeartbeatPeriod);
    return;
  }
  char* mode = nullptr;
  if (NS_SUCCEEDED(prefs->GetCharPref(kHeartbeatModePref, &mode)) && mode) {
    // Adopt takes over the buffer that GetCharPref allocated, so it is not freed here.
    mHeartbeatMode.Adopt(mode);
  } else {
    LOG4_ERROR(logger, "Error Getting pref %s, assuming default : period", kHeartbeatModePref);
  }
  int32_t period = 0;
  if (NS_SUCCEEDED(prefs->GetIntPref(kHeartbeatPeriodPref, &period))) {
    mHeartbeatPeriod = period;
  } else {
    LOG4_WARN(logger, "Error Getting pref %s, assuming default :  %d", kHeartbeatPeriodPref,
              kDefaultHeartbeatPeriod);
  }
}

// The reference is dereferenced at once and must not be null.
Tavrin::Tavrin(const RefPtr<Tavrin>& aOther) : Tavrin(*aOther) {}

Tavrin::~Tavrin() = default;

// Everything that can fail is done on locals first, so a rejected line leaves the record
// unchanged.
nsresult Tavrin::InitFromAdvertise(const nsACString& aLine) {
  ScanResult result;
  if (!SplitScanResult(aLine, result)) return NS_ERROR_FAILURE;
  nsAutoCString power;
  // A line may end after the fourth comma; the stored power is then empty rather than an error.
  if (!result.power.IsEmpty()) {
    nsAutoCString digits(result.power);
    nsresult rv = NS_OK;
    const int32_t value = ConvertZeroPaddedStringToInteger(digits, &rv, 16);
    if (NS_FAILED(rv)) {
      nsCOMPtr<nsILog4Logger> logger = Logger();
      LOG4_ERROR(logger, "Error converting rxPower");
      return NS_ERROR_FAILURE;
    }
    // The power is kept as decimal text: "1A" is stored as "26".
    power.AppendInt(value);
  }
  mMacAddress = result.mac;
  mHostName = result.name;
  mRxPower = power;
  // Holds the identifier, a comma and the power as received, still in hexadecimal. GetPriorityByte
  // relies on the identifier starting at position 0.
  mUuid = result.identifier + ","_ns + result.power;
  mPsn = Substring(result.identifier, 0, 8);
  mCentralPsn = Substring(result.identifier, 8, 8);
  return NS_OK;
}

nsresult Tavrin::SetLeftButtonStatus(bool aEnabled) {
  nsCOMPtr<nsILog4Logger> logger = Logger();
  mLeftButtonStatus = aEnabled;
  LOG4_DEBUG(logger, "SetLeftButtonStatus %d", int(aEnabled));
  return NS_OK;
}

nsresult Tavrin::SetMiddleButtonStatus(bool aEnabled) {
  nsCOMPtr<nsILog4Logger> logger = Logger();
  mMiddleButtonStatus = aEnabled;
  LOG4_DEBUG(logger, "SetMiddleButtonStatus %d", int(aEnabled));
  return NS_OK;
}

nsresult Tavrin::SetRightButtonStatus(bool aEnabled) {
  nsCOMPtr<nsILog4Logger> logger = Logger();
  mRightButtonStatus = aEnabled;
  LOG4_DEBUG(logger, "SetRightButtonStatus %d", int(aEnabled));
  return NS_OK;
}

// Builds the text from "02" followed by one number per button, in the order left, middle, right.
nsresult Tavrin::GetButtonStatusCharacteristicValue(nsCString& aValue) const {
  nsCOMPtr<nsILog4Logger> logger = Logger();
  const bool enabled[] = {mLeftButtonStatus, mMiddleButtonStatus, mRightButtonStatus};
  nsAutoCString value("02");
  for (uint32_t n = 1; n <= 3; ++n) {
    // The button number sits in the low bits and bit 7 tells whether it is enabled: an enabled
    // left button gives 129 (hexadecimal 81), a disabled middle button gives 2.
    const uint32_t byte = (uint32_t(enabled[n - 1]) * 128 + n) & 0xFF;
    LOG4_WARN(logger, "ButtonVal %u value %u", n, byte);
    AppendZeroPaddedNumber(int32_t(byte), value, 16);
    // Skips the two characters of the "02" prefix.
    if (n == 1) LOG4_WARN(logger, "charValue value %s", value.get() + 2);
  }
  aValue = value;
  LOG4_DEBUG(logger, "Button status characteristic value %s", aValue.get());
  return NS_OK;
}

nsresult Tavrin::GetPriorityByte(int32_t& aByte) const {
  // Positions 18 and 19 are read, so at least 20 characters are needed; a record never filled from
  // an advertisement fails here.
  if (mUuid.Length() < 20) return NS_ERROR_FAILURE;
  // These are the last two of the four digits that IsTavrinAdvertise checks from position 16.
  nsAutoCString digits(Substring(mUuid, 18, 2));
  nsresult rv = NS_OK;
  const int32_t value = ConvertZeroPaddedStringToInteger(digits, &rv, 16);
  NS_ENSURE_SUCCESS(rv, rv);
  aByte = value;
  return NS_OK;
}

void Tavrin::AddConnectionAttempt(int64_t aTime, uint32_t aPriority) {
  QualityEntry entry;
  entry.tryToConnect = true;
  entry.time = aTime;
  // Only the low four bits count: a priority of 0x35 is stored as 5.
  entry.tries = aPriority & 0x0F;
  // New entries go to the front. The trimming below, the ageing in GetConnectionInfo and the
  // failure count in GetAuthenticationState all depend on this newest-first order.
  mRunningQualityArray.insert(mRunningQualityArray.begin(), entry);
  if (mRunningQualityArray.size() > kQualityEntriesKept)
    mRunningQualityArray.resize(kQualityEntriesKept);
}

// Drops outdated entries, rates the link from those left and adds the authentication verdict. It
// changes the stored array, so the authentication check, which runs afterwards, sees only recent
// attempts.
nsresult Tavrin::GetConnectionInfo(connectionQuality& aQuality, authenticationState& aState) {
  nsCOMPtr<nsILog4Logger> logger = Logger();
  LOG4_DEBUG(logger,
             "Tavrin::GetConnectionInfo id %s mTryToConnectCnt %u mRunningQualityArray.Length() "
             "%u mPsn %s",
             mId.get(), mTryToConnectCnt, unsigned(mRunningQualityArray.size()), mPsn.get());
  const int64_t window = mHeartbeatMode.EqualsLiteral("quarter") ? 15 : mHeartbeatPeriod;
  // The window is in minutes: 15 gives 14,400,000,000 microseconds, which is four hours.
  const int64_t oldest = window * 960000000LL;  // sixteen windows, in microseconds
  const int64_t now = vemto::clock::NowMicroseconds();
  uint32_t attempts = 0, listings = 0, authFailures = 0, protocolErrors = 0;
  for (size_t i = 0; i < mRunningQualityArray.size(); ++i) {
    const QualityEntry& entry = mRunningQualityArray[i];
    const int64_t age = now - entry.time;
    // With the newest entry first, everything after the first outdated one is at least as old, so
    // the array is cut here. The loop must end at once, because the cut destroys the entry that
    // the reference names.
    if (age > oldest) {
      LOG4_DEBUG(logger, "Removing stats from quality array from %u to %d (diff time %lld)",
                 unsigned(i), int(mRunningQualityArray.size()), static_cast<long long>(age));
      mRunningQualityArray.resize(i);
      LOG4_DEBUG(logger, "New stat Array size %u", unsigned(mRunningQualityArray.size()));
      break;
    }
    attempts += entry.tryToConnect;
    listings += entry.dirSuccess;
    authFailures += entry.authenticationFail;
    protocolErrors += entry.protocolError;
  }
  // Signed, so more successes than attempts cannot wrap round to "bad".
  double percentage = 100.0;
  if (attempts > 0) {
    // An authentication failure is taken off the errors, as a listing is, because it has its own
    // verdict in aState. For example, 20 attempts with 14 listings, 1 authentication failure and
    // no protocol error leave 5 errors, or 25 percent, which is still good.
    const int64_t errors =
        int64_t(attempts) + protocolErrors - int64_t(listings) - int64_t(authFailures);
    // Protocol errors can push the sum above the number of attempts, hence the upper limit as
    // well.
    percentage = std::clamp(double(errors) * 100.0 / double(attempts), 0.0, 100.0);
  }
  aQuality = percentage <= 25.0 ? QUALITY_GOOD : percentage <= 50.0 ? QUALITY_MEDIUM : QUALITY_BAD;
  nsresult rv = GetAuthenticationState(aState);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(logger,
             "Tavrin::GetConnectionInfo tryToConnect %u dirSuccess %u authenticationFail %u "
             "protocolError %u errorPercentage %f final quality %u aAuthenticationState %u",
             attempts, listings, authFailures, protocolErrors, percentage, unsigned(aQuality),
             unsigned(aState));
  // Fewer than ten attempts override the quality computed above, which then appears only in the
  // log; the authentication state is kept.
  if (attempts < 10) {
    aQuality = QUALITY_UNKNOWN;
    LOG4_DEBUG(logger, "Not enough connection, QUALITY_UNKNOWN");
  }
  return NS_OK;
}
