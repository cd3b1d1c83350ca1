// NS_InvokeByIndexVemto: finds the generated thunk of the interface that
// declares the method and lets it make the typed call.
#include "xptcall.h"

#include "nsIInterfaceInfo.h"
#include "nsMemory.h"
#include "vemto/PrefSharing.h"

using vemto::xpt::FindInterface;
using vemto::xpt::FindMethod;
using vemto::xpt::InterfaceDescriptor;

nsresult NS_InvokeByIndexVemto(nsISupports* that, const nsIID& iid, uint32_t methodIndex,
                               uint32_t paramCount, nsXPTCVariant* params) {
  if (!that) return NS_ERROR_NULL_POINTER;
  // One call reads one state of the preferences: a change put in force
  // while it runs is seen whole or not at all.
  vemto::prefs::ReadScope oneState;
  const InterfaceDescriptor* d = FindInterface(iid);
  if (!d) return NS_ERROR_NO_INTERFACE;
  if (methodIndex >= d->methodCount) return NS_ERROR_INVALID_ARG;
  const InterfaceDescriptor* declaring = nullptr;
  if (!FindMethod(d, uint16_t(methodIndex), &declaring)) return NS_ERROR_NOT_IMPLEMENTED;
  // `that` points at interface iid; in the single-inheritance chain of
  // interfaces every ancestor shares that address, so the declaring
  // interface's thunk can take the same pointer.
  return declaring->invoke(that, uint16_t(methodIndex), paramCount, params);
}

nsresult NS_InvokeByIndexVemto(nsIInterfaceInfo* info, nsISupports* that, uint32_t methodIndex,
                               uint32_t paramCount, nsXPTCVariant* params) {
  if (!info) return NS_ERROR_NULL_POINTER;
  nsIID* iid = nullptr;
  nsresult rv = info->GetInterfaceIID(&iid);
  if (NS_FAILED(rv)) return rv;
  const nsIID copy = *iid;
  NS_Free(iid);
  return NS_InvokeByIndexVemto(that, copy, methodIndex, paramCount, params);
}
