// DELETE, MKCOL, COPY and MOVE over a real file storage in the fixture's
// folder, with the engine's lock provider as the service the methods bind,
// and a storage security service that records the questions it is asked.
#ifndef HTTPENGINE_TEST_WEBDAV_STORAGEMETHODSFIXTURE_H
#define HTTPENGINE_TEST_WEBDAV_STORAGEMETHODSFIXTURE_H

#include <string>
#include <vector>

#include "LockProviderFixture.h"
#include "nsIHttpdMethodProvider.h"
#include "vemto/StubSecurity.h"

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

  RefPtr<vemto::test::StubSecurity> mSecurity;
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
