// Any bytes as a package description: read as a widget configuration and
// as web-archive metadata, nothing breaks and the bounds on what a
// description may put into `window.widget` hold.
#include "FuzzEnvironment.h"
#include "FuzzXml.h"
#include "api/nsWgtAPI.h"
#include "config/PackageConfig.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMParser.h"
#include "nsIIOService.h"
#include "nsINetUtil.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "nsString.h"

namespace {

bool Bounded(const nsAString& text) {
  return NS_ConvertUTF16toUTF8(text).Length() <= vemto::widgetpkg::kMaxConfigText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  // The loader stops reading a description at this size.
  if (size > vemto::widgetpkg::kMaxConfigBytes) return 0;
  static nsCOMPtr<nsIDOMParser> parser = do_CreateInstance("@mozilla.org/xmlextras/domparser;1");
  static nsCOMPtr<nsINetUtil> netUtil = do_GetService(NS_IOSERVICE_CONTRACTID);
  FuzzCheck(parser && netUtil, "the parser and the net utility exist");
  // Bytes that are no XML document never reach the reader: the loader hands
  // it an error document instead, whose root it refuses.
  nsCOMPtr<nsIDOMDocument> document = ParseFuzzXml(parser, data, size);
  if (!document) return 0;

  RefPtr<nsWgtAPI> api = new nsWgtAPI();
  vemto::widgetpkg::WidgetStart start;
  vemto::widgetpkg::ReadWidgetConfig(document, "fr"_ns, netUtil, nullptr, api, start);
  FuzzCheck(api->PreferenceCount() <= vemto::widgetpkg::kMaxPreferences,
            "at most the bound of preferences");
  for (const nsString* text : {&api->author, &api->description, &api->name, &api->shortName,
                               &api->version, &api->id, &api->authorEmail, &api->authorHref})
    FuzzCheck(Bounded(*text), "every text within the bound");
  nsCOMPtr<nsIWgtStorage> preferences;
  FuzzCheck(NS_SUCCEEDED(api->GetPreferences(getter_AddRefs(preferences))), "preferences exist");
  uint32_t length = 0;
  preferences->GetLength(&length);
  for (uint32_t i = 0; i < length; ++i) {
    nsAutoString name, value;
    FuzzCheck(
        NS_SUCCEEDED(preferences->Key(i, name)) && NS_SUCCEEDED(preferences->GetItem(name, value)),
        "every preference can be read");
    FuzzCheck(!name.IsEmpty() && Bounded(name) && Bounded(value), "preferences within the bound");
  }

  vemto::widgetpkg::MaffStart maff;
  vemto::widgetpkg::ReadMaffConfig(document, maff);
  return 0;
}
