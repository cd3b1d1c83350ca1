// The one-line operations of the stand-in adapters: read or write one value
// of the adapter's entry, or record a pass-through call, each as one Call.
#ifndef VEMTO_STANDINACCESS_H
#define VEMTO_STANDINACCESS_H

#include "nsString.h"
#include "standins/StandInStore.h"

namespace vemto::standin {

// The null check comes before the Call, so a bad pointer starts no operation. T{} is the fallback
// handed to ValueOr: false for a bool, 0 for a number. When the Call fails, the output keeps its
// old value.
template <class T>
nsresult GetValue(const AdapterRef& ref, const char* operation, const char* key, T* value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  Call call(ref, operation);
  if (NS_FAILED(call.Status())) return call.Status();
  *value = ValueOr<T>(call.Entry(), key, T{});
  return NS_OK;
}

template <class T>
nsresult SetValue(const AdapterRef& ref, const char* operation, const char* key, T value) {
  Call call(ref, operation);
  if (NS_FAILED(call.Status())) return call.Status();
  call.Entry()[key] = value;
  // The result of Commit is the setter's result, so a change that could not be committed is
  // reported to the caller.
  return call.Commit();
}

inline nsresult GetText(const AdapterRef& ref, const char* operation, const char* key,
                        nsACString& text) {
  Call call(ref, operation);
  if (NS_FAILED(call.Status())) return call.Status();
  text = TextOr(call.Entry(), key);
  return NS_OK;
}

inline nsresult SetText(const AdapterRef& ref, const char* operation, const char* key,
                        const nsACString& text) {
  Call call(ref, operation);
  if (NS_FAILED(call.Status())) return call.Status();
  // Built from pointer and length, so the text needs no terminator and an embedded zero byte is
  // kept.
  call.Entry()[key] = std::string(text.BeginReading(), text.Length());
  return call.Commit();
}

// The entry holds the name as UTF-8 while the interface wants UTF-16. On failure the caller's
// string is left alone.
inline nsresult GetName(const AdapterRef& ref, nsAString& name) {
  nsCString text;
  nsresult rv = GetText(ref, "GetName", "name", text);
  if (NS_SUCCEEDED(rv)) CopyUTF8toUTF16(text, name);
  return rv;
}

inline nsresult PassThrough(const AdapterRef& ref, const char* operation,
                            std::initializer_list<int32_t> args) {
  Call call(ref, operation);
  if (NS_FAILED(call.Status())) return call.Status();
  // The arguments are only recorded, in the order given; no value of the entry is set here.
  call.Record(args);
  return call.Commit();
}

}  // namespace vemto::standin

// A value of the entry behind an attribute: Get<Name> and Set<Name>.
#define VEMTO_STANDIN_VALUE(Name, key, T)                               \
  NS_IMETHOD Get##Name(T* aValue) override {                            \
    return vemto::standin::GetValue<T>(mRef, "Get" #Name, key, aValue); \
  }                                                                     \
  NS_IMETHOD Set##Name(T aValue) override {                             \
    return vemto::standin::SetValue<T>(mRef, "Set" #Name, key, aValue); \
  }
// For a value without a setter of its own. The class using these macros must have an mRef; Level,
// for example, becomes GetLevel and runs as the operation "GetLevel".
#define VEMTO_STANDIN_READONLY(Name, key, T)                            \
  NS_IMETHOD Get##Name(T* aValue) override {                            \
    return vemto::standin::GetValue<T>(mRef, "Get" #Name, key, aValue); \
  }
// Text needs its own macro because strings travel as nsACString references, not as values behind a
// pointer.
#define VEMTO_STANDIN_TEXT(Name, key)                              \
  NS_IMETHOD Get##Name(nsACString& aText) override {               \
    return vemto::standin::GetText(mRef, "Get" #Name, key, aText); \
  }                                                                \
  NS_IMETHOD Set##Name(const nsACString& aText) override {         \
    return vemto::standin::SetText(mRef, "Set" #Name, key, aText); \
  }
// A position of the device's interface that nothing here uses.
#define VEMTO_RESERVED_SLOT(n) \
  NS_IMETHOD Reserved##n() override { return NS_ERROR_NOT_IMPLEMENTED; }

#endif
