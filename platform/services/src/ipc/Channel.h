// One end of the channel between the two host processes, over a connected
// stream socket (the socketpair the player makes before it starts the
// web-server process, so no other process can reach it).
//
// The channel reads on its own thread, never the main thread, and hands
// each message to `onMessage` there, in order; whoever needs the main thread
// posts to it. Sending is allowed from any thread: frames never interleave.
// A malformed or oversized message, an error or the peer's end closes the
// channel (logged with the reason); `onClosed` then runs once, on the
// channel's thread. A send that runs out a send bound set on the socket
// (SO_SNDTIMEO: the peer took nothing for that long) closes it too, and
// `onClosed` then runs on the sending thread.
#ifndef VEMTO_IPC_CHANNEL_H
#define VEMTO_IPC_CHANNEL_H

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ipc/ChannelMessage.h"

namespace vemto::ipc {

class Channel {
 public:
  using MessageHandler = std::function<void(Message&&)>;
  using ClosedHandler = std::function<void(const std::string& reason)>;

  // Takes ownership of `fd`.
  Channel(int fd, MessageHandler onMessage, ClosedHandler onClosed);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // What became of a message given to Send. Every caller decides what
  // each failure means for it: none may pass one over in silence.
  enum class SendResult {
    Sent,      // whole, in order
    TooLarge,  // longer than one frame: nothing went, the channel stays open
    Closed,    // the channel is closed, or closed while sending
  };

  // Starts the reading thread; false when it cannot start.
  bool Start();
  // Sends one message whole.
  [[nodiscard]] SendResult Send(MessageType type, const std::string& fields);
  // As Send, when the message can start within `wait`; nothing (and
  // nothing sent, the channel open) when another send holds the channel,
  // or the socket has no room, all that time: a caller whose question is
  // answered within a bound is not held behind a send the peer takes
  // nothing of.
  [[nodiscard]] std::optional<SendResult> SendWithin(MessageType type, const std::string& fields,
                                                     std::chrono::milliseconds wait);
  // Closes the socket and waits for the reading thread (unless called on
  // it). The closed handler does not run for a close asked for here.
  void Close();
  bool IsOpen() const { return mOpen.load(); }
  // Closes the channel over a message whose fields the handler could not
  // take, as for a malformed frame (logged; the closed handler runs).
  void Reject(const std::string& reason) { Closed(reason); }

 private:
  void Read();
  SendResult SendLocked(const std::string& frame);
  void Closed(const std::string& reason);

  int mFd;
  MessageHandler mOnMessage;
  ClosedHandler mOnClosed;
  std::timed_mutex mSendLock;
  std::mutex mCloseLock;
  std::atomic<bool> mOpen{true};
  std::atomic<bool> mClosing{false};
  std::thread mReader;
};

}  // namespace vemto::ipc

#endif
