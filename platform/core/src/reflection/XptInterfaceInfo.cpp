// nsIInterfaceInfo over one registered descriptor, and the manager service
// that hands those out.
#include <cstring>

#include "nsCOMPtr.h"
#include "nsIInterfaceInfo.h"
#include "nsIInterfaceInfoManager.h"
#include "nsMemory.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"
#include "xpt/InterfaceDescriptor.h"

using vemto::xpt::FindInterface;
using vemto::xpt::FindMethod;
using vemto::xpt::InterfaceDescriptor;

namespace {

// The copy comes from NS_Alloc and belongs to whoever receives it. Null means the allocation
// failed, which the callers turn into NS_ERROR_OUT_OF_MEMORY.
nsID* CopyIID(const nsIID& iid) {
  auto* copy = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
  if (copy) *copy = iid;
  return copy;
}

// The type `dimension` array levels below a parameter's own type.
const XPTTypeDescriptor* TypeAtDimension(const XPTParamDescriptor* param, uint16_t dimension) {
  const XPTTypeDescriptor* t = &param->type;
  // Dimension 0 skips the loop and gives the parameter's own type. For an array of arrays of
  // int32, 1 gives the inner array, 2 the int32 and 3 null, because an int32 has no level below
  // it.
  for (uint16_t i = 0; i < dimension; ++i) {
    if (t->TagPart() != nsXPTType::T_ARRAY || !t->element) return nullptr;
    t = t->element;
  }
  return t;
}

// Stateless apart from the descriptor, which outlives any object of the
// interface it describes; so an info object is cheap to make on demand.
class InterfaceInfo final : public nsIInterfaceInfo {
 public:
  // The reference count is atomic, and mDesc is set once in the constructor and only read
  // afterwards, so threads can share an info object without a lock.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINTERFACEINFO

  explicit InterfaceInfo(const InterfaceDescriptor* d) : mDesc(d) {}

 private:
  // Private, so an info object cannot live on the stack or be deleted directly: Release ends it.
  ~InterfaceInfo() = default;
  bool OwnsParam(uint16_t methodIndex, const XPTParamDescriptor* param) const;

