// PROPFIND and PROPPATCH over the device's web folder with the server
// core's real storage. Answers are compared as parsed XML: namespaces and
// local names, text, and child order; prefixes and declarations are free.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "EngineServicesFixture.h"
#include "HttpTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMElement.h"
#include "nsIDOMParser.h"
#include "nsIWebserverContextManager.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "response/nsHttpdResponse.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/StubSecurity.h"
#include "vemto/TestMainLoop.h"
#include "vemto/XmlUtils.h"
#include "webdav/nsHttpdLockProvider.h"
#include "webdav/nsHttpdPropertiesProvider.h"

namespace fs = std::filesystem;
using vemto::httpengine::LockScope;

namespace {

// 2019-01-01T10:00:00Z, a time the tests give files.
constexpr time_t kFixedTime = 1546336800;
// The same instant as kFixedTime in HTTP date form. The tests look for this text in answers about
// files stamped with kFixedTime, so the two constants must change together.
constexpr char kFixedDate[] = "Tue, 01 Jan 2019 10:00:00 GMT";

// The element tree of an XML text in one line: "{ns}name" with its text in
// quotes and its children in parentheses. Elements whose local name is in
// `masked` show "*" in place of their content. "<not xml>" when it does
// not parse.
std::string Canonical(nsIDOMNode* node, const std::set<std::string>& masked) {
  // An element without a namespace prints as "{}name", so a missing namespace never compares equal
  // to "DAV:". The prefix is not read at all, and neither are attributes, so a difference in an
  // attribute goes unnoticed.
  nsAutoString ns, name;
  node->GetNamespaceURI(ns);
  node->GetLocalName(name);
  std::string out =
      "{" + std::string(NS_ConvertUTF16toUTF8(ns).get()) + "}" + NS_ConvertUTF16toUTF8(name).get();
  // Returning before the children are visited keeps the element's name and its place among its
  // siblings in the comparison. An expected <D:getetag/> and an answered one with a value both
  // become "{DAV:}getetag*".
  if (masked.count(NS_ConvertUTF16toUTF8(name).get())) return out + "*";
  std::string children;
  nsCOMPtr<nsIDOMNode> child;
  node->GetFirstChild(getter_AddRefs(child));
  std::string text;
  while (child) {
    uint16_t type = 0;
    child->GetNodeType(&type);
    if (type == nsIDOMNode::ELEMENT_NODE) {
      // Siblings are joined without a separator, so a response with only an href prints as
      // {DAV:}response({DAV:}href"/a.txt"). The depth test searches for such exact runs of text,
      // so a change to this format must be followed there.
      children += Canonical(child, masked);
    } else if (type == nsIDOMNode::TEXT_NODE) {
      nsAutoString value;
      child->GetNodeValue(value);
      text += NS_ConvertUTF16toUTF8(value).get();
    }
    nsCOMPtr<nsIDOMNode> next;
    child->GetNextSibling(getter_AddRefs(next));
    child = std::move(next);
  }
  // Text made only of white space is dropped, so indentation between elements does not matter.
  // Other text keeps its outer blanks. All direct text nodes are joined and printed ahead of the
  // children, wherever they stood between them.
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) out += "\"" + text + "\"";
  if (!children.empty()) out += "(" + children + ")";
  return out;
}

std::string Canonical(const std::string& xml, const std::set<std::string>& masked = {}) {
  nsCOMPtr<nsIDOMParser> parser = do_CreateInstance("@mozilla.org/xmlextras/domparser;1");
  nsCOMPtr<nsIDOMDocument> document;
  if (!parser || NS_FAILED(parser->ParseFromString(NS_ConvertUTF8toUTF16(xml.c_str()).get(),
                                                   "application/xml", getter_AddRefs(document)))) {
    return "<not xml>";
  }
  nsCOMPtr<nsIDOMElement> root;
  document->GetDocumentElement(getter_AddRefs(root));
  return root ? Canonical(root, masked) : "<not xml>";
}

// What one call of Run produced. `rv` is the return value of DealMethod, `status` the HTTP status
// held by the response, and `head` the sent bytes up to but without the blank line that separates
// them from `body`.
struct Answer {
  nsresult rv = NS_OK;
  uint16_t status = 0;
  std::string head;
  std::string body;
};

