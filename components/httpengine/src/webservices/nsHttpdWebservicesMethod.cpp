// One resolved call: the accessor switch, the parameter slots, the
// invocation and the collection of its results.
#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsVariant.h"
#include "webservices/nsHttpdWebservices.h"

namespace {

bool IsPureIn(const nsXPTParamInfo& aParam) {
  return aParam.IsIn() && !aParam.IsOut() && !aParam.IsRetval() && !aParam.IsDipper();
}

}  // namespace

nsresult nsHttpdWebservices::DealMethod(nsIHttpdWebservicesProvider* aProvider, Infos& aInfos,
                                        uint32_t aArgc, nsIVariant** aArgv, nsIVariant** aResult) {
  *aResult = nullptr;
  // A call naming an attribute reads it without argument and sets it with
  // one: the setter follows the getter.
  const nsXPTMethodInfo* method = aInfos.mMethodInfo;
  if ((aArgc > 0 && method->IsGetter()) || (aArgc == 0 && method->IsSetter())) {
    uint16_t next = uint16_t(aInfos.mMethodIndex + 1);
    const nsXPTMethodInfo* other = nullptr;
    nsresult rv = aInfos.mInterfaceInfo->GetMethodInfo(next, &other);
    if (NS_FAILED(rv) || !other || strcmp(other->GetName(), method->GetName()) != 0 ||
        other->IsHidden() || other->IsNotXPCOM()) {
      return NS_ERROR_FILE_NOT_FOUND;
    }
    aInfos.mMethodIndex = next;
    aInfos.mMethodInfo = other;
  }

  uint8_t count = aInfos.ParamCount();
  aInfos.mParams.assign(count, nsXPTCVariant{});
  for (nsXPTCVariant& slot : aInfos.mParams) slot.Init(0);
  aInfos.mImplicit.assign(count, 0);
  aInfos.mFilled.assign(count, 0);

  nsresult rv = MarkImplicitParams(aInfos);
  if (NS_FAILED(rv)) return rv;
  rv = PrepareParams(aProvider, aInfos, aArgc, aArgv);
  if (NS_FAILED(rv)) return rv;

  rv = NS_InvokeByIndexVemto(aInfos.mInterfaceInfo, aInfos.mObject, aInfos.mMethodIndex, count,
                             aInfos.mParams.data());
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  return CollectResults(aProvider, aInfos, aResult);
}

// Size, length and IID arguments that another parameter's converter fills.
nsresult nsHttpdWebservices::MarkImplicitParams(Infos& aInfos) {
  uint8_t count = aInfos.ParamCount();
  for (uint8_t i = 0; i < count; ++i) {
    const nsXPTParamInfo& param = aInfos.Param(i);
    if (!param.GetType().IsDependent()) continue;
    uint8_t dep = param.type.argnum;
    NS_ENSURE_TRUE(dep < count, NS_ERROR_INVALID_ARG);
    const nsXPTParamInfo& depInfo = aInfos.Param(dep);
    if (param.GetType().IsArray()) {
      // An array and its size travel the same way: an in array sized by an
      // out value, or an out array whose size is no out value, would have
      // its count read from storage nobody wrote.
      bool sound = IsPureIn(param) ? IsPureIn(depInfo) : depInfo.IsOut();
      NS_ENSURE_TRUE(sound, NS_ERROR_FAILURE);
    }
    if (IsPureIn(depInfo) == IsPureIn(param) && depInfo.GetType().TagPart() != nsXPTType::T_IID) {
      aInfos.mImplicit[dep] = 1;
    }
  }
  return NS_OK;
}

nsresult nsHttpdWebservices::PrepareParams(nsIHttpdWebservicesProvider* aProvider, Infos& aInfos,
                                           uint32_t aArgc, nsIVariant** aArgv) {
  uint32_t next = 0;
  for (uint8_t i = 0; i < aInfos.ParamCount(); ++i) {
    if (aInfos.mImplicit[i]) continue;
    const nsXPTParamInfo& paramInfo = aInfos.Param(i);
    aInfos.mParamInfo = &paramInfo;
    nsresult rv;
    if (!IsPureIn(paramInfo)) {
      rv = prepare_out_param(aProvider, &aInfos, aInfos.mParams[i]);
      NS_ENSURE_SUCCESS(rv, rv);
      continue;
    }
    // A required argument left out, or one that cannot become what its
    // parameter is (a text for a number, an unknown interface name or
    // session key, a type no caller can give), is the caller's mistake.
    NS_ENSURE_TRUE(next < aArgc || paramInfo.IsOptional(), NS_ERROR_INVALID_ARG);
    rv = prepare_in_param(aProvider, &aInfos, aInfos.mParams[i],
                          next < aArgc ? aArgv[next++] : nullptr);
    if (rv == NS_ERROR_OUT_OF_MEMORY) return rv;
    NS_ENSURE_SUCCESS(rv, NS_ERROR_INVALID_ARG);
  }
  return NS_OK;
}

nsresult nsHttpdWebservices::CollectResults(nsIHttpdWebservicesProvider* aProvider, Infos& aInfos,
                                            nsIVariant** aResult) {
  std::vector<nsCOMPtr<nsIVariant>> results;
  nsresult failure = NS_OK;
  for (uint8_t i = 0; i < aInfos.ParamCount(); ++i) {
    const nsXPTParamInfo& paramInfo = aInfos.Param(i);
    if (aInfos.mImplicit[i] || IsPureIn(paramInfo)) continue;
    aInfos.mParamInfo = &paramInfo;
    void*& storage = aInfos.mParams[i].val.p;
    if (NS_FAILED(failure)) {
      // Only frees what the method handed out.
      copy_out_param(aProvider, &aInfos, storage, nullptr);
      continue;
    }
    nsCOMPtr<nsIWritableVariant> value = new nsVariant();
    nsresult rv = copy_out_param(aProvider, &aInfos, storage, value);
    if (NS_FAILED(rv)) {
      failure = rv;
      continue;
    }
    value->SetWritable(false);
    results.push_back(nsCOMPtr<nsIVariant>(value.get()));
  }
  NS_ENSURE_SUCCESS(failure, failure);
  if (results.empty()) return NS_OK;
  if (results.size() == 1) {
    results.front().forget(aResult);
    return NS_OK;
  }
  std::vector<nsIVariant*> elements;
  for (auto& r : results) elements.push_back(r);
  nsCOMPtr<nsIWritableVariant> list = new nsVariant();
  nsresult rv = list->SetAsArray(nsIDataType::VTYPE_INTERFACE_IS, &NS_GET_IID(nsIVariant),
                                 uint32_t(elements.size()), elements.data());
  NS_ENSURE_SUCCESS(rv, rv);
  list.forget(aResult);
  return NS_OK;
}
