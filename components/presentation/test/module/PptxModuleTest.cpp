// The module's scheme handler through the component manager, as the host
// reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIClassInfo.h"
#include "nsIIOService.h"
#include "nsIPptxHandler.h"
#include "nsIPptxViewer.h"
#include "nsIURI.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"
#include "vemto/ModuleFixture.h"
#include "vemto/ModuleStepsTesting.h"
#include "vemto/RecordingArchiveHandler.h"

namespace {

using vemto::test::RecordingArchiveHandler;

// Leaves the start and end of the component model to ModuleFixture; the tests only install their
// archive handler and ask for services.
class PptxModuleTest : public vemto::test::ModuleFixture {
 protected:
  PptxModuleTest() : ModuleFixture("presentation-module", PRESENTATION_MODULE) {}
};

TEST_F(PptxModuleTest, OneHandlerThatNamesItsOwnSchemeAndForwardsTheRest) {
  // Has to come before the first request for the service, because Init fetches the inner handler
  // once and keeps it in mInner.
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
  nsCOMPtr<nsIProtocolHandler> first = do_GetService(NS_PPTXPROTOCOLHANDLER_CONTRACTID);
  nsCOMPtr<nsIProtocolHandler> second = do_GetService(NS_PPTXPROTOCOLHANDLER_CONTRACTID);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIProtocolHandler> viaIO;
  ASSERT_EQ(NS_OK, io->GetProtocolHandler("pptx", getter_AddRefs(viaIO)));
  // Looking the handler up by scheme leads to the same object as asking for it by contract ID.
  EXPECT_EQ(first, viaIO);

  nsAutoCString scheme;
  int32_t port = 0;
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, first->GetScheme(scheme));
  EXPECT_STREQ("pptx", scheme.get());  // the inner handler would say "inner"
  EXPECT_EQ(NS_OK, first->GetDefaultPort(&port));
  EXPECT_EQ(17, port);
  EXPECT_EQ(NS_OK, first->NewURI("pptx://k/a.xml"_ns, "UTF-8", nullptr, getter_AddRefs(uri)));
  // GetScheme is missing from the calls because the forwarder answered it itself; the other two
  // questions reached the inner handler.
  EXPECT_EQ((std::vector<std::string>{"GetDefaultPort", "NewURI pptx://k/a.xml"}),
            RecordingArchiveHandler::Calls());
}

TEST_F(PptxModuleTest, ScriptGlobalsNameTheHandlerAndTheViewer) {
  // The contract IDs are written out instead of taken from the macros, so a change to a macro
  // fails here.
  const char* const rows[][3] = {
      {"JavaScript-DOM-interface", "PptxHandler", "ff08d6a8-b57e-4e60-b876-44f86cfd64f1"},
      {"JavaScript-global-property", "pptxHandler", "@vemto/pptx/handler;1"},
      {"JavaScript-global-property", "PptxViewer", "@vemto/pptx/viewer;1"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(row[2], vemto::test::CategoryEntry(row[0], row[1])) << row[1];
  nsCOMPtr<nsIPptxHandler> handler = do_GetService(NS_PPTXHANDLER_CONTRACTID);
  nsCOMPtr<nsIPptxHandler> again = do_GetService(NS_PPTXHANDLER_CONTRACTID);
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler, again);
  // Class info is what lets script find the interfaces of the global.
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(handler);
  ASSERT_TRUE(info);
  nsCOMPtr<nsIPptxViewer> viewer = do_CreateInstance(NS_PPTXVIEWER_CONTRACTID);
  nsCOMPtr<nsIPptxViewer> other = do_CreateInstance(NS_PPTXVIEWER_CONTRACTID);
  ASSERT_TRUE(viewer && other);
  // Unlike the handler, the viewer is made anew for each request.
  EXPECT_NE(viewer, other);
}

TEST_F(PptxModuleTest, WithoutTheArchiveHandlerEveryRequestFailsUntilItIsThere) {
  vemto::testing::LogCapture capture;
  // Still time: both failures fall within one second however slow the run.
  vemto::clock::UseVirtualTime(0);
  // The first two attempts to get the archive handler fail and the third succeeds.
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install(2));
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset in each round, so the error checked below comes from this request and not from the one
    // before.
    nsresult rv = NS_OK;
    nsCOMPtr<nsIProtocolHandler> handler = do_GetService(NS_PPTXPROTOCOLHANDLER_CONTRACTID, &rv);
    // The archive handler's own error passes through Init and the factory to the caller unchanged.
    EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, rv);
    EXPECT_FALSE(handler);
  }
  // The second failure of the same check within a second is counted, not
  // logged again.
  EXPECT_EQ(1u, capture.Count("debug", "'NS_ENSURE_SUCCESS(rv, rv) failed'"));
  // The third request makes a working handler, so a failed creation must leave nothing in the
  // singleton slot that would block or answer later requests.
  nsCOMPtr<nsIProtocolHandler> handler = do_GetService(NS_PPTXPROTOCOLHANDLER_CONTRACTID);
  EXPECT_TRUE(handler);
}

TEST_F(PptxModuleTest, LoadAndUnloadStepsRefuseToRunTwice) {
  // One message for each refused step: the first belongs to the second load, the other to the
  // second unload.
  EXPECT_EQ((std::vector<std::string>{"Recursive layout module initialization",
                                      "Shutdown when not initialized"}),
            vemto::test::RunModuleStepsTwice(PRESENTATION_MODULE));
}

}  // namespace
