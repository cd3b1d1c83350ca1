// Reading a package's description: a W3C widget configuration or the
// metadata of a web archive. Pure DOM reading: what becomes a URI, and how
// the page is shown, is the loader's.
#ifndef WIDGETPKG_CONFIG_PACKAGECONFIG_H
#define WIDGETPKG_CONFIG_PACKAGECONFIG_H

#include <cstddef>
#include <cstdint>

#include "api/nsWgtAPI.h"
#include "nsIDOMDocument.h"
#include "nsILog4Logger.h"
#include "nsINetUtil.h"
#include "nsString.h"

namespace vemto::widgetpkg {

// A description is outside input: what lies beyond these is dropped, with a
// warning.
constexpr size_t kMaxConfigText = 64 * 1024;  // one text, in UTF-8 bytes
constexpr size_t kMaxPreferences = 1024;
constexpr uint32_t kMaxConfigBytes = 1024 * 1024;

// What a widget configuration says about its start page.
struct WidgetStart {
  bool isWidget = false;  // the root was a widget root: the rest was read
  nsCString src;          // UTF-8; empty when no content element names one
  nsCString contentType;
  nsCString charset;
  nsCString defaultLocale;
};

// Reads a widget configuration: the root's texts, the localised name,
// description and author, and the preferences go into `aAPI`; the content
// element into `aStart`. `aNetUtil` parses the content's type (may be null:
// the type is then taken as it stands). NS_ERROR_FAILURE when the root is
// not a widget root (then nothing is read); a DOM failure later ends the
// reading and is returned, and what was read stays.
nsresult ReadWidgetConfig(nsIDOMDocument* aDocument, const nsACString& aUserLocale,
                          nsINetUtil* aNetUtil, nsILog4Logger* aLogger, nsWgtAPI* aAPI,
                          WidgetStart& aStart);

// What a web archive's metadata says.
struct MaffStart {
  nsCString indexFile;  // UTF-8, below "page0/"; empty when none is named
  nsCString charset;
};

// Reads the metadata of a web archive; NS_ERROR_FAILURE when the root is
// not an RDF root.
nsresult ReadMaffConfig(nsIDOMDocument* aDocument, MaffStart& aStart);

}  // namespace vemto::widgetpkg

#endif
