// The choice of the paired device to connect among the advertisements of one
// scan window: the highest advertised priority wins. A device that claims
// another central loses its files only after several windows in a row say
// so, since any nearby sender can advertise a paired device's serial number.
#include <set>

#include "Log4Sequence.h"
#include "engine/BLEUtils.h"
#include "hub/nsRadioHub.h"
#include "registry/RegistryFiles.h"
#include "vemto/Clock.h"

namespace {

// The flags word: digits 16 to 19 of the advertised identifier.
nsresult ReadFlagsWord(const nsCString& aUuid, int32_t& aWord) {
  if (aUuid.Length() < 20) return NS_ERROR_FAILURE;
  nsAutoCString digits(Substring(aUuid, 16, 4));
  nsresult rv = vemto::radiohub::CanonicalHex(digits, 4);
  NS_ENSURE_SUCCESS(rv, rv);
  const int32_t word = ConvertZeroPaddedStringToInteger(digits, &rv, 16);
  NS_ENSURE_SUCCESS(rv, rv);
  aWord = word;
  return NS_OK;
}

}  // namespace

nsresult nsRadioHub::ForgetForeignTavrin(size_t aSlot) {
  RefPtr<Tavrin> old = mTavrins[aSlot];
  LOG4_WARN(mLogger, "Another uxv holds this tavrin, deleting appaired tavrin with psn : %s",
            old->mPsn.get());
  nsresult rv = RemoveFSForTavrin(old);
  NS_ENSURE_SUCCESS(rv, rv);
  // A fresh record in the slot, so the engine's reference to the old one
  // keeps its serial number while it finishes with it.
  RefPtr<Tavrin> blank = BlankTavrin(uint32_t(aSlot + 1));
  blank->mVirtualHID = old->mVirtualHID;
  blank->mRfidVirtualHID = old->mRfidVirtualHID;
  mTavrins[aSlot] = blank;
  mForeignCentralClaims.erase(old->mPsn);
  return NS_OK;
}

nsresult nsRadioHub::SelectTavrinToConnect() {
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  int32_t best = -1;
  bool found = false;
  // A device counts once per window, however often it advertised in it.
  std::set<nsCString> claimedThisWindow;
  for (const RefPtr<Tavrin>& collected : mScanCandidates) {
    LOG4_DEBUG(mLogger, "%s Tavrin UUID : %s", "SelectTavrinToConnect", collected->mUuid.get());
    int32_t flags = 0;
    nsresult rv = ReadFlagsWord(collected->mUuid, flags);
    NS_ENSURE_SUCCESS(rv, rv);
    if ((flags & 0x3000) == 0x1000)
      collected->mCentralPsnValid = true;
    else
      LOG4_DEBUG(mLogger, "Central psn is not a valid one");
    collected->mAuthenticationMethodAdvertise.Assign((flags & 0x0300) == 0x0100 ? "pincode"
                                                                                : "none");

    for (size_t slot = 0; slot < mTavrins.size(); ++slot) {
      RefPtr<Tavrin> paired = mTavrins[slot];
      if (!paired || paired->mPsn.IsEmpty() || !paired->mPsn.Equals(collected->mPsn)) continue;
      if (collected->mCentralPsnValid && collected->mCentralPsn.Equals(mOwnPsn))
        mForeignCentralClaims.erase(paired->mPsn);
      if (collected->mCentralPsnValid && !collected->mCentralPsn.Equals(mOwnPsn) &&
          paired->mPairingState == Tavrin::PAIRING_PAIRED) {
        uint32_t& claims = mForeignCentralClaims[paired->mPsn];
        if (claimedThisWindow.insert(paired->mPsn).second) ++claims;
        if (claims >= kForeignCentralWindows) {
          rv = ForgetForeignTavrin(slot);
          NS_ENSURE_SUCCESS(rv, rv);
        } else {
          LOG4_WARN(mLogger,
                    "Tavrin with psn %s advertises another central (%u of %u scan windows), "
                    "not connected",
                    paired->mPsn.get(), claims, kForeignCentralWindows);
        }
        break;
      }
      paired->mMacAddress = collected->mMacAddress;
      paired->mHostName = collected->mHostName;
      paired->mRxPower = collected->mRxPower;
      paired->mUuid = collected->mUuid;
      paired->mCentralPsn = collected->mCentralPsn;
      paired->mLastAdvertiseTs = collected->mLastAdvertiseTs;
      paired->mAuthenticationMethodAdvertise = collected->mAuthenticationMethodAdvertise;
      paired->mCentralPsnValid = collected->mCentralPsnValid;
      paired->mPairedToCentral = collected->mPairedToCentral;
      int32_t priority = 0;
      rv = paired->GetPriorityByte(priority);
      NS_ENSURE_SUCCESS(rv, rv);
      paired->mPairedToCentral = Tavrin::IsPairedPriority(priority);
      if (priority > best) {
        mConnectedTavrin = paired;
        paired->mConnectRetryInARow = 0;
        best = priority;
        found = true;
      }
    }
  }

  if (found) {
    Tavrin* chosen = mConnectedTavrin;
    LOG4_DEBUG(mLogger, "Found tavrin to connect (id:%s psn:%s rx:%s) priority %d nb tries %d",
               chosen->mId.get(), chosen->mPsn.get(), chosen->mRxPower.get(), best, best & 0x0F);
    if (chosen->mDirSuccessCnt != 0)
      chosen->AddConnectionAttempt(vemto::clock::NowMicroseconds(), uint32_t(best));
    ++chosen->mTryToConnectCnt;
    mMldpOnly = Tavrin::IsMldpOnlyPriority(best);
    if (mMldpOnly)
      LOG4_DEBUG(mLogger, "Tavrin advertise indicate connection will be MLDP only");
    else
      LOG4_DEBUG(mLogger, "Tavrin advertise indicate connection will not be MLDP only");
    DispatchAsyncEvent(SCAN_FOUND, nullptr);
  }
  mScanCandidates.clear();
  return NS_OK;
}
