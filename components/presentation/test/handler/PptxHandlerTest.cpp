// pptxHandler.open in a page of the host model: the package is resolved
// against the page, registered, fed through a file channel and served under
// "pptx:"; the page hears "load" or "error" from a later main-thread event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "module/nsPptxModule.h"
#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIClassInfo.h"
#include "nsIIOService.h"
#include "nsILoadGroup.h"
#include "nsIPptxHandler.h"
#include "nsIPptxHandlerToken.h"
#include "nsIPptxViewer.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "nsURIUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/HostModel.h"
#include "vemto/LogCapture.h"
#include "vemto/RecordingArchiveHandler.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"
#include "vemto/TrsEventRecorder.h"
#include "vemto/ZipTesting.h"

namespace fs = std::filesystem;

namespace {

using vemto::test::RecordingArchiveHandler;
using vemto::test::TrsEventRecorder;

// Copies by length, so the text needs no terminator, and gives a type that gtest compares and
// prints by value.
std::string Text(const nsACString& text) { return {text.BeginReading(), text.Length()}; }

// Gives each test its own start of the component model and a page made of a window, a document, a
// load group and a base URI. A test usually calls Open, takes the page's event from WaitForEvent
// and checks with GroupSize which requests are still in the load group.
class PptxHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("pptx-handler"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    // The load step is run by hand before the classes are registered; TearDown pairs it with
    // unloadProc.
    ASSERT_EQ(NS_OK, vemto::presentation::kModule.loadProc());
    ASSERT_EQ(NS_OK, vemto::core::RegisterModule(&vemto::presentation::kModule));
    mPages = mProfile.Root() + "/pages";
    fs::create_directories(mPages + "/a");
    mGroup = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
    mWindow = new vemto::test::Window();
    mWindow->document = new vemto::test::Document();
    mWindow->document->loadGroup = mGroup;
    // Relative package URLs resolve against this page, so "a/b.pptx" becomes the file a/b.pptx
    // under mPages.
    ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(mWindow->document->baseURI),
                               nsDependentCString(("file://" + mPages + "/index.html").c_str())));
    // mContext is a plain member that outlives a restart of the fixture within one test, so what
    // an earlier round recorded is cleared here.
    mContext.window = static_cast<nsPIDOMWindow*>(mWindow);
    mContext.exceptions.clear();
    mContext.evaluated.clear();
    mEvents = new TrsEventRecorder();
  }
  // Also runs when an assertion in SetUp stopped it early, hence the check of mGroup.
  void TearDown() override {
    // As the page's unload does: the tokens close and leave the group.
    if (mGroup) mGroup->Cancel(NS_BINDING_ABORTED);
    // The fixture's references go before Shutdown, so that it holds no component object past the
    // end of the component model. The unload step follows, and the profile's files go last.
    mHandler = nullptr;
    mEvents = nullptr;
    mContext.window = nullptr;
    mWindow = nullptr;
    mGroup = nullptr;
    vemto::core::Shutdown();
    vemto::presentation::kModule.unloadProc();
    mProfile.Remove();
  }

  // The service is fetched at the first call, not in SetUp, which leaves a test time to install a
  // RecordingArchiveHandler first.
  nsresult Open(const char* url) {
    if (!mHandler) mHandler = do_GetService(NS_PPTXHANDLER_CONTRACTID);
    EXPECT_TRUE(mHandler);
    return mHandler ? mHandler->Open(nsDependentCString(url), mEvents, &mContext)
                    : NS_ERROR_FAILURE;
  }

  // Returns the newest event, or null after a failed wait. It returns at once if an event is
  // already recorded, so a test that opens several packages must clear the list in between.
  nsCOMPtr<nsITrsEvent> WaitForEvent() {
    EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return !mEvents->events.empty(); }, 10000));
    return mEvents->events.empty() ? nullptr : mEvents->events.back();
  }

  // Counts by walking the group's enumerator, so it includes every request listed there, tokens
  // and channels alike.
  uint32_t GroupSize() {
    nsCOMPtr<nsISimpleEnumerator> requests;
    mGroup->GetRequests(getter_AddRefs(requests));
    uint32_t count = 0;
    bool more = false;
    while (NS_SUCCEEDED(requests->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> request;
      requests->GetNext(getter_AddRefs(request));
      ++count;
    }
    return count;
  }

  vemto::test::TemporaryProfile mProfile;
  std::string mPages;
  nsCOMPtr<nsILoadGroup> mGroup;
  RefPtr<vemto::test::Window> mWindow;
  vemto::test::ScriptContext mContext;
  RefPtr<TrsEventRecorder> mEvents;
  nsCOMPtr<nsIPptxHandler> mHandler;
};

