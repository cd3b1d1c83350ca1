/*
 * Turns the registry's fixed paths into file objects under the device root and removes trees below
 * the profile root.
 */
#include "registry/DevicePaths.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsILocalFile.h"
#include "vemto/HostEnvironment.h"

namespace vemto::radiohub {

nsresult DeviceFile(const nsACString& aFixedPath, nsIFile** aResult) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIFile> file = do_CreateInstance(NS_LOCAL_FILE_CONTRACTID, &rv);
  // Without file objects nothing of the registry can be done: a failure,
  // never a success that did nothing.
  NS_ENSURE_TRUE(NS_SUCCEEDED(rv) && file, NS_ERROR_FAILURE);
  // Built with the explicit length, as an nsACString need not end in a null character.
  const std::string mapped =
      DevicePath(std::string(aFixedPath.BeginReading(), aFixedPath.Length()));
  rv = file->InitWithNativePath(nsDependentCString(mapped.c_str()));
  NS_ENSURE_SUCCESS(rv, rv);
  file.forget(aResult);
  return NS_OK;
}

nsresult RemoveDeviceTree(const nsACString& aFixedPath) {
  // Elsewhere others may write: see RemoveTransferEntry.
  if (!StringBeginsWith(aFixedPath, nsDependentCString(kProfileRoot))) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIFile> file;
  nsresult rv = DeviceFile(aFixedPath, getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = file->Exists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return NS_OK;
  // The true asks for recursive removal, so a directory goes with its contents; false would fail
  // on one that is not empty.
  rv = file->Remove(true);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// A name such as ".config" passes, while "a/b" would reach one level further down and ".." one
// level up.
bool IsOnePathComponent(const nsACString& aIdentifier) {
  return !aIdentifier.IsEmpty() && !aIdentifier.EqualsLiteral(".") &&
         !aIdentifier.EqualsLiteral("..") && aIdentifier.FindChar('/') == kNotFound;
}

}  // namespace vemto::radiohub
