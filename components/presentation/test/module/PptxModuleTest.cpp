// The module's scheme handler through the component manager, as the host
// reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIIOService.h"
#include "nsIURI.h"
#include "nsPptxIDs.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"
#include "vemto/ModuleStepsTesting.h"
#include "vemto/RecordingArchiveHandler.h"
#include "vemto/TemporaryProfile.h"

namespace fs = std::filesystem;

namespace {

using vemto::test::RecordingArchiveHandler;

class PptxModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("presentation-module"));
    const std::string components = mProfile.Root() + "/components";
    fs::create_directories(components);
    fs::create_symlink(PRESENTATION_MODULE, components + "/libpresentation.so");
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    auto report = vemto::core::LoadModulesFromDirectory(components);
    ASSERT_TRUE(report.errors.empty()) << report.errors.front();
    ASSERT_EQ(1u, report.loaded.size());
  }
  void TearDown() override {
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  vemto::test::TemporaryProfile mProfile;
};

TEST_F(PptxModuleTest, OneHandlerThatNamesItsOwnSchemeAndForwardsTheRest) {
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
  nsCOMPtr<nsIProtocolHandler> first = do_GetService(NS_PPTXPROTOCOLHANDLER_CONTRACTID);
  nsCOMPtr<nsIProtocolHandler> second = do_GetService(NS_PPTXPROTOCOLHANDLER_CONTRACTID);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIProtocolHandler> viaIO;
  ASSERT_EQ(NS_OK, io->GetProtocolHandler("pptx", getter_AddRefs(viaIO)));
  EXPECT_EQ(first, viaIO);

  nsAutoCString scheme;
  int32_t port = 0;
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, first->GetScheme(scheme));
  EXPECT_STREQ("pptx", scheme.get());  // the inner handler would say "inner"
  EXPECT_EQ(NS_OK, first->GetDefaultPort(&port));
  EXPECT_EQ(17, port);
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED,
            first->NewURI("pptx://k/a.xml"_ns, "UTF-8", nullptr, getter_AddRefs(uri)));
  EXPECT_EQ((std::vector<std::string>{"GetDefaultPort", "NewURI pptx://k/a.xml"}),
            RecordingArchiveHandler::Calls());
}

TEST_F(PptxModuleTest, WithoutTheArchiveHandlerEveryRequestFailsUntilItIsThere) {
  vemto::testing::LogCapture capture;
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install(2));
  for (int attempt = 0; attempt < 2; ++attempt) {
    nsresult rv = NS_OK;
    nsCOMPtr<nsIProtocolHandler> handler = do_GetService(NS_PPTXPROTOCOLHANDLER_CONTRACTID, &rv);
    EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, rv);
    EXPECT_FALSE(handler);
  }
  EXPECT_EQ(2u, capture.Count("debug", "'NS_ENSURE_SUCCESS(rv, rv) failed'"));
  nsCOMPtr<nsIProtocolHandler> handler = do_GetService(NS_PPTXPROTOCOLHANDLER_CONTRACTID);
  EXPECT_TRUE(handler);
}

TEST_F(PptxModuleTest, LoadAndUnloadStepsRefuseToRunTwice) {
  EXPECT_EQ((std::vector<std::string>{"Recursive layout module initialization",
                                      "Shutdown when not initialized"}),
            vemto::test::RunModuleStepsTwice(PRESENTATION_MODULE));
}

}  // namespace
