// The inter-process observer service with a real channel: the test holds
// the other process's end of a socketpair.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/Channel.h"
#include "ipc/TopicLink.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsISupportsImpl.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestMainLoop.h"

namespace {

using vemto::ipc::Channel;
using vemto::ipc::FieldReader;
using vemto::ipc::FieldWriter;
using vemto::ipc::Message;
using vemto::ipc::MessageType;

using Told = std::pair<std::string, std::optional<std::string>>;

// Records each notification as topic and data, with null data kept as nullopt so that it differs
// from an empty string. The list has no lock, which holds because Observe is expected on the main
// thread, where the tests read it too.
class TopicRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const char16_t* aData) override {
    EXPECT_TRUE(NS_IsMainThread());
    told.emplace_back(aTopic, aData ? std::optional<std::string>(NS_ConvertUTF16toUTF8(aData).get())
                                    : std::nullopt);
    return NS_OK;
  }
  std::vector<Told> told;

 private:
  // Private because the object is reference counted: it ends through Release, not through a delete
  // elsewhere.
  ~TopicRecorder() = default;
};
NS_IMPL_ISUPPORTS(TopicRecorder, nsIObserver)

class IpcObserverServiceTest : public ::testing::Test {
 protected:
  // Builds both ends: mHere passes what it receives to ReceiveTopic, as the process under test
  // would, while mPeer decodes each topic into mPeerGot. The recorder watches one ordinary topic
  // and two of the host's own, so a host topic wrongly let through would be seen.
  void SetUp() override {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    mHere = std::make_shared<Channel>(
        fds[0], [](Message&& m) { EXPECT_TRUE(vemto::ipc::ReceiveTopic(m)); }, nullptr);
    mPeer = std::make_shared<Channel>(
        fds[1],
        [this](Message&& m) {
          // The handler runs while the test's thread waits in PeerHas, so both take mLock around
          // mPeerGot.
          std::lock_guard<std::mutex> hold(mLock);
          FieldReader fields(m.fields);
          std::string topic;
          std::optional<std::string> data;
          EXPECT_TRUE(fields.Text(&topic) && fields.OptionalText(&data) && fields.AtEnd());
          mPeerGot.emplace_back(topic, data);
          mChanged.notify_all();
        },
        nullptr);
    ASSERT_TRUE(mHere->Start() && mPeer->Start());
    vemto::ipc::SetTopicChannel(mHere);
    mService = do_GetService(NS_IPCOBSERVERSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    mRecorder = new TopicRecorder();
    for (const char* topic : {"t", "quit-application", "xpcom-shutdown"})
      ASSERT_EQ(NS_OK, mService->AddObserver(mRecorder, topic, false));
  }
  // The channels are let go here rather than with the members: mPeer's handler uses mLock,
  // mChanged and mPeerGot, which are declared after it and would be destroyed first. The service
  // and the recorder are released before Shutdown.
  void TearDown() override {
    vemto::ipc::SetTopicChannel(nullptr);
    mHere.reset();
    mPeer.reset();
    mService = nullptr;
    mRecorder = nullptr;
    vemto::core::Shutdown();
  }
  // True as soon as at least `count` topics have arrived, at once if they already have; false
  // after 10 s.
  bool PeerHas(size_t count) {
    std::unique_lock<std::mutex> hold(mLock);
    return mChanged.wait_for(hold, std::chrono::seconds(10),
                             [&] { return mPeerGot.size() >= count; });
  }

  std::shared_ptr<Channel> mHere, mPeer;
  nsCOMPtr<nsIObserverService> mService;
  RefPtr<TopicRecorder> mRecorder;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<Told> mPeerGot;
};

// The three forms data can take: none, empty, and text whose UTF-8 and UTF-16 lengths differ.
const std::optional<std::string> kData[] = {std::nullopt, std::string(),
                                            "caf\xc3\xa9 \xe2\x9c\x93"};

TEST_F(IpcObserverServiceTest, TopicsGoToThePeerWithTheirDataButHostTopicsAndSubjectsStayHere) {
  for (const auto& data : kData) {
    // The "" only gives the conversion something to read when there is no data; the call below
    // then passes nullptr, not the empty string.
    NS_ConvertUTF8toUTF16 wide(data ? data->c_str() : "");
    ASSERT_EQ(NS_OK, mService->NotifyObservers(nullptr, "t", data ? wide.get() : nullptr));
  }
  ASSERT_EQ(NS_OK, mService->NotifyObservers(nullptr, "xpcom-shutdown", nullptr));
  ASSERT_EQ(NS_OK, mService->NotifyObservers(mRecorder, "t", u"with subject"));
  // Messages arrive in order, so had the host topic or the one with a subject been sent, it would
  // stand before "last" and the comparison would fail.
  ASSERT_EQ(NS_OK, mService->NotifyObservers(nullptr, "t", u"last"));
  ASSERT_TRUE(PeerHas(4));
  EXPECT_EQ((std::vector<Told>{{"t", kData[0]}, {"t", kData[1]}, {"t", kData[2]}, {"t", "last"}}),
            mPeerGot);
  // Every one of them was also told here, at once.
  EXPECT_EQ(6u, mRecorder->told.size());
  // Index 3 follows the three kData notifications; with the two after it the recorder has six,
  // while the peer gets four.
  EXPECT_EQ(Told("xpcom-shutdown", std::nullopt), mRecorder->told[3]);
}

// The last topic, "end", marks that the refused one before it has been dealt with. ReceiveTopic
// must still return true for "quit-application": it is ignored, not treated as malformed.
TEST_F(IpcObserverServiceTest, PeerTopicsAreToldHereOnTheMainThreadInOrder) {
  for (const auto& data : kData)
    ASSERT_EQ(Channel::SendResult::Sent,
              mPeer->Send(MessageType::Topic, FieldWriter().Text("t").OptionalText(data).Fields()));
  // The peer never sends the host's own topics; if it did, they are not obeyed.
  ASSERT_EQ(
      Channel::SendResult::Sent,
      mPeer->Send(MessageType::Topic,
                  FieldWriter().Text("quit-application").OptionalText(std::nullopt).Fields()));
  ASSERT_EQ(Channel::SendResult::Sent,
            mPeer->Send(MessageType::Topic, FieldWriter().Text("t").OptionalText("end").Fields()));
  // The loop has to run here because this is the main thread, on which the topics are delivered; a
  // plain wait would block them.
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return mRecorder->told.size() >= 4; }, 10000));
  EXPECT_EQ((std::vector<Told>{{"t", kData[0]}, {"t", kData[1]}, {"t", kData[2]}, {"t", "end"}}),
            mRecorder->told);
  std::lock_guard<std::mutex> hold(mLock);
  EXPECT_TRUE(mPeerGot.empty()) << "what came from the peer is not sent back";
}

