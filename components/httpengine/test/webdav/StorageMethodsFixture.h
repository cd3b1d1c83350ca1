// DELETE, MKCOL, COPY and MOVE over a real file storage in the fixture's
// folder, with the engine's lock provider as the service the methods bind,
// and a storage security service that records the questions it is asked.
#ifndef HTTPENGINE_TEST_WEBDAV_STORAGEMETHODSFIXTURE_H
#define HTTPENGINE_TEST_WEBDAV_STORAGEMETHODSFIXTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "LockProviderFixture.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIWebserverSecurity.h"

// Answers every question with yes unless told which path to refuse, and
// keeps "<question> <path>" for each (read them when no request runs).
class RecordingSecurity final : public nsIWebserverSecurity {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERSECURITY

  std::vector<std::string> asked;
  std::string refused;

 private:
  ~RecordingSecurity() = default;
  std::mutex mLock;  // requests of several threads ask at once
  nsresult Answer(const char* question, const nsAString& path, bool* allowed);
};

struct MethodAnswer {
  nsresult rv = NS_OK;
  uint16_t status = 0;
  std::string location;
};

class StorageMethodsTest : public LockProviderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the request (request line and header lines, mHost's Host line
  // added) as
  // the request loop would: the If check, then the method's provider.
  // `user` null runs it anonymously.
  MethodAnswer Run(const std::string& head, nsIWebserverContext* user,
                   const std::string& body = "");
  MethodAnswer Run(const std::string& head) { return Run(head, mAdmin); }

  // Files of the storage, by storage path.
  void Write(const std::string& path, const std::string& content);
  void MakeDirectory(const std::string& path);
  std::string Read(const std::string& path);
  bool Exists(const std::string& path);
  std::string OnDisk(const std::string& path) const { return mStorage + path; }

  RefPtr<RecordingSecurity> mSecurity;
  nsCOMPtr<nsIWebserverContext> mAdmin;
  std::string mStorage;
  // The Host of the requests Run makes (none when empty), and whether they
  // come over TLS.
  std::string mHost = "h";
  bool mSecure = false;
  // The listener names an authenticator.
  bool mAuthenticates = false;
};

#endif
