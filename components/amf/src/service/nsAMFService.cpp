// The service object and the dispatch of a request: Call -> DealBody ->
// DealMethod -> CallMethod, and the status body of a failed body.
#include "service/nsAMFService.h"

#include <cstring>
#include <memory>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "values/AMFValues.h"
#include "vemto/AsciiChars.h"

namespace {

constexpr nsCID kAnyCID = NS_AMFANY_CID;
constexpr nsCID kObjectCID = NS_AMFOBJECT_CID;
constexpr nsCID kInterfaceInfoManagerCID = NS_INTERFACEINFOMANAGER_SERVICE_CID;

// Splits the parameters in two: those read from the request and those that need storage. An inout
// parameter counts as out, and so does a dipper, a string object passed in for the method to write
// its result into.
bool IsPureIn(const nsXPTParamInfo& aParam) {
  return aParam.IsIn() && !aParam.IsOut() && !aParam.IsRetval() && !aParam.IsDipper();
}

// Frees the provider's interface list: each ID, then the block.
struct InterfaceList {
  nsIID** mIIDs = nullptr;
  uint32_t mCount = 0;
  // Each ID is an allocation of its own, so the entries are freed before the block that holds
  // their pointers. A null list is skipped whatever mCount says.
  ~InterfaceList() {
    if (!mIIDs) return;
    for (uint32_t i = 0; i < mCount; ++i) NS_Free(mIIDs[i]);
    NS_Free(mIIDs);
  }
};

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFService, nsIAMFService)