// Takes a real zip through the whole path: open, the "load" event, the token it carries, a read
// through the "pptx:" scheme and the close.
TEST_F(PptxHandlerTest, OpensARelativePackageAndServesItUnderItsBaseURL) {
  vemto::test::MakeZip(mPages + "/a/b.pptx", {{"ppt/slides/slide1.xml", "<slide/>", true}});
  ASSERT_EQ(NS_OK, Open("a/b.pptx"));
  EXPECT_TRUE(mEvents->events.empty());  // reported later, never inside open
  nsCOMPtr<nsITrsEvent> event = WaitForEvent();
  ASSERT_TRUE(event);
  nsAutoCString type;
  // Starts at a value other than NS_OK, so a getter that wrote nothing would fail the check below.
  uint32_t status = 1;
  nsCOMPtr<nsISupports> target;
  event->GetType(type);
  event->GetStatus(&status);
  event->GetTarget(getter_AddRefs(target));
  EXPECT_EQ("load", Text(type));
  EXPECT_EQ(NS_OK, status);
  // The event's target is the token itself; this is how the test gets hold of it, since open hands
  // back only a result code.
  nsCOMPtr<nsIPptxHandlerToken> token = do_QueryInterface(target);
  ASSERT_TRUE(token);
  nsAutoCString base;
  ASSERT_EQ(NS_OK, token->GetBaseURL(base));
  EXPECT_EQ("pptx://p1/", Text(base));

  // The scheme handler serves what the presentation handler registered.
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(NS_OK, io->NewChannel(base + "ppt/slides/slide1.xml"_ns, nullptr, nullptr,
                                  getter_AddRefs(channel)));
  RefPtr<vemto::test::StreamRecorder> reader = new vemto::test::StreamRecorder();
  ASSERT_EQ(NS_OK, channel->AsyncOpen(reader, nullptr));
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return reader->Stopped(); }, 10000));
  EXPECT_EQ("<slide/>", reader->bytes);

  EXPECT_EQ(1u, GroupSize());  // the token; the package's channel has left
  EXPECT_EQ(NS_OK, token->Close());
  EXPECT_EQ(0u, GroupSize());
  // A second close is allowed and reports success again.
  EXPECT_EQ(NS_OK, token->Close());
  channel = nullptr;
  // "%2e%2e" is ".." in escaped form. A path that climbs this way is refused when the channel is
  // made, before anything is opened.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI,
            io->NewChannel("pptx://p1/%2e%2e/x"_ns, nullptr, nullptr, getter_AddRefs(channel)));
}

TEST_F(PptxHandlerTest, RegistersThePackageAndItsDirectory) {
  // No failures and no listener: open registers the package but fetches nothing, so the files
  // named below need not exist.
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install(0, false));
  const std::string pages = "file://" + mPages;
  // Each row gives the URL passed to open, then the package URL and the directory URL expected in
  // the registration. For "../c.pptx?v=1", the page in /pages takes it to c.pptx in the profile's
  // root; the query stays on the package URL but is not part of the directory.
  const std::pair<const char*, std::string> rows[] = {
      {"a/b.pptx", pages + "/a/b.pptx " + pages + "/a/"},
      {"/x/y/deck.ppsx", "file:///x/y/deck.ppsx file:///x/y/"},
      {"../c.pptx?v=1",
       "file://" + mProfile.Root() + "/c.pptx?v=1 file://" + mProfile.Root() + "/"},
  };
  std::vector<std::string> expected;
  for (const auto& [url, registered] : rows) {
    ASSERT_EQ(NS_OK, Open(url)) << url;
    expected.push_back("Register " + registered + "  archive observer");
  }
  // The calls are compared whole and in order, so one registration too many would fail as well.
  EXPECT_EQ(expected, RecordingArchiveHandler::Calls());
  EXPECT_EQ(3u, GroupSize());  // a token each; nothing fetched (no listener asked)
}

