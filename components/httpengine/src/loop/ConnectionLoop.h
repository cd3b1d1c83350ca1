// One connection of the HTTP provider, served request after request on the
// server core's worker thread until it is to be closed: read the head,
// check the body, authenticate, dispatch, send, discard what is left of the
// body. Everything it holds belongs to that one thread.
#ifndef HTTPENGINE_LOOP_CONNECTIONLOOP_H
#define HTTPENGINE_LOOP_CONNECTIONLOOP_H

#include <cstdint>

#include "loop/nsHttpdHeadDeadlineStream.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsISupports.h"
#include "nsString.h"
#include "record/nsHttpdMethodProviderData.h"
#include "streams/nsHttpdBufferedInputStream.h"
#include "streams/nsHttpdChunkedInputStream.h"

class nsHttpdProvider;
class nsIWebserverProviderData;

namespace vemto::httpengine {

class ConnectionLoop {
 public:
  ConnectionLoop(nsHttpdProvider* provider, nsIWebserverProviderData* data);

  // NS_OK when the connection ended in order or after an error response;
  // the failure of a step that could send nothing otherwise.
  nsresult Run();

 private:
  // What one request came to: go on with the next one, or end the
  // connection with a result.
  struct Outcome {
    bool end;
    nsresult result;
  };

  nsresult Start();
  nsresult ReadPrefs();
  // Whether a request has begun: its bytes are in the reader's buffer, or
  // (*socketReady) on the socket.
  bool WaitForRequest(bool* socketReady);
  void ReadTlsIdentity();
  Outcome ServeRequest(bool socketReady);
  Outcome CheckBody(bool* stop);
  Outcome Authenticate(bool* stop);
  nsresult FindSession();
  bool PassesSourceTest();
  void MarkCacheClass();
  nsresult KeepSession();
  nsresult SendResponse(bool* close);
  nsresult DiscardBody();
  // The loop's own answer to a request it cannot serve: "Connection:
  // close", the status unless one is set, a pause, and the end.
  Outcome ErrorResponse(uint16_t status);
  void LingerBeforeClose();
  nsresult SetStatus(uint16_t status);
  nsresult ReportThread(uint16_t status);

  nsHttpdProvider* mProvider;
  nsIWebserverProviderData* mData;
  RefPtr<nsHttpdMethodProviderData> mRecord;
  RefPtr<nsHttpdHeadDeadlineStream> mSocket;
  RefPtr<nsHttpdBufferedInputStream> mReader;
  nsCOMPtr<nsISupports> mSecurityInfo;
  // The body of the current request, and how it is to be discarded.
  nsCOMPtr<nsIInputStream> mBody;
  // The same when it is chunked, to tell a broken framing from other faults.
  RefPtr<nsHttpdChunkedInputStream> mChunkedBody;
  // The request's framing leaves the connection unusable after the answer.
  bool mCloseAfterAnswer = false;
  uint32_t mHeadSeconds = 30;
  bool mFirstRequest = true;
};

}  // namespace vemto::httpengine

#endif
