// The widget loader's test fixture: the component model with the widget
// module, the host model's HTML loader and a docshell, and a load group
// that the test's end empties as a page's end does.
#ifndef WIDGETPKG_TEST_LOADER_WGTLOADERFIXTURE_H
#define WIDGETPKG_TEST_LOADER_WGTLOADERFIXTURE_H

#include <gtest/gtest.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include "module/nsWgtModule.h"
#include "nsComponentManagerUtils.h"
#include "nsICategoryManager.h"
#include "nsIDocumentLoaderFactory.h"
#include "nsIIOService.h"
#include "nsILoadGroup.h"
#include "nsISimpleEnumerator.h"
#include "nsIWgtProtocolHandler.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "nsURIUtils.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostModel.h"
#include "vemto/RecordingArchiveHandler.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"
#include "vemto/ZipTesting.h"

inline std::string Text(const nsACString& text) { return {text.BeginReading(), text.Length()}; }

inline std::string SpecOf(nsIURI* uri) {
  nsAutoCString spec;
  if (uri) uri->GetSpec(spec);
  return Text(spec);
}
class WgtLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("widgetpkg-loader"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    vemto::clock::UseVirtualTime(0);  // the guards' grace time ends when the test says
    ASSERT_EQ(NS_OK, vemto::widgetpkg::kModule.loadProc());
    ASSERT_EQ(NS_OK, vemto::core::RegisterModule(&vemto::widgetpkg::kModule));
    mHTML = vemto::test::DocumentLoaderFactory::Install();
    mShell = new vemto::test::DocShell();
    mGroup = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
  }
  void TearDown() override {
    // As the page's end does: its requests go, and the group lets go of
    // the page's channel (which holds the group in turn).
    if (mGroup) {
      mGroup->Cancel(NS_BINDING_ABORTED);
      mGroup->SetDefaultLoadRequest(nullptr);
      nsCOMPtr<nsISimpleEnumerator> requests;
      mGroup->GetRequests(getter_AddRefs(requests));
      bool more = false;
      while (NS_SUCCEEDED(requests->HasMoreElements(&more)) && more) {
        nsCOMPtr<nsISupports> request;
        requests->GetNext(getter_AddRefs(request));
        mGroup->RemoveRequest(nsCOMPtr<nsIRequest>(do_QueryInterface(request)), nullptr,
                              NS_BINDING_ABORTED);
      }
    }
    if (mHTML) mHTML->calls.clear();
    mGroup = nullptr;
    vemto::clock::Advance(300);
    NS_ProcessPendingEvents(nullptr);
    mGroup = nullptr;
    mShell = nullptr;
    mHTML = nullptr;
    vemto::core::Shutdown();
    vemto::widgetpkg::kModule.unloadProc();
    mProfile.Remove();
  }

  // The factory the host finds for the type, as the host finds it.
  nsCOMPtr<nsIDocumentLoaderFactory> Factory(const char* type = "application/widget") {
    nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    char* contract = nullptr;
    EXPECT_EQ(NS_OK, categories->GetCategoryEntry("Gecko-Content-Viewers", type, &contract));
    nsCOMPtr<nsIDocumentLoaderFactory> factory;
    if (contract) factory = do_GetService(contract);
    free(contract);
    return factory;
  }

  RefPtr<vemto::test::HttpChannel> Package(const char* spec, std::string body = "") {
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsDependentCString(spec)));
    return new vemto::test::HttpChannel(uri, std::move(body));
  }

  nsresult Create(nsIChannel* channel, const char* type = "application/widget",
                  const char* command = "view") {
    nsCOMPtr<nsIDocumentLoaderFactory> factory = Factory(type);
    EXPECT_TRUE(factory);
    if (!factory) return NS_ERROR_FAILURE;
    mListener = nullptr;
    mViewer = nullptr;
    return factory->CreateInstance(command, channel, mGroup, nsDependentCString(type), mShell,
                                   nullptr, getter_AddRefs(mListener), getter_AddRefs(mViewer));
  }

  vemto::test::TemporaryProfile mProfile;
  RefPtr<vemto::test::DocumentLoaderFactory> mHTML;
  RefPtr<vemto::test::DocShell> mShell;
  nsCOMPtr<nsILoadGroup> mGroup;
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsIContentViewer> mViewer;
};

#endif