// open accepts both packages with NS_OK; that they cannot be read shows only in the later event.
TEST_F(PptxHandlerTest, APackageThatFailsReportsError) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the package is opened.
  std::ofstream(mPages + "/bad.pptx") << "not a zip";
  const std::pair<const char*, nsresult> rows[] = {
      {"bad.pptx", NS_ERROR_FILE_CORRUPTED},
      {"missing.pptx", NS_ERROR_FILE_NOT_FOUND},
  };
  for (const auto& [url, failure] : rows) {
    SCOPED_TRACE(url);
    // Without this, WaitForEvent would return the first row's event for the second row.
    mEvents->events.clear();
    ASSERT_EQ(NS_OK, Open(url));
    nsCOMPtr<nsITrsEvent> event = WaitForEvent();
    ASSERT_TRUE(event);
    nsAutoCString type;
    // Zero is NS_OK, so a status that was never written cannot pass for the expected failure.
    uint32_t status = 0;
    event->GetType(type);
    event->GetStatus(&status);
    EXPECT_EQ("error", Text(type));
    EXPECT_EQ(failure, status);
    nsCOMPtr<nsIClassInfo> info = do_QueryInterface(event);
    EXPECT_TRUE(info);
  }
}

// Plays the archive's part by hand: it takes the token out of the load group and calls
// OnStopRequest on it twice, with different results.
TEST_F(PptxHandlerTest, TheEndIsReportedOnceAndNeverInsideTheReport) {
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
  ASSERT_EQ(NS_OK, Open("a/b.pptx"));
  nsCOMPtr<nsISimpleEnumerator> requests;
  mGroup->GetRequests(getter_AddRefs(requests));
  nsCOMPtr<nsISupports> first;
  ASSERT_EQ(NS_OK, requests->GetNext(getter_AddRefs(first)));
  // The token is both the request in the group and the observer of the package's loading, so both
  // interfaces come from the same object.
  nsCOMPtr<nsIRequestObserver> observer = do_QueryInterface(first);
  nsCOMPtr<nsIRequest> request = do_QueryInterface(first);
  ASSERT_TRUE(observer && request);
  EXPECT_EQ(NS_OK, observer->OnStopRequest(nullptr, nullptr, NS_ERROR_FILE_NOT_FOUND));
  // Nothing may reach the page while OnStopRequest is still running.
  EXPECT_TRUE(mEvents->events.empty());
  EXPECT_EQ(NS_OK, observer->OnStopRequest(nullptr, nullptr, NS_OK));
  WaitForEvent();
  // Waiting stops at the first event; draining the queue gives a wrongly queued second one the
  // chance to arrive before the count.
  EXPECT_TRUE(vemto::test::DrainEvents());
  ASSERT_EQ(1u, mEvents->events.size());

  nsAutoCString name;
  uint32_t flags = 0;
  bool pending = false;
  request->GetName(name);
  request->GetLoadFlags(&flags);
  request->IsPending(&pending);
  EXPECT_EQ("about:pptxHandler-request", Text(name));
  EXPECT_EQ(1u, flags);
  // The token stays pending after the end was reported: it stands for the open package, not for
  // its loading.
  EXPECT_TRUE(pending);
  // Cancel does the work of Close: the token leaves the group and the package is unregistered
  // under its key, "k1".
  EXPECT_EQ(NS_OK, request->Cancel(NS_BINDING_ABORTED));  // closes
  EXPECT_EQ(0u, GroupSize());
  EXPECT_EQ("Unregister k1", RecordingArchiveHandler::Calls().back());
}

