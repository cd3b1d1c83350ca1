// A package's description chooses its start page: real packages (zip files
// made here) loaded through the real archive handler into the host model's
// page, checking what the HTML viewer is given and what scripts see.
#include "WgtLoaderFixture.h"
#include "config/PackageConfig.h"
#include "loader/WrapperPage.h"
#include "nsIPrefBranch.h"
#include "nsIWebProgressListener.h"
#include "nsIWgtAPI.h"
#include "nsIWgtStorage.h"
#include "vemto/LogCapture.h"

namespace {

using vemto::test::RecordingArchiveHandler;

std::string U8(const nsAString& text) { return NS_ConvertUTF16toUTF8(text).get(); }

// The start tag is left open so that Widget can add attributes before closing it. The id "w1" is
// what the tests later expect from GetId.
constexpr char kWidgetRoot[] = "<widget xmlns=\"http://www.w3.org/ns/widgets\" id=\"w1\"";

// The attributes must begin with a space, as in " version=\"2.1\"", because they follow the id
// directly. Nothing is escaped here, so an ampersand in an address has to be written as &amp;amp;
// by the caller.
std::string Widget(const std::string& attributes, const std::string& children) {
  return std::string(kWidgetRoot) + attributes + ">" + children + "</widget>";
}

// Builds the RDF description of a web archive; the properties become children of the urn:root
// resource and may use the RDF and MAF prefixes declared here.
std::string Maff(const std::string& properties) {
  return "<RDF:RDF xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns:MAF=\"http://maf.mozdev.org/metadata/rdf#\">"
         "<RDF:Description RDF:about=\"urn:root\">" +
         properties + "</RDF:Description></RDF:RDF>";
}

// Runs a package through the whole path: Load zips the members, serves the bytes over a model HTTP
// channel, lets the loader create the page, and collects what the HTML viewer and the window
// received. Tests compare that result, or look further into the model's doc shell, load group and
// progress listeners.
class WgtConfigTest : public WgtLoaderTest {
 protected:
  // What the page was given.
  struct Loaded {
    // Chosen when the package is registered, so tests build expected addresses from this value
    // instead of a fixed name.
    std::string key;     // the package's host name
    std::string member;  // the HTML channel's member path
    std::string type, charset;
    // False when the start page was put into a wrapper page instead.
    bool direct = false;  // the document was reset to the start page
    std::string bytes;    // what the HTML viewer received
    // Null when the window has no "widget" property.
    nsCOMPtr<nsIWgtAPI> widget;
  };

  // Loads a package of these members as the host does, up to the end of
  // the HTML viewer's load.
  Loaded Load(const std::vector<vemto::test::ZipMember>& members,
              const char* type = "application/widget", const char* locale = "en") {
    // The locale has to be in place before the package loads, since the choice among localised
    // names depends on it.
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService("@mozilla.org/preferences-service;1");
    prefs->SetCharPref("general.useragent.locale", locale);
    const std::string zip = mProfile.Root() + "/pkg";
    vemto::test::MakeZip(zip, members);
    std::string bytes;
    {
      FILE* file = fopen(zip.c_str(), "rb");
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
      fclose(file);
    }
    // Held by the fixture rather than by this method, so that the connection outlives the call and
    // scripts' properties can still be examined by the test.
    mConnection = vemto::test::ScriptConnection::Install();
    mShell->window->ShowScripts();
    RefPtr<vemto::test::HttpChannel> package = Package("http://h/d/pkg", bytes);
    Loaded loaded;
    EXPECT_EQ(NS_OK, Create(package, type));
    // The expectation above does not stop the method, so without a listener it returns an empty
    // result instead of opening the channel.
    if (!mListener) return loaded;
    EXPECT_EQ(NS_OK, package->AsyncOpen(mListener, nullptr));
    // The package's own channel is not enough to wait for, as the start page is loaded after it.
    // The emptiness check comes first because calls[0] does not exist until the HTML viewer has
    // been asked for a page.
    EXPECT_TRUE(vemto::test::RunMainLoopUntil(
        [&] { return !mHTML->calls.empty() && mHTML->calls[0].listener->Stopped(); }, 10000));
    const auto& call = mHTML->calls[0];
    EXPECT_EQ(NS_OK, nsresult(call.listener->status));
    nsCOMPtr<nsIURI> uri;
    call.channel->GetURI(getter_AddRefs(uri));
    nsAutoCString host, type_, charset;
    uri->GetHost(host);
    loaded.key = Text(host);
    loaded.member = SpecOf(uri).substr(("widget://" + loaded.key + "/").size());
    call.channel->GetContentType(type_);
    call.channel->GetContentCharset(charset);
    loaded.type = Text(type_);
    loaded.charset = Text(charset);
    // A directly shown start page resets the document to its own address, while a wrapped one
    // leaves it alone, so any reset marks the direct case.
    loaded.direct = !mShell->window->document->resets.empty();
    loaded.bytes = call.listener->bytes;
    loaded.widget = do_QueryInterface(mShell->window->ScriptProperty("widget"));
    return loaded;
  }

