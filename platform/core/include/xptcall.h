// Calling an interface method chosen at run time: the caller fills one slot
// per declared parameter and names the method by its index; the thunk that
// the IDL compiler generated for the interface unpacks the slots into typed
// C++ arguments and makes an ordinary virtual call. No assembly involved.
#ifndef VEMTO_XPTCALL_H
#define VEMTO_XPTCALL_H

#include <cstdint>

#include "nsID.h"
#include "nscore.h"
#include "xpt/InterfaceDescriptor.h"

class nsISupports;
class nsIInterfaceInfo;

// One argument of an invocation.
//
// In-parameters: `type` is the parameter's declared type byte and `val`
// holds the value itself (tags 0-12) or a pointer to it (a text, a string
// object, an IID, an interface, an array).
// Out-, in/out-, retval and dipper parameters, and any slot whose type is
// T_VOID: `val.p` is the address of the storage the method reads or writes.
struct nsXPTCVariant {
  union Value {
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    float f;
    double d;
    bool b;
    char c;
    char16_t wc;
    void* p;
  } val;
  void* ptr;      // free for the caller's bookkeeping; never read by the invocation
  uint8_t type;   // an nsXPTType
  uint8_t flags;  // free for the caller's bookkeeping; never read by the invocation

  // Everything cleared and the type byte set.
  void Init(uint8_t aType) {
    val.u64 = 0;
    ptr = nullptr;
    type = aType;
    flags = 0;
  }
  // The form every out-parameter takes: the method receives `storage`.
  void InitIndirect(void* storage) {
    Init(nsXPTType::T_VOID);
    val.p = storage;
  }
  // True when the slot passes an address rather than a value.
  bool IsIndirect() const { return (type & nsXPTType::FLAG_TAGMASK) == nsXPTType::T_VOID; }
};

// Calls method `methodIndex` (counting inherited methods, nsISupports's
// three first) of interface `iid` on `that`, which must point at that
// interface (what QueryInterface(iid) handed out). Returns the method's own
// result unchanged; fails without calling anything with
// NS_ERROR_NULL_POINTER (no object), NS_ERROR_NO_INTERFACE (no type
// information for iid), NS_ERROR_INVALID_ARG (index out of range, or slot
// count not the declared parameter count), NS_ERROR_INVALID_POINTER (a slot
// that must carry an address carries none) or NS_ERROR_NOT_IMPLEMENTED (a
// method the slots cannot express: native types, [notxpcom], script values).
nsresult NS_InvokeByIndexVemto(nsISupports* that, const nsIID& iid, uint32_t methodIndex,
                               uint32_t paramCount, nsXPTCVariant* params);

// The same, naming the interface by the interface information the method was
// found in (the usual situation of a dispatcher).
nsresult NS_InvokeByIndexVemto(nsIInterfaceInfo* info, nsISupports* that, uint32_t methodIndex,
                               uint32_t paramCount, nsXPTCVariant* params);

#endif
