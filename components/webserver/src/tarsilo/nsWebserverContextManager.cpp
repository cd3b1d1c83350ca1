#include "tarsilo/nsWebserverContextManager.h"

#include "Log4Sequence.h"
#include "identity/nsWebserverCrypto.h"
#include "identity/nsWebserverPasswordContext.h"
#include "module/SharedThreadIndex.h"
#include "nsComponentManagerUtils.h"
#include "nsIPasswordCipher.h"
#include "nsIPrefService.h"
#include "nsIWebserverContext.h"
#include "nsIWebserverPasswordContext.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ClassInfo.h"
#include "vemto/PrefSharing.h"

namespace {

constexpr nsCID kPrefServiceCID = NS_PREFSERVICE_CID;
constexpr nsCID kPasswordCipherCID = NS_PASSWORDCIPHER_CID;

// A second name of the manager's interface, answered with the same object.
#define NS_IWEBSERVERCONTEXTMANAGER_ALIAS_IID                                      \
  {                                                                                \
    0xe3676d22, 0x67fb, 0x4de2, { 0x96, 0x79, 0x87, 0x0c, 0xfb, 0x36, 0xf9, 0xc3 } \
  }
class nsIWebserverContextManagerAlias : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IWEBSERVERCONTEXTMANAGER_ALIAS_IID)
};

constexpr char kUserNamePref[] = "vemto.webserver.username";
constexpr char kPasswordPref[] = "vemto.webserver.password";
constexpr char kPasswordCryptedPref[] = "vemto.webserver.password-crypted";

void ReleaseThreadContext(void* aContext) {
  static_cast<nsIWebserverContext*>(aContext)->Release();
}

// The thread's current context: one index for every manager the library makes.
// Callers set a context for the length of a call and clear it after, so a
// manager never finds one another manager left behind.
constinit vemto::webserver::SharedThreadIndex gContextIndex(ReleaseThreadContext);

}  // namespace

NS_IMPL_CLASSINFO(nsWebserverContextManager, "WebserverContextManager",
                  nsIClassInfo::THREADSAFE | nsIClassInfo::SINGLETON_CLASSINFO,
                  NS_WEBSERVERCONTEXTMANAGER_CID, nsIWebserverContextManager,
                  nsIWebserverContextManagerAlias)

NS_IMPL_ADDREF(nsWebserverContextManager)
NS_IMPL_RELEASE(nsWebserverContextManager)

NS_IMETHODIMP nsWebserverContextManager::QueryInterface(const nsIID& aIID, void** aInstancePtr) {
  if (aInstancePtr && aIID.Equals(NS_GET_IID(nsIWebserverContextManagerAlias))) {
    AddRef();
    *aInstancePtr = static_cast<nsIWebserverContextManager*>(this);
    return NS_OK;
  }
  if (aInstancePtr && aIID.Equals(NS_GET_IID(nsIClassInfo))) {
    nsIClassInfo* classInfo = NS_CLASSINFO_NAME(nsWebserverContextManager)();
    classInfo->AddRef();
    *aInstancePtr = classInfo;
    return NS_OK;
  }
  return vemto::detail::QueryInterfaceImpl<nsWebserverContextManager, nsIWebserverContextManager,
                                           nsISupportsWeakReference>(this, aIID, aInstancePtr);
}

nsresult nsWebserverContextManager::Init() {
  NS_ENSURE_TRUE(gContextIndex.Get(&mThreadIndex) == PR_SUCCESS, NS_ERROR_FAILURE);
  mHasThreadIndex = true;
  nsresult rv = NS_OK;
  mPrefBranch = do_GetService(kPrefServiceCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mCipher = do_GetService(kPasswordCipherCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverContextManager::GetContext(const nsAString& aUserName,
                                                    const nsACString& /*aPath*/,
                                                    nsIWebserverContext** aContext) {
  NS_ENSURE_ARG_POINTER(aContext);
  *aContext = nullptr;
  // The name, the password and its flag of one kept change, never a mix.
  vemto::prefs::ReadScope oneState;
  nsAutoCString userName;
  nsresult rv = vemto::webserver::ReadStringPref(mPrefBranch, kUserNamePref, userName);
  NS_ENSURE_SUCCESS(rv, rv);
  // Same 16-bit units: letter case matters. Not a secret, so a plain compare.
  if (!NS_ConvertUTF8toUTF16(userName).Equals(aUserName)) return NS_OK;

  const nsCID contextCID = NS_WEBSERVERPASSWORDCONTEXT_CID;
  nsCOMPtr<nsIWebserverPasswordContext> context = do_CreateInstance(contextCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  nsAutoCString password;
  rv = vemto::webserver::ReadStringPref(mPrefBranch, kPasswordPref, password);
  NS_ENSURE_SUCCESS(rv, rv);
  bool crypted = false;
  if (NS_FAILED(mPrefBranch->GetBoolPref(kPasswordCryptedPref, &crypted))) crypted = false;
  if (crypted) {
    // The preference holds the cipher's text, bound to the user name as stored.
    nsAutoCString deciphered;
    rv = mCipher->DecipherPassword(password, userName, deciphered);
    vemto::webserver::Wipe(password);
    if (NS_FAILED(rv)) {
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                         "NS_ENSURE_SUCCESS(rv, NS_OK) failed");
      return NS_OK;
    }
    password = deciphered;
    vemto::webserver::Wipe(deciphered);
  }

  nsAutoString widePassword;
  CopyUTF8toUTF16(password, widePassword);
  vemto::webserver::Wipe(password);
  rv = context->SetPassword(aUserName, widePassword);
  vemto::webserver::Wipe(widePassword);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWebserverContext> result = do_QueryInterface(context);
  result.forget(aContext);
  return NS_OK;
}

NS_IMETHODIMP nsWebserverContextManager::GetCurrentContext(nsIWebserverContext** aContext) {
  NS_ENSURE_ARG_POINTER(aContext);
  *aContext = nullptr;
  if (!mHasThreadIndex) return NS_OK;
  auto* context = static_cast<nsIWebserverContext*>(PR_GetThreadPrivate(mThreadIndex));
  if (context) context->AddRef();
  *aContext = context;
  return NS_OK;
}

NS_IMETHODIMP nsWebserverContextManager::SetCurrentContext(nsIWebserverContext* aContext) {
  NS_ENSURE_STATE(mHasThreadIndex);
  // NSPR releases the old value (through the index's destructor) before it
  // stores the new one. Setting the value that is already current would then
  // drop what may be its last reference before the slot holds it again.
  if (PR_GetThreadPrivate(mThreadIndex) == aContext) return NS_OK;
  // Taken before the store, so that the new context is held whatever the
  // release of the old one sets off.
  if (aContext) aContext->AddRef();
  const PRStatus status = PR_SetThreadPrivate(mThreadIndex, aContext);
  if (status != PR_SUCCESS && aContext) aContext->Release();
  NS_ENSURE_TRUE(status == PR_SUCCESS, NS_ERROR_FAILURE);
  return NS_OK;
}
