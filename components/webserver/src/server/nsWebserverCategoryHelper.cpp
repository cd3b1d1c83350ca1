#include "server/nsWebserverCategoryHelper.h"

#include <cstring>

#include "Log4Sequence.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsITimer.h"
#include "nsServiceManagerUtils.h"
#include "server/OpenListeners.h"
#include "server/nsWebserver.h"
#include "vemto/threads/nsTimerCallback.h"

namespace {

// The host's preference service.
const nsCID kPrefServiceCID = NS_PREFSERVICE_CID;

constexpr const char* kPrefChangedTopic = "nsPref:changed";

// The deferred ManageService: holds the helper only weakly, so a helper
// dropped in the meantime (entry removed, server stopped) is not revived.
class nsWebserverCategoryHelperCall final : public vemto::threads::nsTimerCallback {
 public:
  explicit nsWebserverCategoryHelperCall(nsWebserverCategoryHelper* aHelper)
      : mHelper(do_GetWeakReference(static_cast<nsIObserver*>(aHelper))) {}

  NS_IMETHOD Notify(nsITimer*) override {
    nsCOMPtr<nsIObserver> observer = do_QueryReferent(mHelper);
    if (!observer) return NS_ERROR_NOT_AVAILABLE;
    return static_cast<nsWebserverCategoryHelper*>(observer.get())->ManageService();
  }

 private:
  nsCOMPtr<nsIWeakReference> mHelper;
};

bool IsListWhitespace(char c) {
  return c == '\b' || c == '\t' || c == '\r' || c == '\n' || c == ' ';
}

}  // namespace

NS_IMPL_ISUPPORTS(nsWebserverCategoryHelper, nsIObserver, nsISupportsWeakReference)

nsWebserverCategoryHelper::nsWebserverCategoryHelper(nsWebserver* aServer, const nsACString& aName,
                                                     const nsACString& aContractId,
                                                     const nsACString& aMulticastAddrs, bool aSsl,
                                                     bool aUdp)
    : mServer(aServer),
      mName(aName),
      mContractId(aContractId),
      mMulticastAddrs(aMulticastAddrs),
      mSsl(aSsl),
      mUdp(aUdp) {}

void nsWebserverCategoryHelper::StripListWhitespace(nsACString& aList) {
  nsCString kept;
  const char* begin = aList.BeginReading();
  for (const char* c = begin; c != begin + aList.Length(); ++c) {
    if (!IsListWhitespace(*c)) kept.Append(*c);
  }
  aList = kept;
}

nsCString nsWebserverCategoryHelper::PrefName(const char* aKey) const {
  nsCString name(mName);
  name.Append('.');
  name.Append(aKey);
  return name;
}

nsresult nsWebserverCategoryHelper::Init() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The point keeps "…providers.http" from hearing "…providers.https.port".
  nsCString domain(mName);
  domain.Append('.');
  rv = prefs->AddObserver(domain.get(), this, true);
  NS_ENSURE_SUCCESS(rv, rv);

  int32_t port = 0;
  // pref: <listener>.port
  if (NS_FAILED(prefs->GetIntPref(PrefName("port").get(), &port))) port = 0;
  if (port >= 1 && port <= 65535) mPort = uint16_t(port);
  // pref: <listener>.local-only
  if (NS_FAILED(prefs->GetBoolPref(PrefName("local-only").get(), &mLocalOnly))) {
    mLocalOnly = false;
  }
  // pref: <listener>.enabled
  if (NS_FAILED(prefs->GetBoolPref(PrefName("enabled").get(), &mEnabled))) mEnabled = false;
  // A port above 65535 is scheduled too: its opening fails and is retried,
  // so a later correction of the preference is picked up.
  if (port >= 1 && mEnabled) ManageAfterChange();
  if (port < 1 && mEnabled) ReportNoPort(port);
  return NS_OK;
}

void nsWebserverCategoryHelper::ReportNoPort(int32_t aPort) {
  nsCString why;
  why.AppendPrintf("Listener %s not opened: %s = %d is no TCP or UDP port", mName.get(),
                   PrefName("port").get(), aPort);
  ReportFailure(why);
}

