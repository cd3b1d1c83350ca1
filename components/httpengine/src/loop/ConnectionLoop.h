// One connection of the HTTP provider, served request after request on the
// server core's worker threads until it is to be closed: read the head,
// check the body, authenticate, dispatch, send, discard what is left of the
// body. Between requests it gives the connection back to the server, when
// the server can watch it, and goes on from where it was when the next
// request has arrived (on whichever worker). One thread at a time uses it.
#ifndef HTTPENGINE_LOOP_CONNECTIONLOOP_H
#define HTTPENGINE_LOOP_CONNECTIONLOOP_H

#include <cstdint>

#include "loop/BodyWorkerLimit.h"
#include "loop/ConnectionServices.h"
#include "loop/nsHttpdHeadDeadlineStream.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsISupports.h"
#include "nsString.h"
#include "record/nsHttpdMethodProviderData.h"
#include "streams/nsHttpdBufferedInputStream.h"
#include "streams/nsHttpdInputStream.h"

class nsIWebserverProviderData;

namespace vemto::httpengine {

class ConnectionLoop final : public nsISupports {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  ConnectionLoop(ConnectionServices& services, nsIWebserverProviderData* data);

  // NS_OK when the connection ended in order or after an error response;
  // NS_SUCCESS_WEBSERVER_CONNECTION_IDLE when it waits for its next request
  // without a worker (the next Run goes on with it); the failure of a step
  // that could send nothing otherwise.
  nsresult Run();

 private:
  nsresult ServeConnection();
  // What one request came to: go on with the next one, or end the
  // connection with a result.
  struct Outcome {
    bool end;
    nsresult result;
  };

  nsresult Start();
  nsresult ReadPrefs();
  // Hands what the reader holds of the next request back to the
  // connection, to wait for the rest without a worker; false when it
  // cannot.
  bool GiveBackBuffered();
  // Whether a request has begun: its bytes are in the reader's buffer, or
  // (*socketReady) on the socket.
  bool WaitForRequest(bool* socketReady);
  void ReadTlsIdentity();
  Outcome ServeRequest(bool socketReady);
  // Whether the connection is to wait for the request's body without a
  // worker (what the reader holds of it given back).
  bool ShouldGatherBody(uint64_t length);
  Outcome WaitForBody(uint32_t length);
  // The request from its head on: body rules, authentication, dispatch,
  // the answer.
  Outcome ServeParsedRequest();
  // Whether the request's body, still to come, may keep this worker (one
  // client address keeps at most a quarter of the workers so); a body
  // already here needs no hold.
  bool HoldWorkerForBody();
  Outcome CheckBody(bool* stop);
  // Reads the body, up to `limit` bytes, and hands it on from memory: 408
  // for one that came too slowly, 400 for one cut short, 413 past the
  // request size limit.
  Outcome ReadBodyIntoMemory(uint64_t limit);
  // The body of a method whose provider does not read it first
  // (ReadsItsBodyFirst) is read whole before the provider acts: a request
  // whose body never comes whole changes nothing.
  Outcome TakeWholeBody();
  Outcome Authenticate(bool* stop);
  nsresult FindSession();
  bool PassesSourceTest();
  void MarkCacheClass();
  nsresult KeepSession();
  // Tells the user context who carries the request: the client's address
  // and the body's size.
  void DescribeCaller();
  // NS_BASE_STREAM_WOULD_BLOCK when the client has yet to take the rest.
  nsresult SendResponse(bool* close);
  // Gives the connection back to wait for the client to take more of the
  // answer; the next Run goes on with it.
  Outcome WaitForClientToRead();
  // What follows a request's answer: its session kept, its body's rest
  // read, and whether the connection goes on.
  Outcome AfterAnswer(bool stop, bool close);
  nsresult DiscardBody();
  // The loop's own answer to a request it cannot serve: "Connection:
  // close", the status unless one is set, a pause, and the end.
  Outcome ErrorResponse(uint16_t status);
  nsresult SetStatus(uint16_t status);
  nsresult ReportThread(uint16_t status);
  // A body whose client fell below the minimum rate: 408 and the end.
  bool BodyTooSlow() const { return mSocket->BodyTimedOut(); }

  ~ConnectionLoop() = default;

  ConnectionServices& mServices;
  nsIWebserverProviderData* mData;
  RefPtr<nsHttpdMethodProviderData> mRecord;
  RefPtr<nsHttpdHeadDeadlineStream> mSocket;
  RefPtr<nsHttpdBufferedInputStream> mReader;
  nsCOMPtr<nsISupports> mSecurityInfo;
  // The body of the current request, and how it is to be discarded.
  nsCOMPtr<nsIInputStream> mBody;
  // The same as its framing reads it, to tell a broken framing or a body
  // cut short from other faults.
  RefPtr<nsHttpdInputStream> mFramedBody;
  bool mChunked = false;
  // The body is to be read whole before the provider acts (TakeWholeBody).
  bool mTakeWholeBody = false;
  // The request's framing leaves the connection unusable after the answer.
  bool mCloseAfterAnswer = false;
  uint32_t mHeadSeconds = 30;
  bool mFirstRequest = true;
  bool mStarted = false;
  // Given back to wait for its next request: the next Run begins with it.
  bool mParked = false;
  // Given back with the rest of an answer to send, and what the request's
  // end then does.
  bool mAnswerLeft = false;
  // Given back to wait for the request's body.
  bool mBodyAwaited = false;
  bool mAnswerStopped = false;
  bool mAnswerCloses = false;
  // The worker was reported waiting for the next request (a connection
  // that waits on its worker).
  bool mReportedWaiting = false;
  // This worker held for the current request's body; given back when the
  // request ends or the worker leaves the connection.
  BodyWorkerHold mBodyHold{BodyWorkerLimit::Shared()};
  uint32_t mMaxThreads = 0;
};

}  // namespace vemto::httpengine

#endif
