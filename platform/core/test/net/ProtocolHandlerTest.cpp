// The "resource" and "file" protocol handlers over a real run tree whose
// path needs escaping (it holds a space and a non-ASCII letter).
#include <filesystem>
#include <string>

#include "NetTestFixture.h"
#include "nsEscape.h"
#include "nsIFile.h"
#include "nsIFileProtocolHandler.h"
#include "nsIFileURL.h"
#include "nsIResProtocolHandler.h"
#include "nsLocalFile.h"
#include "nsServiceManagerUtils.h"
#include "nsURIUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/FailureCodes.h"

namespace {

namespace fs = std::filesystem;

// Adds the two handlers to the fixture, each held through its own interface, and helpers that turn
// failures into marker texts such as "<no path>", so a failed step shows up in the comparison.
class ProtocolHandlerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    nsCOMPtr<nsIProtocolHandler> handler;
    ASSERT_EQ(NS_OK, mIO->GetProtocolHandler("resource", getter_AddRefs(handler)));
    // The service hands out the general handler interface; the query gives the special one, or
    // null if the object lacks it, which the last check of SetUp catches. The member holds its own
    // reference, so `handler` can be used again for the next scheme.
    mRes = do_QueryInterface(handler);
    ASSERT_EQ(NS_OK, mIO->GetProtocolHandler("file", getter_AddRefs(handler)));
    mFile = do_QueryInterface(handler);
    ASSERT_TRUE(mRes && mFile);
  }
  void TearDown() override {
    // Released before the base class shuts down the component model that the handlers came from.
    mRes = nullptr;
    mFile = nullptr;
    NetTest::TearDown();
  }

  // The "file:" URL of a path below the run tree, as the handler writes it.
  std::string RunTreeURL(const std::string& below) {
    // The path is a real one and not yet escaped, so the forced flag is needed: a folder truly
    // named "%41" must become "%2541". The joined string is a temporary that lives until the call
    // returns, long enough for the view over it.
    nsAutoCString escaped;
    NS_EscapeURL(nsDependentCString((mRunTree + below).c_str()), esc_FilePath | esc_Forced,
                 escaped);
    return "file://" + Str(escaped);
  }

  // Makes the URI and then resolves it, leaving in `rv` the result of the step that ended the
  // attempt; `rv` must not be null. The marker text tells which step that was: "<no uri>" for the
  // making, "<unresolved>" for the handler.
  std::string ResolveResource(const std::string& spec, nsresult* rv) {
    nsCOMPtr<nsIURI> uri = NewURI(spec, nullptr, rv);
    if (!uri) return "<no uri>";
    nsAutoCString resolved;
    *rv = mRes->ResolveURI(uri, resolved);
    return NS_SUCCEEDED(*rv) ? Str(resolved) : "<unresolved>";
  }

  std::string PathOf(nsIFile* file) {
    nsAutoCString path;
    if (!file || NS_FAILED(file->GetNativePath(path))) return "<no path>";
    return Str(path);
  }

  nsCOMPtr<nsIFile> LocalFile(const std::string& path) {
    nsCOMPtr<nsIFile> file;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // one. Callers that go on to use the file get null on failure.
    EXPECT_EQ(NS_OK,
              NS_NewNativeLocalFile(nsDependentCString(path.c_str()), false, getter_AddRefs(file)));
    return file;
  }

  nsCOMPtr<nsIResProtocolHandler> mRes;
  nsCOMPtr<nsIFileProtocolHandler> mFile;
};

TEST_F(ProtocolHandlerTest, AppAndGreRootsNameTheRunTree) {
  // Checks first that the run tree's path does hold escapes; with a plain path the comparisons
  // below would pass even if nothing were escaped.
  ASSERT_NE(std::string::npos, RunTreeURL("/").find("net%20test%20%C3%A9-"));
  // "APP" has no entry of its own: root names match in either case.
  for (const char* root : {"app", "gre", "APP"}) {
    SCOPED_TRACE(root);
    bool has = false;
    ASSERT_EQ(NS_OK, mRes->HasSubstitution(nsDependentCString(root), &has));
    EXPECT_TRUE(has);
    nsCOMPtr<nsIURI> base;
    ASSERT_EQ(NS_OK, mRes->GetSubstitution(nsDependentCString(root), getter_AddRefs(base)));
    EXPECT_EQ(RunTreeURL("/"), SpecOf(base));
  }
  // Starts as true, so the false below must come from the call, which answers NS_OK for an unknown
  // root. Only GetSubstitution treats that as an error.
  bool has = true;
  ASSERT_EQ(NS_OK, mRes->HasSubstitution("nope"_ns, &has));
  EXPECT_FALSE(has);
  nsCOMPtr<nsIURI> base;
  EXPECT_EQ(NS_ERROR_NO_ENTRY, mRes->GetSubstitution("nope"_ns, getter_AddRefs(base)));
}

