// The inter-process channel over a real socketpair: messages both ways in
// order and whole, senders on several threads, and the closing cases (peer
// gone, malformed or oversized frame, closed here).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Inbox.h"
#include "ipc/Channel.h"
#include "ipc/ChannelMessage.h"

namespace {

using vemto::ipc::Channel;
using vemto::ipc::FieldReader;
using vemto::ipc::FieldWriter;
using vemto::ipc::Message;
using vemto::ipc::MessageType;
using vemto::ipc::test::Inbox;
using SendResult = Channel::SendResult;

// Each test starts with a fresh connected pair of stream sockets. A test moves an end out with
// Take when it gives it to a Channel, and TearDown closes only what is still in mFds, so an end
// handed over is not closed a second time here.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mFds)); }
  void TearDown() override {
    for (int fd : mFds)
      if (fd >= 0) close(fd);
  }
  int Take(int i) {
    int fd = mFds[i];
    mFds[i] = -1;
    return fd;
  }
  // -1 marks an end that is not held, so TearDown has nothing to close when socketpair failed in
  // SetUp.
  int mFds[2] = {-1, -1};
};

TEST_F(ChannelTest, MessagesGoBothWaysInOrderAndWhole) {
  // The inboxes are declared before the channels, so they are destroyed after them: the handlers
  // hold a bare pointer to their Inbox.
  Inbox leftInbox, rightInbox;
  Channel left(Take(0), leftInbox.OnMessage(), leftInbox.OnClosed());
  Channel right(Take(1), rightInbox.OnMessage(), rightInbox.OnClosed());
  ASSERT_TRUE(left.Start());
  ASSERT_TRUE(right.Start());

  // The type takes one byte of the body, so kMaxBody - 1 bytes of fields fill a frame exactly. The
  // byte 0xfe never occurs in UTF-8, so this also checks that fields cross as raw bytes.
  std::string big(vemto::ipc::kMaxBody - 1, '\xfe');
  std::string nonAscii = "caf\xc3\xa9 \xe2\x9c\x93";
  // No data and empty data go as separate messages, because the receiver must be able to tell them
  // apart.
  ASSERT_EQ(
      SendResult::Sent,
      left.Send(MessageType::Topic, FieldWriter().Text("t").OptionalText(std::nullopt).Fields()));
  ASSERT_EQ(SendResult::Sent,
            left.Send(MessageType::Topic, FieldWriter().Text("t").OptionalText("").Fields()));
  ASSERT_EQ(SendResult::Sent,
            left.Send(MessageType::Topic, FieldWriter().Text("t").OptionalText(nonAscii).Fields()));
  ASSERT_EQ(SendResult::Sent, left.Send(MessageType::Invoke, big));
  ASSERT_EQ(SendResult::Sent, right.Send(MessageType::Ready, ""));
  // Two bytes more make a body of kMaxBody + 2. The refusal must not close the channel or count as
  // a message.
  EXPECT_EQ(SendResult::TooLarge, left.Send(MessageType::Invoke, big + "xx"))
      << "too long for one frame";

  // All sends are done by now, so once the counts are reached the messages can be read without the
  // lock.
  ASSERT_TRUE(rightInbox.WaitFor([&] { return rightInbox.messages.size() == 4; }));
  ASSERT_TRUE(leftInbox.WaitFor([&] { return leftInbox.messages.size() == 1; }));
  EXPECT_EQ(MessageType::Ready, leftInbox.messages[0].type);
  std::optional<std::string> expected[] = {std::nullopt, std::string(), nonAscii};
  for (size_t i = 0; i < 3; ++i) {
    const Message& m = rightInbox.messages[i];
    EXPECT_EQ(MessageType::Topic, m.type);
    FieldReader fields(m.fields);
    std::string topic;
    std::optional<std::string> data;
    ASSERT_TRUE(fields.Text(&topic) && fields.OptionalText(&data));
    EXPECT_TRUE(fields.AtEnd());
    EXPECT_EQ(expected[i], data) << i;
  }
  EXPECT_EQ(big, rightInbox.messages[3].fields);
  EXPECT_FALSE(rightInbox.closedBecause);
}

