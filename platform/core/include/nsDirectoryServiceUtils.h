// The directory service ("@mozilla.org/file/directory_service;1", an
// nsIProperties of nsIFile values) and the keys it knows.
#ifndef VEMTO_NSDIRECTORYSERVICEUTILS_H
#define VEMTO_NSDIRECTORYSERVICEUTILS_H

#include "nsIFile.h"
#include "nsIProperties.h"

#define NS_APP_USER_PROFILE_50_DIR "ProfD"    // the profile folder
#define NS_OS_TEMP_DIR "TmpD"                 // TMPDIR, else /tmp
#define NS_OS_CURRENT_PROCESS_DIR "CurProcD"  // the run tree folder
#define NS_XPCOM_CURRENT_PROCESS_DIR "XCurProcD"
#define NS_GRE_DIR "GreD"
#define NS_APP_RES_DIR "ARes"
#define NS_APP_DEFAULTS_50_DIR "DefRt"  // the run tree's defaults folder
#define NS_APP_PREF_DEFAULTS_50_DIR "PrfDef"

// A new file object for the key (the caller may change it freely).
nsresult NS_GetSpecialDirectory(const char* key, nsIFile** result);

#endif
