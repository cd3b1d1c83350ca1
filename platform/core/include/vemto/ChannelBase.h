// What every channel of the platform shares: the request's state, the
// channel's attributes, joining the load group while it loads, and the
// delivery of its content to a stream listener from later events of the
// calling thread.
//
//   class FileChannel final : public vemto::net::ChannelBase<nsIChannel> {
//     NS_DECL_THREADSAFE_ISUPPORTS
//     nsresult OpenContent(nsIInputStream** aStream) override;  // the bytes
//   };
//
// The class using it answers QueryInterface (nsIRequest, nsIChannel and its
// own interfaces) and counts references.
#ifndef VEMTO_CHANNELBASE_H
#define VEMTO_CHANNELBASE_H

#include <cstdint>
#include <functional>
#include <mutex>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIChannel.h"
#include "nsIInputStream.h"
#include "nsILoadGroup.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsString.h"
#include "vemto/LockedField.h"

namespace vemto::net {

// Starts delivering `aOpen`'s stream to aListener from events of the
// calling thread: onStartRequest, onDataAvailable for each chunk (one chunk
// per event, so the thread's other events go on meanwhile), onStopRequest.
// A failed open is reported as the stop status after the start; a request
// whose status turns to a failure (cancelled) stops at its next chunk.
// aDone runs after onStopRequest with its status.
nsresult StartStreamDelivery(nsIRequest* aRequest, std::function<nsresult(nsIInputStream**)> aOpen,
                             nsIStreamListener* aListener, nsISupports* aContext,
                             std::function<void(nsresult)> aDone);

// The content type of a URI by the extension of its path, from the MIME
// service; "application/octet-stream" when the service does not know it.
void GuessContentType(nsIURI* aURI, nsACString& aType);

template <class Interface>
class ChannelBase : public Interface {
 public:
  // nsIRequest
  NS_IMETHOD GetName(nsACString& aName) override {
    nsCOMPtr<nsIURI> uri = URI();
    if (!uri) return NS_ERROR_NOT_INITIALIZED;
    return uri->GetSpec(aName);
  }
  NS_IMETHOD IsPending(bool* _retval) override { return GetLocked(mLock, mPending, _retval); }
  NS_IMETHOD GetStatus(uint32_t* aStatus) override {
    if (!aStatus) return NS_ERROR_NULL_POINTER;
    std::lock_guard lock(mLock);
    *aStatus = mStatus;
    return NS_OK;
  }
  NS_IMETHOD Cancel(uint32_t aStatus) override {
    if (NS_SUCCEEDED(aStatus)) return NS_ERROR_INVALID_ARG;
    std::lock_guard lock(mLock);
    if (NS_SUCCEEDED(mStatus)) mStatus = aStatus;
    return NS_OK;
  }
  NS_IMETHOD Suspend() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Resume() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLoadGroup(nsILoadGroup** aLoadGroup) override {
    return GetLocked(mLock, mLoadGroup, aLoadGroup);
  }
  NS_IMETHOD SetLoadGroup(nsILoadGroup* aLoadGroup) override {
    return SetLocked(mLock, mLoadGroup, aLoadGroup);
  }
  NS_IMETHOD GetLoadFlags(uint32_t* aFlags) override {
    return GetLocked(mLock, mLoadFlags, aFlags);
  }
  NS_IMETHOD SetLoadFlags(uint32_t aFlags) override { return SetLocked(mLock, mLoadFlags, aFlags); }

