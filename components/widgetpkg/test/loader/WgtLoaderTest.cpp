// The package loader as the host calls it for a downloaded package: which
// key and version it registers, what it asks of the HTML loader, and how
// the host's transfer of the package ends.
#include "WgtLoaderFixture.h"

namespace {

using vemto::test::RecordingArchiveHandler;

// Calls the factory found for a package type through the fixture's Create and looks at both ends
// of that call: the log RecordingArchiveHandler keeps, and the calls the HTML loader notes in
// mHTML. The recorder has to be installed before Create; it answers Register with the key k1,
// which then turns up in the page's and the description's addresses. The last test installs no
// recorder and offers the bytes of one zip file twice, so that the second round meets a package
// already held.
TEST_F(WgtLoaderTest, RegistersUnderTheFrameBaseOrTheDirectoryWithTheVersion) {
  using Headers = std::map<std::string, std::string>;
  struct Row {
    const char* name;
    const char* spec;
    const char* base;  // the frame's "base" attribute; nullptr: no frame
    Headers headers;
    const char* type;
    // Holds address, base, version and kind in that order. The version is the Etag, "#", then
    // Last-Modified ("E#L", or "E#" without a date); with no Etag it is the date alone, "L". With
    // neither header it is empty, which leaves two spaces before "archive".
    std::string registered;  // the recorded Register call
  } rows[] = {
      {"directory, both headers",
       "http://h/d/pkg.wgt",
       nullptr,
       {{"Etag", "E"}, {"Last-Modified", "L"}},
       "application/widget",
       "Register http://h/d/pkg.wgt http://h/d/ E#L widget no-observer"},
      {"frame base, Last-Modified alone",
       "http://h/d/pkg.wgt",
       "pkgs/x",
       {{"Last-Modified", "L"}},
       "application/widget",
       "Register http://h/d/pkg.wgt http://h/page/pkgs/x L widget no-observer"},
      {"empty frame base, no headers",
       "http://h/d/e/p.maff",
       "",
       {},
       "application/x-maff",
       "Register http://h/d/e/p.maff http://h/d/e/  archive no-observer"},
      {"Etag alone",
       "http://h/pkg.wgt",
       nullptr,
       {{"ETag", "E"}},
       "application/widget",
       "Register http://h/pkg.wgt http://h/ E# widget no-observer"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row needs a newly started component model and load group, so the fixture is ended and
    // begun again by hand; the TearDown that gtest runs after the test pairs with the last row's
    // SetUp.
    TearDown();
    SetUp();
    ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
    if (row.base) {
      mShell->window->frame = new vemto::test::FrameElement();
      mShell->window->frame->attributes["base"] = row.base;
      ASSERT_EQ(NS_OK,
                NS_NewURI(getter_AddRefs(mShell->window->frame->baseURI), "http://h/page/x.html"));
    }
    RefPtr<vemto::test::HttpChannel> package = Package(row.spec);
    package->headers = row.headers;
    ASSERT_EQ(NS_OK, Create(package, row.type));
    const std::vector<std::string> calls = RecordingArchiveHandler::Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(row.registered, calls[0]);
    // Then the package's description is opened, as a background load.
    const std::string description = std::string(row.type) == "application/widget"
                                        ? "NewURI widget://k1/config.xml"
                                        : "NewURI widget://k1/page0/index.rdf";
    // The whole log is compared, so an extra or misplaced call fails too. Registration must come
    // first because both later addresses are built on the key it returns.
    EXPECT_EQ((std::vector<std::string>{row.registered, "NewURI widget://k1/index.html",
                                        "NewChannel", description, "NewChannel2"}),
              calls);
  }
}

TEST_F(WgtLoaderTest, HandsTheHostAnHTMLViewerOnTheStartPage) {
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
  RefPtr<vemto::test::HttpChannel> package = Package("http://h/d/pkg.wgt");
  ASSERT_EQ(NS_OK, Create(package));
  ASSERT_EQ(1u, mHTML->calls.size());
  // A reference into the recorded vector: calls must not grow or be cleared while it is in use.
  const auto& call = mHTML->calls[0];
  EXPECT_EQ("view", call.command);
  EXPECT_EQ("text/html", call.contentType);
  EXPECT_EQ(mGroup, call.loadGroup);
  EXPECT_EQ(nsCOMPtr<nsIDocShell>(mShell.get()), call.container);
  nsCOMPtr<nsIURI> pageURI;
  call.channel->GetURI(getter_AddRefs(pageURI));
  EXPECT_EQ("widget://k1/index.html", SpecOf(pageURI));
  nsCOMPtr<nsILoadGroup> pageGroup;
  call.channel->GetLoadGroup(getter_AddRefs(pageGroup));
  EXPECT_EQ(mGroup, pageGroup);
  EXPECT_EQ(nsCOMPtr<nsIContentViewer>(call.viewer.get()), mViewer);

  nsCOMPtr<nsIRequest> defaultRequest;
  mGroup->GetDefaultLoadRequest(getter_AddRefs(defaultRequest));
  // The group's default request must be the page's channel and not the package's, although the
  // package is what the host asked to load.
  EXPECT_EQ(nsCOMPtr<nsIRequest>(do_QueryInterface(call.channel)), defaultRequest);
  nsCOMPtr<nsISimpleEnumerator> requests;
  mGroup->GetRequests(getter_AddRefs(requests));
  nsCOMPtr<nsISupports> first;
  ASSERT_EQ(NS_OK, requests->GetNext(getter_AddRefs(first)));
  nsCOMPtr<nsIRequest> guard = do_QueryInterface(first);
  nsAutoCString name;
  guard->GetName(name);
  EXPECT_EQ("nsWgtHostGuard", Text(name));
}

TEST_F(WgtLoaderTest, RefusesOtherCommandsAndSpecsWithoutASlash) {
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED,
            Create(Package("http://h/d/pkg.wgt"), "application/widget", "print"));
  EXPECT_TRUE(RecordingArchiveHandler::Calls().empty());
  // With no frame the base is cut from the address at a slash, and "urn:pkg.wgt" has none. The
  // refusal comes before Register, so no package is left registered without a page.
  EXPECT_EQ(NS_ERROR_FAILURE, Create(Package("urn:pkg.wgt")));
  EXPECT_TRUE(RecordingArchiveHandler::Calls().empty());
  EXPECT_TRUE(mHTML->calls.empty());
}

// A package the archive handler holds already: the host's transfer of it
// stops at once, and the page is served from the copy held.
TEST_F(WgtLoaderTest, ACurrentPackageAbortsTheHostsTransfer) {
  const std::string zip = mProfile.Root() + "/pkg.wgt";
  vemto::test::MakeZip(zip, {{"index.html", "<p>start</p>"}});
  const std::string bytes = [&] {
    std::string all;
    FILE* file = fopen(zip.c_str(), "rb");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) all.append(buffer, n);
    fclose(file);
    return all;
  }();
  // Both rounds send the same address and Etag. In round 0 nothing is held yet and the transfer
  // runs to its end with NS_OK; in round 1 the version matches the held one and the transfer ends
  // with NS_BINDING_ABORTED.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RefPtr<vemto::test::HttpChannel> package = Package("http://h/d/pkg.wgt", bytes);
    package->headers = {{"Etag", "\"v1\""}};
    ASSERT_EQ(NS_OK, Create(package));
    ASSERT_TRUE(mListener);
    ASSERT_EQ(NS_OK, package->AsyncOpen(mListener, nullptr));
    ASSERT_TRUE(vemto::test::RunMainLoopUntil(
        [&] {
          bool pending = true;
          package->IsPending(&pending);
          return !pending;
        },
        10000));
    uint32_t status = 0;
    package->GetStatus(&status);
    EXPECT_EQ(round == 0 ? NS_OK : NS_BINDING_ABORTED, status);

    // Each Create adds a call, so the last one belongs to this round. The page is read after the
    // transfer has ended, so round 1 can't be getting its bytes from a transfer still running.
    nsCOMPtr<nsIChannel> page = mHTML->calls.back().channel;
    RefPtr<vemto::test::StreamRecorder> reader = new vemto::test::StreamRecorder();
    ASSERT_EQ(NS_OK, page->AsyncOpen(reader, nullptr));
    ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return reader->Stopped(); }, 10000));
    EXPECT_EQ("<p>start</p>", reader->bytes);
  }
}

}  // namespace
