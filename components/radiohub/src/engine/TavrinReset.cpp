// A record returned to the blank state, keeping its id and button flags.
#include "engine/BLEDevice.h"

void Tavrin::Reset() {
  pairingState = PAIRING_UNKNOWN;
  for (nsCString* text :
       {&mPsn, &mMacAddress, &hostName, &rxPower, &mUuid, &centralPsn, &authMethodConfig,
        &authMethodAdvertise, &pictureEtag, &mHeartbeatMode, &mHidReportHandle,
        &mLastConfigurationTs, &mLastPictureTs, &lastAdvertiseTs, &mLastSynchroTs})
    text->Truncate();
  pinCode = 0;
  centralPsnValid = false;
  mPairedToCentral = false;
  mVeve2PincodeResetRequested = false;
  // An empty mode counts as any mode but "quarter": the period rules.
  mHeartbeatPeriod = 15;
  mServiceList.ClearList();
  mVirtualHID.reset();
  mKeyboardWedge.reset();
  for (uint32_t* counter :
       {&mTryToConnectCnt, &mNoRecoverConnectCnt, &mRecoverCnt, &mEarlyConnectionEndCnt,
        &mConnectedTimeoutCnt, &mDirSuccessCnt, &mImageDownloadCnt, &mKermitErrorCnt,
        &mInputTimeoutCnt, &mRfidIncompleteCnt, &mSupervisionTimeoutCnt})
    *counter = 0;
  mRunningQualityArray.clear();
}
