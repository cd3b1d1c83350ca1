// The fixed places of the device registry, mapped under the device root.
#ifndef RADIOHUB_REGISTRY_DEVICEPATHS_H
#define RADIOHUB_REGISTRY_DEVICEPATHS_H

#include "nsIFile.h"
#include "nsString.h"

namespace vemto::radiohub {

// The profile root, the roots of the two device roles in it, and the
// volatile transfer tree.
inline constexpr char kProfileRoot[] = "/usr/tarsilo/profile/ux2100/";
inline constexpr char kTavrinRoot[] = "/usr/tarsilo/profile/ux2100/tavrin/";
inline constexpr char kBroadcasterRoot[] = "/usr/tarsilo/profile/ux2100/broadcaster_devices/";
inline constexpr char kFileTransferRoot[] = "/tmp/tavrin/file_transfer/";

// A local-file object for a fixed device path (mapped under the device
// root); NS_ERROR_FAILURE when the platform makes none.
nsresult DeviceFile(const nsACString& aFixedPath, nsIFile** aResult);

// Removes the file or directory at a fixed device path in the profile root
// with everything below it (links are removed, never followed); a missing
// one is no error. A path elsewhere is NS_ERROR_INVALID_ARG: the levels
// above it are reached as named, which holds only where the hub alone writes.
nsresult RemoveDeviceTree(const nsACString& aFixedPath);

// Whether a device identifier can name one directory: not empty, not "."
// or "..", no "/".
bool IsOnePathComponent(const nsACString& aIdentifier);

}  // namespace vemto::radiohub

#endif
