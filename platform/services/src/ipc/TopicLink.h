// What the inter-process observer service ("@vemto/ipc/observerservice;1")
// sends to the other host process and takes from it. Without a channel (one
// process, or the other process gone) topics stay local.
#ifndef VEMTO_IPC_TOPICLINK_H
#define VEMTO_IPC_TOPICLINK_H

#include <memory>
#include <string>

#include "ipc/ChannelMessage.h"

namespace vemto::ipc {

class Channel;

// From now on topics notified here with no subject also go to the peer on
// `channel` (null: no peer). A topic whose message is too long for the
// channel is refused (NS_ERROR_INVALID_ARG, told in the log) and told
// nowhere, while a channel is installed; one notified while the channel is
// closed stays here.
void SetTopicChannel(std::shared_ptr<Channel> channel);

// A Topic message from the peer: its observers here are told on the main
// thread, in the order the messages came. False when it does not parse.
bool ReceiveTopic(const Message& message);

// The host's own topics, which each process tells itself and never sends.
bool IsHostTopic(const std::string& topic);

}  // namespace vemto::ipc

#endif
