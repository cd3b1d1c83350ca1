// A record returned to the blank state, keeping its id and button flags.
#include "engine/BLEDevice.h"

void Tavrin::Reset() {
  mPairingState = PAIRING_UNKNOWN;
  for (nsCString* text : {&mPsn, &mMacAddress, &mHostName, &mRxPower, &mUuid, &mCentralPsn,
                          &mAuthenticationMethodConfig, &mAuthenticationMethodAdvertise,
                          &mPictureEtag, &mHeartbeatMode, &mHidReportHandle, &mLastConfigurationTs,
                          &mLastPictureTs, &mLastAdvertiseTs, &mLastSynchroTs})
    text->Truncate();
  mPinCode = 0;
  mCentralPsnValid = false;
  mPairedToCentral = false;
  mResetToPincodePending = false;
  // An empty mode counts as any mode but "quarter": the period rules.
  mHeartbeatPeriod = 15;
  mServiceList.ClearList();
  mVirtualHID.reset();
  mRfidVirtualHID.reset();
  for (uint32_t* counter : {&mTryToConnectCnt, &mConnectionWithoutRecoverCnt, &mRecoverCnt,
                            &mConnectionEndBeforeConnectedCnt, &mConnectedTimeoutCnt,
                            &mDirSuccessCnt, &mImageDownloadCnt, &mKermitErrorCnt,
                            &mInputTimeoutCnt, &mRfidIncompleteCnt, &mSupervisionTimeoutCnt})
    *counter = 0;
  mRunningQualityArray.clear();
}
