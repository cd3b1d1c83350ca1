// Prints what the widget loader makes of a package file: its start page,
// content type and charset, whether the page is shown directly or framed
// (with the framing page), whether the page gets `window.widget`, and the
// page as served.
//
//   wgt_start_page clock.wgt [user-locale]
#include <cstdio>
#include <filesystem>
#include <string>

#include "module/nsWgtModule.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIDocumentLoaderFactory.h"
#include "nsIIOService.h"
#include "nsILoadGroup.h"
#include "nsIMIMEService.h"
#include "nsIPrefBranch.h"
#include "nsIWgtAPI.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostModel.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"

namespace {

// Runs a package file through the widget loader in a host model without a window and prints what
// came out. main starts the component model on a temporary profile and hands the path and locale
// to Show, which finds the file's type, asks the loader for a viewer, opens the package and runs
// the main loop until the page has been read. FramedAddress recovers the start page's address when
// a framing page was served. The exit code is 0 for a page that loaded, 1 for a failure and 2 for
// wrong usage.
std::string Text(const nsACString& text) { return {text.BeginReading(), text.Length()}; }

// The framed address as the framing page has it, its escapes undone.
std::string FramedAddress(const std::string& page) {
  const std::string open = "src=\"";
  const size_t from = page.rfind(open);
  const size_t to = page.find('"', from + open.size());
  // When no src is found, from is npos and the sum above wraps round to 4, so the search for the
  // closing quote still runs but its result means nothing; from has to be tested as well as to.
  if (from == std::string::npos || to == std::string::npos) return "";
  std::string address = page.substr(from + open.size(), to - from - open.size());
  // "&amp;" must be undone last: "&amp;lt;" stands for the text "&lt;", and undoing the ampersand
  // first would turn it into "<".
  for (const auto& [entity, c] :
       {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    // Stepping past the character just put in keeps it from being read as the start of another
    // escape: "&amp;amp;" becomes "&amp;" and stays so.
    for (size_t at = 0; (at = address.find(entity, at)) != std::string::npos; ++at)
      address.replace(at, std::string(entity).size(), c);
  }
  return address;
}

int Show(const std::string& path, const char* locale) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  nsCOMPtr<nsIURI> uri;
  if (NS_SUCCEEDED(rv))
    rv = io->NewURI(nsAutoCString(("file://" + path).c_str()), nullptr, nullptr,
                    getter_AddRefs(uri));
  nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_VEMTOMIMESERVICE_CONTRACTID);
  nsAutoCString type;
  // The tests run from left to right, so the address is not used when making it failed, nor the
  // type when none was found.
  if (NS_FAILED(rv) || !mime || NS_FAILED(mime->GetTypeFromURI(uri, type)) ||
      (!type.EqualsLiteral("application/widget") && !type.EqualsLiteral("application/x-maff"))) {
    std::fprintf(stderr, "%s: not a widget (.wgt, .widget) or web archive (.maff, .maf)\n",
                 path.c_str());
    return 1;
  }
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
  // Set before the loader is called, since the locale decides which folder of a localised package
  // the start page comes from.
  prefs->SetCharPref("general.useragent.locale", locale);

  RefPtr<vemto::test::DocumentLoaderFactory> html = vemto::test::DocumentLoaderFactory::Install();
  vemto::test::ScriptConnection::Install();
  RefPtr<vemto::test::DocShell> shell = new vemto::test::DocShell();
  shell->window->ShowScripts();
  nsCOMPtr<nsILoadGroup> group = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  char* contract = nullptr;
  categories->GetCategoryEntry("Gecko-Content-Viewers", type.get(), &contract);
  nsCOMPtr<nsIDocumentLoaderFactory> factory = do_GetService(contract);
  // GetCategoryEntry hands over a string the caller owns; it is freed only after the service
  // lookup has used it.
  free(contract);

