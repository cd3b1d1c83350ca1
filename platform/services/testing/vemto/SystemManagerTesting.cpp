/*
 * Turns the tests' textual adapter descriptions into the system manager's own records and hands
 * them to the service seams, as a replacement adapter list or as a change notice to listeners.
 * Addresses are parsed before a seam is called, so a bad text leaves the service as it was.
 */
#include "vemto/SystemManagerTesting.h"

#include <algorithm>

#include "SystemManagerAdapters.h"
#include "TestSeams.h"
#include "nsError.h"
#include "nsThreadUtils.h"

namespace vemto {
namespace {

bool ToAdapterInfo(const FakeSystemAdapter& fake, sysmgr::AdapterInfo* info) {
  info->name = fake.name;
  info->interfaceIndex = fake.interfaceIndex;
  info->operStatus = fake.operStatus;
  info->addresses.clear();
  for (const auto& text : fake.addresses) {
    sysmgr::AddressInfo address;
    // Stops at the first bad text, leaving `info` partly filled; callers drop it.
    if (!sysmgr::ParseAddress(text, &address)) return false;
    info->addresses.push_back(address);
  }
  // The interface's own order: IPv4 addresses before IPv6 ones.
  std::stable_partition(info->addresses.begin(), info->addresses.end(),
                        [](const auto& address) { return !address.ipv6; });
  return true;
}

services::AdapterChange ToChange(SystemAdapterChange change) {
  switch (change) {
    case SystemAdapterChange::Added:
      return services::AdapterChange::Added;
    case SystemAdapterChange::Removed:
      return services::AdapterChange::Removed;
    case SystemAdapterChange::Modified:
      // Leaves the switch for the final return, which also covers values outside the enumerators.
      break;
  }
  return services::AdapterChange::Modified;
}

}  // namespace

nsresult ReplaceSystemAdapters(const std::vector<FakeSystemAdapter>& adapters) {
  std::vector<sysmgr::AdapterInfo> infos(adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i)
    if (!ToAdapterInfo(adapters[i], &infos[i])) return NS_ERROR_INVALID_ARG;
  services::ScriptSystemAdapters(std::move(infos));
  return NS_OK;
}

// nullopt ends the scripting, whereas an empty list would script a system without adapters.
void RestoreSystemAdapters() { services::ScriptSystemAdapters(std::nullopt); }

nsresult NotifySystemAdapterChange(const FakeSystemAdapter& adapter, SystemAdapterChange change) {
  sysmgr::AdapterInfo info;
  if (!ToAdapterInfo(adapter, &info)) return NS_ERROR_INVALID_ARG;
  const services::AdapterChange kind = ToChange(change);
  if (NS_IsMainThread()) {
    services::NotifyAdapterListeners(info, kind);
    return NS_OK;
  }
  // The lambda owns copies because it may run after this call has returned; success here means
  // posted, not yet delivered.
  return NS_DispatchToMainThread(NS_NewRunnableFunction(
      "SystemManager::Notify", [info, kind] { services::NotifyAdapterListeners(info, kind); }));
}

bool IsSystemAdapterListenerRegistered(nsISystemAdapterListener* listener) {
  return services::HasAdapterListener(listener);
}

}  // namespace vemto