TEST_F(ChannelTest, SendersOnSeveralThreadsNeverInterleaveFrames) {
  Inbox inbox, unused;
  // The sender is not started: it only writes, so it needs no reader, and its inbox stays empty.
  Channel sender(Take(0), unused.OnMessage(), unused.OnClosed());
  Channel receiver(Take(1), inbox.OnMessage(), inbox.OnClosed());
  ASSERT_TRUE(receiver.Start());
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Length and letter both depend on the sender: thread 2 at i = 5 sends 1005 times 'c'. Bytes
      // of another frame mixed in would show as a wrong letter, a wrong length or fields that do
      // not parse.
      for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(
            SendResult::Sent,
            sender.Send(
                MessageType::PrefWrite,
                FieldWriter().U32(t).U32(i).Text(std::string(1000 + i, char('a' + t))).Fields()));
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(inbox.WaitFor([&] { return inbox.messages.size() == kThreads * kEach; }));
  // The threads' messages may arrive in any mix, so order is checked for each sender alone:
  // next[t] is the number its next message must carry.
  int next[kThreads] = {};
  for (const Message& m : inbox.messages) {
    FieldReader fields(m.fields);
    uint32_t t = 0, i = 0;
    std::string text;
    ASSERT_TRUE(fields.U32(&t) && fields.U32(&i) && fields.Text(&text) && fields.AtEnd());
    // This must be an ASSERT, since t is used as an index into next just below.
    ASSERT_LT(t, uint32_t(kThreads));
    EXPECT_EQ(uint32_t(next[t]++), i) << "each sender's messages stay in order";
    EXPECT_EQ(std::string(1000 + i, char('a' + t)), text);
  }
}

TEST_F(ChannelTest, ClosesOnMalformedInputAndOnThePeersEnd) {
  const struct {
    const char* what;
    // The explicit lengths matter: built from a plain C string, bytes that begin with zero would
    // give an empty string, which the loop takes to mean that nothing is written after the good
    // message.
    std::string bytes;
  } cases[] = {
      {"oversized", std::string("\x00\x10\x00\x01", 4) + "rest"},
      {"empty body", std::string("\x00\x00\x00\x00", 4)},
      {"unknown type", std::string("\x00\x00\x00\x01\x63", 5)},
      {"peer gone", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    // Each case ends its connection, so each makes its own pair; the fixture's pair stays unused.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    Inbox inbox;
    Channel channel(fds[0], inbox.OnMessage(), inbox.OnClosed());
    ASSERT_TRUE(channel.Start());
    // A good message first: what came before the bad one is still handed out.
    auto ready = vemto::ipc::Frame(MessageType::Ready, "");
    ASSERT_EQ(ssize_t(ready->size()), write(fds[1], ready->data(), ready->size()));
    if (!c.bytes.empty()) {
      ASSERT_EQ(ssize_t(c.bytes.size()), write(fds[1], c.bytes.data(), c.bytes.size()));
    }
    // Bytes written before the close can still be read from the other end, so the channel meets
    // them before the end of the stream.
    close(fds[1]);
    ASSERT_TRUE(inbox.WaitFor([&] { return inbox.closedBecause.has_value(); }));
    EXPECT_EQ(1u, inbox.messages.size());
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(SendResult::Closed, channel.Send(MessageType::Ready, ""));
  }
}

// A peer that takes nothing (stopped, hung) and a send bound on this end:
// the send that runs it out fails, the channel closes and says so, and
// nothing follows the frame it may have cut.
TEST_F(ChannelTest, ASendThePeerTakesNothingOfWithinTheBoundClosesTheChannel) {
  // Zero seconds and 200,000 microseconds, that is 200 ms.
  const timeval bound{0, 200 * 1000};
  // The bound is set while mFds[0] still holds the descriptor; after Take it is -1. It belongs to
  // the socket, so it governs the channel's own sends.
  ASSERT_EQ(0, setsockopt(mFds[0], SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound));
  Inbox inbox;
  // The other end stays open in mFds[1] and is never read, so sends stall instead of failing
  // because the peer is gone.
  Channel channel(Take(0), inbox.OnMessage(), inbox.OnClosed());
  ASSERT_TRUE(channel.Start());
  const std::string piece(vemto::ipc::kMaxBody - 1, 'x');
  SendResult result = SendResult::Sent;
  // The socket's buffers hold a few of these at most.
  for (int i = 0; i < 64 && result == SendResult::Sent; ++i)
    result = channel.Send(MessageType::Invoke, piece);
  EXPECT_EQ(SendResult::Closed, result);
  ASSERT_TRUE(inbox.WaitFor([&] { return inbox.closedBecause.has_value(); }));
  // The reason has to name the bound, which tells this closing from a peer that went away.
  EXPECT_NE(std::string::npos, inbox.closedBecause->find("send bound")) << *inbox.closedBecause;
  EXPECT_FALSE(channel.IsOpen());
  EXPECT_EQ(SendResult::Closed, channel.Send(MessageType::Ready, ""));
}

TEST_F(ChannelTest, CloseHereWakesTheReaderAndTellsNobody) {
  Inbox inbox;
  Channel channel(Take(0), inbox.OnMessage(), inbox.OnClosed());
  ASSERT_TRUE(channel.Start());
  channel.Close();
  EXPECT_FALSE(channel.IsOpen());
  // The closed handler reports an end this side did not ask for, so the caller of Close hears
  // nothing through it.
  EXPECT_FALSE(inbox.closedBecause);
  char byte;
  EXPECT_EQ(0, read(mFds[1], &byte, 1)) << "the peer sees the end";
}

}  // namespace