  nsCOMPtr<nsIChannel> package;
  nsCOMPtr<nsIStreamListener> listener;
  nsCOMPtr<nsIContentViewer> viewer;
  rv = io->NewChannelFromURI(uri, getter_AddRefs(package));
  if (NS_SUCCEEDED(rv))
    rv = factory->CreateInstance("view", package, group, type, shell, nullptr,
                                 getter_AddRefs(listener), getter_AddRefs(viewer));
  if (NS_SUCCEEDED(rv)) rv = package->AsyncOpen(listener, nullptr);
  if (NS_FAILED(rv)) {
    std::fprintf(stderr, "%s: the loader refused the package (0x%08x)\n", path.c_str(),
                 unsigned(rv));
    return 1;
  }
  const bool stopped = vemto::test::RunMainLoopUntil(
      [&] { return !html->calls.empty() && html->calls[0].listener->Stopped(); }, 30000);
  int result = 0;
  // After a timeout calls may still be empty; testing stopped first keeps calls[0] from being
  // touched then.
  if (!stopped || NS_FAILED(html->calls[0].listener->status)) {
    std::fprintf(stderr, "%s: the page did not load (0x%08x)\n", path.c_str(),
                 unsigned(stopped ? html->calls[0].listener->status : NS_ERROR_NET_TIMEOUT));
    result = 1;
  } else {
    const auto& call = html->calls[0];
    nsAutoCString spec, contentType, charset;
    nsCOMPtr<nsIURI> pageURI;
    call.channel->GetURI(getter_AddRefs(pageURI));
    pageURI->GetSpec(spec);
    call.channel->GetContentType(contentType);
    call.channel->GetContentCharset(charset);
    // A reset of the window's document is the sign that the page is shown directly. The channel's
    // address is then the start page's own; otherwise it is the framing page's, and the start page
    // is found in its src.
    const bool direct = !shell->window->document->resets.empty();
    std::printf("start page: %s\n",
                direct ? spec.get() : FramedAddress(call.listener->bytes).c_str());
    std::printf("content type: %s\ncharset: %s\n", contentType.get(), charset.get());
    std::printf("shown: %s\n", direct ? "directly" : "in a framing page");
    nsCOMPtr<nsIWgtAPI> widget = do_QueryInterface(shell->window->ScriptProperty("widget"));
    nsAutoString name;
    if (widget) widget->GetName(name);
    // The joined string is a temporary that lives until the printf call ends, so its c_str() is
    // valid for the printing.
    std::printf(
        "window.widget: %s\n",
        widget ? ("set, name \"" + Text(NS_ConvertUTF16toUTF8(name)) + "\"").c_str() : "not set");
    // What was served: a localised package serves the start page from
    // its locale's folder under the same address.
    std::printf("%s (%zu bytes):\n%s\n", direct ? "page" : "framing page",
                call.listener->bytes.size(), call.listener->bytes.c_str());
  }
  // The page ends: its requests go, and the package with them.
  group->Cancel(NS_BINDING_ABORTED);
  group->SetDefaultLoadRequest(nullptr);
  // The recorded calls hold the page's channel, listener and viewer. They are let go before the
  // pending events run, so that work queued by their release is done before main shuts the
  // component model down.
  html->calls.clear();
  NS_ProcessPendingEvents(nullptr);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s PACKAGE [USER-LOCALE]\n", argv[0]);
    return 2;
  }
  std::error_code error;
  const std::string path = std::filesystem::absolute(argv[1], error).string();
  vemto::test::TemporaryProfile profile;
  // The order matters, and the first failure skips the rest: the profile, the component model, the
  // module's load step, and then its registration.
  if (!profile.Create("wgt-start-page") || NS_FAILED(vemto::core::Startup()) ||
      NS_FAILED(vemto::widgetpkg::kModule.loadProc()) ||
      NS_FAILED(vemto::core::RegisterModule(&vemto::widgetpkg::kModule))) {
    std::fprintf(stderr, "the component model did not start\n");
    return 1;
  }
  const int result = Show(path, argc == 3 ? argv[2] : "en");
  // Show has returned, so its references to services and channels are gone before the shutdown.
  // The module's unload step comes last, in reverse of the start.
  vemto::core::Shutdown();
  vemto::widgetpkg::kModule.unloadProc();
  return result;
}