nsresult nsAMFService::Init() {
  // Both managers must be in place before the walk: WalkSerializers and SerializerFor go through
  // mCategories, and the dispatch later uses mInterfaceInfos.
  nsresult rv = NS_OK;
  mInterfaceInfos = do_GetService(kInterfaceInfoManagerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  mCategories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Makes every registered serializer exist before the first call.
  return WalkSerializers([this](const nsCString& aName, bool&) {
    // The returned pointer is dropped on purpose, since the service manager keeps the service
    // alive once it has been created.
    nsresult lookup = NS_OK;
    SerializerFor(aName.get(), lookup);
    NS_ENSURE_SUCCESS(lookup, lookup);
    return NS_OK;
  });
}

// The visitor gets the entry's name, which is an interface name, and ends the walk either by
// setting the stop flag, which counts as success, or by returning an error, which is passed on.
nsresult nsAMFService::WalkSerializers(const SerializerVisit& aVisit) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  nsresult rv = mCategories->EnumerateCategory(NS_AMFSERIALIZER_CATEGORY, getter_AddRefs(entries));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> item;
  bool stop = false;
  // A failing GetNext is how the enumeration ends, so it is not an error. The flag is tested
  // first, so no further entry is fetched after a stop.
  while (!stop && NS_SUCCEEDED(entries->GetNext(getter_AddRefs(item)))) {
    nsCOMPtr<nsISupportsCString> entry = do_QueryInterface(item);
    if (!entry) {
      vemto::logservice::WarnCheckFailed(__FILE__, __PRETTY_FUNCTION__, __LINE__,
                                         "Category entry not an nsISupportsCString!");
      // An entry of the wrong kind is logged and passed over, and the serializers after it are
      // still visited.
      continue;
    }
    nsCString name;
    rv = entry->GetData(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aVisit(name, stop);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// The bodies are handled in order, and one that fails is answered with a status body, so the
// others still run. A request whose list itself is malformed, with an entry that is no value or
// holds no array, fails as a whole and returns no response.
NS_IMETHODIMP nsAMFService::Call(nsIAMFObject* aRequest, nsIAMFServiceProvider* aProvider,
                                 nsIAMFObject** aResponse) {
  NS_ENSURE_ARG_POINTER(aResponse);
  *aResponse = nullptr;
  NS_ENSURE_ARG_POINTER(aRequest);
  NS_ENSURE_ARG_POINTER(aProvider);
  nsCOMPtr<nsIAMFArray> bodies;
  nsresult rv = aRequest->GetBodies(getter_AddRefs(bodies));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(bodies, NS_ERROR_FAILURE);
  uint32_t length = 0;
  rv = bodies->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  // A request without bodies is an error, not an empty response.
  if (length == 0) return NS_ERROR_FAILURE;

  nsCOMPtr<nsIAMFObject> response = do_CreateInstance(kObjectCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsISupports> element;
    rv = bodies->GetElementAt(int32_t(i), getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIAMFAny> holder = do_QueryInterface(element, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsISupports> object;
    rv = holder->GetInterface(getter_AddRefs(object));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIAMFArray> body = do_QueryInterface(object, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // The result body is added as the last step of this call, so a body that failed earlier has
    // put nothing into the response before ManageError answers it.
    rv = DealBody(body, response, aProvider);
    if (NS_FAILED(rv)) {
      rv = ManageError(body, response, rv);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  // Handed out only at the end: on any failure above, the caller keeps the null set at the start.
  response.forget(aResponse);
  return NS_OK;
}

// Turns the body's target into a callee and a method. The provider resolves the text, FindMethod
// looks for the name in the interfaces the provider listed, and the callee is asked for the
// interface that declares the method.
nsresult nsAMFService::DealBody(nsIAMFArray* aBody, nsIAMFObject* aResponse,
                                nsIAMFServiceProvider* aProvider) {
  nsCOMPtr<nsISupports> element;
  nsresult rv = aBody->GetElement("target"_ns, getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFAny> targetValue = do_QueryInterface(element, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString target;
  rv = targetValue->GetACString(target);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCString methodName;
  // Declared before ResolveTarget, so its destructor frees the list on every return below.
  InterfaceList list;
  nsCOMPtr<nsISupports> callee;
  rv = aProvider->ResolveTarget(target, methodName, &list.mIIDs, &list.mCount,
                                getter_AddRefs(callee));
  NS_ENSURE_SUCCESS(rv, rv);
  // A count without an array would make FindMethod index a null pointer. With 0 the search ends at
  // once and the body fails.
  if (!list.mIIDs) list.mCount = 0;

  nsAMFServiceInfos infos;
  rv = FindMethod(methodName, list.mIIDs, list.mCount, infos);
  if (NS_FAILED(rv)) return rv;
  // The method found is refused, and the search does not go on to a later interface that has the
  // same name.
  if (infos.mMethodInfo->IsNotXPCOM() || infos.mMethodInfo->IsHidden()) return NS_ERROR_FAILURE;

  // This is the interface that declares the method, possibly an ancestor of the listed one. The
  // method index belongs to its table, so the callee must be queried for exactly this ID.
  nsIID* iid = nullptr;
  rv = infos.mInterfaceInfo->GetInterfaceIID(&iid);
  NS_ENSURE_SUCCESS(rv, rv);
  std::unique_ptr<nsIID, decltype(&NS_Free)> ownedIID(iid, &NS_Free);
  NS_ENSURE_TRUE(callee, NS_ERROR_NULL_POINTER);
  rv = callee->QueryInterface(*iid, getter_AddRefs(infos.mCallee));
  NS_ENSURE_SUCCESS(rv, rv);
  return DealMethod(aBody, aResponse, aProvider, infos);
}

// Each interface in turn, each walked towards its ancestors level by level.
nsresult nsAMFService::FindMethod(const nsCString& aName, nsIID** aIIDs, uint32_t aCount,
                                  nsAMFServiceInfos& aInfos) {
  // FindMethodAt looks at the first character, so an empty name is ruled out before it.
  if (aName.IsEmpty()) return NS_ERROR_FAILURE;
  nsCString name(aName);  // flipped and restored in place
  for (uint32_t i = 0; i < aCount; ++i) {
    if (!aIIDs[i]) return NS_ERROR_FAILURE;  // a broken list fails the body
    nsCOMPtr<nsIInterfaceInfo> info;
    if (NS_FAILED(mInterfaceInfos->GetInfoForIID(aIIDs[i], getter_AddRefs(info))) || !info) {
      // An interface the manager does not know is passed over, as is one that is not scriptable,
      // and the next in the list is tried.
      continue;
    }
    bool scriptable = false;
    if (NS_FAILED(info->IsScriptable(&scriptable)) || !scriptable) continue;
    while (info) {
      if (NS_SUCCEEDED(FindMethodAt(info, name.BeginWriting(), aInfos))) {
        // The level that declares the method is recorded, not the interface the search started
        // from. DealBody and the call itself rely on this matching mMethodIndex.
        aInfos.mInterfaceInfo = info;
        return NS_OK;
      }
      nsCOMPtr<nsIInterfaceInfo> parent;
      // A failed parent lookup is treated like the root: the walk of this interface ends and the
      // next one in the list is tried.
      if (NS_FAILED(info->GetParent(getter_AddRefs(parent)))) parent = nullptr;
      info = parent;
    }
  }
  return NS_ERROR_FAILURE;
}

// The name, then the name with its first letter's case flipped, among the
// methods this level declares itself (the lookup also finds inherited ones,
// which belong to the parent's level).
nsresult nsAMFService::FindMethodAt(nsIInterfaceInfo* aInfo, char* aName,
                                    nsAMFServiceInfos& aInfos) {
  // Inherited methods are numbered first, so the parent's count is the index of the first method
  // declared here. With 3 inherited methods, a hit at index 2 is rejected at this level and found
  // at the parent's, while index 3 is accepted. Without a parent it stays 0.
  uint16_t inherited = 0;
  nsCOMPtr<nsIInterfaceInfo> parent;
  if (NS_SUCCEEDED(aInfo->GetParent(getter_AddRefs(parent))) && parent) {
    parent->GetMethodCount(&inherited);
  }
  // The lookup reads aName by reference, so a second call sees the flipped letter. It writes to
  // aInfos only when it succeeds.
  auto lookUp = [&]() {
    uint16_t index = 0;
    const nsXPTMethodInfo* method = nullptr;
    if (NS_FAILED(aInfo->GetMethodInfoForName(aName, &index, &method)) || !method ||
        index < inherited) {
      return false;
    }
    aInfos.mMethodIndex = index;
    aInfos.mMethodInfo = method;
    return true;
  };
  if (lookUp()) return NS_OK;
  // A request for "Echo" finds a method named "echo", and the other way round. A name that starts
  // with a digit or underscore has no second form and fails here.
  const char first = aName[0];
  if (vemto::IsAsciiLower(first)) {
    aName[0] = vemto::ToAsciiUpper(first);
  } else if (vemto::IsAsciiUpper(first)) {
    aName[0] = vemto::ToAsciiLower(first);
  } else {
    return NS_ERROR_FAILURE;
  }
  bool found = lookUp();
  // Restored whether or not the method was found, because FindMethod passes the same buffer to the
  // next level, where the name as sent must again be tried first.
  aName[0] = first;
  return found ? NS_OK : NS_ERROR_FAILURE;
}

// Reads the argument list, settles which accessor of an attribute is meant, makes the call and
// adds the result to the response. It expects FindMethod to have filled aInfos and mCallee to be
// set.
nsresult nsAMFService::DealMethod(nsIAMFArray* aBody, nsIAMFObject* aResponse,
                                  nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos) {
  nsCOMPtr<nsISupports> element;
  nsresult rv = aBody->GetElement("value"_ns, getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISupports> list;
  rv = value->GetInterface(getter_AddRefs(list));
  NS_ENSURE_SUCCESS(rv, rv);
  // An object that is not a parameter list fails the body.
  aInfos.mArguments = do_QueryInterface(list, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  const nsXPTMethodInfo* method = aInfos.mMethodInfo;
  if (method->IsGetter() || method->IsSetter()) {
    uint32_t length = 0;
    rv = aInfos.mArguments->GetLength(&length);
    NS_ENSURE_SUCCESS(rv, rv);
    // The number of arguments chooses the accessor, since both have the same name. If "title"
    // resolves to the getter, a request with no arguments keeps it, and one with an argument moves
    // on to the next method, the setter.
    if ((method->IsGetter() && !method->IsSetter() && length != 0) ||
        (method->IsSetter() && length == 0)) {
      // An attribute's setter follows its getter under the same name.
      uint16_t next = uint16_t(aInfos.mMethodIndex + 1);
      const nsXPTMethodInfo* other = nullptr;
      rv = aInfos.mInterfaceInfo->GetMethodInfo(next, &other);
      NS_ENSURE_SUCCESS(rv, rv);
      // Guards the step to the next index: behind the getter of a read-only attribute comes some
      // other method or none, and calling that one instead would be wrong.
      if (!other || std::strcmp(other->GetName(), method->GetName()) != 0) {
        return NS_ERROR_FAILURE;
      }
      aInfos.mMethodIndex = next;
      aInfos.mMethodInfo = other;
    }
  }

  nsCOMPtr<nsIAMFAny> result;
  rv = CallMethod(aProvider, aInfos, getter_AddRefs(result));
  NS_ENSURE_SUCCESS(rv, rv);
  return aResponse->AddResponseBody("/onResult"_ns, aBody, result);
}

// Works in four stages: mark the companions the caller does not send, prepare a slot for each
// parameter, invoke the method, and gather what it handed out.
nsresult nsAMFService::CallMethod(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                                  nsIAMFAny** aResult) {
  const uint8_t count = aInfos.ParamCount();
  // All slots exist before any is prepared, because preparing an array or a T_INTERFACE_IS
  // parameter may also fill its companion's slot, which can lie before or after its own.
  aInfos.mSlots.assign(count, nsXPTCVariant{});
  for (nsXPTCVariant& slot : aInfos.mSlots) slot.Init(nsXPTType::T_VOID);
  aInfos.mHidden.assign(count, 0);

  // A pass of its own, since a companion may precede the parameter that depends on it. For a
  // method taking a count and an array, both in, the count is marked hidden and the request sends
  // only the array.
  for (uint8_t i = 0; i < count; ++i) {
    const nsXPTParamInfo& param = aInfos.Param(i);
    if (!param.GetType().IsDependent()) continue;
    uint8_t companion = param.type.argnum;
    // The preparing and copying methods index the slots and marks by the companion's number, so
    // one outside the parameter list is refused here.
    if (companion >= count) return NS_ERROR_FAILURE;
    // Only a companion running the same way is hidden. An in IID for an out object stays visible,
    // because the caller has to supply it.
    if (IsPureIn(param) == IsPureIn(aInfos.Param(companion))) aInfos.mHidden[companion] = 1;
  }

  // Counts only the visible in-parameters, so it can lag behind i: out-parameters and hidden
  // companions use up no entry of the request's list.
  int32_t argument = 0;
  uint32_t outCount = 0;
  nsresult rv = NS_OK;
  for (uint8_t i = 0; i < count; ++i) {
    if (aInfos.mHidden[i]) continue;
    aInfos.mParam = &aInfos.Param(i);
    if (IsPureIn(*aInfos.mParam)) {
      nsCOMPtr<nsISupports> element;
      rv = aInfos.mArguments->GetElementAt(argument++, getter_AddRefs(element));
      NS_ENSURE_SUCCESS(rv, rv);
      // A stored null or a foreign object is no value.
      nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = PrepareInParam(aProvider, aInfos, aInfos.mSlots[i], value);
      NS_ENSURE_SUCCESS(rv, rv);
    } else {
      // Hidden parameters are not counted. BuildResult takes the shape of the result from this
      // number.
      ++outCount;
      rv = PrepareOutParam(aInfos, aInfos.mSlots[i]);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }

  // The index is valid for mCallee because DealBody queried it for the interface that
  // mInterfaceInfo describes. The slots go in declared order, hidden ones included.
  rv = NS_InvokeByIndexVemto(aInfos.mInterfaceInfo, aInfos.mCallee, aInfos.mMethodIndex, count,
                             aInfos.mSlots.data());
  if (NS_FAILED(rv)) {
    // The method may have handed things out before it failed.
    BuildResult(aProvider, aInfos, 0, nullptr);
    // The method's own error is returned, not the outcome of the takeover, and ends up as the code
    // in the status body.
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = BuildResult(aProvider, aInfos, outCount, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Without aResult, only takes over what the method handed out.
nsresult nsAMFService::BuildResult(nsIAMFServiceProvider* aProvider, nsAMFServiceInfos& aInfos,
                                   uint32_t aOutCount, nsIAMFAny** aResult) {
  // The shape follows the number of visible out-parameters: none gives true, one gives that value
  // itself, and two or more give a list in parameter order.
  nsresult failure = NS_OK;
  nsCOMPtr<nsIAMFAny> result;
  nsCOMPtr<nsIAMFArray> list;
  if (aResult) {
    *aResult = nullptr;
    result = do_CreateInstance(kAnyCID, &failure);
    if (NS_SUCCEEDED(failure) && aOutCount >= 2) {
      failure = vemto::amf::NewBoundArray(result, list);
    } else if (NS_SUCCEEDED(failure) && aOutCount == 0) {
      failure = result->InitBool(true);
    }
  } else {
    // Starting as failed keeps value null in the whole loop, so every parameter is only taken
    // over. The code itself does not reach the caller, as this mode returns success.
    failure = NS_ERROR_ABORT;
  }
  for (uint8_t i = 0; i < aInfos.ParamCount(); ++i) {
    const nsXPTParamInfo& param = aInfos.Param(i);
    if (aInfos.mHidden[i] || IsPureIn(param)) continue;
    aInfos.mParam = &param;
    nsCOMPtr<nsIAMFAny> value;
    if (NS_SUCCEEDED(failure)) {
      if (list) {
        failure = vemto::amf::AppendNewValue(list, value);
        if (NS_FAILED(failure)) value = nullptr;
      } else {
        // With a single out-parameter the result itself is filled, without a list around it.
        value = result;
      }
    }
    // Called even after a failure, then with a null value, because what the method handed out must
    // still become the record's.
    nsresult rv = CopyOutParam(aProvider, aInfos, aInfos.mSlots[i], value);
    // Errors from calls that only took over are ignored. As value is null once something has
    // failed, the first failure is the one reported.
    if (value && NS_FAILED(rv)) failure = rv;
  }
  if (!aResult) return NS_OK;
  NS_ENSURE_SUCCESS(failure, failure);
  result.forget(aResult);
  return NS_OK;
}

// Builds the answer to a failed body: a keyed array sent under "/onStatus", with the failure code
// as a number. An error in here is not answered again but fails the whole request in Call.
nsresult nsAMFService::ManageError(nsIAMFArray* aBody, nsIAMFObject* aResponse, nsresult aFailure) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAMFAny> status = do_CreateInstance(kAnyCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFArray> entries;
  // The array is bound to status, so the entries set on it below are part of what is sent.
  rv = vemto::amf::NewBoundArray(status, entries);
  NS_ENSURE_SUCCESS(rv, rv);
  struct Entry {
    const char* key;
    const char* text;  // null: the number
    double number;
  };
  // The code goes through uint32_t so that it stays positive: NS_ERROR_FAILURE, 0x80004005, is
  // sent as 2147500037 and not as a negative number. A double holds every 32-bit integer exactly.
  const Entry kEntries[] = {
      {"description", "", 0},
      {"details", "", 0},
      {"level", "User Error", 0},
      {"line", nullptr, -1},
      {"code", nullptr, double(uint32_t(aFailure))},
  };
  for (const Entry& entry : kEntries) {
    nsCOMPtr<nsIAMFAny> value = do_CreateInstance(kAnyCID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = entry.text ? value->InitACString(nsDependentCString(entry.text))
                    : value->InitDouble(entry.number);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = entries->SetElement(nsDependentCString(entry.key), value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return aResponse->AddResponseBody("/onStatus"_ns, aBody, status);
}
