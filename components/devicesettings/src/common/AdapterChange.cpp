/*
 * Pairs the process's change lock with a platform change object, which ends in Keep or, failing
 * that, is abandoned by the destructor.
 */
#include "common/AdapterChange.h"

#include "nsComponentManagerUtils.h"
#include "nsIPrefService.h"
#include "vemto/PrefChange.h"

namespace vemto::devicesettings {

AdapterChange::AdapterChange() : mHeld(vemto::PrefChange::HoldChangesForCaller()) {
  if (!mHeld) return;
  mChange = do_CreateInstance(NS_SYSTEMCHANGE_CONTRACTID);
  if (mChange && NS_FAILED(mChange->Begin())) mChange = nullptr;
}

AdapterChange::~AdapterChange() {
  if (mChange) (void)mChange->Abandon();
}

nsresult AdapterChange::Begun() const { return mHeld ? NS_OK : NS_ERROR_PREFS_OWNER_GONE; }

nsresult AdapterChange::Keep(nsresult aApplied) {
  if (NS_FAILED(Begun())) return Begun();
  // Emptying mChange keeps the destructor from abandoning a change already ended here; without a
  // platform change, the writes' own result is the answer.
  nsCOMPtr<nsISystemChange> change = mChange.forget();
  if (!change) return aApplied;
  if (NS_FAILED(aApplied)) {
    (void)change->Abandon();
    return aApplied;
  }
  return change->Commit();
}

}  // namespace vemto::devicesettings