  // Not owned: the destructor leaves the descriptor alone.
  const InterfaceDescriptor* mDesc;
};

NS_IMPL_ISUPPORTS(InterfaceInfo, nsIInterfaceInfo)

nsresult NewInfo(const InterfaceDescriptor* d, nsIInterfaceInfo** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // A failed FindInterface arrives here as null, which lets callers pass its result on unchecked.
  // The caller then gets NS_ERROR_FAILURE and a null result; on success it holds the one reference
  // added below.
  if (!d) return NS_ERROR_FAILURE;
  *result = new InterfaceInfo(d);
  (*result)->AddRef();
  return NS_OK;
}

// A parameter descriptor is only read when it belongs to the method named,
// so a stale or foreign pointer cannot lead this code astray.
bool InterfaceInfo::OwnsParam(uint16_t methodIndex, const XPTParamDescriptor* param) const {
  const XPTMethodDescriptor* m = FindMethod(mDesc, methodIndex);
  // The range is half open: with numArgs 2, params and params + 1 pass and params + 2 does not. A
  // method without a descriptor or without parameters owns nothing. The callers test this before
  // they read anything through the pointer.
  return m && param && m->numArgs && param >= m->params && param < m->params + m->numArgs;
}

NS_IMETHODIMP InterfaceInfo::GetName(char** aName) {
  if (!aName) return NS_ERROR_NULL_POINTER;
  *aName = NS_strdup(mDesc->name);
  return *aName ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP InterfaceInfo::GetInterfaceIID(nsID** aIid) {
  if (!aIid) return NS_ERROR_NULL_POINTER;
  *aIid = CopyIID(mDesc->iid);
  return *aIid ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP InterfaceInfo::IsScriptable(bool* aScriptable) {
  if (!aScriptable) return NS_ERROR_NULL_POINTER;
  *aScriptable = mDesc->IsScriptable();
  return NS_OK;
}

NS_IMETHODIMP InterfaceInfo::GetParent(nsIInterfaceInfo** aParent) {
  if (!aParent) return NS_ERROR_NULL_POINTER;
  *aParent = nullptr;
  // An interface at the root and one whose parent IID is not found both answer NS_ERROR_FAILURE
  // with a null parent.
  if (!mDesc->HasParent()) return NS_ERROR_FAILURE;
  return NewInfo(FindInterface(mDesc->parentIID), aParent);
}

NS_IMETHODIMP InterfaceInfo::GetMethodCount(uint16_t* aCount) {
  if (!aCount) return NS_ERROR_NULL_POINTER;
  *aCount = mDesc->methodCount;
  return NS_OK;
}

NS_IMETHODIMP InterfaceInfo::GetMethodInfo(uint16_t aIndex, const XPTMethodDescriptor** aInfo) {
  if (!aInfo) return NS_ERROR_NULL_POINTER;
  *aInfo = FindMethod(mDesc, aIndex);
  if (*aInfo) return NS_OK;
  // Tells two misses apart. With a methodCount of 5, index 5 is an invalid argument, while index 4
  // is in range and fails only when FindMethod has no descriptor for it.
  return aIndex >= mDesc->methodCount ? NS_ERROR_INVALID_ARG : NS_ERROR_FAILURE;
}

NS_IMETHODIMP InterfaceInfo::GetMethodInfoForName(const char* aName, uint16_t* aIndex,
                                                  const XPTMethodDescriptor** aInfo) {
  if (!aName || !aIndex || !aInfo) return NS_ERROR_NULL_POINTER;
  *aInfo = nullptr;
  // Own methods first, then each ancestor's, so a redeclared name resolves
  // to the most derived declaration.
  const InterfaceDescriptor* d = mDesc;
  while (d) {
    // `i` counts within this interface alone, and methodBase turns it into the index that callers
    // use: with a methodBase of 3, the second own method (i = 1) is reported as 4.
    for (uint16_t i = 0; i < d->OwnMethodCount(); ++i) {
      if (std::strcmp(d->methods[i].name, aName) == 0) {
        *aIndex = uint16_t(d->methodBase + i);
        *aInfo = &d->methods[i];
        return NS_OK;
      }
    }
    // methodBase has to fall at every step up, so parent links that form a loop end the walk
    // instead of repeating it. A parent that is not found ends it too, and the name is then
    // reported as missing.
    const InterfaceDescriptor* parent = d->HasParent() ? FindInterface(d->parentIID) : nullptr;
    d = parent && parent->methodBase < d->methodBase ? parent : nullptr;
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP InterfaceInfo::GetIIDForParam(uint16_t aMethodIndex, const XPTParamDescriptor* aParam,
                                            nsID** aIid) {
  if (!aIid) return NS_ERROR_NULL_POINTER;
  *aIid = nullptr;
  // A parameter of another method is an invalid argument; one that belongs here but whose type
  // yields no interface IID is a failure. In both cases the result stays null.
  if (!OwnsParam(aMethodIndex, aParam)) return NS_ERROR_INVALID_ARG;
  nsIID iid;
  if (!vemto::xpt::ResolveInterfaceIID(aParam->type, &iid)) return NS_ERROR_FAILURE;
  *aIid = CopyIID(iid);
  return *aIid ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP InterfaceInfo::GetTypeForParam(uint16_t aMethodIndex,
                                             const XPTParamDescriptor* aParam, uint16_t aDimension,
                                             nsXPTType* aType) {
  if (!aType) return NS_ERROR_NULL_POINTER;
  if (!OwnsParam(aMethodIndex, aParam)) return NS_ERROR_INVALID_ARG;
  const XPTTypeDescriptor* t = TypeAtDimension(aParam, aDimension);
  // The dimension goes deeper than the parameter's arrays are nested.
  if (!t) return NS_ERROR_INVALID_ARG;
  *aType = t->prefix;
  return NS_OK;
}

NS_IMETHODIMP InterfaceInfo::GetSizeIsArgNumberForParam(uint16_t aMethodIndex,
                                                        const XPTParamDescriptor* aParam,
                                                        uint16_t aDimension, uint8_t* aArgnum) {
  if (!aArgnum) return NS_ERROR_NULL_POINTER;
  if (!OwnsParam(aMethodIndex, aParam)) return NS_ERROR_INVALID_ARG;
  const XPTTypeDescriptor* t = TypeAtDimension(aParam, aDimension);
  if (!t) return NS_ERROR_INVALID_ARG;
  uint8_t tag = t->TagPart();
  // Only these three tags have a size argument to report. The number comes from the level asked
  // for: in an array of sized strings, dimension 0 gives the array's argument and dimension 1 the
  // string's.
  if (tag != nsXPTType::T_ARRAY && tag != nsXPTType::T_PSTRING_SIZE_IS &&
      tag != nsXPTType::T_PWSTRING_SIZE_IS)
    return NS_ERROR_INVALID_ARG;
  *aArgnum = t->argnum;
  return NS_OK;
}

NS_IMETHODIMP InterfaceInfo::GetInterfaceIsArgNumberForParam(uint16_t aMethodIndex,
                                                             const XPTParamDescriptor* aParam,
                                                             uint8_t* aArgnum) {
  if (!aArgnum) return NS_ERROR_NULL_POINTER;
  if (!OwnsParam(aMethodIndex, aParam)) return NS_ERROR_INVALID_ARG;
  // Dimension 0 cannot give null, so no check is needed. The caller passes no dimension, so the
  // loop goes down to the innermost element: an array of interfaces typed by an argument answers
  // with that element's argument number.
  const XPTTypeDescriptor* t = TypeAtDimension(aParam, 0);
  while (t->TagPart() == nsXPTType::T_ARRAY && t->element) t = t->element;
  if (t->TagPart() != nsXPTType::T_INTERFACE_IS) return NS_ERROR_INVALID_ARG;
  *aArgnum = t->argnum;
  return NS_OK;
}

NS_IMETHODIMP InterfaceInfo::IsIID(const nsID* aIid, bool* aSame) {
  // Compares with this interface's own IID only; the IID of an ancestor gives false.
  if (!aIid || !aSame) return NS_ERROR_NULL_POINTER;
  *aSame = aIid->Equals(mDesc->iid);
  return NS_OK;
}

class InterfaceInfoManager final : public nsIInterfaceInfoManager {
 public:
  // The manager has no fields. Each call looks the descriptor up afresh, so calls from several
  // threads share no state of its own.
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIINTERFACEINFOMANAGER

 private:
  ~InterfaceInfoManager() = default;
};

NS_IMPL_ISUPPORTS(InterfaceInfoManager, nsIInterfaceInfoManager)

NS_IMETHODIMP InterfaceInfoManager::GetInfoForIID(const nsID* aIid, nsIInterfaceInfo** _retval) {
  if (!aIid || !_retval) return NS_ERROR_NULL_POINTER;
  // An unknown IID needs no test here: NewInfo turns the null descriptor into NS_ERROR_FAILURE and
  // clears the result.
  return NewInfo(FindInterface(*aIid), _retval);
}

NS_IMETHODIMP InterfaceInfoManager::GetInfoForName(const char* aName, nsIInterfaceInfo** _retval) {
  if (!aName || !_retval) return NS_ERROR_NULL_POINTER;
  return NewInfo(FindInterface(aName), _retval);
}

NS_IMETHODIMP InterfaceInfoManager::GetIIDForName(const char* aName, nsID** _retval) {
  if (!aName || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  // Reads the descriptor directly, without making an info object for a single field. The caller
  // owns the copied IID.
  const InterfaceDescriptor* d = FindInterface(aName);
  if (!d) return NS_ERROR_FAILURE;
  *_retval = CopyIID(d->iid);
  return *_retval ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP InterfaceInfoManager::GetNameForIID(const nsID* aIid, char** _retval) {
  if (!aIid || !_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  // The name is duplicated as well, so the caller frees its own string and never the descriptor's.
  const InterfaceDescriptor* d = FindInterface(*aIid);
  if (!d) return NS_ERROR_FAILURE;
  *_retval = NS_strdup(d->name);
  return *_retval ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

constexpr nsCID kInterfaceInfoManagerCID = NS_INTERFACEINFOMANAGER_SERVICE_CID;
// Since the manager holds no state, separate instances give the same answers.
VEMTO_BUILTIN_CLASS(kInterfaceInfoManagerCID, NS_INTERFACEINFOMANAGER_SERVICE_CONTRACTID,
                    vemto::MakeEachTime<InterfaceInfoManager>);

}  // namespace