// With empty `props` this still sends an empty D:prop, which asks for the entries with no
// properties. That is a different request from an empty body, which is answered like allprop.
std::string Propfind(const std::string& props) {
  return "<D:propfind xmlns:D=\"DAV:\"><D:prop>" + props + "</D:prop></D:propfind>";
}

// The instructions stand in the body in the order given, and the PROPPATCH cases depend on that
// order to place a failing instruction before or after a good one.
std::string Update(const std::string& instructions) {
  return "<D:propertyupdate xmlns:D=\"DAV:\">" + instructions + "</D:propertyupdate>";
}

// The value is inserted as it is, so a test can also pass text that is no date, such as
// "nonsense", to provoke a 409.
std::string SetLastModified(const std::string& value) {
  return "<D:set><D:prop><D:getlastmodified>" + value + "</D:getlastmodified></D:prop></D:set>";
}

// One D:response of a multistatus with propstats of "status:props" text.
std::string Response(const std::string& href, const std::string& propstats = "") {
  return "<D:response><D:href>" + href + "</D:href>" + propstats + "</D:response>";
}

// A status other than 200, 404, 403 or 409 gets the 424 line, so a test that expects a further
// status needs its own branch here first.
std::string Propstat(int status, const std::string& props) {
  const char* line = status == 200   ? "200 OK"
                     : status == 404 ? "404 Not Found"
                     : status == 403 ? "403 Forbidden"
                     : status == 409 ? "409 Conflict"
                                     : "424 Failed Dependency";
  return "<D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + line +
         "</D:status></D:propstat>";
}

// Both prefixes are declared on the root so that expected properties can use D: and K: freely.
// Canonical sees only the namespaces they stand for, so the answer may choose other prefixes.
std::string Multistatus(const std::string& responses) {
  return "<D:multistatus xmlns:D=\"DAV:\" xmlns:K=\"ns.vemto.appli.server\">" + responses +
         "</D:multistatus>";
}

