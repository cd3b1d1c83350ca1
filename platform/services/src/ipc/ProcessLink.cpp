#include "vemto/ProcessLink.h"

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

namespace vemto::ipc {

namespace {

struct Link {
  LinkRole role = LinkRole::Player;
  std::shared_ptr<Channel> channel;
  std::shared_ptr<AnswerTable> calls = std::make_shared<AnswerTable>();
  std::shared_ptr<AnswerTable> prefWrites = std::make_shared<AnswerTable>();
  std::function<void()> onGone;
  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;  // the other process said so
  bool gone = false;
};

std::mutex gLock;
std::shared_ptr<Link> gLink;

std::shared_ptr<Link> CurrentLink() {
  std::lock_guard<std::mutex> hold(gLock);
  return gLink;
}

// On the channel's thread, in the order the messages came.
bool Take(Link& link, Message&& message) {
  switch (message.type) {
    case MessageType::Ready: {
      std::lock_guard<std::mutex> hold(link.lock);
      link.ready = true;
      link.changed.notify_all();
      return true;
    }
    case MessageType::Topic:
      return ReceiveTopic(message);
    case MessageType::Invoke:
      return link.role == LinkRole::WebServer && ServeRemoteCall(link.channel, message);
    case MessageType::InvokeAnswer:
      return link.role == LinkRole::Player && TakeRemoteAnswer(link.calls.get(), message);
    case MessageType::PrefWrite:
      return link.role == LinkRole::Player && RunPrefWrite(link.channel.get(), message);
    case MessageType::PrefSnapshot:
    case MessageType::PrefChanged:
      return link.role == LinkRole::WebServer && TakePrefState(message);
    case MessageType::PrefAnswer:
      return link.role == LinkRole::WebServer && TakePrefAnswer(link.prefWrites.get(), message);
  }
  return false;
}

void Gone(Link& link) {
  link.calls->FailAll();
  link.prefWrites->FailAll();
  {
    std::lock_guard<std::mutex> hold(link.lock);
    link.gone = true;
    link.changed.notify_all();
  }
  if (link.onGone) link.onGone();
}

}  // namespace

bool ConnectToOtherProcess(int fd, LinkRole role, std::function<void()> onGone) {
  auto link = std::make_shared<Link>();
  link->role = role;
  link->onGone = std::move(onGone);
  Link* raw = link.get();  // the channel belongs to the link and dies with it
  link->channel = std::make_shared<Channel>(
      fd,
      [raw](Message&& message) {
        MessageType type = message.type;
        if (!Take(*raw, std::move(message)))
          raw->channel->Reject("message of type " + std::to_string(int(type)) + " not understood");
      },
      [raw](const std::string&) { Gone(*raw); });
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (gLink) return false;
    gLink = link;
  }
  if (role == LinkRole::WebServer) StartMirroringPrefs(link->channel.get(), link->prefWrites.get());
  if (!link->channel->Start()) {
    DisconnectFromOtherProcess();
    return false;
  }
  SetTopicChannel(link->channel.get());
  if (role == LinkRole::Player) {
    StartSharingPrefs(link->channel.get());
    SetOtherProcess(std::make_shared<RemoteCaller>(link->channel, link->calls));
    SendReady();  // the snapshot is out: the web-server process may start
  }
  return true;
}

void SendReady() {
  if (auto link = CurrentLink()) link->channel->Send(MessageType::Ready, std::string());
}

bool WaitUntilOtherProcessReady(std::chrono::milliseconds timeout) {
  auto link = CurrentLink();
  if (!link) return false;
  std::unique_lock<std::mutex> hold(link->lock);
  link->changed.wait_for(hold, timeout, [&] { return link->ready || link->gone; });
  return link->ready && !link->gone;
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
  SetOtherProcess(nullptr);
  SetTopicChannel(nullptr);
  if (link->role == LinkRole::Player)
    StopSharingPrefs();
  else
    StopMirroringPrefs();
  link->channel->Close();
  link->calls->FailAll();
  link->prefWrites->FailAll();
}

}  // namespace vemto::ipc
