// AMF remoting requests through the provider, the dispatcher, the test
// service and the AMF codec's own reader, packet and writer: statuses,
// answer bodies, error records, and the requests refused before any call.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RemoteCallTest.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIAMFParser2.h"
#include "nsIAMFSerializer2.h"
#include "nsIArray.h"
#include "nsIPropertyBag2.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsServiceManagerUtils.h"
#include "response/nsHttpdResponse.h"
#include "vemto/AMFModuleTesting.h"
#include "vemto/ComponentRegistry.h"

namespace {

// One body of a request packet: the call, its arguments as JSON and its
// response prefix.
struct Body {
  std::string target;
  std::string args;
  // Bodies that leave this out are answered under "/1/onResult" or "/1/onStatus"; a test that must
  // tell several bodies apart gives each its own prefix.
  std::string response = "/1";
};

// One body of an answer packet, its value as JSON (AMF0 numbers are
// doubles; AMF3 keeps integers).
struct AnswerBody {
  std::string target;
  std::string response;
  std::string value;
  // Lets whole vectors be compared at once, so a missing, extra or misplaced answer fails the test
  // as well as a wrong value.
  bool operator==(const AnswerBody&) const = default;
};

// gtest finds this by argument lookup and prints readable bodies when a comparison of answers
// fails.
std::ostream& operator<<(std::ostream& out, const AnswerBody& body) {
  return out << body.target << " " << body.response << " " << body.value;
}

// The length is passed on so that a NUL inside the text does not cut it short.
std::string Utf8(const nsAString& text) {
  const NS_ConvertUTF16toUTF8 utf8(text);
  return std::string(utf8.get(), utf8.Length());
}

// Runs packets through the provider in a round trip: Packet() writes a request with the codec,
// Post() has the provider answer it, and Bodies() reads the answer back into values that compare
// with ==.
class AmfRemotingTest : public RemoteCallTest {
 protected:
  void SetUp() override {
    RemoteCallTest::SetUp();
    // The codec's classes, as the host registers its module.
    ASSERT_EQ(NS_OK, vemto::test::LoadAMFModule());
    // Set only once loading has succeeded. gtest runs TearDown even after a failed ASSERT in
    // SetUp, and the flag keeps it from unloading a module that was not loaded.
    mAmfModuleLoaded = true;
    mAmf = do_GetService(NS_HTTPDPOSTAMFPROVIDER_CONTRACTID);
    ASSERT_TRUE(mAmf);
  }
  void TearDown() override {
    // The provider is let go first and the codec module unloaded last, after the base class has
    // taken down its own state.
    mAmf = nullptr;
    RemoteCallTest::TearDown();
    if (mAmfModuleLoaded) vemto::test::UnloadAMFModule();
  }

  // A packet of the codec's writer.
  static std::string Packet(uint16_t version, const std::vector<Body>& bodies) {
    // These helpers return values, so they cannot use ASSERT, which needs a void function. They
    // note the failure with EXPECT and return something empty instead.
    nsCOMPtr<nsIAMFObject2> packet = do_CreateInstance(NS_AMFOBJECT2_CONTRACTID);
    EXPECT_TRUE(packet);
    if (!packet) return "";
    EXPECT_EQ(NS_OK, packet->SetVersion(version));
    for (const Body& body : bodies) {
      nsCOMPtr<nsIVariant> args = FromJson(body.args);
      EXPECT_EQ(NS_OK, packet->AddBody(NS_ConvertUTF8toUTF16(body.target.c_str()),
                                       NS_ConvertUTF8toUTF16(body.response.c_str()), args));
    }
    nsCOMPtr<nsIAMFSerializer2> writer = do_CreateInstance(NS_AMFSERIALIZER2_CONTRACTID);
    nsAutoCString bytes;
    EXPECT_EQ(NS_OK, writer->SerializeToString(packet, bytes));
    // A packet is binary and holds zero bytes, so its length must be given; a plain C string would
    // end at the first of them.
    return std::string(bytes.get(), bytes.Length());
  }

  // The answer packet's version and bodies, read by the codec's reader.
  static std::vector<AnswerBody> Bodies(const std::string& bytes, uint16_t* version) {
    std::vector<AnswerBody> out;
    nsCOMPtr<nsIAMFParser2> reader = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
    nsCOMPtr<nsIAMFObject2> packet;
    EXPECT_EQ(NS_OK, reader->ParseFromString(nsDependentCSubstring(bytes.data(), bytes.size()),
                                             getter_AddRefs(packet)));
    // An unreadable answer gives an empty list and leaves `version` as the caller set it.
    if (!packet) return out;
    EXPECT_EQ(NS_OK, packet->GetVersion(version));
    nsCOMPtr<nsIArray> bodies;
    EXPECT_EQ(NS_OK, packet->GetBodies(getter_AddRefs(bodies)));
    uint32_t count = 0;
    bodies->GetLength(&count);
    for (uint32_t i = 0; i < count; ++i) {
      nsCOMPtr<nsIPropertyBag2> body;
      EXPECT_EQ(NS_OK,
                bodies->QueryElementAt(i, NS_GET_IID(nsIPropertyBag2), getter_AddRefs(body)));
      nsAutoString target, response;
      nsCOMPtr<nsIVariant> value;
      body->GetPropertyAsAString(u"target"_ns, target);
      body->GetPropertyAsAString(u"response"_ns, response);
      body->Get(u"value"_ns, getter_AddRefs(value));
      out.push_back({Utf8(target), Utf8(response), ToJson(value)});
    }
    return out;
  }

