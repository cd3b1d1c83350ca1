// Delivers a channel's content to its stream listener, one chunk per event
// of the thread that opened it.
#include <string>

#include "nsIMIMEService.h"
#include "nsIRunnable.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "nsThreadUtils.h"
#include "vemto/ChannelBase.h"

namespace vemto::net {

namespace {

// Large enough that a big member costs few events, small enough that the
// thread's other events wait little.
constexpr uint32_t kChunkSize = 64 * 1024;

// Works as a small state machine that posts itself to the current thread again after each step.
// The first Run opens the stream and calls OnStartRequest, each later one passes on one chunk, and
// Finish ends the series with OnStopRequest. Between steps the queued event holds the reference
// that keeps the object alive.
class StreamDelivery final : public nsIRunnable {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  StreamDelivery(nsIRequest* aRequest, std::function<nsresult(nsIInputStream**)> aOpen,
                 nsIStreamListener* aListener, nsISupports* aContext,
                 std::function<void(nsresult)> aDone)
      : mRequest(aRequest),
        mOpen(std::move(aOpen)),
        mListener(aListener),
        mContext(aContext),
        mDone(std::move(aDone)) {}

  NS_IMETHOD Run() override {
    if (!mStarted) {
      mStarted = true;
      // A failure to open is held back until OnStartRequest has been called, so the listener gets
      // its start and stop calls as a pair even then.
      nsresult openRv = mOpen(getter_AddRefs(mStream));
      // Dropped at once, to release whatever the function captured.
      mOpen = nullptr;
      nsresult rv = mListener->OnStartRequest(mRequest, mContext);
      if (NS_FAILED(openRv)) return Finish(openRv);
      if (NS_FAILED(rv)) return Finish(rv);
      return Next();
    }
    uint32_t status = NS_OK;
    // The request's status is read before each chunk, so a cancelled request ends here with its
    // own status.
    mRequest->GetStatus(&status);
    if (NS_FAILED(status)) return Finish(status);
    mBuffer.resize(kChunkSize);
    uint32_t read = 0;
    nsresult rv = mStream->Read(mBuffer.data(), kChunkSize, &read);
    if (NS_FAILED(rv)) return Finish(rv);
    if (read == 0) return Finish(NS_OK);
    nsCOMPtr<nsIInputStream> chunk;
    // The chunk stream reads straight from mBuffer without a copy, and the next Run overwrites
    // that buffer. The listener has to read the data before OnDataAvailable returns.
    rv = NS_NewByteInputStream(getter_AddRefs(chunk), mBuffer.data(), int32_t(read),
                               NS_ASSIGNMENT_DEPEND);
    if (NS_SUCCEEDED(rv)) rv = mListener->OnDataAvailable(mRequest, mContext, chunk, mOffset, read);
    if (NS_FAILED(rv)) return Finish(rv);
    // Each offset is where its chunk starts: 100000 bytes read in full chunks arrive as 65536 at
    // offset 0 and 34464 at offset 65536.
    mOffset += read;
    return Next();
  }

 private:
  ~StreamDelivery() = default;

  nsresult Next() {
    nsresult rv = NS_DispatchToCurrentThread(this);
    // If the event cannot be posted, no later Run would come, so the listener is told of the end
    // right here.
    return NS_FAILED(rv) ? Finish(rv) : NS_OK;
  }

  nsresult Finish(nsresult aStatus) {
    if (mStream) mStream->Close();
    mListener->OnStopRequest(mRequest, mContext, aStatus);
    // Moved out first, so that the callback runs once and its captures are freed on return. The
    // members are cleared afterwards to break reference cycles with the request and the listener.
    std::function<void(nsresult)> done = std::move(mDone);
    if (done) done(aStatus);
    mListener = nullptr;
    mContext = nullptr;
    mStream = nullptr;
    mRequest = nullptr;
    return NS_OK;
  }

  nsCOMPtr<nsIRequest> mRequest;
  std::function<nsresult(nsIInputStream**)> mOpen;
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mContext;
  std::function<void(nsresult)> mDone;
  nsCOMPtr<nsIInputStream> mStream;
  std::string mBuffer;
  uint64_t mOffset = 0;
  bool mStarted = false;
};

NS_IMPL_ISUPPORTS(StreamDelivery, nsIRunnable)

}  // namespace

// Calls nothing itself: the first callback comes from a later event. If this returns a failure,
// neither the listener nor aDone is called. aContext and aDone may be empty.
nsresult StartStreamDelivery(nsIRequest* aRequest, std::function<nsresult(nsIInputStream**)> aOpen,
                             nsIStreamListener* aListener, nsISupports* aContext,
                             std::function<void(nsresult)> aDone) {
  if (!aRequest || !aListener || !aOpen) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIRunnable> delivery =
      new StreamDelivery(aRequest, std::move(aOpen), aListener, aContext, std::move(aDone));
  return NS_DispatchToCurrentThread(delivery);
}

void GuessContentType(nsIURI* aURI, nsACString& aType) {
  // The fallback is set first and is replaced only by an answer that succeeds and is not empty.
  aType.AssignLiteral("application/octet-stream");
  if (!aURI) return;
  nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_MIMESERVICE_CONTRACTID);
  nsAutoCString type;
  if (mime && NS_SUCCEEDED(mime->GetTypeFromURI(aURI, type)) && !type.IsEmpty()) aType = type;
}

}  // namespace vemto::net