// Everything after the root's name is carried over as text: escapes, a doubled "/", the query and
// the fragment stay as written, and a missing path counts as "/". Dot segments are worked out, so
// "/res/../a.xml" loses "res" and gives "/a.xml".
TEST_F(ProtocolHandlerTest, ResolveURIMapsBelowTheRoot) {
  struct Case {
    const char* spec;
    const char* below;
  };
  const Case cases[] = {
      {"resource://app/res/x.xml", "/res/x.xml"},
      {"resource://gre/res/logservice/logservice.xml", "/res/logservice/logservice.xml"},
      {"resource://APP/res/y", "/res/y"},
      {"resource://app/res/../a.xml", "/a.xml"},  // goes up, but not above the root
      {"resource://app/", "/"},
      {"resource://app", "/"},
      {"resource://app/c:d", "/c:d"},
      {"resource://app//twice", "//twice"},
      {"resource://app/a%20b.xml?q#r", "/a%20b.xml?q#r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    nsresult rv = NS_ERROR_FAILURE;
    std::string resolved = ResolveResource(c.spec, &rv);
    EXPECT_EQ(NS_OK, rv);
    // RunTreeURL("") ends without a slash and each `below` starts with one, so ".../dist" and
    // "/res/x.xml" join to ".../dist/res/x.xml".
    std::string expected = RunTreeURL("") + c.below;
    EXPECT_EQ(expected, resolved);
  }
}

// The refusal comes when the URI is made, so there is nothing left to resolve. "%2e" counts as a
// dot and "%2f" as a separator, in either case and when mixed with plain ones. In "/res/../../x"
// the first ".." uses up "res" and the second would leave the root. The last row climbs nowhere
// but holds an encoded NUL, which is refused too.
TEST_F(ProtocolHandlerTest, ClimbingAboveTheRootIsRefused) {
  const char* cases[] = {
      "resource://app/../x",
      "resource://app/res/../../x",
      "resource://app/%2e%2e/x",
      "resource://gre/%2E%2e/%2e%2e/etc/passwd",
      "resource://app/.%2e/x",
      "resource://app/..%2f..%2fetc/passwd",
      "resource://app/res/%2e%2e%2f%2e%2e%2fx",
      "resource://app/a%00b",
  };
  for (const char* spec : cases) {
    SCOPED_TRACE(spec);
    // Starts as success, so the error checked below has to come from the call.
    nsresult rv = NS_OK;
    EXPECT_FALSE(NewURI(spec, nullptr, &rv));
    EXPECT_EQ(NS_ERROR_MALFORMED_URI, rv);
  }
  // Relative references climb through the base the same way.
  nsCOMPtr<nsIURI> base = NewURI("resource://app/res/a.xml");
  ASSERT_TRUE(base);
  nsresult rv = NS_OK;
  // The base's folder is "/res/": one ".." reaches the root, which is allowed as in "../b.xml"
  // below, and a second one would pass it.
  EXPECT_FALSE(NewURI("../../x", base, &rv));
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, rv);
  EXPECT_EQ("resource://app/b.xml", SpecOf(NewURI("../b.xml", base)));
}

// SetPath accepts a path that NewURI would have refused, so a check at the making alone is not
// enough and ResolveURI has to make its own.
TEST_F(ProtocolHandlerTest, ResolveURIChecksURIsChangedAfterTheirMaking) {
  nsCOMPtr<nsIURI> uri = NewURI("resource://app/res/x.xml");
  ASSERT_TRUE(uri);
  ASSERT_EQ(NS_OK, uri->SetPath("/..%2f..%2fetc/passwd"_ns));
  nsAutoCString resolved;
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, mRes->ResolveURI(uri, resolved));

  // The good path is put back first, so that the unknown root is the only thing wrong and gives
  // its own error code.
  ASSERT_EQ(NS_OK, uri->SetPath("/res/x.xml"_ns));
  ASSERT_EQ(NS_OK, uri->SetHost("unknown"_ns));
  EXPECT_EQ(NS_ERROR_NO_ENTRY, mRes->ResolveURI(uri, resolved));

  // The host is a known root, so only the scheme can be the reason for the refusal.
  nsCOMPtr<nsIURI> notResource = NewURI("http://app/res/x.xml");
  ASSERT_TRUE(notResource);
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, mRes->ResolveURI(notResource, resolved));
}

