// "@vemto/system/deviceinformation;1": host name, platform name and serial
// number of the device.
//
// The host name is never changed in the operating system (that needs root
// and would rename the machine the host runs on): a name set through this
// service is kept in the profile ("device-hostname") and wins when read.
// The serial number comes from the profile's "device-serial" when it holds a
// well-formed one (a device has it written at manufacture), else it is
// derived from the device's /etc/machine-id, so that one machine keeps one
// number; it is empty when neither exists.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIDeviceInformation.h"
#include "nsIPrefBranch.h"
#include "nsISupportsImpl.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/AsciiChars.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/DurableFile.h"
#include "vemto/HostEnvironment.h"
#include "vemto/ModuleFactories.h"

namespace {

constexpr nsCID kDeviceInformationCID = NS_DEVICEINFORMATION_CID;

constexpr char kDefaultPlatformName[] = "vemto-linux";
constexpr char kPlatformNamePref[] = "vemto.platform.name";
constexpr char kHostNameFile[] = "/device-hostname";
constexpr char kSerialFile[] = "/device-serial";
// The product type of this player in the serial number's first five digits.
constexpr char kProductType[] = "00630";

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[512];
  // A bounded read: these files hold one short line.
  in.read(buffer, sizeof buffer);
  text.assign(buffer, size_t(in.gcount()));
  while (!text.empty() && vemto::IsAsciiSpace(text.back())) text.pop_back();
  return text;
}

bool IsValidHostName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  size_t labelLength = 0;
  char previous = '.';
  for (char c : name) {
    if (c == '.') {
      if (labelLength == 0 || previous == '-') return false;
      labelLength = 0;
    } else {
      if (!vemto::IsAsciiAlnum(c) && c != '-') return false;
      if (c == '-' && labelLength == 0) return false;
      if (++labelLength > 63) return false;
    }
    previous = c;
  }
  return labelLength > 0 && previous != '-';
}

// "PPPPP-NNNNN".
bool IsWellFormedSerial(const std::string& serial) {
  if (serial.size() != 11 || serial[5] != '-') return false;
  for (size_t i = 0; i < serial.size(); ++i)
    if (i != 5 && !vemto::IsAsciiDigit(serial[i])) return false;
  return true;
}

std::string SerialFromMachineId(const std::string& machineId) {
  if (machineId.empty()) return std::string();
  // FNV-1a: stable across runs and builds, unlike std::hash.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : machineId) hash = (hash ^ c) * 1099511628211ull;
  char unit[8];
  std::snprintf(unit, sizeof unit, "%05u", unsigned(hash % 100000));
  return std::string(kProductType) + "-" + unit;
}

class DeviceInformation final : public nsIDeviceInformation {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIDEVICEINFORMATION

 private:
  ~DeviceInformation() = default;
};

NS_IMPL_ISUPPORTS(DeviceInformation, nsIDeviceInformation)

NS_IMETHODIMP DeviceInformation::GetHostName(nsACString& aHostName) {
  const std::string& profile = vemto::GetHostEnvironment().profileDir;
  if (!profile.empty()) {
    std::string kept = ReadSmallFile(profile + kHostNameFile);
    if (IsValidHostName(kept)) {
      aHostName.Assign(kept.data(), kept.size());
      return NS_OK;
    }
  }
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return NS_ERROR_FAILURE;
  aHostName.Assign(name);
  return NS_OK;
}

NS_IMETHODIMP DeviceInformation::SetHostName(const nsACString& aHostName) {
  std::string name(aHostName.BeginReading(), aHostName.Length());
  if (!IsValidHostName(name)) return NS_ERROR_INVALID_ARG;
  const std::string& profile = vemto::GetHostEnvironment().profileDir;
  if (profile.empty()) return NS_ERROR_NOT_INITIALIZED;
  // Written aside, renamed and flushed with its folder: a reader never sees
  // half a name, and a name the caller was told of survives a power cut.
  return vemto::ReplaceFileDurably(profile + kHostNameFile, name + '\n', 0644);
}

NS_IMETHODIMP DeviceInformation::GetPlatformName(nsACString& aPlatformName) {
  aPlatformName.AssignLiteral(kDefaultPlatformName);
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  if (!prefs) return NS_OK;
  char* value = nullptr;
  if (NS_SUCCEEDED(prefs->GetCharPref(kPlatformNamePref, &value)) && value) {
    if (*value) aPlatformName.Assign(value);
    NS_Free(value);
  }
  return NS_OK;
}

NS_IMETHODIMP DeviceInformation::GetSerialNumber(nsACString& aSerialNumber) {
  aSerialNumber.Truncate();
  const std::string& profile = vemto::GetHostEnvironment().profileDir;
  if (!profile.empty()) {
    std::string kept = ReadSmallFile(profile + kSerialFile);
    if (IsWellFormedSerial(kept)) {
      aSerialNumber.Assign(kept.data(), kept.size());
      return NS_OK;
    }
  }
  std::string derived = SerialFromMachineId(ReadSmallFile(vemto::DevicePath("/etc/machine-id")));
  aSerialNumber.Assign(derived.data(), derived.size());
  return NS_OK;
}

}  // namespace

VEMTO_BUILTIN_CLASS(kDeviceInformationCID, NS_DEVICEINFORMATION_CONTRACTID,
                    vemto::MakeEachTime<DeviceInformation>);
