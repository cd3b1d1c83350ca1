#include "tarsilo/nsWebserverConfigurator.h"

#include "Log4Sequence.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

constexpr int32_t kMinLimit = 1;
constexpr int32_t kMaxLimit = 65535;

// In the order of nsWebserverConfigurator::Limit.
constexpr const char* kPrefNames[] = {nsWebserverConfigurator::kMaxThreadsPref,
                                      nsWebserverConfigurator::kMinThreadsPref,
                                      nsWebserverConfigurator::kMaxIdleThreadsPref};

}  // namespace

NS_IMPL_ISUPPORTS(nsWebserverConfigurator, nsIWebserverConfigurator, nsISupportsWeakReference)

nsWebserverConfigurator::~nsWebserverConfigurator() { ClearWeakReferences(); }

nsresult nsWebserverConfigurator::Init() {
  nsresult rv = NS_OK;
  mPrefs = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsWebserverConfigurator::ReadLimit(Limit limit, uint16_t* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_STATE(mPrefs);
  int32_t value = 0;
  // pref: vemto.webserver.max-threads, vemto.webserver.min-threads,
  // vemto.webserver.max-idle-threads
  nsresult rv = mPrefs->GetIntPref(kPrefNames[limit], &value);
  // There is no built-in default: the limits come from the run tree's
  // default preferences, so a missing one means a broken installation and
  // the server cannot start its pool. Whoever reads the log must see why.
  if (NS_FAILED(rv)) ReportUnusable(limit, "is not set or not an integer");
  NS_ENSURE_SUCCESS(rv, rv);
  if (value < kMinLimit || value > kMaxLimit) {
    ReportUnusable(limit, "is outside 1 to 65535");
    return NS_ERROR_FAILURE;
  }
  mReported[limit] = false;
  *aResult = uint16_t(value);
  return NS_OK;
}

void nsWebserverConfigurator::ReportUnusable(Limit limit, const char* why) {
  if (mReported[limit].exchange(true)) return;
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_ERROR(logger, "thread limit %s %s; no default applies, the worker pool cannot use it",
             kPrefNames[limit], why);
}

NS_IMETHODIMP nsWebserverConfigurator::GetMaxThreads(uint16_t* aResult) {
  return ReadLimit(kMax, aResult);
}

NS_IMETHODIMP nsWebserverConfigurator::GetMinThreads(uint16_t* aResult) {
  return ReadLimit(kMin, aResult);
}

NS_IMETHODIMP nsWebserverConfigurator::GetMaxIdleThreads(uint16_t* aResult) {
  return ReadLimit(kMaxIdle, aResult);
}