void nsWebserverCategoryHelper::ReportFailure(const nsACString& aWhy) {
  if (mLastFailure.Equals(aWhy)) return;
  mLastFailure = aWhy;
  nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
  LOG4_ERROR(logger, "%s", mLastFailure.get());
}

NS_IMETHODIMP nsWebserverCategoryHelper::Observe(nsISupports* aSubject, const char* aTopic,
                                                 const char16_t* aData) {
  if (!aTopic || strcmp(aTopic, kPrefChangedTopic) != 0) return NS_OK;
  nsCString changed;
  if (aData) changed = NS_ConvertUTF16toUTF8(aData);
  if (changed.Length() <= mName.Length() ||
      strncmp(changed.get(), mName.get(), mName.Length()) != 0) {
    return NS_OK;
  }
  const char* key = changed.get() + mName.Length() + 1;

  nsresult rv = NS_OK;
  nsCOMPtr<nsIPrefBranch> prefs = do_QueryInterface(aSubject, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  if (strcmp(key, "port") == 0) {
    int32_t port = 0;
    // pref: <listener>.port
    rv = prefs->GetIntPref(changed.get(), &port);
    NS_ENSURE_SUCCESS(rv, rv);
    if (port >= 1 && port <= 65535 && uint16_t(port) != mPort) {
      mPort = uint16_t(port);
      ManageAfterChange();
    } else if (port < 1) {
      // The listener keeps its port; the value is not taken.
      ReportNoPort(port);
    }
  } else if (strcmp(key, "local-only") == 0 || strcmp(key, "enabled") == 0) {
    bool& field = key[0] == 'l' ? mLocalOnly : mEnabled;
    bool value = false;
    // pref: <listener>.local-only, <listener>.enabled
    if (NS_FAILED(prefs->GetBoolPref(changed.get(), &value))) value = false;
    if (value != field) {
      field = value;
      ManageAfterChange();
    }
  } else if (strcmp(key, "multicast-addrs") == 0) {
    nsCString list;
    char* value = nullptr;
    // pref: <listener>.multicast-addrs
    if (NS_SUCCEEDED(prefs->GetCharPref(changed.get(), &value)) && value) list.Assign(value);
    NS_Free(value);
    StripListWhitespace(list);
    if (!list.Equals(mMulticastAddrs)) {
      mMulticastAddrs = list;
      ManageAfterChange();
    }
  }
  return NS_OK;
}

void nsWebserverCategoryHelper::ManageServiceLater(uint32_t aDelayMs) {
  if (mPending.exchange(true)) return;  // the call already scheduled stands
  RefPtr<nsWebserverCategoryHelperCall> call = new nsWebserverCategoryHelperCall(this);
  // No target: the main thread, where the server's registry is changed.
  nsresult rv = vemto::threads::NS_InvokeLater(call, nullptr, nsITimer::TYPE_ONE_SHOT, aDelayMs);
  if (NS_FAILED(rv)) {
    // Left set, the flag would absorb every later request: the listener
    // would never be managed again. The next request tries anew.
    mPending = false;
    nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("webserver");
    LOG4_ERROR(logger, "The listener %s could not be managed later (0x%08x)", mName.get(),
               unsigned(rv));
  }
}

void nsWebserverCategoryHelper::ManageAfterChange() {
  vemto::webserver::open_listeners::Opening(std::string_view(mName.BeginReading(), mName.Length()));
  ManageServiceLater(kOpenDelayMs);
}

nsresult nsWebserverCategoryHelper::ManageService() {
  mPending = false;
  const std::string_view name(mName.BeginReading(), mName.Length());
  mServer->StopProvider(mName);
  nsresult rv = NS_OK;
  // A failure is reported by the opening itself, naming the listener.
  if (mEnabled) rv = mServer->StartProvider(this, mName, mContractId, mSsl, mUdp);
  vemto::webserver::open_listeners::Settled(name);
  if (NS_FAILED(rv)) ManageServiceLater(kRetryDelayMs);
  return rv;
}