// Added as "Skin" and used as "skin": the name's case does not matter when a mapping is added,
// replaced or removed. Setting a root again replaces its target, a null target removes it, and an
// empty name is refused.
TEST_F(ProtocolHandlerTest, SubstitutionsCanBeAddedAndRemoved) {
  nsCOMPtr<nsIURI> target = NewURI("file:///opt/skins/");
  ASSERT_TRUE(target);
  ASSERT_EQ(NS_OK, mRes->SetSubstitution("Skin"_ns, target));
  nsresult rv = NS_ERROR_FAILURE;
  EXPECT_EQ("file:///opt/skins/blue/a.css", ResolveResource("resource://skin/blue/a.css", &rv));
  EXPECT_EQ(NS_OK, rv);

  // A base without a final "/" stands for its directory.
  ASSERT_EQ(NS_OK, mRes->SetSubstitution("skin"_ns, NewURI("file:///opt/skins/index.html")));
  EXPECT_EQ("file:///opt/skins/blue/a.css", ResolveResource("resource://skin/blue/a.css", &rv));

  ASSERT_EQ(NS_OK, mRes->SetSubstitution("skin"_ns, nullptr));
  bool has = true;
  ASSERT_EQ(NS_OK, mRes->HasSubstitution("skin"_ns, &has));
  EXPECT_FALSE(has);
  ResolveResource("resource://skin/blue/a.css", &rv);
  EXPECT_EQ(NS_ERROR_NO_ENTRY, rv);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mRes->SetSubstitution(""_ns, target));
}

// The roots are read from the host environment when the handler starts.
TEST_F(ProtocolHandlerTest, RootsFollowTheHostEnvironment) {
  // Restarts the component model on another run tree. References into the old one are dropped
  // before the shutdown, and the environment is set before the startup, since the handler reads it
  // only when it starts. Afterwards only mIO is fetched again; mRes, mFile and mNetUtil stay null
  // until a test asks for them.
  auto restartWithRunTree = [this](const std::string& runTree) {
    mRes = nullptr;
    mFile = nullptr;
    mIO = nullptr;
    mNetUtil = nullptr;
    vemto::core::Shutdown();
    // Works on a copy with one field changed, so the other settings of the test's environment are
    // kept.
    vemto::HostEnvironment env = vemto::GetHostEnvironment();
    env.runTreeDir = runTree;
    vemto::SetHostEnvironment(env);
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mIO = do_GetService("@mozilla.org/network/io-service;1");
    ASSERT_TRUE(mIO);
  };

  // Without a run tree the roots stay unmapped rather than naming "/".
  restartWithRunTree("");
  nsCOMPtr<nsIProtocolHandler> handler;
  ASSERT_EQ(NS_OK, mIO->GetProtocolHandler("resource", getter_AddRefs(handler)));
  mRes = do_QueryInterface(handler);
  ASSERT_TRUE(mRes);
  bool has = true;
  ASSERT_EQ(NS_OK, mRes->HasSubstitution("app"_ns, &has));
  // The handler itself starts without a run tree; only its roots are missing, so resolving gives
  // the same error as for an unknown root.
  EXPECT_FALSE(has);
  nsresult rv = NS_OK;
  ResolveResource("resource://app/res/x.xml", &rv);
  EXPECT_EQ(NS_ERROR_NO_ENTRY, rv);

  // A handler that cannot start is reported, not replaced by a generic one.
  restartWithRunTree("relative/dist");
  handler = nullptr;
  // Startup passed with the relative path, as the restart helper checks. The failure appears only
  // here, when the handler is asked for.
  EXPECT_TRUE(NS_FAILED(mIO->GetProtocolHandler("resource", getter_AddRefs(handler))));
  EXPECT_FALSE(handler);
}

