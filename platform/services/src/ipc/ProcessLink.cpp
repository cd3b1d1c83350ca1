#include "vemto/ProcessLink.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ipc/AnswerTable.h"
#include "ipc/Channel.h"
#include "ipc/PrefLink.h"
#include "ipc/RemoteCalls.h"
#include "ipc/TopicLink.h"
#include "vemto/MultiProcessProxy.h"
#include "vemto/PrefSharing.h"

namespace vemto::ipc {

namespace {

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The link's objects. Whatever a call holds of them (the preference
// forwarder and listener, a proxy, a posted call, the topics) it holds by a
// shared reference, so they outlive every call still inside them; the
// channel's own handlers see the link itself, which closes the channel (and
// so ends its thread) before it goes.
struct Link {
  LinkRole role = LinkRole::Player;
  std::shared_ptr<Channel> channel;
  std::shared_ptr<AnswerTable> calls = std::make_shared<AnswerTable>();
  std::shared_ptr<AnswerTable> prefWrites = std::make_shared<AnswerTable>();
  std::string prefParts;  // the pieces of a long preference state, on the channel's thread
  std::function<void()> onGone;
  std::function<void()> onReady;  // until the other process says it is ready
  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;  // the other process said so
  bool gone = false;
  // Whether the channel's thread is busy with a message (the player's runs
  // a single preference write, a save included), and when it last was free:
  // an answer can wait unread only while it is busy.
  std::atomic<bool> taking{false};
  std::atomic<int64_t> freeSince{SteadyNow()};
  uint32_t livenessAsked = 0;              // the id of the player's last liveness question
  std::function<void()> onLivenessAnswer;  // until that question is answered

  ~Link() {
    if (channel) channel->Close();
  }
};

std::mutex gLock;
std::shared_ptr<Link> gLink;

std::shared_ptr<Link> CurrentLink() {
  std::lock_guard<std::mutex> hold(gLock);
  return gLink;
}

// The web-server process answers on the channel's thread: the question
// is whether the process still takes messages, whatever its main thread
// is busy with (it may wait for the player's answer to a preference
// write).
bool AnswerLivenessCheck(Link& link, const Message& message) {
  FieldReader fields(message.fields);
  uint32_t id = 0;
  if (!fields.U32(&id) || !fields.AtEnd()) return false;
  // A channel closed meanwhile is the player gone, which the channel tells.
  (void)link.channel->Send(MessageType::LivenessAnswer, message.fields);
  return true;
}

bool TakeLivenessAnswer(Link& link, const Message& message) {
  FieldReader fields(message.fields);
  uint32_t id = 0;
  if (!fields.U32(&id) || !fields.AtEnd()) return false;
  std::function<void()> onAnswer;
  {
    std::lock_guard<std::mutex> hold(link.lock);
    if (id == link.livenessAsked) onAnswer = std::move(link.onLivenessAnswer);
  }
  if (onAnswer) onAnswer();
  return true;
}

// On the channel's thread, in the order the messages came.
bool Take(Link& link, Message&& message) {
  switch (message.type) {
    case MessageType::Ready: {
      std::function<void()> onReady;
      {
        std::lock_guard<std::mutex> hold(link.lock);
        link.ready = true;
        link.changed.notify_all();
        onReady = std::move(link.onReady);
      }
      if (onReady) onReady();
      return true;
    }
    case MessageType::Topic:
      return ReceiveTopic(message);
    case MessageType::Invoke:
      return link.role == LinkRole::WebServer && ServeRemoteCall(link.channel, message);
    case MessageType::InvokeAnswer:
      return link.role == LinkRole::Player && TakeRemoteAnswer(*link.calls, message);
    case MessageType::PrefWrite:
      return link.role == LinkRole::Player && RunPrefWrite(link.channel, message);
    case MessageType::PrefWithdraw:
      return link.role == LinkRole::Player && RunPrefWithdraw(*link.channel, message);
    case MessageType::PrefCommit:
      return link.role == LinkRole::Player && RunPrefCommit(*link.channel, message);
    case MessageType::PrefStatePart:
    case MessageType::PrefSnapshot:
    case MessageType::PrefChanged:
      return link.role == LinkRole::WebServer && TakePrefState(link.prefParts, message);
    case MessageType::PrefAnswer:
      return link.role == LinkRole::WebServer && TakePrefAnswer(*link.prefWrites, message);
    case MessageType::LivenessCheck:
      return link.role == LinkRole::WebServer && AnswerLivenessCheck(link, message);
    case MessageType::LivenessAnswer:
      return link.role == LinkRole::Player && TakeLivenessAnswer(link, message);
  }
  return false;
}

// No call may start any more, and every call waiting for an answer is
// answered now: the other process is gone.
void FailCalls(Link& link) {
  link.calls->FailAll();
  link.prefWrites->FailAll();
}

void Gone(Link& link) {
  FailCalls(link);
  // A change held for the web-server process's word is put back.
  if (link.role == LinkRole::Player) EndHeldPrefChange();
  {
    std::lock_guard<std::mutex> hold(link.lock);
    link.gone = true;
    link.changed.notify_all();
  }
  if (link.onGone) link.onGone();
}

}  // namespace

bool ConnectToOtherProcess(int fd, LinkRole role, std::function<void()> onGone,
                           std::function<void()> onReady) {
  auto link = std::make_shared<Link>();
  link->role = role;
  link->onGone = std::move(onGone);
  link->onReady = std::move(onReady);
  Link* raw = link.get();  // the link closes the channel before it goes
  link->channel = std::make_shared<Channel>(
      fd,
      [raw](Message&& message) {
        MessageType type = message.type;
        raw->taking = true;
        const bool taken = Take(*raw, std::move(message));
        raw->freeSince = SteadyNow();
        raw->taking = false;
        if (!taken)
          raw->channel->Reject("message of type " + std::to_string(int(type)) + " not understood");
      },
      [raw](const std::string&) { Gone(*raw); });
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (gLink) return false;
    gLink = link;
  }
  if (role == LinkRole::WebServer)
    StartMirroringPrefs(link->channel, link->prefWrites, prefs::ChangeBound());
  if (!link->channel->Start()) {
    DisconnectFromOtherProcess();
    return false;
  }
  SetTopicChannel(link->channel);
  if (role == LinkRole::Player) {
    StartSharingPrefs(link->channel);
    SetOtherProcess(std::make_shared<RemoteCaller>(link->channel, link->calls));
    // The snapshot is out: the web-server process may start. A channel
    // already closed is the web-server process gone, which Gone tells.
    (void)SendReady();
  }
  return true;
}

