// Parsing a channel's XML in the background: what the observer gets, on
// which thread, for well-formed, malformed, missing and oversized texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nsIChannel.h"
#include "nsIDOMElement.h"
#include "nsIIOService.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"
#include "vemto/XmlChannelParser.h"
#include "vemto/XmlUtils.h"

namespace {

// For comparisons and failure messages in UTF-8; the copy ends at the first NUL.
std::string U8(const nsAString& text) { return NS_ConvertUTF16toUTF8(text).get(); }

// Records the calls and whether they came on the main thread.
class Observer final : public nsIRequestObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports* aContext) override {
    // Calls are joined in one string, so order and repeats show: null contexts give "start stop",
    // while a context at the start would give "start(context) stop".
    calls += aContext ? "start(context) " : "start ";
    onMain = onMain && NS_IsMainThread();
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports* aContext, uint32_t aStatus) override {
    calls += "stop";
    status = nsresult(aStatus);
    // The document arrives as the context of the stop call; a context of another kind leaves this
    // null.
    document = do_QueryInterface(aContext);
    onMain = onMain && NS_IsMainThread();
    return NS_OK;
  }
  std::string calls;
  // Starts as an error that no test expects, so a status that was not delivered cannot pass for
  // NS_OK.
  nsresult status = NS_ERROR_UNEXPECTED;
  nsCOMPtr<nsIDOMDocument> document;
  // Combined with "and" at each call, so one call off the main thread leaves it false for good.
  bool onMain = true;

 private:
  ~Observer() = default;
};
NS_IMPL_ISUPPORTS(Observer, nsIRequestObserver)

class XmlChannelParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile is made before startup, and TearDown goes the other way: shutdown first, then
    // removal.
    ASSERT_TRUE(mProfile.Create("xml-channel"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
  }
  void TearDown() override {
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  // Parses the file (written first unless it is null) and waits for the observer.
  RefPtr<Observer> Parse(const char* text, uint32_t maxBytes = kXMLDocumentMaxBytes) {
    const std::string path = mProfile.Root() + "/doc.xml";
    // The path is the same at each call, so an earlier text must go first; otherwise a null text
    // would find the old file instead of a missing one.
    std::filesystem::remove(path);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the channel can read it. Binary mode keeps the byte count exact for the size bound.
    if (text) std::ofstream(path, std::ios::binary) << text;
    nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
    nsCOMPtr<nsIChannel> channel;
    EXPECT_EQ(NS_OK, io->NewChannel(nsAutoCString(("file://" + path).c_str()), nullptr, nullptr,
                                    getter_AddRefs(channel)));
    RefPtr<Observer> observer = new Observer();
    nsCOMPtr<nsIDOMDocument> document;
    // The document is handed back at once, before the observer has heard anything; the stop call
    // must later bring the same object.
    EXPECT_EQ(NS_OK, ParseXMLDocument(channel, getter_AddRefs(document), observer, maxBytes));
    EXPECT_TRUE(document);
    EXPECT_EQ("", observer->calls);  // never from within the call
    // "start " ends in a blank and "stop" in 'p', so the wait ends only after the stop call.
    EXPECT_TRUE(vemto::test::RunMainLoopUntil(
        [&] { return !observer->calls.empty() && observer->calls.back() == 'p'; }, 10000));
    EXPECT_EQ("start stop", observer->calls);
    EXPECT_TRUE(observer->onMain);
    EXPECT_EQ(document, observer->document);
    return observer;
  }

  static std::string Root(nsIDOMDocument* document, std::string* namespaceURI = nullptr) {
    nsCOMPtr<nsIDOMElement> root;
    // A missing document, a failing call and a missing root all give "", and the caller's
    // namespace string is then left as it was.
    if (!document || NS_FAILED(document->GetDocumentElement(getter_AddRefs(root))) || !root)
      return "";
    nsAutoString local, ns;
    root->GetLocalName(local);
    root->GetNamespaceURI(ns);
    if (namespaceURI) *namespaceURI = U8(ns);
    return U8(local);
  }

  vemto::test::TemporaryProfile mProfile;
};

TEST_F(XmlChannelParserTest, GivesTheObserverTheParsedDocumentWithItsNamespaces) {
  RefPtr<Observer> observer = Parse(
      "<?xml version=\"1.0\"?>\n<widget xmlns=\"http://www.w3.org/ns/widgets\" id=\"w\">"
      "<name xml:lang=\"fr-CA\">Nom</name></widget>");
  EXPECT_EQ(NS_OK, observer->status);
  std::string ns;
  EXPECT_EQ("widget", Root(observer->document, &ns));
  EXPECT_EQ("http://www.w3.org/ns/widgets", ns);
  nsCOMPtr<nsIDOMElement> root, name;
  observer->document->GetDocumentElement(getter_AddRefs(root));
  // The child carries no xmlns of its own; it is found because it inherits the default namespace
  // of the root.
  ASSERT_EQ(NS_OK, GetFirstChildElementByName(root, getter_AddRefs(name),
                                              u"http://www.w3.org/ns/widgets"_ns, u"name"_ns));
  ASSERT_TRUE(name);
  nsAutoString lang, text;
  // The xml prefix is bound to this namespace without a declaration, so the attribute is asked for
  // by namespace and local name.
  name->GetAttributeNS(u"http://www.w3.org/XML/1998/namespace"_ns, u"lang"_ns, lang);
  GetElementTextValue(name, text, true);
  EXPECT_EQ("fr-CA", U8(lang));
  EXPECT_EQ("Nom", U8(text));
}

TEST_F(XmlChannelParserTest, WhatCannotBeParsedBecomesAParserErrorDocument) {
  struct Row {
    const char* name;
    const char* text;  // nullptr: no file
    uint32_t maxBytes;
    nsresult status;
  } rows[] = {
      {"not well-formed", "<widget><name></widget>", kXMLDocumentMaxBytes, NS_OK},
      {"empty", "", kXMLDocumentMaxBytes, NS_OK},
      {"missing", nullptr, kXMLDocumentMaxBytes, NS_ERROR_FILE_NOT_FOUND},
      {"one byte too many", "<a>1234</a>", 10, NS_ERROR_FILE_TOO_BIG},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RefPtr<Observer> observer = Parse(row.text, row.maxBytes);
    // Malformed and empty texts still stop with NS_OK, as their bytes were read; the failure shows
    // in the document alone. A missing or oversized file shows in both the status and the
    // document.
    EXPECT_EQ(row.status, observer->status);
    std::string ns;
    EXPECT_EQ("parsererror", Root(observer->document, &ns));
    EXPECT_EQ(VEMTO_PARSERERROR_NAMESPACE, ns);
  }
  // Exactly at the bound still parses.
  RefPtr<Observer> observer = Parse("<a>1234</a>", 11);
  // The text has 3 + 4 + 4 = 11 bytes: a bound of 10 refuses it and a bound of 11 takes it, so the
  // bound is inclusive.
  EXPECT_EQ("a", Root(observer->document));
}

}  // namespace
