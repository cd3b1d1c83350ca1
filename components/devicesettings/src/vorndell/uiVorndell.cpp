#include "vorndell/uiVorndell.h"

#include "common/SettingsLogger.h"
#include "nsIClassInfo.h"
#include "vemto/ClassInfo.h"

NS_IMPL_CLASSINFO(uiVorndell, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIVORNDELL_CID,
                  uiIVorndell, uiIAppli)
NS_IMPL_ISUPPORTS_CI(uiVorndell, uiIVorndell, uiIAppli)

uiVorndell::uiVorndell() : mLogger(vemto::devicesettings::GetUiLogger()) {}

// The operations below are built with the rest of the settings areas; until
// then a caller learns that they are not there.
NS_IMETHODIMP uiVorndell::GetName(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiVorndell::GetVersion(nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiVorndell::GetIsEnable(bool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiVorndell::SetIsEnable(bool) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiVorndell::GetServer(nsACString&, int16_t*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP uiVorndell::SetServer(const nsACString&, int16_t) { return NS_ERROR_NOT_IMPLEMENTED; }