TEST_F(IpcObserverServiceTest, ATopicTooLongForOneMessageIsRefusedAndToldNowhere) {
  // The message: its type, the topic and the data, each with its length.
  const size_t fits = vemto::ipc::kMaxBody - (1 + 4 + 1 + 4);
  // A body of exactly kMaxBody goes and one byte more is refused. The row that fits comes last, so
  // anything sent for a refused row would reach the peer before it.
  const struct {
    size_t size;
    nsresult expected;
  } rows[] = {{fits + 1, NS_ERROR_INVALID_ARG}, {4 << 20, NS_ERROR_INVALID_ARG}, {fits, NS_OK}};
  for (const auto& row : rows) {
    // 'd' is one byte in UTF-8, so the count of UTF-16 units equals the bytes sent.
    const std::u16string data(row.size, u'd');
    EXPECT_EQ(row.expected, mService->NotifyObservers(nullptr, "t", data.c_str())) << row.size;
  }
  ASSERT_TRUE(PeerHas(1));
  std::lock_guard<std::mutex> hold(mLock);
  ASSERT_EQ(1u, mPeerGot.size());
  EXPECT_EQ(fits, mPeerGot[0].second->size());
  EXPECT_EQ(1u, mRecorder->told.size()) << "what was refused is not told here either";
}

}  // namespace
