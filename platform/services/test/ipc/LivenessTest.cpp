// The player's liveness question over a real socketpair, the test holding
// the other process's end: the web-server process answers each with its
// id from the channel's thread; the player runs the asker's callback once,
// for the answer to its latest question only.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Inbox.h"
#include "ipc/Channel.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "vemto/ProcessLink.h"
#include "vemto/ServiceFixture.h"

namespace {

using vemto::ipc::Channel;
using vemto::ipc::FieldReader;
using vemto::ipc::FieldWriter;
using vemto::ipc::Message;
using vemto::ipc::MessageType;
using vemto::ipc::Question;
using vemto::ipc::test::Inbox;
using SendResult = Channel::SendResult;

constexpr std::chrono::seconds kWait{10};

constexpr char kLinkPrefs[] = NS_IPCPREFS_CONTRACTID;

class LivenessTest : public vemto::test::ServiceFixture<nsIPrefBranch, kLinkPrefs> {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mFds));
    mPeer = std::make_shared<Channel>(mFds[1], mInbox.OnMessage(), mInbox.OnClosed());
    ASSERT_TRUE(mPeer->Start());
  }
  void TearDown() override {
    vemto::ipc::DisconnectFromOtherProcess();
    mPeer->Close();
    ServiceFixture::TearDown();
  }
  // The id of the last message of `type` the test's end received; 0 for none.
  uint32_t LastId(MessageType type) {
    uint32_t id = 0;
    for (const Message& m : mInbox.messages) {
      if (m.type != type) continue;
      EXPECT_TRUE(FieldReader(m.fields).U32(&id));
    }
    return id;
  }
  int mFds[2] = {-1, -1};
  Inbox mInbox;
  std::shared_ptr<Channel> mPeer;
};

TEST_F(LivenessTest, TheWebServerProcessAnswersEachQuestionWithItsId) {
  ASSERT_TRUE(vemto::ipc::ConnectToOtherProcess(mFds[0], vemto::ipc::LinkRole::WebServer, {}));
  for (uint32_t id : {7u, 8u, 0xffffffffu}) {
    ASSERT_EQ(SendResult::Sent,
              mPeer->Send(MessageType::LivenessCheck, FieldWriter().U32(id).Fields()));
    ASSERT_TRUE(mInbox.WaitFor([&] { return LastId(MessageType::LivenessAnswer) == id; }));
  }
  // A question without its id is malformed: the link ends.
  ASSERT_EQ(SendResult::Sent, mPeer->Send(MessageType::LivenessCheck, ""));
  EXPECT_TRUE(mInbox.WaitFor([&] { return mInbox.closedBecause.has_value(); }));
}

TEST_F(LivenessTest, ThePlayerTellsTheAnswerToItsLatestQuestionOnce) {
  std::promise<void> gone;
  ASSERT_TRUE(vemto::ipc::ConnectToOtherProcess(mFds[0], vemto::ipc::LinkRole::Player,
                                                [&] { gone.set_value(); }));
  std::atomic<int> first{0}, second{0};
  ASSERT_EQ(Question::Asked, vemto::ipc::AskOtherProcessToAnswer([&] { ++first; }, kWait));
  ASSERT_TRUE(mInbox.WaitFor([&] { return LastId(MessageType::LivenessCheck) != 0; }));
  const uint32_t firstId = LastId(MessageType::LivenessCheck);
  ASSERT_EQ(Question::Asked, vemto::ipc::AskOtherProcessToAnswer([&] { ++second; }, kWait));
  ASSERT_TRUE(mInbox.WaitFor([&] { return LastId(MessageType::LivenessCheck) != firstId; }));
  const uint32_t secondId = LastId(MessageType::LivenessCheck);
  // The answer to the earlier question comes late: nobody waits for it.
  // The latest one's answer, twice, is told once.
  for (uint32_t id : {firstId, secondId, secondId})
    ASSERT_EQ(SendResult::Sent,
              mPeer->Send(MessageType::LivenessAnswer, FieldWriter().U32(id).Fields()));
  // Messages come in order: once a Ready that follows is taken, the
  // answers before it were.
  ASSERT_EQ(SendResult::Sent, mPeer->Send(MessageType::Ready, ""));
  ASSERT_TRUE(vemto::ipc::WaitUntilOtherProcessReady(std::chrono::seconds(10)));
  EXPECT_EQ(0, first.load());
  EXPECT_EQ(1, second.load());
  // The other process gone: no question goes.
  mPeer->Close();
  ASSERT_EQ(std::future_status::ready, gone.get_future().wait_for(std::chrono::seconds(20)));
  EXPECT_EQ(Question::Gone, vemto::ipc::AskOtherProcessToAnswer([] {}, kWait));
}

// The other process takes nothing (its socket full) while another thread
// of the player is stuck sending to it: a question is held no longer than
// its wait, nothing of it goes, and the link stays; once the other process
// reads again, the stuck send ends and the next question goes.
TEST_F(LivenessTest, AQuestionIsNotHeldBehindASendTheOtherProcessTakesNothingOf) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  const int otherEnd = fds[1];  // read by hand, or not at all
  ASSERT_TRUE(vemto::ipc::ConnectToOtherProcess(fds[0], vemto::ipc::LinkRole::Player, {}));
  const std::string filler(64 * 1024, 'f');
  while (send(fds[0], filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
  ASSERT_EQ(EAGAIN, errno);
  auto stuck = std::async(std::launch::async, [] { return vemto::ipc::SendReady(); });
  EXPECT_EQ(Question::Held,
            vemto::ipc::AskOtherProcessToAnswer([] {}, std::chrono::milliseconds(50)));
  EXPECT_TRUE(vemto::ipc::IsOtherProcessConnected());
  std::vector<char> sink(64 * 1024);
  while (stuck.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    (void)recv(otherEnd, sink.data(), sink.size(), MSG_DONTWAIT);
  EXPECT_TRUE(stuck.get());
  while (recv(otherEnd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
  }
  EXPECT_EQ(Question::Asked, vemto::ipc::AskOtherProcessToAnswer([] {}, kWait));
  vemto::ipc::DisconnectFromOtherProcess();
  close(otherEnd);
}

}  // namespace
