// The module's class, categories and scheme handler, through the component
// manager as the host reaches them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIIOService.h"
#include "nsIWgtProtocolHandler.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"
#include "vemto/ModuleFixture.h"
#include "vemto/ModuleStepsTesting.h"
#include "vemto/RecordingArchiveHandler.h"

namespace {

using vemto::test::RecordingArchiveHandler;

// Reaches the widget module by the ways the host has: category entries, the service's contract ID
// and the IO service. The handler found there passes its work to an inner archive handler, which
// it obtains while it is itself being made. A test that wants RecordingArchiveHandler in that
// place must therefore install it before the first request for the service.
class WgtModuleTest : public vemto::test::ModuleFixture {
 protected:
  WgtModuleTest() : ModuleFixture("widgetpkg-module", WIDGETPKG_MODULE) {}
};

TEST_F(WgtModuleTest, PackageTypesAndTheirContentViewerFactory) {
  // Category, entry, expected value. Together the rows lead from a file's ending to the loader in
  // two steps: "maf" gives application/x-maff, and that type gives the factory's contract ID.
  const char* const entries[][3] = {
      {"ext-to-type-mapping", "wgt", "application/widget"},
      {"ext-to-type-mapping", "widget", "application/widget"},
      {"ext-to-type-mapping", "maff", "application/x-maff"},
      {"ext-to-type-mapping", "maf", "application/x-maff"},
      {"Gecko-Content-Viewers", "application/widget", "@vemto/wgt/documentloaderfactory;1"},
      {"Gecko-Content-Viewers", "application/x-maff", "@vemto/wgt/documentloaderfactory;1"},
  };
  for (const auto& row : entries)
    EXPECT_EQ(row[2], vemto::test::CategoryEntry(row[0], row[1])) << row[1];
}

TEST_F(WgtModuleTest, OneHandlerForEveryThreadAndTheIOService) {
  // Sized before the threads start, as each thread keeps a reference to its own slot; growing the
  // vector would move the slots. With one writer per slot, no lock is needed, and the joins come
  // before the first read.
  std::vector<nsCOMPtr<nsIWgtProtocolHandler>> got(8);
  std::vector<std::thread> threads;
  for (auto& slot : got)
    threads.emplace_back([&slot] { slot = do_GetService(NS_WGTPROTOCOLHANDLER_CONTRACTID); });
  for (auto& thread : threads) thread.join();
  for (auto& handler : got) {
    // Without this check eight null results would compare equal and pass.
    ASSERT_TRUE(handler);
    EXPECT_EQ(got[0], handler);
  }
  nsAutoCString scheme;
  ASSERT_EQ(NS_OK, got[0]->GetScheme(scheme));
  EXPECT_STREQ("widget", scheme.get());

  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIProtocolHandler> viaIO;
  ASSERT_EQ(NS_OK, io->GetProtocolHandler("widget", getter_AddRefs(viaIO)));
  // Pointers to different interfaces of one object may differ, so the service is first queried for
  // nsIProtocolHandler, the interface the IO service hands out.
  EXPECT_EQ(nsCOMPtr<nsIProtocolHandler>(do_QueryInterface(got[0])), viaIO);
}

// Each operation reaches the inner handler's operation of the same name,
// with its arguments, and its answer comes back.
TEST_F(WgtModuleTest, ForwardsEachOperationToTheSameOperation) {
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
  nsCOMPtr<nsIWgtProtocolHandler> handler = do_GetService(NS_WGTPROTOCOLHANDLER_CONTRACTID);
  ASSERT_TRUE(handler);
  nsAutoCString scheme, key;
  // These start with values other than the expected 17, 5 and true, so an operation that returned
  // NS_OK without writing its answer would be noticed below.
  int32_t port = 0;
  uint32_t flags = 0;
  bool allowed = false;
  nsCOMPtr<nsIStreamListener> listener;
  EXPECT_EQ(NS_OK, handler->GetScheme(scheme));
  EXPECT_EQ(NS_OK, handler->GetDefaultPort(&port));
  EXPECT_EQ(NS_OK, handler->GetProtocolFlags(&flags));
  EXPECT_EQ(NS_OK, handler->AllowPort(81, "widget", &allowed));
  EXPECT_EQ(NS_OK, handler->Register("file:///d/p.wgt"_ns, "file:///d/"_ns, "E#L"_ns, true,
                                     getter_AddRefs(listener), key));
  EXPECT_EQ(NS_OK, handler->LockZipReader("k1"_ns));
  EXPECT_EQ(NS_OK, handler->UnlockZipReader("k1"_ns));
  EXPECT_EQ(NS_OK, handler->SetDefaultLocale("k1"_ns, "fr-CA"_ns));
  EXPECT_EQ(NS_OK, handler->Unregister("k1"_ns));
  EXPECT_EQ("widget", std::string(scheme.get()));
  EXPECT_EQ(17, port);
  EXPECT_EQ(5u, flags);
  EXPECT_TRUE(allowed);
  EXPECT_EQ("k1", std::string(key.get()));
  // GetScheme was called first but has no entry here; only its answer is checked. The exact list
  // also catches a swap of operations with the same arguments, such as LockZipReader and
  // UnlockZipReader.
  EXPECT_EQ((std::vector<std::string>{"GetDefaultPort", "GetProtocolFlags", "AllowPort 81 widget",
                                      "Register file:///d/p.wgt file:///d/ E#L widget no-observer",
                                      "LockZipReader k1", "UnlockZipReader k1",
                                      "SetDefaultLocale k1 fr-CA", "Unregister k1"}),
            RecordingArchiveHandler::Calls());
}

TEST_F(WgtModuleTest, WithoutTheArchiveHandlerTheRequestFailsAndTheNextRetries) {
  vemto::testing::LogCapture capture;
  // The argument makes the recorder fail one time. The error must come out of the service request
  // itself, and the failed handler must not be kept, or the second request could not succeed.
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install(1));
  nsresult rv = NS_OK;
  nsCOMPtr<nsIWgtProtocolHandler> handler = do_GetService(NS_WGTPROTOCOLHANDLER_CONTRACTID, &rv);
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, rv);
  EXPECT_FALSE(handler);
  // Counted before the second request, so the one message belongs to the failed attempt.
  EXPECT_EQ(1u, capture.Count("debug", "'NS_ENSURE_SUCCESS(rv, rv) failed'"));
  handler = do_GetService(NS_WGTPROTOCOLHANDLER_CONTRACTID, &rv);
  EXPECT_EQ(NS_OK, rv);
  EXPECT_TRUE(handler);
}

TEST_F(WgtModuleTest, LoadAndUnloadStepsRefuseToRunTwice) {
  // One message for each step's refused second run: loading first, then unloading.
  EXPECT_EQ((std::vector<std::string>{"Recursive layout module initialization",
                                      "Shutdown when not initialized"}),
            vemto::test::RunModuleStepsTwice(WIDGETPKG_MODULE));
}

}  // namespace
