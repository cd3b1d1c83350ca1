// The dispatcher's service side: start-up, the call with its status, the
// search for the method, and the argument vector of a remote call.
#include "webservices/nsHttpdWebservices.h"

#include <memory>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceInfo.h"
#include "nsIPrefService.h"
#include "nsIWebserverProvider.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "vemto/AsciiChars.h"
#include "vemto/FailureCodes.h"
#include "vemto/ServiceMembers.h"
#include "vemto/VariantUtils.h"
#include "webservices/NumberTypes.h"
#include "webservices/nsHttpdWebservicesProviderBasic.h"

NS_IMPL_ISUPPORTS(nsHttpdWebservices, nsIHttpdWebservices)

nsresult nsHttpdWebservices::Init() {
  static const nsCID kInterfaceInfoCID = NS_INTERFACEINFOMANAGER_SERVICE_CID;
  static const nsCID kContextManagerCID = NS_WEBSERVERCONTEXTMANAGER_CID;
  static const nsCID kSessionManagerCID = NS_WEBSERVERSESSIONMANAGER_CID;
  using vemto::ServiceInto;
  nsresult rv = vemto::GetServices(ServiceInto(kInterfaceInfoCID, mInterfaceInfoManager),
                                   ServiceInto(NS_CATEGORYMANAGER_CONTRACTID, mCategoryManager),
                                   ServiceInto(kContextManagerCID, mContextManager),
                                   ServiceInto(kSessionManagerCID, mSessionManager));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

uint16_t nsHttpdWebservices::StatusFor(nsresult aCode, bool* aReported) {
  *aReported = false;
  switch (uint32_t(aCode)) {
    case 0x80520013:  // file read-only
    case 0x80520015:  // access denied
      return 403;
    case uint32_t(NS_ERROR_NOT_IMPLEMENTED):
      return 501;
    case uint32_t(NS_ERROR_INVALID_ARG):
      return 400;
    case uint32_t(NS_ERROR_FILE_NOT_FOUND):
      return 404;
    case uint32_t(NS_ERROR_WEBSERVER_CONFLICT):
      return 409;
    case uint32_t(NS_ERROR_HTTPD_WEBSERVICES_402):
      return 402;
    case uint32_t(NS_ERROR_HTTPD_WEBSERVICES_502):
      return 502;
    case uint32_t(NS_ERROR_HTTPD_WEBSERVICES_504):
      return 504;
    // The device's storage is full: the change was not made (a storage
    // failure of another kind is the server's own, 500).
    case uint32_t(NS_ERROR_FILE_NO_DEVICE_SPACE):
      return 507;
    // The other host process, which keeps the preferences, is gone: the
    // change was not kept, and a retry may find it back.
    case uint32_t(NS_ERROR_PREFS_OWNER_GONE):
      return 503;
    // Descriptors are spent for now: the call was not made, and a retry
    // may well find them back.
    case uint32_t(NS_ERROR_RESOURCES_SPENT):
      return 503;
    // The running device cannot keep the change (a certificate while its
    // database is in memory only): a start that mends that takes it.
    case uint32_t(NS_ERROR_WEBSERVER_NOT_KEPT):
      return 503;
    default:
      *aReported = true;
      return 200;
  }
}

NS_IMETHODIMP nsHttpdWebservices::Call(const nsACString& aTarget,
                                       nsIHttpdWebservicesProvider* aProvider, uint32_t aArgc,
                                       nsIVariant** aArgv, uint16_t* aStatus,
                                       nsIVariant** aResult) {
  NS_ENSURE_ARG_POINTER(aStatus);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  *aStatus = 500;
  NS_ENSURE_TRUE(mInterfaceInfoManager, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(aArgc == 0 || aArgv, NS_ERROR_INVALID_POINTER);
  nsCOMPtr<nsIHttpdWebservicesProvider> provider = aProvider;
  if (!provider) {
    provider = new nsHttpdWebservicesProviderBasic(nullptr, mSessionManager, mCategoryManager,
                                                   mInterfaceInfoManager);
  }
  nsresult rv = InnerCall(aTarget, provider, aArgc, aArgv, aResult);
  bool reported = false;
  *aStatus = StatusFor(rv, &reported);
  return reported ? rv : NS_OK;
}

nsresult nsHttpdWebservices::InnerCall(const nsACString& aTarget,
                                       nsIHttpdWebservicesProvider* aProvider, uint32_t aArgc,
                                       nsIVariant** aArgv, nsIVariant** aResult) {
  // Every transport's calls, scripts' included, pass here before any lookup.
  if (!vemto::httpengine::HoldsOnlyNameBytes(aTarget)) return NS_ERROR_INVALID_ARG;
  nsAutoCString method;
  nsIID** iids = nullptr;
  uint32_t count = 0;
  nsCOMPtr<nsISupports> object;
  nsresult rv = aProvider->GetTarget(aTarget, method, &iids, &count, getter_AddRefs(object));
  // The candidate IDs belong to this call whatever happens next.
  struct CandidateIIDs {
    nsIID**& iids;
    uint32_t& count;
    ~CandidateIIDs() {
      for (uint32_t i = 0; iids && i < count; ++i) NS_Free(iids[i]);
      NS_Free(iids);
    }
  } candidates{iids, count};
  if (NS_FAILED(rv)) {
    bool isScript = false;
    nsresult jsrv = aProvider->IsJsProvider(aTarget, &isScript);
    NS_ENSURE_SUCCESS(jsrv, jsrv);
    if (isScript) return CallScript(aTarget, aProvider, aArgc, aArgv, aResult);
    return rv;
  }
  NS_ENSURE_TRUE(object, NS_ERROR_FILE_NOT_FOUND);

  Infos infos;
  rv = FindMethod(method, iids, count, infos);
  if (NS_FAILED(rv)) return rv;
  if (infos.mMethodInfo->IsHidden() || infos.mMethodInfo->IsNotXPCOM()) {
    return NS_ERROR_FILE_NOT_FOUND;
  }
  nsIID* declaring = nullptr;
  rv = infos.mInterfaceInfo->GetInterfaceIID(&declaring);
  NS_ENSURE_SUCCESS(rv, rv);
  void* typed = nullptr;
  rv = object->QueryInterface(*declaring, &typed);
  NS_Free(declaring);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_FILE_NOT_FOUND);
  NS_ENSURE_TRUE(typed, NS_ERROR_FILE_NOT_FOUND);
  infos.mObject = already_AddRefed<nsISupports>(static_cast<nsISupports*>(typed));

  rv = DealMethod(aProvider, infos, aArgc, aArgv, aResult);
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    // The object says it is gone: forget it in the session.
    if (NS_SUCCEEDED(aProvider->UnregisterSupports(object))) return NS_OK;
    return rv;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

namespace {

// The method of that name in aInfo or its ancestors (the interface
// information looks at the nearest declaration first); aHolder receives the
// interface that declares it, whose numbering the invocation uses.
bool FindInAncestry(nsIInterfaceInfo* aInfo, const char* aName, nsIInterfaceInfo** aHolder,
                    uint16_t* aIndex, const nsXPTMethodInfo** aMethod) {
  uint16_t index = 0;
  const nsXPTMethodInfo* method = nullptr;
  if (NS_FAILED(aInfo->GetMethodInfoForName(aName, &index, &method)) || !method) return false;
  nsCOMPtr<nsIInterfaceInfo> holder = aInfo;
  for (;;) {
    nsCOMPtr<nsIInterfaceInfo> parent;
    uint16_t parentCount = 0;
    if (NS_FAILED(holder->GetParent(getter_AddRefs(parent))) || !parent ||
        NS_FAILED(parent->GetMethodCount(&parentCount)) || index >= parentCount) {
      break;
    }
    holder = parent;
  }
  holder.forget(aHolder);
  *aIndex = index;
  *aMethod = method;
  return true;
}

// One element of a plain array (numbers, texts) as a variant of its own.
nsresult SetFromElement(nsIWritableVariant* aOut, const nsVariantArrayHolder& aArray,
                        uint32_t aIndex) {
  if (aArray.mType == nsIDataType::VTYPE_CHAR_STR)
    return aOut->SetAsString(aArray.Elements<char*>()[aIndex]);
  if (aArray.mType == nsIDataType::VTYPE_WCHAR_STR)
    return aOut->SetAsWString(aArray.Elements<char16_t*>()[aIndex]);
  return vemto::httpengine::WithNumberType(
      aArray.mType, NS_ERROR_INVALID_ARG, [&](const auto& aType) {
        using T = typename std::remove_cvref_t<decltype(aType)>::type;
        return (aOut->*aType.set)(aArray.Elements<T>()[aIndex]);
      });
}

}  // namespace

nsresult nsHttpdWebservices::FindMethod(const nsACString& aMethod, nsIID** aIIDs, uint32_t aCount,
                                        Infos& aInfos) {
  nsAutoCString name(aMethod);
  nsAutoCString other(aMethod);
  bool hasOther = false;
  if (!other.IsEmpty()) {
    char first = other.First();
    if (vemto::IsAsciiLower(first)) {
      other.Replace(0, 1, vemto::ToAsciiUpper(first));
      hasOther = true;
    } else if (vemto::IsAsciiUpper(first)) {
      other.Replace(0, 1, vemto::ToAsciiLower(first));
      hasOther = true;
    }
  }
  for (uint32_t i = 0; i < aCount; ++i) {
    if (!aIIDs || !aIIDs[i]) continue;
    nsCOMPtr<nsIInterfaceInfo> info;
    if (NS_FAILED(mInterfaceInfoManager->GetInfoForIID(aIIDs[i], getter_AddRefs(info))) || !info) {
      continue;
    }
    bool scriptable = false;
    if (NS_FAILED(info->IsScriptable(&scriptable)) || !scriptable) continue;
    nsCOMPtr<nsIInterfaceInfo> holder;
    if (FindInAncestry(info, name.get(), getter_AddRefs(holder), &aInfos.mMethodIndex,
                       &aInfos.mMethodInfo) ||
        (hasOther && FindInAncestry(info, other.get(), getter_AddRefs(holder), &aInfos.mMethodIndex,
                                    &aInfos.mMethodInfo))) {
      aInfos.mInterfaceInfo = holder;
      return NS_OK;
    }
  }
  return NS_ERROR_FILE_NOT_FOUND;
}

NS_IMETHODIMP nsHttpdWebservices::PrepareArgumentsArray(nsIVariant* aArgs, uint32_t* aArgc,
                                                        nsIVariant*** aArgv) {
  NS_ENSURE_ARG_POINTER(aArgc);
  NS_ENSURE_ARG_POINTER(aArgv);
  *aArgc = 0;
  *aArgv = nullptr;
  if (!aArgs) return NS_OK;
  uint16_t type = 0;
  nsresult rv = aArgs->GetDataType(&type);
  NS_ENSURE_SUCCESS(rv, rv);
  if (type == nsIDataType::VTYPE_EMPTY_ARRAY) return NS_OK;
  NS_ENSURE_TRUE(type == nsIDataType::VTYPE_ARRAY, NS_ERROR_INVALID_ARG);

  nsVariantArrayHolder elements;
  rv = aArgs->GetAsArray(&elements.mType, &elements.mIID, &elements.mCount, &elements.mData);
  NS_ENSURE_SUCCESS(rv, rv);
  if (elements.mCount == 0) return NS_OK;
  NS_ENSURE_TRUE(elements.mData, NS_ERROR_INVALID_ARG);

  // Built completely before it is handed out, so a failure leaks nothing.
  std::vector<nsCOMPtr<nsIVariant>> argv(elements.mCount);
  for (uint32_t i = 0; i < elements.mCount; ++i) {
    nsCOMPtr<nsIWritableVariant> made;
    switch (elements.mType) {
      case nsIDataType::VTYPE_INTERFACE:
      case nsIDataType::VTYPE_INTERFACE_IS: {
        nsISupports* element = elements.Elements<nsISupports*>()[i];
        // Readers may store objects (property bags) directly; the callee
        // needs variants, so anything else travels inside a new one.
        argv[i] = do_QueryInterface(element);
        if (argv[i]) continue;
        made = new nsVariant();
        if (element) {
          rv = made->SetAsInterface(elements.mType == nsIDataType::VTYPE_INTERFACE_IS
                                        ? elements.mIID
                                        : NS_GET_IID(nsISupports),
                                    element);
        } else {
          rv = made->SetAsEmpty();
        }
        break;
      }
      default:
        made = new nsVariant();
        rv = SetFromElement(made, elements, i);
        break;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    argv[i] = made;
  }
  auto* out = static_cast<nsIVariant**>(NS_Alloc(sizeof(nsIVariant*) * argv.size()));
  for (size_t i = 0; i < argv.size(); ++i) argv[i].forget(&out[i]);
  *aArgc = elements.mCount;
  *aArgv = out;
  return NS_OK;
}
