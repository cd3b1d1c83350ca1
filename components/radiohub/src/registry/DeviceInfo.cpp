// What the start-up scans read from a device's ".config".
#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/ConfigFile.h"

namespace {

constexpr char16_t kIdKey[] = u"vemto.radio-hub.device.id";

}  // namespace

// The object of an existing ".config"; logs and fails for anything else.
static nsresult ReadConfig(nsILog4Logger* aLogger, nsIFile* aFile, nsIWritablePropertyBag2** aBag) {
  // The null check comes first because the file is used right below; both callers pass their file
  // on unchecked.
  if (!aFile) {
    LOG4_ERROR(aLogger, "File pointer is null.");
    return NS_ERROR_FAILURE;
  }
  bool exists = false;
  nsresult rv = aFile->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) {
    LOG4_ERROR(aLogger, "File doesn't exist.");
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsIVariant> variant;
  rv = vemto::radiohub::ReadJsonObject(aFile, getter_AddRefs(variant), aBag);
  NS_ENSURE_SUCCESS(rv, rv);
  // ReadJsonObject answers NS_OK with no bag for an empty file or one without an object. Here that
  // becomes a failure, so callers may use the bag after any success.
  if (!*aBag) {
    LOG4_ERROR(aLogger,
               "Can't create property bag from configuration file. This should never happend in "
               "here");
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// `aId` is written only on success; on failure the caller's value stays. A stored -1 is passed on
// here, while SetDeviceInfoFromFS refuses it.
nsresult nsRadioHub::GetConfigId(nsIFile* aFile, int32_t* aId) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aId);
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  nsresult rv = ReadConfig(mLogger, aFile, getter_AddRefs(bag));
  if (NS_FAILED(rv)) return rv;
  int32_t id = -1;
  rv = bag->GetPropertyAsInt32(nsDependentString(kIdKey), &id);
  NS_ENSURE_SUCCESS(rv, rv);
  *aId = id;
  LOG4_DEBUG(mLogger, "Found id from config file : %d ", id);
  HUB_TRACE_END();
  return NS_OK;
}

// Fills the device's fields one after the other and stops at the first key that is missing, so
// after a failure the fields set before it keep their new values.
nsresult nsRadioHub::SetDeviceInfoFromFS(RefPtr<GAPBroadcaster> aDevice, nsIFile* aFile) {
  HUB_TRACE_BEGIN();
  NS_ENSURE_ARG_POINTER(aDevice);
  nsCOMPtr<nsIWritablePropertyBag2> bag;
  nsresult rv = ReadConfig(mLogger, aFile, getter_AddRefs(bag));
  if (NS_FAILED(rv)) return rv;
  int32_t id = -1;
  rv = bag->GetPropertyAsInt32(nsDependentString(kIdKey), &id);
  // Asks for exactly NS_OK, so a conversion that succeeds with a loss code is refused too, as is
  // -1, the value that stands for no id.
  NS_ENSURE_TRUE((rv == NS_OK) && (id != -1), NS_ERROR_FAILURE);
  LOG4_DEBUG(mLogger, "Found id from config file : %d ", id);
  // AppendInt adds to what is there, so the old text is cleared first: id 12 gives "12" whatever
  // the field held.
  aDevice->mDeviceId.Truncate();
  aDevice->mDeviceId.AppendInt(id);
  rv = bag->GetPropertyAsACString(u"vemto.radio-hub.device.manufacturer"_ns,
                                  aDevice->mManufacturerName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = bag->GetPropertyAsACString(u"vemto.radio-hub.device.type"_ns, aDevice->mDeviceType);
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}
