/*
 * Answers class-information queries from the record in mData, handing callers their own allocated
 * copies or a new reference. Most optional data that is absent comes back as success with a null
 * output, so callers must test the pointer as well as the result. For the scripting helper, the
 * record's class name and flags go through GetGenericLanguageHelper into a small reference-counted
 * object that no longer depends on the record.
 */
#include "vemto/ClassInfo.h"

#include <string>

#include "nsMemory.h"
#include "vemto/FailureCodes.h"

namespace {

// Both fields are const and set at construction, so threads can read them without a lock; the
// reference count is the one thing that changes.
class GenericLanguageHelper final : public nsIGenericLanguageHelper {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  GenericLanguageHelper(const char* className, uint32_t flags)
      : mClassName(className), mFlags(flags) {}

  NS_IMETHOD GetClassName(char** aClassName) override {
    if (!aClassName) return NS_ERROR_NULL_POINTER;
    *aClassName = NS_strdup(mClassName.c_str());
    return *aClassName ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
  }
  NS_IMETHOD GetScriptableFlags(uint32_t* aFlags) override {
    if (!aFlags) return NS_ERROR_NULL_POINTER;
    *aFlags = mFlags;
    return NS_OK;
  }

 private:
  // Private, so the object dies through Release and cannot be put on the stack or deleted
  // directly.
  ~GenericLanguageHelper() = default;

  // Its own copy: the caller's className pointer need not outlive construction.
  const std::string mClassName;
  const uint32_t mFlags;
};

NS_IMPL_ISUPPORTS(GenericLanguageHelper, nsIGenericLanguageHelper)

// NS_Alloc copy of a text that may be absent.
nsresult CopyText(const char* text, char** out) {
  if (!out) return NS_ERROR_NULL_POINTER;
  *out = nullptr;
  // An absent text is success with null, whereas "" yields an allocated one-byte string.
  if (!text) return NS_OK;
  *out = NS_strdup(text);
  return *out ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

}  // namespace

nsresult GetGenericLanguageHelper(nsISupports** aHelper, const char* aClassName, uint32_t aFlags) {
  if (!aHelper) return NS_ERROR_NULL_POINTER;
  *aHelper = nullptr;
  // Must come before construction, since std::string cannot be built from a null pointer.
  if (!aClassName) return NS_ERROR_INVALID_ARG;
  nsIGenericLanguageHelper* helper = new GenericLanguageHelper(aClassName, aFlags);
  // A new object starts with a count of zero; this reference is the one the caller receives and
  // must release.
  helper->AddRef();
  *aHelper = helper;
  return NS_OK;
}

namespace vemto {

NS_IMETHODIMP GenericClassInfo::QueryInterface(const nsIID& aIID, void** aInstancePtr) {
  return vemto::detail::QueryInterfaceImpl<GenericClassInfo, nsIClassInfo>(this, aIID,
                                                                           aInstancePtr);
}

NS_IMETHODIMP GenericClassInfo::GetInterfaces(uint32_t* aCount, nsID*** _retval) {
  if (!aCount || !_retval) return NS_ERROR_NULL_POINTER;
  *aCount = 0;
  *_retval = nullptr;
  if (mData.interfaceCount == 0) return NS_OK;
  // Each ID gets its own block because callers free the elements one by one and then the array.
  auto** array = static_cast<nsID**>(NS_Alloc(mData.interfaceCount * sizeof(nsID*)));
  if (!array) return NS_ERROR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < mData.interfaceCount; ++i) {
    array[i] = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
    if (!array[i]) {
      // Here i is the number of filled slots: if the third allocation fails, i is 2 and slots 0
      // and 1 are freed with the array. The outputs still hold 0 and null.
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(i, array);
      return NS_ERROR_OUT_OF_MEMORY;
    }
    *array[i] = mData.interfaces[i];
  }
  *aCount = mData.interfaceCount;
  *_retval = array;
  return NS_OK;
}

NS_IMETHODIMP GenericClassInfo::GetScriptableHelper(nsISupports** _retval) {
  if (!_retval) return NS_ERROR_NULL_POINTER;
  *_retval = nullptr;
  if (!mData.scriptClassName) return NS_OK;
  return GetGenericLanguageHelper(_retval, mData.scriptClassName, mData.scriptableFlags);
}

NS_IMETHODIMP GenericClassInfo::GetContractID(char** aContractID) {
  return CopyText(mData.contractID, aContractID);
}

NS_IMETHODIMP GenericClassInfo::GetClassDescription(char** aClassDescription) {
  return CopyText(mData.classDescription, aClassDescription);
}

NS_IMETHODIMP GenericClassInfo::GetClassID(nsID** aClassID) {
  if (!aClassID) return NS_ERROR_NULL_POINTER;
  *aClassID = nullptr;
  if (!mData.classID) return NS_OK;
  *aClassID = static_cast<nsID*>(NS_Alloc(sizeof(nsID)));
  if (!*aClassID) return NS_ERROR_OUT_OF_MEMORY;
  **aClassID = *mData.classID;
  return NS_OK;
}

NS_IMETHODIMP GenericClassInfo::GetFlags(uint32_t* aFlags) {
  if (!aFlags) return NS_ERROR_NULL_POINTER;
  *aFlags = mData.flags;
  return NS_OK;
}

NS_IMETHODIMP_(nsresult) GenericClassInfo::GetClassIDNoAlloc(nsCID* aClassIDNoAlloc) {
  if (!aClassIDNoAlloc) return NS_ERROR_NULL_POINTER;
  // A plain nsCID has no null state, so absence has to be an error here, unlike in GetClassID.
  if (!mData.classID) return NS_ERROR_NOT_APPLICABLE;
  *aClassIDNoAlloc = *mData.classID;
  return NS_OK;
}

}  // namespace vemto