  void SetUp() override {
    WgtLoaderTest::SetUp();
    mShell->window->ShowScripts();
  }

  RefPtr<vemto::test::ScriptConnection> mConnection;
};

// Each row is a package with the outcome expected of it. A missing or broken description falls
// back to index.html in UTF-8. User "fr" gets the "fr-CA" name whichever order the names come in,
// while user "de" with default "en" matches neither language and gets the unmarked one. The SVG
// picture is wrapped and gets no window.widget, although its configuration has a name.
TEST_F(WgtConfigTest, TheDescriptionChoosesTheStartPageAndHowItIsShown) {
  using Members = std::vector<vemto::test::ZipMember>;
  const std::string index = "<p>index</p>";
  struct Row {
    const char* name;
    Members members;
    const char* type;    // the package's
    const char* locale;  // the user's
    // May carry a query, which is part of the start page's address but not of the zip member's
    // name.
    std::string member;  // the start page's, in the package
    std::string contentType, charset;
    bool direct;
    const char* widgetName;  // nullptr: no window.widget
  } rows[] = {
      {"no content element",
       {{"config.xml", Widget("", "<name>Clock</name>")}, {"index.html", index}},
       "application/widget",
       "en",
       "index.html",
       "text/html",
       "UTF-8",
       true,
       "Clock"},
      {"an SVG picture",
       {{"config.xml", Widget("", "<name>Pic</name><content src=\"pic.svg?a=1&amp;b=2\"/>")},
        {"index.html", index},
        {"pic.svg", "<svg/>"}},
       "application/widget",
       "en",
       "pic.svg?a=1&b=2",
       "image/svg+xml",
       "UTF-8",
       false,
       nullptr},
      {"unmarked name, then fr-CA, user fr",
       {{"config.xml", Widget("", "<name>Plain</name><name xml:lang=\"fr-CA\">Nom</name>")},
        {"index.html", index}},
       "application/widget",
       "fr",
       "index.html",
       "text/html",
       "UTF-8",
       true,
       "Nom"},
      {"fr-CA, then unmarked name, user fr",
       {{"config.xml", Widget("", "<name xml:lang=\"fr-CA\">Nom</name><name>Plain</name>")},
        {"index.html", index}},
       "application/widget",
       "fr",
       "index.html",
       "text/html",
       "UTF-8",
       true,
       "Nom"},
      {"user de, default en: fr-CA skipped",
       {{"config.xml",
         Widget(" defaultlocale=\"en\"", "<name xml:lang=\"fr-CA\">Nom</name><name>Plain</name>")},
        {"index.html", index}},
       "application/widget",
       "de",
       "index.html",
       "text/html",
       "UTF-8",
       true,
       "Plain"},
      {"a parser error",
       {{"config.xml", "<widget><name>"}, {"index.html", index}},
       "application/widget",
       "en",
       "index.html",
       "text/html",
       "UTF-8",
       true,
       nullptr},
      {"no description at all",
       {{"index.html", index}},
       "application/widget",
       "en",
       "index.html",
       "text/html",
       "UTF-8",
       true,
       nullptr},
      {"charset from the content type",
       {{"config.xml", Widget("",
                              "<name>C</name><content src=\"start.html\" "
                              "type=\"text/html; charset=ISO-8859-2\"/>")},
        {"index.html", index},
        {"start.html", "<p>start</p>"}},
       "application/widget",
       "en",
       "start.html",
       "text/html",
       "ISO-8859-2",
       true,
       "C"},
      {"a web archive naming index.xhtml",
       {{"page0/index.rdf", Maff("<MAF:indexfilename RDF:resource=\"index.xhtml\"/>"
                                 "<MAF:charset RDF:resource=\"ISO-8859-1\"/>")},
        {"page0/index.xhtml", "<html/>"}},
       "application/x-maff",
       "en",
       "page0/index.xhtml",
       "application/xhtml+xml",
       "ISO-8859-1",
       true,
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The framework has already called SetUp for the first row. Tearing down and setting up again
    // gives every row a fresh profile and page, and leaves the last row's state for the
    // framework's own TearDown.
    TearDown();
    SetUp();
    const Loaded loaded = Load(row.members, row.type, row.locale);
    EXPECT_EQ(row.contentType, loaded.type);
    EXPECT_EQ(row.charset, loaded.charset);
    EXPECT_EQ(row.direct, loaded.direct);
    // The host part is the key this load was given; the rest comes from the row.
    const std::string start = "widget://" + loaded.key + "/" + row.member;
    if (row.direct) {
      EXPECT_EQ(row.member, loaded.member);
      // Looks up the start page among the zipped members to show that its bytes reached the viewer
      // unchanged.
      for (const auto& member : row.members) {
        if (member.name == row.member) {
          EXPECT_EQ(member.data, loaded.bytes);
        }
      }
      // The page speaks for, and shows the address of, its start page.
      const auto& document = mShell->window->document;
      // Fatal, because the lines below index the first reset.
      ASSERT_EQ(1u, document->resets.size());
      EXPECT_EQ(start, document->resets[0].uri);
      EXPECT_EQ(mGroup, document->resets[0].loadGroup);
      nsCOMPtr<nsIURI> principalURI;
      document->principal->GetURI(getter_AddRefs(principalURI));
      EXPECT_EQ(start, SpecOf(principalURI));
      // A widget's start page becomes the address the doc shell shows; for a web archive that
      // address is left unset, which is why an empty text is expected.
      EXPECT_EQ(std::string(row.type) == "application/widget" ? start : "",
                SpecOf(mShell->currentURI));
    } else {
      EXPECT_EQ(Text(vemto::widgetpkg::WrapperPage(nsAutoCString(start.c_str()))), loaded.bytes);
      // The XML parser turned the configuration's &amp;amp; into a plain ampersand, and the
      // wrapper has to escape it again for its attribute. Searching for the literal text checks
      // this without relying on WrapperPage, which also produced the expectation above.
      EXPECT_NE(std::string::npos, loaded.bytes.find("?a=1&amp;b=2\""));
      EXPECT_FALSE(mShell->currentURI);
    }
    // Whatever the page, the package's channel is what the page was opened as.
    nsCOMPtr<nsIURI> original;
    // The page's channel has a widget: address by now, but its original address still has to be
    // where the package came from.
    mHTML->calls[0].channel->GetOriginalURI(getter_AddRefs(original));
    EXPECT_EQ("http://h/d/pkg", SpecOf(original));
    // Without a widget object the remaining checks have nothing to ask, so the row ends here.
    if (!row.widgetName) {
      EXPECT_FALSE(loaded.widget);
      continue;
    }
    ASSERT_TRUE(loaded.widget);
    nsAutoString name, id;
    loaded.widget->GetName(name);
    loaded.widget->GetId(id);
    EXPECT_EQ(row.widgetName, U8(name));
    EXPECT_EQ("w1", U8(id));
    // No row sets a size, so 600 and 800 are the model window's own height and width, read through
    // the widget object.
    uint32_t height = 0, width = 0;
    EXPECT_EQ(NS_OK, loaded.widget->GetHeight(&height));
    EXPECT_EQ(NS_OK, loaded.widget->GetWidth(&width));
    EXPECT_EQ(600u, height);
    EXPECT_EQ(800u, width);
  }
}

// Follows every text from its element or attribute to its getter, then checks that a repeated
// preference name keeps its first value and its first read-only mark.
TEST_F(WgtConfigTest, GivesWindowWidgetTheConfigurationsTextsAndTheFirstOfEachPreference) {
  const Loaded loaded =
      Load({{"config.xml",
             Widget(" version=\"2.1\"",
                    "<name short=\"C\">Clock</name><description>Tells the time</description>"
                    "<author href=\"http://a.example/\" email=\"a@a.example\">Ann</author>"
                    "<preference name=\"tz\" value=\"UTC\" readonly=\"true\"/>"
                    "<preference name=\"tz\" value=\"CET\"/>"
                    "<preference name=\"style\" value=\"analog\"/>")},
            {"index.html", "<p/>"}});
  ASSERT_TRUE(loaded.widget);
  nsAutoString text;
  // The getters share one signature, so a table of member pointers can drive them. They also share
  // one string, and each has to overwrite what the previous one left.
  const std::pair<nsresult (nsIWgtAPI::*)(nsAString&), const char*> texts[] = {
      {&nsIWgtAPI::GetAuthor, "Ann"},
      {&nsIWgtAPI::GetDescription, "Tells the time"},
      {&nsIWgtAPI::GetName, "Clock"},
      {&nsIWgtAPI::GetShortName, "C"},
      {&nsIWgtAPI::GetVersion, "2.1"},
      {&nsIWgtAPI::GetId, "w1"},
      {&nsIWgtAPI::GetAuthorEmail, "a@a.example"},
      {&nsIWgtAPI::GetAuthorHref, "http://a.example/"},
  };
  for (const auto& [getter, expected] : texts) {
    EXPECT_EQ(NS_OK, (loaded.widget->*getter)(text));
    EXPECT_EQ(expected, U8(text));
  }
  nsCOMPtr<nsIWgtStorage> preferences;
  ASSERT_EQ(NS_OK, loaded.widget->GetPreferences(getter_AddRefs(preferences)));
  uint32_t length = 0;
  preferences->GetLength(&length);
  // Three preference elements but two names: the second "tz" is not counted.
  EXPECT_EQ(2u, length);
  nsAutoString value;
  EXPECT_EQ(NS_OK, preferences->GetItem(u"tz"_ns, value));
  EXPECT_EQ("UTC", U8(value));
  // The second "tz" had no read-only mark, so success here would mean that it had replaced or
  // altered the first.
  EXPECT_EQ(NS_ERROR_FAILURE, preferences->SetItem(u"tz"_ns, u"CET"_ns));  // read-only stays
}

// A package shown in a frame: the address shown is the top frame's.
TEST_F(WgtConfigTest, TheTopDocShellShowsTheStartPage) {
  // Makes the fixture's window a frame inside another doc shell before the package loads.
  RefPtr<vemto::test::DocShell> top = new vemto::test::DocShell();
  mShell->window->parent = top->window;
  const Loaded loaded = Load({{"config.xml", Widget("", "")}, {"index.html", "<p/>"}});
  EXPECT_EQ("widget://" + loaded.key + "/index.html", SpecOf(top->currentURI));
  // The frame's own doc shell must not show the address as well.
  EXPECT_FALSE(mShell->currentURI);
  ASSERT_EQ(1u, top->progress->listeners.size());  // the guard follows the top load
  // Unlinks the frame from the outer window before the local doc shell goes away and the fixture
  // is torn down.
  mShell->window->parent = nullptr;
}

TEST_F(WgtConfigTest, ADescriptionBeyondTheBoundIsDroppedAndThePageStillLoads) {
  vemto::testing::LogCapture capture;
  std::string config = Widget("", "<name>Big</name>");
  // Pads with an XML comment whose markers take 7 characters, 4 to open and 3 to close, bringing
  // the total to 1048577 bytes. A comment after the root element is well formed, so size is the
  // one reason to reject this description.
  config +=
      "<!--" + std::string(vemto::widgetpkg::kMaxConfigBytes + 1 - config.size() - 7, ' ') + "-->";
  ASSERT_EQ(vemto::widgetpkg::kMaxConfigBytes + 1, config.size());
  const Loaded loaded = Load({{"config.xml", config}, {"index.html", "<p>index</p>"}});
  // With the description dropped, the package is treated as if it had none: default start page and
  // no widget object, despite the name "Big".
  EXPECT_EQ("index.html", loaded.member);
  EXPECT_EQ("<p>index</p>", loaded.bytes);
  EXPECT_FALSE(loaded.widget);
  EXPECT_EQ(1u, capture.Count("wgt", "package description larger than 1048576 bytes dropped"));
}

// After the start page is handed over, the guard stays as a background
// request and keeps the zip reader locked until the document's load stops.
TEST_F(WgtConfigTest, TheGuardStaysInTheBackgroundAndHoldsTheLockUntilTheLoadStops) {
  const Loaded loaded = Load({{"config.xml", Widget("", "")}, {"index.html", "<p/>"}});
  ASSERT_EQ(1u, mShell->progress->listeners.size());
  // Finding a request behind the progress listener shows that the guard itself follows the load.
  nsCOMPtr<nsIRequest> guard = do_QueryInterface(mShell->progress->listeners[0]);
  ASSERT_TRUE(guard);
  uint32_t flags = 0;
  guard->GetLoadFlags(&flags);
  EXPECT_EQ(nsIRequest::LOAD_BACKGROUND, flags);
  // Starts at 1 so that the 0 below has to come from the group. A load group leaves background
  // requests out of its active count, so the guard can stay in it without making the page look
  // busy.
  uint32_t active = 1;
  mGroup->GetActiveCount(&active);
  EXPECT_EQ(0u, active);

  nsCOMPtr<nsIWgtProtocolHandler> handler = do_GetService(NS_WGTPROTOCOLHANDLER_CONTRACTID);
  const nsAutoCString key(loaded.key.c_str());
  // Locked: a lock and unlock of our own leave the guard's lock in place.
  ASSERT_EQ(NS_OK, handler->LockZipReader(key));
  // Locks nest: with the guard's own, the count has gone from 1 to 2, and this brings it back to
  // 1.
  ASSERT_EQ(NS_OK, handler->UnlockZipReader(key));
  ASSERT_EQ(NS_OK, handler->UnlockZipReader(key));  // the guard's: it was held
  // Without this the guard would find nothing to unlock when the load stops, and the failure
  // expected at the end would prove nothing.
  ASSERT_EQ(NS_OK, handler->LockZipReader(key));    // given back for the guard to let go

  mShell->progress->listeners[0]->OnStateChange(mShell->progress, nullptr,
                                                nsIWebProgressListener::STATE_STOP, 0);
  // The guard does not unlock inside the notification but from an event on the main thread, so
  // pending events have to run before the lock is checked.
  NS_ProcessPendingEvents(nullptr);
  EXPECT_TRUE(mShell->progress->listeners.empty());
  EXPECT_EQ(NS_ERROR_FAILURE, handler->UnlockZipReader(key));  // nothing held any more
}

// When the load cannot be followed, the lock is let go at once, and the
// guard does not let it go a second time when it goes.
TEST_F(WgtConfigTest, AGuardThatCannotFollowTheLoadUnlocksOnce) {
  // The recorder has to be installed before the page is created, so that the guard gets it as its
  // handler. It names the package "k1" and notes every call.
  ASSERT_EQ(NS_OK, RecordingArchiveHandler::Install());
  // The doc shell's progress will turn down the guard as a listener, so no stop notification can
  // be expected.
  mShell->progress->answer = NS_ERROR_FAILURE;
  mConnection = vemto::test::ScriptConnection::Install();
  ASSERT_EQ(NS_OK, Create(Package("http://h/d/pkg.wgt")));
  // The package never comes: its description fails and the default page is taken.
  ASSERT_TRUE(vemto::test::RunMainLoopUntil(
      [&] {
        // Waits for the early unlock itself, which must come while the page still exists.
        for (const std::string& call : RecordingArchiveHandler::Calls())
          if (call == "UnlockZipReader k1") return true;
        return false;
      },
      10000));
  // Destroys the page and with it the guard, whose destructor would unlock again if it still
  // believed it held the lock. The recorded calls are still readable afterwards.
  TearDown();
  std::vector<std::string> locks;
  // Keeps lock, unlock and unregister calls and leaves out whatever else the loader asked of the
  // handler; their order matters below.
  for (const std::string& call : RecordingArchiveHandler::Calls())
    if (call.find("ZipReader") != std::string::npos || call.rfind("Unregister", 0) == 0)
      locks.push_back(call);
  EXPECT_EQ((std::vector<std::string>{"LockZipReader k1", "UnlockZipReader k1", "Unregister k1"}),
            locks);
  // The framework calls TearDown once more after the test, so there has to be something set up for
  // it.
  SetUp();
}

}  // namespace
