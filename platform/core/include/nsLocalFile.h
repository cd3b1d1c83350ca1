// Making local file objects ("@mozilla.org/file/local;1") from paths.
#ifndef VEMTO_NSLOCALFILE_H
#define VEMTO_NSLOCALFILE_H

#include "nsIFile.h"
#include "nsILocalFile.h"
#include "nsString.h"

// The path must be absolute (NS_ERROR_FILE_UNRECOGNIZED_PATH otherwise); an
// empty path gives an object to be set later with InitWithPath. Links are
// never resolved when the path is set, whatever followLinks says: the file
// operations decide for themselves (remove, for one, never follows them).
nsresult NS_NewLocalFile(const nsAString& path, bool followLinks, nsIFile** result);
nsresult NS_NewNativeLocalFile(const nsACString& path, bool followLinks, nsIFile** result);

// The same for callers that still ask for the older interface.
nsresult NS_NewLocalFile(const nsAString& path, bool followLinks, nsILocalFile** result);
nsresult NS_NewNativeLocalFile(const nsACString& path, bool followLinks, nsILocalFile** result);

#endif