  // Calls the provider directly with the packet as the request body. With `withUser` false the
  // request has no authenticated user, which is expected to end in 403.
  Answer Post(const std::string& packet, bool withUser = true) {
    PostRequest request("POST /amf HTTP/1.1\r\nContent-Type: application/x-amf", packet);
    return AnswerWith(mAmf, request, withUser);
  }

  nsCOMPtr<nsIHttpdMethodProvider> mAmf;
  bool mAmfModuleLoaded = false;
};

TEST_F(AmfRemotingTest, EveryBodyIsAnsweredInOrder) {
  struct Row {
    const char* name;
    uint16_t version;
    std::vector<Body> bodies;
    std::vector<AnswerBody> answers;
  };
  // A call's failure is told inside the packet, under onStatus with an httpCode, while the HTTP
  // status stays 200 even when all bodies fail. The same sum reads "3.0" in version 0 and "3" in
  // version 3.
  const Row rows[] = {
      {"a result", 0, {{"nsITestSvc.add", "[1,2]"}}, {{"/1/onResult", "null", "3.0"}}},
      {"version 3", 3, {{"nsITestSvc.add", "[1,2]"}}, {{"/1/onResult", "null", "3"}}},
      {"no result", 0, {{"nsITestSvc.fail", "[0]"}}, {{"/1/onResult", "null", "null"}}},
      {"unknown target",
       0,
       {{"nobody.add", "[1,2]"}},
       {{"/1/onStatus", "null", R"({"httpCode":404.0})"}}},
      {"a failure with a report",
       0,
       {{"nsITestSvc.reportError", R"(["disk is full",7])"}},
       {{"/1/onStatus", "null",
         R"({"httpCode":500.0,"errorCode":7.0,"errorDescription":"disk is full"})"}}},
      // A description without a code is not passed on.
      {"a report without code",
       3,
       {{"nsITestSvc.reportError", R"(["gone",0])"}},
       {{"/1/onStatus", "null", R"({"httpCode":500})"}}},
      {"three bodies",
       0,
       {{"nsITestSvc.add", "[1,2]", "/a"},
        {"nobody.add", "[]", "/b"},
        {"nsITestSvc.add", "[3,4]", "/c"}},
       {{"/a/onResult", "null", "3.0"},
        {"/b/onStatus", "null", R"({"httpCode":404.0})"},
        {"/c/onResult", "null", "7.0"}}},
      // The first failure takes the report; the second has none left.
      {"two failures",
       0,
       {{"nsITestSvc.reportError", R"(["full",3])"}, {"nsITestSvc.fail", "[2147500037]"}},
       {{"/1/onStatus", "null", R"({"httpCode":500.0,"errorCode":3.0,"errorDescription":"full"})"},
        {"/1/onStatus", "null", R"({"httpCode":500.0})"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer answer = Post(Packet(row.version, row.bodies));
    ASSERT_EQ(200, answer.status);
    EXPECT_NE(std::string::npos, answer.head.find("Content-Type:application/x-amf")) << answer.head;
    EXPECT_NE(std::string::npos,
              answer.head.find("Content-Length:" + std::to_string(answer.body.size())))
        << answer.head;
    // Neither version used in the rows is 99, so an answer whose version was never read cannot
    // pass.
    uint16_t version = 99;
    EXPECT_EQ(row.answers, Bodies(answer.body, &version));
    EXPECT_EQ(row.version, version);
  }
}

// The report is read and cleared for a mapped status too.
TEST_F(AmfRemotingTest, AMappedStatusCarriesTheReportLeftForIt) {
  // The report is put in the context by hand because an unknown target runs no service method that
  // could leave one. The first 404 carries it and clears it, so the second has only its httpCode.
  mContext->SetErrorCode(3);
  mContext->SetErrorDescription("not here"_ns);
  Answer answer = Post(Packet(0, {{"nobody.add", "[1,2]"}, {"nobody.add", "[1,2]"}}));
  ASSERT_EQ(200, answer.status);
  uint16_t version = 0;
  const std::vector<AnswerBody> expected = {
      {"/1/onStatus", "null",
       R"({"httpCode":404.0,"errorCode":3.0,"errorDescription":"not here"})"},
      {"/1/onStatus", "null", R"({"httpCode":404.0})"}};
  EXPECT_EQ(expected, Bodies(answer.body, &version));
}

TEST_F(AmfRemotingTest, RefusedRequestsMakeNoCall) {
  const std::string good = Packet(0, {{"nsITestSvc.add", "[1,2]"}});
  std::string version2 = good;
  // The version is the packet's first two bytes, high byte first. Changing the second turns 00 00
  // into 00 02 and leaves the rest of the packet well formed.
  version2[1] = 2;
  // One body over the limit; the last is dropped further down to test the limit itself.
  std::vector<Body> overLimit(kMaxCalls + 1, Body{"nsITestSvc.add", "[1,2]"});
  struct Row {
    const char* name;
    std::string packet;
    uint16_t status;
  };
  // In two rows the first body is good and only the second is at fault, so a count of zero shows
  // that the whole packet is checked before its first call. The long prefix fits a string by
  // itself, but 65527 bytes and the 9 of "/onStatus" make 65536, one too many.
  const Row rows[] = {
      {"zero bodies", Packet(0, {}), 400},
      {"version 2", version2, 400},
      {"truncated", good.substr(0, good.size() - 3), 400},
      {"empty", "", 400},
      {"invalid arguments of the second body",
       Packet(0, {{"nsITestSvc.add", "[1,2]"}, {"nsITestSvc.add", "5"}}), 400},
      {"more bodies than calls allowed", Packet(0, overLimit), 413},
      // "/onStatus" after it would not fit the 65535 bytes of a target.
      {"a response prefix too long to answer under",
       Packet(0,
              {{"nsITestSvc.add", "[1,2]"}, {"nsITestSvc.add", "[1,2]", std::string(65527, 'r')}}),
       400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer answer = Post(row.packet);
    EXPECT_EQ(row.status, answer.status);
    EXPECT_EQ(std::string::npos, answer.head.find("application/x-amf")) << answer.head;
    // The counter is not reset between rows, so one stray call would fail all rows after it too.
    EXPECT_EQ(0u, mService->calls.load());
  }
  // The same packet that is otherwise valid, now without a user: the refusal can only come from
  // the missing authentication.
  Answer answer = Post(good, false);
  EXPECT_EQ(403, answer.status);
  EXPECT_EQ(0u, mService->calls.load());

  // As many bodies as allowed all run.
  overLimit.pop_back();
  EXPECT_EQ(200, Post(Packet(0, overLimit)).status);
  EXPECT_EQ(uint32_t(kMaxCalls), mService->calls.load());
}

// Every body is written as soon as its call is over: a result the answer's
// encoding cannot carry is answered as that call's failure, and the calls
// before and after it are answered as they went.
TEST_F(AmfRemotingTest, AResultThatCannotBeWrittenFailsOnlyItsCall) {
  // L(0) = {}, L(k) = {"a": L(k-1), "b": L(k-1)}: 2^21 objects for a writer.
  nsCOMPtr<nsIWritablePropertyBag2> halves =
      do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
  // Twenty rounds make only 21 bags in memory, but a writer that follows each reference meets 1 +
  // 2 + 4 + ... + 2^20 = 2,097,151 of them.
  for (int k = 0; k < 20; ++k) {
    nsCOMPtr<nsIWritablePropertyBag2> up = do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID);
    up->SetPropertyAsInterface(u"a"_ns, halves);
    up->SetPropertyAsInterface(u"b"_ns, halves);
    halves = up;
  }
  const std::string longText(70000, 'x');
  struct Row {
    const char* name;
    uint16_t version;
    const char* call;
    std::string args;
    std::string answer;
  };
  const Row rows[] = {
      {"a string over 65535 bytes in AMF0", 0, "nsITestSvc.giveText", "[]",
       R"({"httpCode":500.0})"},
      {"a string over 65535 bytes in AMF3", 3, "nsITestSvc.giveText", "[]", "\"" + longText + "\""},
      {"a bag of shared halves", 3, "nsITestSvc.giveBag", "[]", R"({"httpCode":500})"},
  };
  mService->outText = longText;
  mService->outObject = halves;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The count runs on from row to row, so the rise is what is checked. A rise of three shows
    // that the call after the unwritable result was still made.
    const uint32_t before = mService->calls.load();
    Answer answer = Post(Packet(row.version, {{"nsITestSvc.add", "[1,2]", "/a"},
                                              {row.call, row.args, "/b"},
                                              {"nsITestSvc.add", "[3,4]", "/c"}}));
    ASSERT_EQ(200, answer.status);
    EXPECT_EQ(before + 3, mService->calls.load());
    const std::string three = row.version == 0 ? "3.0" : "3";
    const std::string seven = row.version == 0 ? "7.0" : "7";
    // An expected answer that starts with a brace is an error record; the one result that can be
    // written is a JSON string and starts with a quote.
    const bool failed = row.answer.front() == '{';
    const std::vector<AnswerBody> expected = {
        {"/a/onResult", "null", three},
        {failed ? "/b/onStatus" : "/b/onResult", "null", row.answer},
        {"/c/onResult", "null", seven}};
    uint16_t version = 99;
    EXPECT_EQ(expected, Bodies(answer.body, &version));
  }
  mService->outObject = nullptr;

  // A report AMF0 cannot carry is left out, the status kept. (The request
  // carries the description as an AMF3 string, which the codec's writer
  // does not write in a version-0 packet.)
  std::string request = Packet(0, {{"nsITestSvc.reportError", "[\"\",7]", "/b"}});
  // An empty AMF0 string: the marker 02 and a two-byte length of zero. The size 3 is needed
  // because the text holds NULs. It marks the place of the description in the packet.
  const std::string emptyText("\x02\x00\x00", 3);
  const size_t at = request.find(emptyText);
  ASSERT_NE(std::string::npos, at);
  // 11 switches from AMF0 to an AMF3 value and 06 marks a string. Its length is stored as 70000 *
  // 2 + 1 = 140001, in groups of seven bits: 8, 69 and 97, where all but the last have the high
  // bit set, giving 88 C5 61. A change to the length of `longText` needs new bytes here.
  request.replace(at, emptyText.size(), "\x11\x06\x88\xC5\x61" + longText);  // 70,000 bytes
  Answer answer = Post(request);
  ASSERT_EQ(200, answer.status);
  uint16_t version = 99;
  // The code 7 would fit AMF0 by itself, but the report is dropped as a whole, not just its
  // description.
  const std::vector<AnswerBody> expected = {{"/b/onStatus", "null", R"({"httpCode":500.0})"}};
  EXPECT_EQ(expected, Bodies(answer.body, &version));
}

// One provider serves many requests at once; each request's error report
// is taken from its own user's context.
TEST_F(AmfRemotingTest, RequestsRunOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRequests = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own context, and its reports carry values of its own, so a report
      // taken from another thread's user shows up as a wrong answer.
      nsCOMPtr<nsIWebserverPasswordContext> user = vemto::test::NewPasswordContext();
      if (!user) {
        ++wrong;
        return;
      }
      mContexts->SetCurrentContext(user);
      for (int i = 0; i < kRequests; ++i) {
        const std::string n = std::to_string(t) + "," + std::to_string(i);
        // For t = 2 and i = 5 the sum is 7.0, the description "2,5" and the code 3. The code is t
        // + 1 because a report with code 0 would not be passed on. No Content-Type is needed, as
        // the provider is called directly.
        PostRequest request("POST /amf HTTP/1.1",
                            Packet(0, {{"nsITestSvc.add", "[" + n + "]"},
                                       {"nsITestSvc.reportError",
                                        "[\"" + n + "\"," + std::to_string(t + 1) + "]"}}));
        request.record->mUserContext = user;
        uint16_t version = 0;
        const std::vector<AnswerBody> expected = {
            {"/1/onResult", "null", std::to_string(t + i) + ".0"},
            {"/1/onStatus", "null",
             R"({"httpCode":500.0,"errorCode":)" + std::to_string(t + 1) +
                 R"(.0,"errorDescription":")" + n + "\"}"}};
        // The order matters: the body is parsed only after the call has succeeded with status 200.
        if (NS_FAILED(mAmf->DealMethod(request.record)) ||
            request.record->Response().Status() != 200 ||
            Bodies(request.SentBody(), &version) != expected) {
          ++wrong;
        }
      }
      // Undoes the call above before the thread ends and `user` is released.
      mContexts->SetCurrentContext(nullptr);
    });
  }
  // The threads use this function's locals by reference, so all must have ended before `wrong` is
  // read and the locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(AmfRemotingTest, SoapIsNotImplemented) {
  nsCOMPtr<nsIHttpdMethodProvider> soap = do_GetService(NS_HTTPDPOSTSOAPPROVIDER_CONTRACTID);
  ASSERT_TRUE(soap);
  PostRequest request("POST /soap HTTP/1.1\r\nContent-Type: application/soap+xml", "<x/>");
  request.record->mUserContext = mContext;
  // The provider's own result is checked here, not an HTTP status, so DealMethod is called without
  // the AnswerWith helper.
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, soap->DealMethod(request.record));
  // The body is left unread.
  uint64_t left = 0;
  // All four bytes of "<x/>" must still be available.
  EXPECT_EQ(NS_OK, request.body->Available(&left));
  EXPECT_EQ(4u, left);
}

}  // namespace
