/*
 * Carries framed messages over one socket. Senders build a frame and write it under mSendLock,
 * while the reading thread feeds received bytes to a MessageReader and hands whole messages to
 * mOnMessage. mOpen turns new sends away; mClosing marks a close as asked for or already told, so
 * mOnClosed runs at most once. Closing only shuts the socket down, and the descriptor itself is
 * closed in the destructor.
 */
#include "ipc/Channel.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vemto::ipc {

Channel::Channel(int fd, MessageHandler onMessage, ClosedHandler onClosed)
    : mFd(fd), mOnMessage(std::move(onMessage)), mOnClosed(std::move(onClosed)) {}

Channel::~Channel() {
  Close();
  if (mFd >= 0) close(mFd);
}

bool Channel::Start() {
  if (!mOpen.load() || mReader.joinable()) return false;
  try {
    mReader = std::thread([this] { Read(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

Channel::SendResult Channel::Send(MessageType type, const std::string& fields) {
  auto frame = Frame(type, fields);
  if (!frame) return SendResult::TooLarge;
  std::lock_guard<std::timed_mutex> hold(mSendLock);
  return SendLocked(*frame);
}

std::optional<Channel::SendResult> Channel::SendWithin(MessageType type, const std::string& fields,
                                                       std::chrono::milliseconds wait) {
  auto frame = Frame(type, fields);
  if (!frame) return SendResult::TooLarge;
  // One deadline covers both waits: with 100 ms, a send lock that takes 60 ms leaves 40 ms for
  // room in the socket. Once writing starts, the deadline no longer applies.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::timed_mutex> hold(mSendLock, std::defer_lock);
  if (!hold.try_lock_until(deadline)) return std::nullopt;
  // Room for the first bytes: a short frame then goes at once.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd room{mFd, POLLOUT, 0};
    // Clamped at zero because poll takes a negative timeout as no limit.
    const int ready = poll(&room, 1, int(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return std::nullopt;
    break;  // room, or an error the send tells
  }
  return SendLocked(*frame);
}

Channel::SendResult Channel::SendLocked(const std::string& frame) {
  if (!mOpen.load()) return SendResult::Closed;
  size_t sent = 0;
  // A stream socket may take fewer bytes than offered, so the loop goes on from where the last
  // send stopped.
  while (sent < frame.size()) {
    // MSG_NOSIGNAL: a peer gone is a closed channel, not a SIGPIPE.
    ssize_t n = send(mFd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A send bound on the socket ran out: the other process took nothing
    // for that long, and a frame may be cut. Nothing may follow it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      Closed("the other process took nothing within the send bound");
    return SendResult::Closed;
  }
  return SendResult::Sent;
}

void Channel::Close() {
  {
    std::lock_guard<std::mutex> hold(mCloseLock);
    // Set before the shutdown, so the reading thread, woken by it, finds the close already asked
    // for and does not run the handler.
    mClosing = true;
    mOpen = false;
    // Wakes the reading thread out of recv().
    if (mFd >= 0) shutdown(mFd, SHUT_RDWR);
  }
  if (mReader.joinable()) {
    // A thread cannot join itself, which is the case when a handler on the reading thread calls
    // Close.
    if (mReader.get_id() == std::this_thread::get_id())
      mReader.detach();
    else
      mReader.join();
  }
}

void Channel::Closed(const std::string& reason) {
  {
    std::lock_guard<std::mutex> hold(mCloseLock);
    mOpen = false;
    if (mClosing.load()) return;  // asked for, or told already: nothing to tell
    mClosing = true;
    shutdown(mFd, SHUT_RDWR);
  }
  std::fprintf(stderr, "vemto-host: inter-process channel closed: %s\n", reason.c_str());
  // Called after mCloseLock is let go, as the handler may call Close, which takes that lock.
  if (mOnClosed) mOnClosed(reason);
}

void Channel::Read() {
  std::vector<uint8_t> buffer(64 * 1024);
  MessageReader reader;
  for (;;) {
    ssize_t n = recv(mFd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Closed(n == 0 ? "the other process closed it" : "read failed");
      return;
    }
    size_t offset = 0;
    // One recv may bring several frames or part of one; Feed stops at the end of a frame, so the
    // rest is fed again.
    while (offset < size_t(n)) {
      size_t used = 0;
      Message message;
      auto status = reader.Feed(buffer.data() + offset, size_t(n) - offset, &used, &message);
      offset += used;
      if (status == MessageReader::Status::Malformed) {
        Closed("malformed or oversized message");
        return;
      }
      if (status == MessageReader::Status::Complete && mOnMessage) mOnMessage(std::move(message));
      // The handler may have closed the channel; messages left in the buffer are then dropped.
      if (mClosing.load()) return;
    }
    if (mClosing.load()) return;
  }
}

}  // namespace vemto::ipc
