// Class information from a static table, and the generic language helper.
//
// A class that answers nsIClassInfo declares its table once in its .cpp:
//
//   NS_IMPL_CLASSINFO(nsFoo, "Foo", nsIClassInfo::THREADSAFE, NS_FOO_CID,
//                     nsIFoo, nsIObserver)
//   NS_IMPL_ISUPPORTS_CI(nsFoo, nsIFoo, nsIObserver)
//
// or, with an interface map, adds NS_INTERFACE_MAP_ENTRY_CLASSINFO(nsFoo).
// Every request gets the same class-information object, made on the first
// one and kept while the library stays loaded.
#ifndef VEMTO_CLASSINFO_H
#define VEMTO_CLASSINFO_H

#include <cstdint>
#include <string>

#include "nsIClassInfo.h"

// The scripting description that GetGenericLanguageHelper makes: it carries
// the name under which scripts know the class. Script exposure itself is the
// script engine's business and does not happen here.
#define NS_IGENERICLANGUAGEHELPER_IID                                              \
  {                                                                                \
    0xa9ca75da, 0xce87, 0x4361, { 0xad, 0x8a, 0xb8, 0x8c, 0x2f, 0x52, 0x96, 0xfb } \
  }

class nsIGenericLanguageHelper : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IGENERICLANGUAGEHELPER_IID)
  // A copy allocated with NS_Alloc.
  NS_IMETHOD GetClassName(char** aClassName) = 0;
  NS_IMETHOD GetScriptableFlags(uint32_t* aFlags) = 0;
};

// A new helper for `aClassName`; NS_ERROR_NULL_POINTER without aHelper,
// NS_ERROR_INVALID_ARG without a class name.
nsresult GetGenericLanguageHelper(nsISupports** aHelper, const char* aClassName, uint32_t aFlags);

namespace vemto {

struct ClassInfoData {
  const nsIID* interfaces;  // in the order GetInterfaces reports them
  uint32_t interfaceCount;
  const char* contractID;        // may be nullptr
  const char* classDescription;  // may be nullptr
  const nsCID* classID;          // may be nullptr
  uint32_t flags;                // nsIClassInfo flags
  const char* scriptClassName;   // nullptr: no scriptable helper
  uint32_t scriptableFlags;
};

// Lives in static storage for as long as its library; reference counting is
// therefore a formality and never deletes it.
class GenericClassInfo final : public nsIClassInfo {
 public:
  explicit GenericClassInfo(const ClassInfoData& data) : mData(data) {}

  NS_IMETHOD QueryInterface(const nsIID& aIID, void** aInstancePtr) override;
  NS_IMETHOD_(MozExternalRefCountType) AddRef(void) override { return 2; }
  NS_IMETHOD_(MozExternalRefCountType) Release(void) override { return 1; }
  NS_DECL_NSICLASSINFO

 private:
  const ClassInfoData& mData;
};

template <class... Interfaces>
struct InterfaceIIDs {
  static constexpr nsIID kIIDs[sizeof...(Interfaces)] = {Interfaces::kIID...};
  static constexpr uint32_t kCount = sizeof...(Interfaces);
};

}  // namespace vemto

#define NS_CLASSINFO_NAME(_class) _class##_GetClassInfo

// Defines `nsIClassInfo* NS_CLASSINFO_NAME(_class)()` for a class with the
// given script class name (nullptr for none), flags, class ID and interfaces.
#define NS_IMPL_CLASSINFO(_class, _scriptClassName, _flags, _cid, ...)         \
  nsIClassInfo* NS_CLASSINFO_NAME(_class)() {                                  \
    static constexpr nsCID kClassID_ = _cid;                                   \
    VEMTO_CLASSINFO_OBJECT_(&kClassID_, _scriptClassName, _flags, __VA_ARGS__) \
  }

// The same for a class that its owner makes, never the component manager:
// its class information names no class ID.
#define NS_IMPL_CLASSINFO_WITHOUT_CID(_class, _scriptClassName, _flags, ...) \
  nsIClassInfo* NS_CLASSINFO_NAME(_class)() {                                \
    VEMTO_CLASSINFO_OBJECT_(nullptr, _scriptClassName, _flags, __VA_ARGS__)  \
  }

#define VEMTO_CLASSINFO_OBJECT_(_classID, _scriptClassName, _flags, ...)                     \
  static constexpr vemto::ClassInfoData kData_ = {vemto::InterfaceIIDs<__VA_ARGS__>::kIIDs,  \
                                                  vemto::InterfaceIIDs<__VA_ARGS__>::kCount, \
                                                  nullptr,                                   \
                                                  nullptr,                                   \
                                                  (_classID),                                \
                                                  (_flags),                                  \
                                                  (_scriptClassName),                        \
                                                  0};                                        \
  static vemto::GenericClassInfo sClassInfo_(kData_);                                        \
  return &sClassInfo_;

// An interface-map entry answering nsIClassInfo with the class's object.
#define NS_INTERFACE_MAP_ENTRY_CLASSINFO(_class)    \
  }                                                 \
  else if (aIID.Equals(NS_GET_IID(nsIClassInfo))) { \
    foundInterface = NS_CLASSINFO_NAME(_class)();

// QueryInterface over a list of interfaces, plus nsIClassInfo.
#define NS_IMPL_QUERY_INTERFACE_CI(_class, ...)                                              \
  NS_IMETHODIMP _class::QueryInterface(const nsIID& aIID, void** aInstancePtr) {             \
    if (aInstancePtr && aIID.Equals(NS_GET_IID(nsIClassInfo))) {                             \
      nsIClassInfo* classInfo_ = NS_CLASSINFO_NAME(_class)();                                \
      classInfo_->AddRef();                                                                  \
      *aInstancePtr = classInfo_;                                                            \
      return NS_OK;                                                                          \
    }                                                                                        \
    return vemto::detail::QueryInterfaceImpl<_class, __VA_ARGS__>(this, aIID, aInstancePtr); \
  }

#define NS_IMPL_ISUPPORTS_CI(_class, ...) \
  NS_IMPL_ADDREF(_class)                  \
  NS_IMPL_RELEASE(_class)                 \
  NS_IMPL_QUERY_INTERFACE_CI(_class, __VA_ARGS__)

#endif