bool SendReady() {
  auto link = CurrentLink();
  return link &&
         link->channel->Send(MessageType::Ready, std::string()) == Channel::SendResult::Sent;
}

bool WaitUntilOtherProcessReady(std::chrono::milliseconds timeout) {
  auto link = CurrentLink();
  if (!link) return false;
  std::unique_lock<std::mutex> hold(link->lock);
  link->changed.wait_for(hold, timeout, [&] { return link->ready || link->gone; });
  return link->ready && !link->gone;
}

Question AskOtherProcessToAnswer(std::function<void()> onAnswer,
                                 std::chrono::milliseconds sendWait) {
  auto link = CurrentLink();
  if (!link) return Question::Gone;
  uint32_t id = 0;
  {
    std::lock_guard<std::mutex> hold(link->lock);
    if (link->gone) return Question::Gone;
    id = ++link->livenessAsked;
    link->onLivenessAnswer = std::move(onAnswer);
  }
  const std::optional<Channel::SendResult> sent = link->channel->SendWithin(
      MessageType::LivenessCheck, FieldWriter().U32(id).Fields(), sendWait);
  if (!sent) return Question::Held;
  return *sent == Channel::SendResult::Sent ? Question::Asked : Question::Gone;
}

bool ChannelThreadFreeFor(std::chrono::milliseconds span) {
  auto link = CurrentLink();
  return !link || (!link->taking.load() && SteadyNow() - link->freeSince.load() >= span.count());
}

bool IsOtherProcessConnected() {
  auto link = CurrentLink();
  return link && link->channel->IsOpen();
}

void DisconnectFromOtherProcess() {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> hold(gLock);
    link.swap(gLink);
  }
  if (!link) return;
  // One order, whatever ends the link: first no call may start and those
  // waiting are answered (an error), then nothing reaches the link any
  // more, then the channel closes. The objects go with the last call that
  // holds them.
  FailCalls(*link);
  SetOtherProcess(nullptr);
  SetTopicChannel(nullptr);
  if (link->role == LinkRole::Player)
    StopSharingPrefs();
  else
    StopMirroringPrefs();
  link->channel->Close();
}

}  // namespace vemto::ipc
