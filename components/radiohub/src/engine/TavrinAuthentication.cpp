// Whether a device's configured authentication still suits it.
#include "Log4Sequence.h"
#include "engine/BLEDevice.h"

// Compares the advertised method with the configured one first, and looks for a bad pincode only
// when that comparison raised no objection. The result is always NS_OK; the verdict is in aState.
nsresult Tavrin::GetAuthenticationState(authenticationState& aState) const {
  nsCOMPtr<nsILog4Logger> mLogger = vemto::logservice::GetLogger("bleDevice");
  // Failed authentications in a row before any listing succeeded, among the
  // attempts after the newest.
  uint32_t failures = 0;
  uint32_t listings = 0;
  // Index 0 is the newest attempt. A record's own listing is added before its failure is tested,
  // so failures at 1, 2 and 3 with no listing from 0 to 3 give three, while a listing at 2 stops
  // the count at one.
  for (size_t i = 0; i < mRunningQualityArray.size(); ++i) {
    const ConnectionRecord& record = mRunningQualityArray[i];
    listings += record.dirSuccess;
    if (i >= 1 && i <= 3 && record.authenticationFail && listings == 0) ++failures;
  }

  aState = AUTHENTICATION_OK;
  // An empty method on either side means there is nothing to compare, which is no mismatch.
  if (!mAuthenticationMethodAdvertise.IsEmpty() && !mAuthenticationMethodConfig.IsEmpty() &&
      !mAuthenticationMethodAdvertise.Equals(mAuthenticationMethodConfig)) {
    if (mAuthenticationMethodAdvertise.EqualsLiteral("none")) {
      LOG4_WARN(mLogger,
                "Tavrin authentication method mismatch between config %s and advertise %s OK "
                "because none",
                mAuthenticationMethodConfig.get(), mAuthenticationMethodAdvertise.get());
    } else {
      aState = AUTHENTICATION_METHOD_MISMATCH;
      LOG4_WARN(mLogger, "Tavrin authentication method mismatch between config %s and advertise %s",
                mAuthenticationMethodConfig.get(), mAuthenticationMethodAdvertise.get());
    }
  }
  if (aState == AUTHENTICATION_OK && mAuthenticationMethodConfig.EqualsLiteral("pincode")) {
    // This test uses the device's running counters, not the recent records: no listing success
    // counted and at least two supervision timeouts.
    if (mDirSuccessCnt == 0 && mSupervisionTimeoutCnt >= 2) {
      aState = AUTHENTICATION_BAD_PINCODE;
      LOG4_WARN(mLogger,
                "Tavrin authentication fails with right method, bad pincode value no dir yet");
    } else if (failures == 3) {
      aState = AUTHENTICATION_BAD_PINCODE;
      LOG4_WARN(
          mLogger,
          "Tavrin authentication fails with right method, bad pincode value, 3 fail in a row");
    } else {
      LOG4_DEBUG(mLogger, "Tavrin authentication pincode is OK");
    }
  }
  LOG4_DEBUG(mLogger, "%s authentication state %d", "GetAuthenticationState", int(aState));
  return NS_OK;
}