  // nsIChannel
  NS_IMETHOD GetOriginalURI(nsIURI** aURI) override { return GetLocked(mLock, mOriginalURI, aURI); }
  NS_IMETHOD SetOriginalURI(nsIURI* aURI) override {
    if (!aURI) return NS_ERROR_INVALID_ARG;
    return SetLocked(mLock, mOriginalURI, aURI);
  }
  NS_IMETHOD GetURI(nsIURI** aURI) override { return GetLocked(mLock, mURI, aURI); }
  NS_IMETHOD GetContentType(nsACString& aType) override {
    return GetLocked(mLock, mContentType, aType);
  }
  NS_IMETHOD SetContentType(const nsACString& aType) override {
    return SetLocked(mLock, mContentType, aType);
  }
  NS_IMETHOD GetContentCharset(nsACString& aCharset) override {
    return GetLocked(mLock, mContentCharset, aCharset);
  }
  NS_IMETHOD SetContentCharset(const nsACString& aCharset) override {
    return SetLocked(mLock, mContentCharset, aCharset);
  }
  NS_IMETHOD GetContentLength(int64_t* aLength) override {
    return GetLocked(mLock, mContentLength, aLength);
  }
  NS_IMETHOD SetContentLength(int64_t aLength) override {
    return SetLocked(mLock, mContentLength, aLength);
  }
  NS_IMETHOD GetLoadInfo(nsISupports** aInfo) override {
    return GetLocked(mLock, mLoadInfo, aInfo);
  }
  NS_IMETHOD SetLoadInfo(nsISupports* aInfo) override { return SetLocked(mLock, mLoadInfo, aInfo); }
  NS_IMETHOD Open(nsIInputStream** _retval) override {
    if (!_retval) return NS_ERROR_NULL_POINTER;
    *_retval = nullptr;
    return OpenContent(_retval);
  }
  NS_IMETHOD AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) override {
    if (!aListener) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsILoadGroup> group;
    {
      std::lock_guard lock(mLock);
      if (mPending || mOpened) return NS_ERROR_IN_PROGRESS;
      if (NS_FAILED(mStatus)) return mStatus;
      mPending = mOpened = true;
      group = mLoadGroup;
    }
    if (group) group->AddRequest(this, nullptr);
    nsCOMPtr<nsIRequest> self = this;
    return StartDelivery(aListener, aContext, [self, group](nsresult status) {
      if (group) group->RemoveRequest(self, nullptr, status);
    });
  }

 protected:
  ChannelBase(nsIURI* aURI, nsISupports* aLoadInfo) : mURI(aURI), mLoadInfo(aLoadInfo) {
    mOriginalURI = aURI;
    GuessContentType(aURI, mContentType);
  }
  virtual ~ChannelBase() = default;

  // The content as a blocking stream; what Open answers and what AsyncOpen
  // delivers.
  virtual nsresult OpenContent(nsIInputStream** aStream) = 0;

  // Hands the content to the listener; a channel that must wait for its
  // content first overrides it and calls this one once it may go on.
  virtual nsresult StartDelivery(nsIStreamListener* aListener, nsISupports* aContext,
                                 std::function<void(nsresult)> aLeaveGroup) {
    return StartStreamDelivery(
        this, [this](nsIInputStream** stream) { return OpenContent(stream); }, aListener, aContext,
        [this, aLeaveGroup](nsresult status) {
          {
            std::lock_guard lock(mLock);
            mPending = false;
            if (NS_SUCCEEDED(mStatus)) mStatus = status;
          }
          aLeaveGroup(status);
        });
  }

  nsCOMPtr<nsIURI> URI() {
    std::lock_guard lock(mLock);
    return mURI;
  }
  void SetURIField(nsIURI* aURI) {
    std::lock_guard lock(mLock);
    mURI = aURI;
  }
  void SetContentTypeField(const nsACString& aType) {
    std::lock_guard lock(mLock);
    mContentType = aType;
  }

 private:
  std::mutex mLock;
  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<nsIURI> mOriginalURI;
  nsCOMPtr<nsISupports> mLoadInfo;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
  nsCString mContentType;
  nsCString mContentCharset;
  int64_t mContentLength = -1;
  uint32_t mLoadFlags = 0;
  nsresult mStatus = NS_OK;
  bool mPending = false;
  bool mOpened = false;
};

}  // namespace vemto::net

#endif
