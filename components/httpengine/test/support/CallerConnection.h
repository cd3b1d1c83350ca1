// A connection of the server core whose client is the other end of a
// loopback socket pair, for a provider that asks whether its request's
// caller is still there (dispatch/CallerGone.h). Header only: a test that
// includes it builds with the server core's sources on its include path.
#ifndef HTTPENGINE_TEST_SUPPORT_CALLERCONNECTION_H
#define HTTPENGINE_TEST_SUPPORT_CALLERCONNECTION_H

#include <gtest/gtest.h>

#include "prio.h"
#include "transport/nsWebserverSocketTransport.h"

class CallerConnection {
 public:
  CallerConnection() {
    PRFileDesc* ends[2] = {};
    EXPECT_EQ(PR_SUCCESS, PR_NewTCPSocketPair(ends));
    PRNetAddr peer{};
    EXPECT_EQ(PR_SUCCESS, PR_GetPeerName(ends[0], &peer));
    mClient = ends[1];
    mConnection = new nsWebserverSocketTransport(false);
    EXPECT_EQ(NS_OK, mConnection->InitWithConnectedSocket(ends[0], &peer));
  }
  ~CallerConnection() {
    if (mClient) PR_Close(mClient);
    mConnection->Close(NS_OK);
  }
  CallerConnection(const CallerConnection&) = delete;
  CallerConnection& operator=(const CallerConnection&) = delete;

  // The server's end, as a request record names it.
  nsWebserverSocketTransport* Transport() const { return mConnection; }

  // The client closes its end, and the server's end has taken the end of
  // its stream in.
  void Go() {
    PR_Close(mClient);
    mClient = nullptr;
    bool input = true;
    EXPECT_EQ(NS_OK, mConnection->WaitForInput(5, &input));
  }

 private:
  PRFileDesc* mClient = nullptr;
  RefPtr<nsWebserverSocketTransport> mConnection;
};

#endif