// Gives each test a small web folder mounted at "/", an admin context and an initialised provider.
// Tests build a request as text, pass it through Run and compare the answer with one assembled
// from Response, Propstat and Multistatus by way of Canonical.
class PropertiesProviderTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
    mWww = mProfile.Root() + "/data/www";
    // The folders must exist before File is called, because opening an output file does not create
    // missing directories.
    fs::create_directories(mWww + "/dir/sub");
    File("a.txt", "hello");
    File("noext", "x");
    File("dir/in.js", "js");
    // This file lies beside in.js, but the expected listings of /dir/ leave it out, and it does
    // not count towards the entry bound either.
    File("dir/in.js.static-gzip", "gz");
    File("dir/sub/deep.txt", "deep");
    // The device's web folder at "/", as the run tree's defaults mount it.
    const std::string mount = "vemto.webserver.io.mount-points.www.";
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref((mount + "contract-id").c_str(),
                                         "@vemto/webserver/fileioprovider;1"));
    // The URI names /data/www although the files lie below mProfile.Root(). The tests rely on the
    // mount resolving such a URI under the profile's root.
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref((mount + "base-uri").c_str(), "file:///data/www/"));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref((mount + "temporary-directory").c_str(),
                                         "file:///data/www-tmp/"));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref((mount + "mount-point").c_str(), "/"));
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref((mount + "can-read").c_str(), true));
    ASSERT_EQ(NS_OK, mPrefs->SetBoolPref((mount + "can-write").c_str(), true));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.username", "admin"));
    ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.password", "pw"));
    nsCOMPtr<nsIWebserverContextManager> contexts =
        do_GetService(NS_WEBSERVERCONTEXTMANAGER_CONTRACTID);
    ASSERT_TRUE(contexts);
    // The user name is the one written to the username preference above. Run attaches this context
    // to its requests unless told to be anonymous.
    ASSERT_EQ(NS_OK, contexts->GetContext(u"admin"_ns, "/"_ns, getter_AddRefs(mAdmin)));
    mProvider = new nsHttpdPropertiesProvider();
    ASSERT_EQ(NS_OK, mProvider->Init());
  }
  void TearDown() override {
    // Both references are dropped before the base class tears its services down, so the fixture
    // does not keep them alive beyond that point.
    mProvider = nullptr;
    mAdmin = nullptr;
    EngineServicesTest::TearDown();
  }

  void File(const std::string& name, const std::string& bytes) {
    const std::string path = mWww + "/" + name;
    // The stream is a temporary that is flushed and closed at the end of this statement. The time
    // is set afterwards, as a later write would replace it with the current time.
    std::ofstream(path, std::ios::binary) << bytes;
    // Access and modification time are both fixed, but only for the file. Folders keep the time of
    // their last change, which is why tests mask or ignore a folder's getlastmodified.
    const struct timeval times[2] = {{kFixedTime, 0}, {kFixedTime, 0}};
    ASSERT_EQ(0, utimes(path.c_str(), times));
  }

  // Runs the method; `head` is the request line and header lines.
  Answer Run(const std::string& head, const std::string& body = "", bool anonymous = false) {
    // Callers end the request line and each header with a line break of their own. The one added
    // here makes the empty line that closes the head.
    RefPtr<nsHttpdMethodProviderData> data = Request(head + "\r\n");
    RefPtr<MemorySink> sink = new MemorySink();
    // The checks in this method use EXPECT because the ASSERT macros return without a value and so
    // cannot stand in a function that returns an Answer.
    EXPECT_EQ(NS_OK, data->Response().SetOutputStream(sink));
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream),
                                              nsDependentCString(body.c_str(), body.size())));
    // A stream is attached even when the body is empty, with a length of 0, so the empty-body
    // cases go through the same path as the others.
    data->mBody = stream;
    data->mBodyLength = body.size();
    if (!anonymous) data->mUserContext = mAdmin;
    Answer answer;
    answer.rv = mProvider->DealMethod(data);
    answer.status = data->Response().Status();
    EXPECT_EQ(NS_OK, data->Response().SendResponse());
    // Without an empty line in the output, `end` is npos: the head then takes all the bytes and
    // the body stays empty. Otherwise the body starts 4 bytes further on, after the two line
    // breaks.
    const size_t end = sink->bytes.find("\r\n\r\n");
    answer.head = sink->bytes.substr(0, end);
    if (end != std::string::npos) answer.body = sink->bytes.substr(end + 4);
    data->mBody = nullptr;
    return answer;
  }

  std::string mWww;
  nsCOMPtr<nsIWebserverContext> mAdmin;
  RefPtr<nsHttpdPropertiesProvider> mProvider;
};

// Properties whose content the tests do not pin down. Masking them still requires that they are
// present and in the right position.
const std::set<std::string> kVarying = {"supportedlock", "creationdate", "getetag"};

