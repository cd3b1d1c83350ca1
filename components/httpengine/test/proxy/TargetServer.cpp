/*
 * Runs an HTTP server on one thread of its own, which accepts a connection, serves it to its end
 * and only then accepts the next. For each request the thread calls the handler, records the
 * request under the mutex, wakes waiting tests and sends the answer. Tests read the record from
 * their own threads through the same mutex. A stop pipe is polled next to the sockets, so that a
 * server waiting for a client can still be ended.
 */
#include "TargetServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

TargetServer::TargetServer(Handler aHandler, const char* aAddress)
    : mHandler(std::move(aHandler)), mAddress(aAddress) {
  mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, aAddress, &address.sin_addr);
  socklen_t length = sizeof address;
  // The port is still zero at the bind, so the system picks a free one, and getsockname reads it
  // back into the same structure for mPort.
  if (mListener < 0 || bind(mListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(mListener, 16) != 0 ||
      getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(mStopPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("target server cannot listen");
  }
  mPort = ntohs(address.sin_port);
  // Started last, because the thread uses the listener and the stop pipe as soon as it runs.
  mThread = std::thread([this] { Serve(); });
}

// The byte is never read, so the pipe stays readable and ends each poll on it, in whichever method
// the thread waits. The descriptors are closed only after the join, since the thread uses them
// until then.
TargetServer::~TargetServer() {
  (void)!write(mStopPipe[1], "x", 1);
  mThread.join();
  close(mListener);
  close(mStopPipe[0]);
  close(mStopPipe[1]);
}

std::string TargetServer::Url(const std::string& aPath) const {
  return "http://" + mAddress + ":" + std::to_string(mPort) + aPath;
}

std::vector<std::string> TargetServer::Requests() {
  std::lock_guard lock(mMutex);
  return mRequests;
}

bool TargetServer::WaitForRequests(size_t aCount) {
  std::unique_lock lock(mMutex);
  return mArrived.wait_for(lock, std::chrono::seconds(10),
                           [&] { return mRequests.size() >= aCount; });
}

void TargetServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{mListener, POLLIN, 0}, {mStopPipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int connection = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ServeConnection(connection);
    close(connection);
  }
}

// Bytes beyond the request stay in aPending for the next call, so requests sent back to back are
// not lost. With the blank line found at 40 and a Content-Length of 5, total is 40 + 4 + 5 = 49.
bool TargetServer::ReadRequest(int aSocket, std::string* aPending, std::string* aRequest) {
  char buffer[16384];
  size_t end = std::string::npos;
  size_t total = 0;
  for (;;) {
    if (end == std::string::npos && (end = aPending->find("\r\n\r\n")) != std::string::npos) {
      total = end + 4;
      // Header names are matched as curl writes them.
      const size_t at = aPending->find("\r\nContent-Length: ");
      // A match past the end of the head belongs to the body and is ignored; 18 is the length of
      // the searched text, line break included.
      if (at != std::string::npos && at < end)
        total += std::strtoul(aPending->c_str() + at + 18, nullptr, 10);
    }
    if (end != std::string::npos && aPending->size() >= total) break;
    pollfd fds[2] = {{aSocket, POLLIN, 0}, {mStopPipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[1].revents) return false;
    const ssize_t n = recv(aSocket, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    aPending->append(buffer, size_t(n));
  }
  *aRequest = aPending->substr(0, total);
  aPending->erase(0, total);
  return true;
}

void TargetServer::ServeConnection(int aSocket) {
  std::string pending, request;
  while (ReadRequest(aSocket, &pending, &request)) {
    std::string answer = mHandler(request);
    const bool hold = answer.empty() || answer.ends_with(kHold);
    if (answer.ends_with(kHold)) answer.resize(answer.size() - (sizeof kHold - 1));
    {
      // Recorded before the answer goes out, so a client that has its answer can rely on the
      // request being in Requests().
      std::lock_guard lock(mMutex);
      mRequests.push_back(request);
    }
    mArrived.notify_all();
    size_t sent = 0;
    while (sent < answer.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the test process.
      const ssize_t n = send(aSocket, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
    if (hold) {
      // Silent from here: the connection stays open until the server stops.
      pollfd stop = {mStopPipe[0], POLLIN, 0};
      poll(&stop, 1, -1);
      return;
    }
    if (answer.find("Connection: close") != std::string::npos) return;
  }
}
