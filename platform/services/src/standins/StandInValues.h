// The value records that the stand-in adapters hand out and take: address
// texts, the security settings, display modes, DVB countries and services,
// the capture device. Each is a copy: changing one changes no adapter.
#ifndef VEMTO_STANDINVALUES_H
#define VEMTO_STANDINVALUES_H

#include <cstdint>

#include "mozilla/AlreadyAddRefed.h"
#include "nsString.h"
#include "standins/StandInStore.h"

class nsISupports;
class nsISystemCaptureDevice;
class nsISystemDVBCountry;
class nsISystemDVBService;
class nsISystemDisplayMode;
class nsISystemEAPSecurity;
class nsISystemIPv4AddressReader;
class nsISystemIPv4Setting;
class nsISystemMacAddress;
class nsISystemWPASecurity;

namespace vemto::standin {

already_AddRefed<nsISystemIPv4AddressReader> MakeAddressRecord(const nsACString& text);
already_AddRefed<nsISystemMacAddress> MakeMacRecord(const nsACString& text);
// A first IPv4 address; a null text stands for a record the adapter lacks.
already_AddRefed<nsISystemIPv4Setting> MakeIpv4Setting(const nsACString* address,
                                                       const nsACString* netmask);
already_AddRefed<nsISystemEAPSecurity> MakeEapSecurity(int16_t value);
already_AddRefed<nsISystemWPASecurity> MakeWpaSecurity(int16_t value1, int16_t value2,
                                                       const nsACString& text);
// From an entry of the state file's lists.
already_AddRefed<nsISystemDisplayMode> MakeDisplayMode(const Json& mode);
already_AddRefed<nsISystemDVBCountry> MakeDvbCountry(const Json& country);
already_AddRefed<nsISystemDVBService> MakeDvbService(const Json& service);
already_AddRefed<nsISystemCaptureDevice> MakeCaptureDevice(const nsACString& name);

// The text of an address record given by a caller; empty for null.
nsresult ReadAddressText(nsISupports* record, nsACString& text);

}  // namespace vemto::standin

#endif