TEST_F(PptxHandlerTest, AFailureAfterRegisteringEndsTheRegistration) {
  // This time a listener is handed out, so open goes on from registering to fetching the bytes,
  // and that is the step that fails.
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install(0, true));
  // A scheme without channels: the package's bytes cannot be fetched.
  EXPECT_EQ(NS_ERROR_UNKNOWN_PROTOCOL, Open("nochannel://host/deck.pptx"));
  EXPECT_EQ(0u, GroupSize());
  const std::vector<std::string> calls = RecordingArchiveHandler::Calls();
  // The first call is the registration, the second takes it back, so a failed open leaves neither
  // a token nor a registration behind.
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("Unregister k1", calls[1]);
}

TEST_F(PptxHandlerTest, ScriptFacingFailures) {
  struct Row {
    const char* name;
    // Run after the restart below; it reaches the window and context through the fixture, so it
    // changes the new page and not the one before.
    std::function<void()> breakPage;
    nsresult result;
    const char* exception;  // nullptr: none
    const char* warning;    // nullptr: none
  } rows[] = {
      {"no window", [&] { mContext.window = nullptr; }, NS_ERROR_NOT_AVAILABLE,
       "Unable to get window from context", nullptr},
      {"no private window", [&] { mContext.window = new vemto::test::FrameElement(); },
       NS_ERROR_FAILURE, "Unable to get window from context", nullptr},
      {"no document", [&] { mWindow->document = nullptr; }, NS_ERROR_FAILURE,
       "Unable to get document from window", "'NS_ENSURE_TRUE(document) failed'"},
      {"no load group", [&] { mWindow->document->loadGroup = nullptr; }, NS_ERROR_UNEXPECTED,
       nullptr, "'NS_ENSURE_TRUE(loadGroup) failed'"},
      {"no base", [&] { mWindow->document->baseURI = nullptr; }, NS_ERROR_FAILURE,
       "No base uri in document", "'NS_ENSURE_TRUE(documentBaseUri) failed'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row damages the page, so each gets a fresh one. The first round also takes down the
    // page that gtest set up, and gtest's own TearDown ends the last.
    TearDown();
    SetUp();
    vemto::testing::LogCapture capture;  // in this start of the component model
    row.breakPage();
    EXPECT_EQ(row.result, Open("a/b.pptx"));
    // The missing load group is the one row without an exception: there the caller sees only the
    // result code.
    if (row.exception) {
      ASSERT_EQ(1u, mContext.exceptions.size());
      EXPECT_EQ(row.exception, mContext.exceptions[0].first);
      // The exception carries the same code that open returns.
      EXPECT_EQ(row.result, mContext.exceptions[0].second);
    } else {
      EXPECT_TRUE(mContext.exceptions.empty());
    }
    if (row.warning) {
      EXPECT_EQ(1u, capture.Count("debug", row.warning));
    }
  }
}

TEST_F(PptxHandlerTest, ABadURLRaisesBadPptxUri) {
  // The bracket in the host is never closed, so the URL does not parse. The result is the parser's
  // error, while the exception has a text of its own.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, Open("http://[zz/deck.pptx"));
  ASSERT_EQ(1u, mContext.exceptions.size());
  EXPECT_EQ("bad pptx uri", mContext.exceptions[0].first);
}

TEST_F(PptxHandlerTest, TheViewerRunsItsScriptOrFailsWithoutIt) {
  nsCOMPtr<nsIPptxViewer> viewer = do_CreateInstance(NS_PPTXVIEWER_CONTRACTID);
  ASSERT_TRUE(viewer);
  // The script is not in the run tree yet, so the call fails and evaluates nothing.
  EXPECT_TRUE(NS_FAILED(viewer->LoadViewer(&mContext)));
  EXPECT_TRUE(mContext.evaluated.empty());
  fs::create_directories(mProfile.RunTree() + "/res");
  std::ofstream(mProfile.RunTree() + "/res/pptx-viewer-auto.js") << "viewer();";
  // The same viewer object now succeeds, so the earlier failure was not remembered.
  EXPECT_EQ(NS_OK, viewer->LoadViewer(&mContext));
  ASSERT_EQ(1u, mContext.evaluated.size());
  EXPECT_EQ(NS_PPTXVIEWER_SCRIPT, mContext.evaluated[0].first);
  EXPECT_EQ("viewer();", mContext.evaluated[0].second);
}

}  // namespace
