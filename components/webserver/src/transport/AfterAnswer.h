// What a request asks for that would cut its own answer (a certificate
// change reloads the server, whose stop closes every connection, the one
// answering that change among them) waits until that answer is out: it is
// put off on the worker thread serving the request and runs once the
// connection waits for its next request (every answer before it written)
// or the provider call of the connection ends, whichever comes first.
// Asked for on a thread that serves no request, it runs at once.
#ifndef TRANSPORT_AFTERANSWER_H
#define TRANSPORT_AFTERANSWER_H

#include <functional>
#include <vector>

namespace vemto::webserver {

// Runs `aTask` now, or, on a worker thread inside a provider call of a
// connection, once that call's answer is out.
void RunAfterAnswer(std::function<void()> aTask);

// The answers of this thread's connection are out: what waited for them
// runs (on this thread). Called before the connection waits for its next
// request; nothing when nothing waits.
void AnswersOut();

// Held by the worker around one provider call of a connection: what is
// put off during the call runs at the latest when it ends.
class ServingConnection {
 public:
  ServingConnection();
  ~ServingConnection();
  ServingConnection(const ServingConnection&) = delete;
  ServingConnection& operator=(const ServingConnection&) = delete;

 private:
  std::vector<std::function<void()>>* mOuter;
  std::vector<std::function<void()>> mWaiting;
};

}  // namespace vemto::webserver

#endif
