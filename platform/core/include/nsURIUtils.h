// Shortcuts to the IO service for code that makes URIs and converts between
// files and "file:" URLs.
#ifndef VEMTO_NSURIUTILS_H
#define VEMTO_NSURIUTILS_H

#include "nsIFile.h"
#include "nsIIOService.h"
#include "nsIURI.h"
#include "nsString.h"

// A URI of `spec`, relative to `base` when it has no scheme, made by the
// handler of its scheme. `ioService` saves a lookup when the caller has one.
nsresult NS_NewURI(nsIURI** result, const nsACString& spec, const char* charset = nullptr,
                   nsIURI* base = nullptr, nsIIOService* ioService = nullptr);
nsresult NS_NewURI(nsIURI** result, const nsAString& spec, const char* charset = nullptr,
                   nsIURI* base = nullptr, nsIIOService* ioService = nullptr);
nsresult NS_NewURI(nsIURI** result, const char* spec, nsIURI* base = nullptr,
                   nsIIOService* ioService = nullptr);

// A hierarchical URL (scheme "://" authority path) of any scheme, for the
// protocol handlers of such schemes; `spec` may be relative to `base`.
nsresult NS_NewStandardURL(nsIURI** result, const nsACString& spec, nsIURI* base = nullptr);

nsresult NS_NewFileURI(nsIURI** result, nsIFile* file, nsIIOService* ioService = nullptr);

// The file of a "file:" URL (its path percent-decoded); other URLs fail.
nsresult NS_GetFileFromURLSpec(const nsACString& url, nsIFile** result,
                               nsIIOService* ioService = nullptr);
// The percent-encoded "file:" URL of a file.
nsresult NS_GetURLSpecFromFile(nsIFile* file, nsACString& url, nsIIOService* ioService = nullptr);

#endif