// What the logging service does to find its configuration file.
TEST_F(ProtocolHandlerTest, ResourceToFileChain) {
  // The whole way from a "resource:" URI through a "file:" URL to a path. The run tree's path
  // holds a space and a non-ASCII letter, so comparing with the plain `config` also shows that the
  // escapes were undone exactly once.
  const std::string config = mRunTree + "/res/logservice/logservice.xml";
  WriteFile(config, "<configuration/>");
  for (const char* spec : {"resource://app/res/logservice/logservice.xml",
                           "resource://gre/res/logservice/logservice.xml"}) {
    SCOPED_TRACE(spec);
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsDependentCString(spec)));
    nsAutoCString url;
    ASSERT_EQ(NS_OK, mRes->ResolveURI(uri, url));
    nsCOMPtr<nsIFile> file;
    ASSERT_EQ(NS_OK, mFile->GetFileFromURLSpec(url, getter_AddRefs(file)));
    bool exists = false;
    ASSERT_EQ(NS_OK, file->Exists(&exists));
    EXPECT_TRUE(exists);
    EXPECT_EQ(config, PathOf(file));
  }
}

// Goes from path to URL and back for names with characters that mean something in a URL. "%", "#"
// and "?" must be encoded or the path would be cut or decoded wrongly, while ";" may stay.
TEST_F(ProtocolHandlerTest, FileURLsRoundTripRealPaths) {
  struct Case {
    const char* below;  // a file under mTemp
    const char* escapedTail;
  };
  const Case cases[] = {
      {"/a b/c.txt", "/a%20b/c.txt"},
      {"/\xC3\xA9t\xC3\xA9/\xC3\xBC.txt", "/%C3%A9t%C3%A9/%C3%BC.txt"},
      {"/100%/x#y?z;w", "/100%25/x%23y%3Fz;w"},
      {"/dir with space", "/dir%20with%20space/"},  // a directory gets its "/"
  };
  // Made before the loop, because the loop writes a plain file for any path that is missing, and a
  // plain file's URL would not get the final "/".
  fs::create_directories(mTemp + "/dir with space");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.below);
    const std::string path = mTemp + c.below;
    if (!fs::exists(path)) WriteFile(path, "x");
    nsCOMPtr<nsIFile> file = LocalFile(path);
    ASSERT_TRUE(file);
    nsAutoCString spec;
    ASSERT_EQ(NS_OK, mFile->GetURLSpecFromFile(file, spec));
    const std::string expectedSpec =
        RunTreeURL("").substr(0, RunTreeURL("").size() - 5) + c.escapedTail;
    EXPECT_EQ(expectedSpec, Str(spec));

    nsCOMPtr<nsIFile> back;
    ASSERT_EQ(NS_OK, mFile->GetFileFromURLSpec(spec, getter_AddRefs(back)));
    // The directory's row also comes back without the final "/" that its URL was given.
    EXPECT_EQ(path, PathOf(back));

    // The same through the IO service and the URL's own file.
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(NS_OK, mIO->NewFileURI(file, getter_AddRefs(uri)));
    EXPECT_EQ(Str(spec), SpecOf(uri));
    nsCOMPtr<nsIFileURL> fileURL = do_QueryInterface(uri);
    ASSERT_TRUE(fileURL);
    nsCOMPtr<nsIFile> fromURL;
    ASSERT_EQ(NS_OK, fileURL->GetFile(getter_AddRefs(fromURL)));
    EXPECT_EQ(path, PathOf(fromURL));
  }
}

