/*
 * Turns the call name of a web-services request into an object with its candidate interfaces, or
 * into a script provider, and keeps objects in the caller's session for later calls. GetTarget,
 * IsJsProvider and GetJsProvider start with SplitCallName; a name whose object part begins with
 * "@" is then looked up in the session, another one through a category entry that gives a contract
 * ID. RegisterSupports stores an object under the key that GetTarget and GetSupports later read,
 * and UnregisterSupports computes the same key to delete it. These session methods share the
 * request record, which mLock guards and Detach drops, after which they answer
 * NS_ERROR_UNEXPECTED.
 */
#include "webservices/nsHttpdWebservicesProviderBasic.h"

#include <memory>
#include <string_view>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIClassInfo.h"
#include "nsIWebserverJsProvider.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritableVariant.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ClassInfo.h"
#include "webservices/nsHttpdWebservicesSessionKey.h"

namespace vemto::httpengine {

// The last point divides, so the object part may contain points itself. For "svc as  nsIFoo.run"
// the point is at 14 and the method is "run"; " as " is found at 3, start is 7 and moves to 8 past
// the second space, giving object "svc" and interface "nsIFoo".
nsresult SplitCallName(const nsACString& aTarget, CallName& aName) {
  int32_t point = aTarget.RFindChar('.');
  // RFindChar gives -1 without a point and 0 for ".run". Refusing both means the object part has
  // at least one character, which GetTarget relies on when it looks at the first one.
  if (point <= 0) return NS_ERROR_NOT_IMPLEMENTED;
  aName.method = Substring(aTarget, uint32_t(point) + 1);
  nsDependentCSubstring head(aTarget, 0, uint32_t(point));
  int32_t as = head.Find(" as ");
  // An " as " at position 0 would leave no object name, so such a head is taken whole as the
  // object.
  if (as > 0) {
    aName.object = Substring(head, 0, uint32_t(as));
    uint32_t start = uint32_t(as) + 4;
    while (start < head.Length() && head[start] == ' ') ++start;
    aName.interfaceName = Substring(head, start);
  } else {
    aName.object = head;
    aName.interfaceName.Truncate();
  }
  return NS_OK;
}

bool HoldsOnlyNameBytes(const nsACString& aTarget) {
  const std::string_view text(aTarget.BeginReading(), aTarget.Length());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20; the
    // conversion lets the bytes of UTF-8 text pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace vemto::httpengine

using vemto::httpengine::CallName;
using vemto::httpengine::SessionKeyFor;
using vemto::httpengine::SplitCallName;

NS_IMPL_CLASSINFO_WITHOUT_CID(nsHttpdWebservicesProviderBasic, "WebservicesProviderBasic",
                              nsIClassInfo::THREADSAFE, nsIHttpdWebservicesProvider)

NS_IMPL_ISUPPORTS_CI(nsHttpdWebservicesProviderBasic, nsIHttpdWebservicesProvider)

nsHttpdWebservicesProviderBasic::nsHttpdWebservicesProviderBasic(
    nsIHttpdMethodProviderData* aRequest, nsIWebserverSessionManager* aSessions,
    nsICategoryManager* aCategories, nsIInterfaceInfoManager* aInterfaces)
    : mData(aRequest),
      mSessionManager(aSessions),
      mCategoryManager(aCategories),
      mInterfaceInfoManager(aInterfaces) {}

void nsHttpdWebservicesProviderBasic::Detach() {
  // Declared outside the locked block, so that the reference is released after mLock is free and a
  // destructor it may trigger does not run under the lock. A second call finds mData null and
  // changes nothing.
  nsCOMPtr<nsIHttpdMethodProviderData> data;
  {
    std::lock_guard<std::mutex> guard(mLock);
    data = std::move(mData);
  }
}

// A missing manager, a failed lookup and a null value all come out as the empty string, so callers
// test IsEmpty() and see no error code. The manager hands over an allocated string, which is
// copied and then freed here.
nsCString nsHttpdWebservicesProviderBasic::CategoryValue(const char* aCategory,
                                                         const nsCString& aEntry) {
  nsCString value;
  char* text = nullptr;
  if (mCategoryManager &&
      NS_SUCCEEDED(mCategoryManager->GetCategoryEntry(aCategory, aEntry.get(), &text)) && text) {
    value.Assign(text);
  }
  NS_Free(text);
  return value;
}

namespace {

// A copy of the IID that the manager knows for aName; null when none.
nsIID* IIDForName(nsIInterfaceInfoManager* aManager, const nsCString& aName) {
  nsIID* iid = nullptr;
  if (!aManager || NS_FAILED(aManager->GetIIDForName(aName.get(), &iid))) return nullptr;
  return iid;
}

nsIID* CloneIID(const nsIID& aIID) {
  // Allocated with NS_Alloc because GetTarget hands these copies to its caller beside IIDs from
  // the interface manager and from class info, and one way of freeing must fit them all.
  auto* copy = static_cast<nsIID*>(NS_Alloc(sizeof(nsIID)));
  *copy = aIID;
  return copy;
}

}  // namespace

nsresult nsHttpdWebservicesProviderBasic::SessionProperty(const nsACString& aKey,
                                                          nsIVariant** aValue) {
  // The lock covers just the fetching of the session pointer. The local reference keeps the
  // session alive if Detach runs meanwhile, and Get is called without mLock held.
  nsCOMPtr<nsIWebserverSession> session;
  {
    std::lock_guard<std::mutex> guard(mLock);
    NS_ENSURE_TRUE(mData, NS_ERROR_UNEXPECTED);
    NS_ENSURE_TRUE(mData->mSession, NS_ERROR_UNEXPECTED);
    session = mData->mSession;
  }
  nsresult rv = session->Get(NS_ConvertUTF8toUTF16(aKey), aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The key is passed on with its "@". aIID is written only when the variant came with an IID, so
// callers must look at aHasIID before they read it.
nsresult nsHttpdWebservicesProviderBasic::ResolveSessionObject(const nsCString& aKey, nsIID& aIID,
                                                               bool& aHasIID,
                                                               nsISupports** aObject) {
  nsCOMPtr<nsIVariant> var;
  nsresult rv = SessionProperty(aKey, getter_AddRefs(var));
  if (NS_FAILED(rv)) return rv;
  // A successful lookup with a null variant means that the session has no such key; this is
  // reported like an unknown service.
  NS_ENSURE_TRUE(var, NS_ERROR_FILE_NOT_FOUND);
  nsIID* iid = nullptr;
  rv = var->GetAsInterface(&iid, reinterpret_cast<void**>(aObject));
  NS_ENSURE_SUCCESS(rv, rv);
  aHasIID = iid != nullptr;
  if (iid) aIID = *iid;
  NS_Free(iid);
  return NS_OK;
}

nsresult nsHttpdWebservicesProviderBasic::ResolveService(const nsCString& aName,
                                                         nsISupports** aObject) {
  nsCString contract = CategoryValue(NS_HTTPDWEBSERVICES_CATEGORY, aName);
  if (contract.IsEmpty()) return NS_ERROR_FILE_NOT_FOUND;
  nsresult rv = NS_OK;
  nsCOMPtr<nsISupports> service = do_GetService(contract.get(), &rv);
  // A contract that cannot be created is reported in the same way as a name without a category
  // entry.
  NS_ENSURE_SUCCESS(rv, NS_ERROR_FILE_NOT_FOUND);
  NS_ENSURE_TRUE(service, NS_ERROR_FILE_NOT_FOUND);
  service.forget(aObject);
  return NS_OK;
}

// Candidate interfaces come from the first source that yields one: the interface given in the
// name, the list in the object's class info, the IID stored with a session object, the interface
// called like the object, and last nsISupports. On success there is therefore at least one. The
// caller receives a reference to the object and owns both the array and the IIDs in it.
NS_IMETHODIMP nsHttpdWebservicesProviderBasic::GetTarget(const nsACString& aTarget,
                                                         nsACString& aMethod, nsIID*** aIIDs,
                                                         uint32_t* aCount, nsISupports** aObject) {
  NS_ENSURE_ARG_POINTER(aIIDs);
  NS_ENSURE_ARG_POINTER(aCount);
  NS_ENSURE_ARG_POINTER(aObject);
  *aIIDs = nullptr;
  *aCount = 0;
  *aObject = nullptr;
  CallName name;
  nsresult rv = SplitCallName(aTarget, name);
  if (NS_FAILED(rv)) return rv;
  aMethod = name.method;

  // An interface named after " as " is the only candidate; one that names
  // no interface is ignored.
  nsIID* given = name.interfaceName.IsEmpty()
                     ? nullptr
                     : IIDForName(mInterfaceInfoManager, name.interfaceName);
  // Frees the IID on the early returns below; release() passes it to the candidates once the
  // object is found.
  std::unique_ptr<nsIID, void (*)(void*)> givenOwner(given, NS_Free);

  nsCOMPtr<nsISupports> object;
  nsIID sessionIID;
  bool hasSessionIID = false;
  if (name.object.First() == '@') {
    rv = ResolveSessionObject(name.object, sessionIID, hasSessionIID, getter_AddRefs(object));
  } else {
    rv = ResolveService(name.object, getter_AddRefs(object));
  }
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(object, NS_ERROR_FILE_NOT_FOUND);

  std::vector<nsIID*> candidates;
  if (given) {
    candidates.push_back(givenOwner.release());
  } else if (nsCOMPtr<nsIClassInfo> info = do_QueryInterface(object)) {
    uint32_t count = 0;
    nsIID** listed = nullptr;
    if (NS_SUCCEEDED(info->GetInterfaces(&count, &listed)) && listed) {
      // The pointers move into the vector, so only the array around them is freed, not the IIDs.
      candidates.assign(listed, listed + count);
      NS_Free(listed);
    }
  }
  if (candidates.empty() && hasSessionIID) candidates.push_back(CloneIID(sessionIID));
  if (candidates.empty()) {
    // A service's category entry is its interface name.
    nsIID* named = IIDForName(mInterfaceInfoManager, name.object);
    candidates.push_back(named ? named : CloneIID(NS_GET_IID(nsISupports)));
  }

  auto* array = static_cast<nsIID**>(NS_Alloc(sizeof(nsIID*) * candidates.size()));
  for (size_t i = 0; i < candidates.size(); ++i) array[i] = candidates[i];
  *aIIDs = array;
  *aCount = uint32_t(candidates.size());
  object.forget(aObject);
  return NS_OK;
}

// Takes the key as it stands, without dividing it as a call name. A key with no property gives
// NS_ERROR_UNEXPECTED here, where GetTarget gives NS_ERROR_FILE_NOT_FOUND.
NS_IMETHODIMP nsHttpdWebservicesProviderBasic::GetSupports(const nsACString& aKey,
                                                           nsISupports** aObject) {
  NS_ENSURE_ARG_POINTER(aObject);
  *aObject = nullptr;
  nsCOMPtr<nsIVariant> var;
  nsresult rv = SessionProperty(aKey, getter_AddRefs(var));
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(var, NS_ERROR_UNEXPECTED);
  rv = var->GetAsISupports(aObject);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsHttpdWebservicesProviderBasic::RegisterSupports(nsISupports* aObject,
                                                                const nsIID& aIID,
                                                                nsACString& aKey) {
  NS_ENSURE_ARG_POINTER(aObject);
  nsCOMPtr<nsIWebserverSession> session;
  {
    std::lock_guard<std::mutex> guard(mLock);
    NS_ENSURE_TRUE(mData, NS_ERROR_UNEXPECTED);
    // The session is made when the first object needs it. Test and creation happen under one lock,
    // so two threads registering at once end up with the same session, and the flag is set only
    // when the session was created here.
    if (!mData->mSession) {
      NS_ENSURE_TRUE(mSessionManager, NS_ERROR_UNEXPECTED);
      nsresult rv =
          mSessionManager->CreateSession(mData->mSessionId, getter_AddRefs(mData->mSession));
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE(mData->mSession, NS_ERROR_UNEXPECTED);
      mData->mSessionCreated = true;
    }
    session = mData->mSession;
  }
  // One key per object, whichever of its interfaces is passed.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObject);
  // aKey is filled before the steps below that can fail, so it means something to the caller only
  // when the method succeeds.
  SessionKeyFor(identity ? identity.get() : aObject, aKey);

  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag> bag = do_QueryInterface(session, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWritableVariant> holder = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> typed;
  // The variant must hold the pointer that belongs to aIID. An object without that interface fails
  // here, before the session's properties are touched.
  rv = aObject->QueryInterface(aIID, getter_AddRefs(typed));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = holder->SetAsInterface(aIID, typed);
  NS_ENSURE_SUCCESS(rv, rv);
  // Makes the variant read-only before the session shares it, so that a later reader cannot change
  // it.
  rv = holder->SetWritable(false);
  NS_ENSURE_SUCCESS(rv, rv);
  return bag->SetProperty(NS_ConvertUTF8toUTF16(aKey), holder);
}

NS_IMETHODIMP nsHttpdWebservicesProviderBasic::UnregisterSupports(nsISupports* aObject) {
  nsCOMPtr<nsIWebserverSession> session;
  {
    std::lock_guard<std::mutex> guard(mLock);
    NS_ENSURE_TRUE(mData, NS_ERROR_UNEXPECTED);
    session = mData->mSession;
  }
  // No session means that nothing was registered. Unlike RegisterSupports, this does not create
  // one.
  if (!session) return NS_ERROR_FAILURE;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWritablePropertyBag> bag = do_QueryInterface(session, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The key must be computed from the same identity pointer as in RegisterSupports, or another
  // interface of the object would lead to another key.
  nsCOMPtr<nsISupports> identity = do_QueryInterface(aObject);
  nsAutoCString key;
  SessionKeyFor(identity ? identity.get() : aObject, key);
  return bag->DeleteProperty(NS_ConvertUTF8toUTF16(key));
}

// Only the object part decides; the method and an interface after " as " play no role. A name that
// cannot be divided is an error, not a "no".
NS_IMETHODIMP nsHttpdWebservicesProviderBasic::IsJsProvider(const nsACString& aTarget,
                                                            bool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = false;
  CallName name;
  nsresult rv = SplitCallName(aTarget, name);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = !CategoryValue(NS_HTTPDWEBSERVICES_JS_CATEGORY, name.object).IsEmpty();
  return NS_OK;
}

NS_IMETHODIMP nsHttpdWebservicesProviderBasic::GetJsProvider(const nsACString& aTarget,
                                                             nsACString& aMethod,
                                                             nsIWebserverJsProvider** aProvider) {
  NS_ENSURE_ARG_POINTER(aProvider);
  *aProvider = nullptr;
  CallName name;
  nsresult rv = SplitCallName(aTarget, name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set before the lookup, so aMethod is changed even when no provider is found.
  aMethod = name.method;
  const nsCString contract = CategoryValue(NS_HTTPDWEBSERVICES_JS_CATEGORY, name.object);
  NS_ENSURE_TRUE(!contract.IsEmpty(), NS_ERROR_FILE_NOT_FOUND);
  nsCOMPtr<nsIWebserverJsProvider> provider = do_GetService(contract.get(), &rv);
  NS_ENSURE_TRUE(NS_SUCCEEDED(rv) && provider, NS_ERROR_FILE_NOT_FOUND);
  provider.forget(aProvider);
  return NS_OK;
}
