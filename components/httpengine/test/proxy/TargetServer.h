// A loopback HTTP server that the forwarding proxy's tests send requests to:
// it records each request as received and answers with the bytes that the
// test's handler returns (nothing at all for an empty answer: the
// connection then stays open and silent until the server stops). An answer
// that ends in kHold is sent without that mark, and then the connection
// falls silent the same way.
#ifndef HTTPENGINE_TEST_PROXY_TARGETSERVER_H
#define HTTPENGINE_TEST_PROXY_TARGETSERVER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TargetServer {
 public:
  using Handler = std::function<std::string(const std::string& request)>;
  static constexpr char kHold[] = "<hold>";

  // Listens on `address` (an IPv4 loopback address), on a free port.
  explicit TargetServer(Handler handler, const char* address = "127.0.0.1");
  ~TargetServer();

  uint16_t Port() const { return mPort; }
  std::string Url(const std::string& path) const;
  // The requests received so far, head and body as sent.
  std::vector<std::string> Requests();
  // Waits until `count` requests have arrived; false when they have not
  // after ten seconds.
  bool WaitForRequests(size_t count);

 private:
  void Serve();
  void ServeConnection(int socket);
  // One request of the connection; false when it closed first.
  bool ReadRequest(int socket, std::string* pending, std::string* request);

  Handler mHandler;
  std::string mAddress;
  int mListener = -1;
  int mStopPipe[2] = {-1, -1};
  uint16_t mPort = 0;
  std::mutex mMutex;
  std::condition_variable mArrived;
  std::vector<std::string> mRequests;
  std::thread mThread;
};

#endif