TEST_F(PropertiesProviderTest, AllpropAnswersTheTableInOrderLeavingOutWhatHasNoValue) {
  struct Case {
    const char* head;
    std::string expected;
  };
  // The length 5 is that of "hello", and lockdiscovery is empty because no lock has been placed.
  // For the folder below, getcontentlength is absent altogether, not answered as an empty element.
  const std::string fileProps =
      "<D:resourcetype/><D:getcontenttype>text/plain</D:getcontenttype><D:lockdiscovery/>"
      "<D:supportedlock/><D:getcontentlength>5</D:getcontentlength><D:getlastmodified>" +
      std::string(kFixedDate) + "</D:getlastmodified><D:creationdate/><D:getetag/>";
  const std::string dirProps =
      "<D:resourcetype><D:collection/></D:resourcetype>"
      "<D:getcontenttype>httpd/unix-directory</D:getcontenttype><D:lockdiscovery/>"
      "<D:supportedlock/><D:getlastmodified/><D:creationdate/><D:getetag/>";
  // The folder's modification time is not fixed by the fixture, so it is masked too. The loop uses
  // this set for the file as well, so the file's date is only compared by the last check of the
  // test, which masks with kVarying.
  const std::set<std::string> dirMasked = {"supportedlock", "creationdate", "getetag",
                                           "getlastmodified"};
  const Case cases[] = {
      {"PROPFIND /a.txt HTTP/1.1\r\n", Multistatus(Response("/a.txt", Propstat(200, fileProps)))},
      {"PROPFIND /dir/ HTTP/1.1\r\n", Multistatus(Response("/dir/", Propstat(200, dirProps)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // An empty body and an explicit allprop must give the same answer, so both are held against
    // one expected text.
    for (const char* body : {"", "<D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>"}) {
      const Answer answer = Run(c.head, body);
      EXPECT_EQ(207, answer.status);
      EXPECT_NE(std::string::npos, answer.head.find("Content-Type:text/xml; charset=UTF-8"));
      EXPECT_EQ(Canonical(c.expected, dirMasked), Canonical(answer.body, dirMasked));
    }
  }
  // A prop list followed by allprop is allprop.
  const Answer answer =
      Run("PROPFIND /a.txt HTTP/1.1\r\n",
          "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop><D:allprop/></D:propfind>");
  EXPECT_EQ(Canonical(cases[0].expected, kVarying), Canonical(answer.body, kVarying));
}

// Found properties come in a 200 propstat ahead of the 404 one, whatever the order of the request:
// z:odd is asked for before getcontentlength but is answered after it. A group with no properties
// in it is left out, as the cases with a single propstat show.
TEST_F(PropertiesProviderTest, NamedPropertiesAreAnsweredOr404) {
  struct Case {
    const char* head;
    std::string props;
    std::string expected;
  };
  // The hidden-resources cases show that the answer depends on Depth: a folder gives 404 at depth
  // 0 but "false" at depth 1, while files give 404 in both. The file noext has no content type
  // because its name has no extension to derive one from.
  const Case cases[] = {
      {"PROPFIND /dir/ HTTP/1.1\r\n", "<D:getcontentlength/><D:id/><D:owner/>",
       Response("/dir/", Propstat(404, "<D:getcontentlength/><D:id/><D:owner/>"))},
      {"PROPFIND /a.txt HTTP/1.1\r\n", "<z:odd xmlns:z=\"urn:z\"/><D:getcontentlength/>",
       Response("/a.txt", Propstat(200, "<D:getcontentlength>5</D:getcontentlength>") +
                              Propstat(404, "<z:odd xmlns:z=\"urn:z\"/>"))},
      {"PROPFIND /a.txt HTTP/1.1\r\n", "<D:current-user-privilege-set/>",
       Response(
           "/a.txt",
           Propstat(200,
                    "<D:current-user-privilege-set><D:read/></D:current-user-privilege-set>"))},
      {"PROPFIND /noext HTTP/1.1\r\n", "<D:getcontenttype/>",
       Response("/noext", Propstat(404, "<D:getcontenttype/>"))},
      {"PROPFIND /a.txt HTTP/1.1\r\n", "<K:hidden-resources/>",
       Response("/a.txt", Propstat(404, "<K:hidden-resources/>"))},
      {"PROPFIND /dir/ HTTP/1.1\r\nDepth: 0\r\n", "<K:hidden-resources/>",
       Response("/dir/", Propstat(404, "<K:hidden-resources/>"))},
      {"PROPFIND /dir/sub/ HTTP/1.1\r\nDepth: 1\r\n", "<K:hidden-resources/>",
       Response("/dir/sub/", Propstat(200, "<K:hidden-resources>false</K:hidden-resources>")) +
           Response("/dir/sub/deep.txt", Propstat(404, "<K:hidden-resources/>"))},
      // A body that names no property asks for the entries alone.
      {"PROPFIND /a.txt HTTP/1.1\r\n", "", Response("/a.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + c.props);
    // Propfind is not used here because the root must also declare the K prefix that some cases
    // ask with.
    const std::string body =
        "<D:propfind xmlns:D=\"DAV:\" xmlns:K=\"ns.vemto.appli.server\"><D:prop>" + c.props +
        "</D:prop></D:propfind>";
    const Answer answer = Run(c.head, body);
    EXPECT_EQ(207, answer.status);
    EXPECT_EQ(Canonical(Multistatus(c.expected)), Canonical(answer.body)) << answer.body;
  }
}

// A request without a Depth header is answered like Depth: 0, for the target alone. Each deeper
// level extends the previous list.
TEST_F(PropertiesProviderTest, DepthChoosesTheEntriesOfTheWalk) {
  struct Case {
    const char* depth;
    std::vector<std::string> hrefs;
  };
  const Case cases[] = {
      {"", {"/dir/"}},
      {"Depth: 0\r\n", {"/dir/"}},
      {"Depth: 1\r\n", {"/dir/", "/dir/in.js", "/dir/sub/"}},
      {"Depth: infinity\r\n", {"/dir/", "/dir/in.js", "/dir/sub/", "/dir/sub/deep.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    // Asking for no properties keeps each response down to its href, so the expected text can be
    // built from the paths alone.
    const Answer answer = Run(std::string("PROPFIND /dir/ HTTP/1.1\r\n") + c.depth, Propfind(""));
    ASSERT_EQ(207, answer.status);
    std::string expected;
    for (const std::string& href : c.hrefs) expected += Response(href);
    const std::string got = Canonical(answer.body);
    // Siblings come in the storage's order: compare as a set of responses
    // after the target.
    for (const std::string& href : c.hrefs) {
      // The closing quote is part of the search, so "/dir/" is not mistaken for the beginning of
      // "/dir/in.js".
      EXPECT_NE(std::string::npos, got.find("{DAV:}href\"" + href + "\"")) << got;
    }
    // The order of siblings is open, so the texts cannot be compared directly. Equal length
    // together with every expected href being present leaves no room for an extra response.
    EXPECT_EQ(Canonical(Multistatus(expected)).size(), got.size()) << got;
    EXPECT_EQ(0u, got.find("{DAV:}multistatus({DAV:}response({DAV:}href\"/dir/\")")) << got;
  }
  // The subtree comes depth first: deep.txt right after its folder.
  const std::string got =
      Canonical(Run("PROPFIND /dir/ HTTP/1.1\r\nDepth: infinity\r\n").body, {"propstat"});
  // Masking propstat reduces it to "{DAV:}propstat*", so the end of the folder's response and the
  // start of the file's become one searchable run of text.
  EXPECT_NE(std::string::npos, got.find("\"/dir/sub/\"{DAV:}propstat*){DAV:}response({DAV:}href"
                                        "\"/dir/sub/deep.txt\""))
      << got;
}

// The infinite walk of /dir/ has 4 entries: the folder, in.js, sub/ and deep.txt. Bounds of 0 and
// 3 refuse it and 4 lets it pass, so the bound itself is still allowed, and 0 does not mean
// unlimited.
TEST_F(PropertiesProviderTest, AnInfiniteWalkStopsAtTheBoundWith403) {
  const std::string refusal =
      Canonical("<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/></D:error>");
  for (int bound : {0, 3}) {
    SCOPED_TRACE(bound);
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kPropfindMaxEntriesPref, bound));
    const Answer answer = Run("PROPFIND /dir/ HTTP/1.1\r\nDepth: infinity\r\n");
    EXPECT_EQ(403, answer.status);
    // The refusal replaces the whole answer: the body is a D:error alone, without a multistatus of
    // the entries reached so far.
    EXPECT_EQ(refusal, Canonical(answer.body));
  }
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref(kPropfindMaxEntriesPref, 4));
  EXPECT_EQ(207, Run("PROPFIND /dir/ HTTP/1.1\r\nDepth: infinity\r\n").status);
  // Depth 1 has 3 entries here and so stays within the bound of 4.
  EXPECT_EQ(207, Run("PROPFIND /dir/ HTTP/1.1\r\nDepth: 1\r\n").status);
}

TEST_F(PropertiesProviderTest, RefusedRequestsAndTheirStatuses) {
  struct Case {
    const char* head;
    std::string body;
    uint16_t status;
  };
  // Some cases fix which check comes first: a bad Depth gives 400 on a file that exists but 404 on
  // a missing one. An empty body is fine for PROPFIND but gives 400 for PROPPATCH, and each method
  // refuses the other's root element.
  const Case cases[] = {
      {"PROPFIND /a.txt HTTP/1.1\r\n", "<D:propfind xmlns:D=\"DAV:\"><D:prop>", 400},
      {"PROPFIND /a.txt HTTP/1.1\r\n", "<propfind xmlns=\"urn:not-dav\"/>", 400},
      {"PROPFIND /a.txt HTTP/1.1\r\n", "<D:propertyupdate xmlns:D=\"DAV:\"/>", 400},
      {"PROPFIND /a.txt HTTP/1.1\r\n",
       "<!DOCTYPE D:propfind [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
           Propfind("<z:v xmlns:z=\"u:\">&x;</z:v>"),
       400},
      {"PROPFIND /a.txt HTTP/1.1\r\n", Propfind("<bar:foo xmlns:bar=\"\"/>"), 400},
      {"PROPFIND /a.txt HTTP/1.1\r\nDepth: two\r\n", "", 400},
      {"PROPFIND /missing HTTP/1.1\r\nDepth: two\r\n", "", 404},
      {"PROPFIND /a.txt/ HTTP/1.1\r\n", "", 400},
      {"PROPFIND /missing HTTP/1.1\r\n", "", 404},
      {"PROPFIND /a.txt HTTP/1.1\r\nIf-Match: \"other\"\r\n", "", 412},
      {"PROPPATCH /a.txt HTTP/1.1\r\n", "", 400},
      {"PROPPATCH /a.txt HTTP/1.1\r\n", Update("<D:set><D:allprop/></D:set>"), 400},
      {"PROPPATCH /a.txt HTTP/1.1\r\n", Propfind(""), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + c.body);
    const Answer answer = Run(c.head, c.body);
    // A refusal is expressed through the response status, while DealMethod itself still succeeds.
    EXPECT_EQ(NS_OK, answer.rv);
    EXPECT_EQ(c.status, answer.status);
    // The password file named by the entity usually starts with "root:", so this text in the
    // answer would mean that the external entity had been expanded.
    EXPECT_EQ(std::string::npos, answer.body.find("root:"));
  }
}

TEST_F(PropertiesProviderTest, ACollectionWithoutItsSlashIsRedirected) {
  struct Case {
    const char* head;
    bool secure;
    const char* location;  // null: none
  };
  // The location takes its scheme from the secure flag and its host and port from the Host header.
  // An HTTP/1.0 request without Host still gets the 301, but with no Location.
  const Case cases[] = {
      {"PROPFIND /dir HTTP/1.1\r\nHost: h:8080\r\n", false, "Location:http://h:8080/dir/"},
      {"PROPFIND /dir HTTP/1.1\r\nHost: h\r\n", true, "Location:https://h/dir/"},
      {"PROPFIND /dir HTTP/1.0\r\n", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Run is bypassed because this test has to choose the secure flag and look at the header in
    // the response object. No user context is set and nothing is sent.
    RefPtr<nsHttpdMethodProviderData> data = Request(std::string(c.head) + "\r\n", c.secure);
    ASSERT_EQ(NS_OK, mProvider->DealMethod(data));
    EXPECT_EQ(301, data->Response().Status());
    const nsCString* location = data->Response().FindHeader("Location"_ns);
    if (!c.location) {
      EXPECT_FALSE(location);
    } else {
      ASSERT_TRUE(location);
      // The first 9 characters are "Location:", which leaves the bare address to compare.
      EXPECT_EQ(std::string(c.location).substr(9), location->get());
    }
  }
}

// If one instruction fails, it gets its own status and the remaining ones get 424, with the
// failure listed first. In the second case the valid date comes before the dead property, yet the
// date is reported as 424 and is not stored.
TEST_F(PropertiesProviderTest, PropPatchIsAllOrNothingOnTheTargetAlone) {
  const std::string date = "Wed, 02 Jan 2019 03:04:05 GMT";
  const std::string dead = "<D:set><D:prop><z:d xmlns:z=\"urn:z\">v</z:d></D:prop></D:set>";
  const std::string removeDead = "<D:remove><D:prop><z:d xmlns:z=\"urn:z\"/></D:prop></D:remove>";
  const std::string removeLive = "<D:remove><D:prop><D:getetag/></D:prop></D:remove>";
  struct Case {
    const char* path;
    std::string body;
    std::string propstats;
    bool changed;
  };
  // Setting a dead property is refused with 403, but removing one that does not exist succeeds and
  // changes nothing. Removing a live property is refused, and so is setting the date of a folder.
  // When all succeed, the names share one 200 propstat in the order of the request.
  const Case cases[] = {
      {"/a.txt", Update(SetLastModified("nonsense") + SetLastModified(date)),
       Propstat(409, "<D:getlastmodified/>") + Propstat(424, "<D:getlastmodified/>"), false},
      {"/a.txt", Update(SetLastModified(date) + dead),
       Propstat(403, "<z:d xmlns:z=\"urn:z\"/>") + Propstat(424, "<D:getlastmodified/>"), false},
      {"/a.txt", Update(removeLive + SetLastModified(date)),
       Propstat(403, "<D:getetag/>") + Propstat(424, "<D:getlastmodified/>"), false},
      {"/dir/", Update(SetLastModified(date)), Propstat(403, "<D:getlastmodified/>"), false},
      {"/a.txt", Update(removeDead), Propstat(200, "<z:d xmlns:z=\"urn:z\"/>"), false},
      {"/a.txt", Update(removeDead + SetLastModified(date)),
       Propstat(200, "<z:d xmlns:z=\"urn:z\"/><D:getlastmodified/>"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each request carries Depth: infinity, yet the expected answer holds a response for the
    // target only.
    const std::string head =
        std::string("PROPPATCH ") + c.path + " HTTP/1.1\r\nDepth: infinity\r\n";
    const Answer answer = Run(head, c.body);
    EXPECT_EQ(207, answer.status);
    EXPECT_EQ(Canonical(Multistatus(Response(c.path, c.propstats))), Canonical(answer.body));
    const Answer after =
        Run(std::string("PROPFIND ") + c.path + " HTTP/1.1\r\n", Propfind("<D:getlastmodified/>"));
    // This reduces the answer to two outcomes, the new date or not. A folder shows neither date
    // for certain, so anything but the new date counts as unchanged.
    const std::string now = after.body.find(date) != std::string::npos ? date : kFixedDate;
    EXPECT_EQ(c.changed ? date : std::string(kFixedDate), now) << after.body;
    // Writing the file again restores its fixed time, so a case that changed the date does not
    // affect the next one.
    File("a.txt", "hello");
  }
  // The walk of a collection's PROPPATCH changes nothing below it.
  EXPECT_NE(std::string::npos,
            Run("PROPFIND /dir/sub/deep.txt HTTP/1.1\r\n", Propfind("<D:getlastmodified/>"))
                .body.find(kFixedDate));
}

TEST_F(PropertiesProviderTest, PropPatchNeedsAUserAndTheLocksOwner) {
  const std::string body = Update(SetLastModified("Wed, 02 Jan 2019 03:04:05 GMT"));
  EXPECT_EQ(403, Run("PROPPATCH /a.txt HTTP/1.1\r\n", body, true).status);

  nsCOMPtr<nsIHttpdLockProvider> service = do_GetService(NS_HTTPDLOCKPROVIDER_CONTRACTID);
  // The calls below need the concrete class, so the cast relies on the contract being served by
  // nsHttpdLockProvider.
  auto* locks = static_cast<nsHttpdLockProvider*>(service.get());
  vemto::httpengine::LockDescription description;
  description.scope = LockScope::Exclusive;
  // Far enough ahead that the lock does not expire during the test. Half the maximum leaves room
  // for adding to the value without overflow.
  description.expiry = INT64_MAX / 2;
  // The raw and the decoded path are the same here because the name contains no escaped
  // characters.
  description.path.AssignLiteral("/a.txt");
  description.decodedPath.AssignLiteral("/a.txt");
  RefPtr<nsHttpdLockToken> lock;
  ASSERT_EQ(NS_OK, locks->NewLock(std::move(description), mAdmin, lock));
  ASSERT_EQ(NS_OK, locks->PlaceLock(lock));
  // The lock was made for mAdmin, who also sends this request. Being the owner is not enough: the
  // answer is 423 until the token is submitted in the If header, as the next request does.
  EXPECT_EQ(423, Run("PROPPATCH /a.txt HTTP/1.1\r\n", body).status);
  EXPECT_EQ(
      207,
      Run("PROPPATCH /a.txt HTTP/1.1\r\nIf: (<" + std::string(lock->Token().get()) + ">)\r\n", body)
          .status);
}

TEST_F(PropertiesProviderTest, LockDiscoveryListsTheLocksOfExactlyThePathOldestFirst) {
  nsCOMPtr<nsIHttpdLockProvider> service = do_GetService(NS_HTTPDLOCKPROVIDER_CONTRACTID);
  auto* locks = static_cast<nsHttpdLockProvider*>(service.get());
  std::vector<std::string> tokens;
  // The first two locks share a path, which is possible because their scope is Shared. The third
  // is on the parent folder and must not be listed for the file.
  for (const char* path : {"/dir/in.js", "/dir/in.js", "/dir/"}) {
    // A fresh description is filled in on each pass because NewLock takes it by move.
    vemto::httpengine::LockDescription description;
    description.scope = LockScope::Shared;
    description.expiry = INT64_MAX / 2;
    description.owner.AssignLiteral("me");
    description.path.Assign(path);
    description.decodedPath.AssignASCII(path);
    RefPtr<nsHttpdLockToken> lock;
    ASSERT_EQ(NS_OK, locks->NewLock(std::move(description), mAdmin, lock));
    ASSERT_EQ(NS_OK, locks->PlaceLock(lock));
    tokens.push_back(lock->Token().get());
  }
  const Answer answer = Run("PROPFIND /dir/in.js HTTP/1.1\r\n", Propfind("<D:lockdiscovery/>"));
  const size_t first = answer.body.find(tokens[0]);
  const size_t second = answer.body.find(tokens[1]);
  EXPECT_NE(std::string::npos, first) << answer.body;
  EXPECT_NE(std::string::npos, second) << answer.body;
  // The tokens were collected in the order the locks were placed, so the position of each in the
  // body shows whether the older lock comes first.
  EXPECT_LT(first, second);
  EXPECT_EQ(std::string::npos, answer.body.find(tokens[2]));
  EXPECT_NE(std::string::npos, Canonical(answer.body).find("{DAV:}lockdiscovery({DAV:}activelock"));
}

// A storage security service adds its resource types and privileges.
TEST_F(PropertiesProviderTest, TheSecurityServiceAddsToTypesAndPrivileges) {
  RefPtr<vemto::test::StubSecurity> security = new vemto::test::StubSecurity();
  security->addsProperties = true;
  ASSERT_EQ(NS_OK, vemto::test::StubSecurity::Register(security));
  // The provider from SetUp was initialised before the stub was registered. A new one is made so
  // that its Init runs with the security service in place.
  mProvider = new nsHttpdPropertiesProvider();
  ASSERT_EQ(NS_OK, mProvider->Init());
  const Answer answer = Run("PROPFIND /dir/ HTTP/1.1\r\n",
                            Propfind("<D:resourcetype/><D:current-user-privilege-set/>"));
  // The additions follow what the provider gives by itself: t:signage comes after D:collection,
  // and D:write after the D:read that is answered alone when no such service is registered.
  EXPECT_EQ(Canonical(Multistatus(Response(
                "/dir/", Propstat(200,
                                  "<D:resourcetype><D:collection/><t:signage xmlns:t=\"urn:test\"/>"
                                  "</D:resourcetype><D:current-user-privilege-set><D:read/>"
                                  "<D:write/></D:current-user-privilege-set>")))),
            Canonical(answer.body))
      << answer.body;
}

// Requests run on workers: their XML work goes to the main thread.
TEST_F(PropertiesProviderTest, WorkerThreadsHandTheirXmlToTheMainThread) {
  std::atomic<int> done{0};
  // Each worker writes only its own element, and the array is read after all of them have been
  // joined, so it needs no lock.
  uint16_t statuses[4] = {};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while workers may still be
    // starting. The rest is shared by reference and outlives the threads, which are joined below.
    workers.emplace_back([&, i] {
      // Odd workers read the folder and even ones set a.txt to the date it already has, so the
      // results do not depend on which worker runs first.
      statuses[i] =
          i % 2 ? Run("PROPFIND /dir/ HTTP/1.1\r\nDepth: 1\r\n", Propfind("<D:getcontenttype/>"))
                      .status
                : Run("PROPPATCH /a.txt HTTP/1.1\r\n", Update(SetLastModified(kFixedDate))).status;
      ++done;
    });
  }
  // The main loop has to run while the workers do, since they wait for it to handle their XML;
  // joining first would block both sides. EXPECT lets the test go on to the joins after a timeout,
  // because destroying a thread that is still joinable ends the process.
  EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return done.load() == 4; }, 20000));
  for (std::thread& worker : workers) worker.join();
  for (uint16_t status : statuses) EXPECT_EQ(207, status);
}

}  // namespace
