// A pairing table change that a crash cut short, put right at start before
// the devices are loaded: finished when every new device file was in place,
// else undone, so the loaders find the old table or the new one whole.
#include <algorithm>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/DevicePaths.h"
#include "registry/RegistryFiles.h"
#include "registry/TableJournal.h"

namespace {

constexpr char16_t kIdKey[] = u"vemto.radio-hub.device.id";

}  // namespace

nsresult nsRadioHub::RecoverTableChange(DeviceRole aRole, const char* aJournal) {
  // A kill while the record was written leaves its temporary file, harmless
  // but never taken again: it goes, and only a warning if it cannot.
  if (NS_FAILED(vemto::radiohub::RemoveUnfinishedTableChange(aJournal)))
    LOG4_WARN(mLogger, "Could not remove the unfinished write of %s", aJournal);
  vemto::radiohub::TableChange change;
  bool found = false;
  nsresult rv = vemto::radiohub::ReadTableChange(
      aJournal, kMaxPairedDevices,
      aRole == TAVRIN ? vemto::radiohub::CanonicalPsn : vemto::radiohub::CanonicalMac, &change,
      &found);
  if (!found) return rv;
  if (NS_FAILED(rv)) {
    // Written whole or not at all: only another writer makes it unreadable.
    LOG4_ERROR(mLogger, "Unreadable table change record %s, removed", aJournal);
    return vemto::radiohub::RemoveTableChange(aJournal);
  }
  if (change.finished)
    LOG4_WARN(mLogger, "A table change cut short is finished: %s", aJournal);
  else
    LOG4_WARN(mLogger, "A table change cut short is undone: %s", aJournal);
  const std::vector<nsCString>& keep = change.finished ? change.after : change.before;
  const std::vector<nsCString>& drop = change.finished ? change.before : change.after;
  for (const nsCString& id : drop) {
    if (id.IsEmpty() || std::find(keep.begin(), keep.end(), id) != keep.end()) continue;
    if (aRole == TAVRIN) {
      RefPtr<Tavrin> device = new Tavrin();
      device->mPsn = id;
      rv = RemoveFSForTavrin(device);
    } else {
      rv = RemoveDeviceDir(aRole, id);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (size_t i = 0; i < keep.size(); ++i) {
    if (keep[i].IsEmpty()) continue;
    bool exists = false;
    rv = DeviceDirectoryExists(aRole, keep[i], &exists);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!exists) continue;
    rv = SetConfigKey(aRole, keep[i], nsDependentString(kIdKey), int32_t(i + 1));
    // A ".config" that is no file is never waited on, nor written over: the
    // load leaves that device out, and the others start.
    if (rv == NS_ERROR_FILE_UNKNOWN_TYPE) {
      LOG4_ERROR(mLogger, "Position of %s not written back: its .config is no regular file",
                 keep[i].get());
      continue;
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return vemto::radiohub::RemoveTableChange(aJournal);
}