// The paths are not created first, as turning a URL into a file does not need the file to exist.
// The scheme matches in either case, "localhost" counts as no host, and a final "/" is dropped.
// Dot segments are worked out even when encoded: "/tmp/%2e%2e/etc" gives "/etc".
TEST_F(ProtocolHandlerTest, FileFromURLSpecDecodesThePath) {
  struct Case {
    const char* url;
    const char* path;
  };
  const Case cases[] = {
      {"file:///tmp/a%20b", "/tmp/a b"},
      {"file://localhost/tmp/%C3%A9", "/tmp/\xC3\xA9"},
      {"FILE:///tmp/x/../y/", "/tmp/y"},
      {"file:///tmp/%2e%2e/etc", "/etc"},
      {"file:///", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    nsCOMPtr<nsIFile> file;
    ASSERT_EQ(NS_OK, mFile->GetFileFromURLSpec(nsDependentCString(c.url), getter_AddRefs(file)));
    EXPECT_EQ(c.path, PathOf(file));
    nsCOMPtr<nsIFile> viaHelper;
    ASSERT_EQ(NS_OK, NS_GetFileFromURLSpec(nsDependentCString(c.url), getter_AddRefs(viaHelper)));
    EXPECT_EQ(c.path, PathOf(viaHelper));
  }
}

// Refused are other schemes, a host other than "localhost", an encoded NUL or "/", and text
// without a scheme. An encoded ".." between real slashes is accepted above; here it is the "%2f"
// that makes the difference, since decoding it would add separators that the URL does not have.
TEST_F(ProtocolHandlerTest, FileFromURLSpecRefusesOtherURLs) {
  const char* cases[] = {
      "http://host/tmp/x", "resource://app/res/x.xml",  "about:blank",    "file://elsewhere/tmp/x",
      "file:///tmp/a%00b", "file:///tmp/..%2f..%2fetc", "/tmp/no/scheme", "",
  };
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    nsCOMPtr<nsIFile> file;
    EXPECT_TRUE(
        NS_FAILED(mFile->GetFileFromURLSpec(nsDependentCString(url), getter_AddRefs(file))));
    EXPECT_FALSE(file);
  }
  // The file handler makes file URLs only.
  nsCOMPtr<nsIURI> uri;
  EXPECT_EQ(NS_ERROR_MALFORMED_URI,
            mFile->NewURI("http://host/x"_ns, nullptr, nullptr, getter_AddRefs(uri)));
}

// Escaping a relative path, resolving it below a directory URL and turning
// the result back into a file gives the same name, whatever it holds.
TEST_F(ProtocolHandlerTest, EscapedRelativePathsComeBackAsTheSameFiles) {
  const std::string directory = mTemp + "/store";
  // The folder must exist before its URL is made, since that is how the URL gets its final "/".
  // Without the slash, resolving a relative name would replace "store" instead of going below it.
  fs::create_directories(directory);
  nsCOMPtr<nsIURI> base;
  ASSERT_EQ(NS_OK, mIO->NewFileURI(LocalFile(directory), getter_AddRefs(base)));
  const std::string baseSpec = SpecOf(base);
  ASSERT_EQ('/', baseSpec.back());  // a directory's URL ends with "/"
  // Each name would go wrong if it were used unescaped: "c:x" reads as a scheme, "x#y?z;w" would
  // be cut at the "#", and "%41" would come back as "A". Escaped to "%2541", it decodes once to
  // "%41".
  for (const char* name : {"c:x", "a b/c.txt", "100%", "x#y?z;w", "%41", "\xC3\xA9t\xC3\xA9"}) {
    SCOPED_TRACE(name);
    nsAutoCString escaped;
    ASSERT_EQ(NS_OK, mNetUtil->EscapeString(nsDependentCString(name), nsINetUtil::ESCAPE_URL_PATH,
                                            escaped));
    nsAutoCString resolved;
    ASSERT_EQ(NS_OK, base->Resolve(escaped, resolved));
    // The result must still start with the directory's URL, which shows that the name was taken as
    // relative and did not lead elsewhere.
    EXPECT_EQ(baseSpec, Str(resolved).substr(0, baseSpec.size()));
    nsCOMPtr<nsIFile> file;
    ASSERT_EQ(NS_OK, mFile->GetFileFromURLSpec(resolved, getter_AddRefs(file)));
    EXPECT_EQ(directory + "/" + name, PathOf(file));
  }
}

// SetFile replaces more than the path: the old query and fragment belong to the old file and are
// gone from the new spec. The URL made directly from the same file must come out equal.
TEST_F(ProtocolHandlerTest, FileURLSetFileReplacesThePath) {
  nsCOMPtr<nsIFileURL> url = do_QueryInterface(NewURI("file:///old?q#r"));
  ASSERT_TRUE(url);
  nsCOMPtr<nsIFile> file = LocalFile("/tmp/new name");
  ASSERT_EQ(NS_OK, url->SetFile(file));
  EXPECT_EQ("file:///tmp/new%20name", SpecOf(url));
  nsAutoCString spec;
  ASSERT_EQ(NS_OK, NS_GetURLSpecFromFile(file, spec));
  EXPECT_EQ("file:///tmp/new%20name", Str(spec));
  // Other schemes are not file URLs.
  nsCOMPtr<nsIFileURL> notFile = do_QueryInterface(NewURI("http://host/x"));
  // The query gives null for an http URL, so callers can use it to tell whether a URI has a file
  // behind it.
  EXPECT_FALSE(notFile);
}

}  // namespace
