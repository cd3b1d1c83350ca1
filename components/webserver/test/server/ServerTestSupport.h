// A started server over a temporary profile, a line-command test provider
// registered in vemto.webserver.providers, and plain loopback clients.
#ifndef WEBSERVER_TEST_SERVERTESTSUPPORT_H
#define WEBSERVER_TEST_SERVERTESTSUPPORT_H

#include <prio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ProfileFixture.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsISocketTransport.h"
#include "nsIThread.h"
#include "server/nsWebserver.h"

namespace servertest {

constexpr const char* kProviderContract = "@test/webserver/line-provider;1";
constexpr const char* kProviderName = "vemto.webserver.providers.line";

// What the provider saw, shared with the test (the provider runs on workers).
struct ProviderLog {
  std::mutex lock;
  std::vector<nsCOMPtr<nsIThread>> workers;              // one per connection
  std::vector<nsCOMPtr<nsISocketTransport>> transports;  // one per connection
  std::vector<std::string> startTopics;                  // data of start notifications
  std::vector<bool> portOpenAtStart;                     // probe at each notification
};
ProviderLog& Log();
// The port the start-notification observer probes.
void SetProbePort(uint16_t port);

struct FdCloser {
  void operator()(PRFileDesc* fd) const {
    if (fd) PR_Close(fd);
  }
};
using Client = std::unique_ptr<PRFileDesc, FdCloser>;

// A client connected to [::1]:port, or null when nothing listens.
Client Connect(uint16_t port);
// The same to another address of this host (numeric text).
Client ConnectTo(const char* address, uint16_t port);
bool IsListening(uint16_t port);
// Sends one command line and reads one reply line ("" when the connection
// ended: *how receives 0 for an orderly end, -1 for a reset or failure).
std::string Ask(PRFileDesc* client, const std::string& line, int* how = nullptr);
// Its two halves, for clients that all speak before any reads.
bool SendLine(PRFileDesc* client, const std::string& line);
std::string ReadAnswer(PRFileDesc* client, int* how = nullptr);
// Waits (5 s at most) for the end of the connection: 0 orderly, -1 reset,
// 1 data arrived instead.
int WaitForEnd(PRFileDesc* client);
// A TCP and UDP port held for this process's own servers until it ends
// (0 when none could be had).
uint16_t ReservePort();
// Where Log() holds the connection of this client (the latest one whose
// peer port is the client's own port), or -1.
int LoggedConnectionOf(PRFileDesc* client);
// Whether a thread takes no more events (it is being shut down, or was).
bool IsRetired(nsIThread* thread);

class ServerTest : public ProfileFixture {
 protected:
  explicit ServerTest(bool withNSS = false) : ProfileFixture(withNSS) {}
  void SetUp() override;
  void TearDown() override;

  void SetInt(const std::string& name, int value);
  void SetBool(const std::string& name, bool value);
  void SetProvider(uint16_t port, bool enabled);
  void AddEntry(const std::string& entry, const char* contract = kProviderContract);
  void RemoveEntry(const std::string& entry);
  // Moves virtual time and runs the main thread's events that became due.
  void Advance(int64_t ms);
  bool WaitUntil(const std::function<bool()>& predicate);
  // Clients whose connections each keep a worker busy.
  std::vector<Client> BusyClients(uint16_t port, int count);
  // Clients that each said `command` and were answered "ok" ("idle": each
  // waits for its next command without a worker).
  std::vector<Client> ClientsAfter(uint16_t port, int count, const char* command);
  // A client sees its connection end before its worker is given back:
  // waits until no worker is busy or waiting any more.
  bool WaitForWorkersBack();
  // The workers that served connections, in order.
  static std::vector<nsCOMPtr<nsIThread>> Workers();

  RefPtr<nsWebserver> mServer;
  nsCOMPtr<nsICategoryManager> mCategories;
};

}  // namespace servertest

#endif
