// Operations of the hub's interfaces that later work builds; until then
// they answer NS_ERROR_NOT_IMPLEMENTED and change nothing.
#include "hub/nsRadioHub.h"

// The commas of a parameter list sit inside its parentheses, so a whole signature passes as one
// macro argument. OnCTSChanged(bool), for example, becomes nsRadioHub::OnCTSChanged(bool) with a
// one-line body. That is a complete definition, so a use takes no semicolon.
#define HUB_NOT_YET(signature) \
  NS_IMETHODIMP nsRadioHub::signature { return NS_ERROR_NOT_IMPLEMENTED; }

// Parameters stay unnamed because the body reads none. Counts, arrays and strings meant for the
// caller are left unwritten, so a caller must check the result before using them. No lock is taken
// and neither process nor maintenance mode is checked.
HUB_NOT_YET(SetPairedDevices_pushbutton(const char**, uint32_t))
HUB_NOT_YET(SetPairedDevices_sensor(const char**, uint32_t))
HUB_NOT_YET(DeletePairedDevices_pushbutton(const char**, uint32_t))
HUB_NOT_YET(DeletePairedDevices_sensor(const char**, uint32_t))
HUB_NOT_YET(GetPairedDevices_pushbutton(uint32_t*, nsIPropertyBag***))
HUB_NOT_YET(GetPairedDevices_sensor(uint32_t*, nsIPropertyBag***))
HUB_NOT_YET(SetPairedDevices_tavrin(const char**, uint32_t))
HUB_NOT_YET(DeletePairedDevices_tavrin(const char**, uint32_t))
HUB_NOT_YET(HasUpdatedConfigurationPreferences(const char**, uint32_t))
HUB_NOT_YET(GetPairedDevices_tavrin(uint32_t*, nsIPropertyBag***))
HUB_NOT_YET(GetPairedDevicesInfo_tavrin(uint32_t*, nsIPropertyBag***))
HUB_NOT_YET(GetPairedDevicesInfo_sensor(uint32_t*, nsIPropertyBag***))
HUB_NOT_YET(GetPairedDevicesInfo_pushbutton(uint32_t*, nsIPropertyBag***))
HUB_NOT_YET(GetFileInfo(uint32_t, const nsACString&, bool*, nsACString&))
HUB_NOT_YET(ResetPairedDevicesVeve2Pincode(const char**, uint32_t))
HUB_NOT_YET(OnCTSChanged(bool))
HUB_NOT_YET(OnDSRChanged(bool))
HUB_NOT_YET(OnRINGChanged(bool))
HUB_NOT_YET(OnDCDChanged(bool))
HUB_NOT_YET(OnDataAvailable(nsIInputStream*))
