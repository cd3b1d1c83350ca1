// A test hook: a stand-in for the archive protocol handler that records
// each call it gets ("LockZipReader k", "Register spec key version observer"),
// so tests of the scheme handlers see which operation a call reached. URIs
// and channels it leaves to a real archive handler made before it.
//
//   vemto::test::RecordingArchiveHandler::Install(1);  // first creation fails
//   ... code that makes the archive handler by class ID ...
//   EXPECT_EQ(..., vemto::test::RecordingArchiveHandler::Calls());
#ifndef VEMTO_RECORDINGARCHIVEHANDLER_H
#define VEMTO_RECORDINGARCHIVEHANDLER_H

#include <mutex>
#include <string>
#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsIArchiveProtocolHandler.h"
#include "nsIChannel.h"
#include "nsIStreamListener.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"

namespace vemto::test {

// Every instance writes to one static state, so Calls() gives a single list in call order,
// whichever instance the platform made. Only the calls that make a URI or a channel are forwarded;
// the others get fixed answers here.
class RecordingArchiveHandler final : public nsIArchiveProtocolHandler, public nsIStreamListener {
 public:
  NS_IMETHOD QueryInterface(const nsIID& aIID, void** aResult) override {
    return vemto::detail::QueryInterfaceImpl<RecordingArchiveHandler, nsIArchiveProtocolHandler,
                                             nsIProtocolHandler, nsIStreamListener,
                                             nsIRequestObserver>(this, aIID, aResult);
  }
  NS_IMETHOD_(MozExternalRefCountType) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(MozExternalRefCountType) Release() override {
    // The new count is kept in a local because `delete this` destroys mRefCnt before the return.
    const nsrefcnt count = --mRefCnt;
    if (count == 0) delete this;
    return count;
  }

  // Registers the stand-in under the archive handler's class ID; the first
  // `failures` creations fail with NS_ERROR_FACTORY_NOT_REGISTERED. With
  // `feed`, Register asks for the package's bytes (the stand-in is the
  // listener, and records what it is told).
  static nsresult Install(int failures = 0, bool feed = false) {
    static constexpr nsCID kCID = NS_ARCHIVEPROTOCOLHANDLER_CID;
    // Must come before RegisterConstructor: afterwards the same class ID leads to Create, and the
    // handler obtained would be a recorder instead of the real one.
    nsCOMPtr<nsIArchiveProtocolHandler> real = do_CreateInstance(kCID);
    std::lock_guard lock(State().lock);
    State().failures = failures;
    State().feed = feed;
    State().calls.clear();
    State().real = real;
    // Registered last, with the lock still held, so a creation on another thread waits in Create
    // until the new settings are complete.
    return vemto::core::RegisterConstructor(kCID, nullptr, Create);
  }
  // Returns a copy made under the lock, so a test can read it while other threads go on recording.
  static std::vector<std::string> Calls() {
    std::lock_guard lock(State().lock);
    return State().calls;
  }

  NS_IMETHOD GetScheme(nsACString& aScheme) override {
    Record("GetScheme");
    aScheme.AssignLiteral("inner");
    return NS_OK;
  }
  NS_IMETHOD GetDefaultPort(int32_t* aPort) override {
    Record("GetDefaultPort");
    *aPort = 17;
    return NS_OK;
  }
  NS_IMETHOD NewURI(const nsACString& aSpec, const char* aCharset, nsIURI* aBase,
                    nsIURI** _retval) override {
    // Recorded before forwarding, so the call shows up even when the real handler fails or there
    // is none (then the answer is NS_ERROR_NOT_IMPLEMENTED).
    Record("NewURI " + Text(aSpec));
    nsCOMPtr<nsIArchiveProtocolHandler> real = Real();
    return real ? real->NewURI(aSpec, aCharset, aBase, _retval) : NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetProtocolFlags(uint32_t* aFlags) override {
    Record("GetProtocolFlags");
    *aFlags = 5;
    return NS_OK;
  }
  NS_IMETHOD NewChannel2(nsIURI* aURI, nsISupports* aLoadInfo, nsIChannel** _retval) override {
    // Only the presence of the load info is recorded; the object itself goes to the real handler
    // unchanged.
    Record(aLoadInfo ? "NewChannel2 info" : "NewChannel2");
    nsCOMPtr<nsIArchiveProtocolHandler> real = Real();
    return real ? real->NewChannel2(aURI, aLoadInfo, _retval) : NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD NewChannel(nsIURI* aURI, nsIChannel** _retval) override {
    Record("NewChannel");
    nsCOMPtr<nsIArchiveProtocolHandler> real = Real();
    return real ? real->NewChannel(aURI, _retval) : NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD AllowPort(int32_t aPort, const char* aScheme, bool* _retval) override {
    // The scheme is appended as a C string, so it must not be null. Port 80 with "http" gives
    // "AllowPort 80 http".
    Record("AllowPort " + std::to_string(aPort) + " " + aScheme);
    *_retval = true;
    return NS_OK;
  }
  NS_IMETHOD Register(const nsACString& aSpec, const nsACString& aKey, const nsACString& aVersion,
                      bool aIsWidget, nsIStreamListener** aListener, nsIRequestObserver* aObserver,
                      nsACString& aOutKey) override {
    // Spec "s", key "k" and version "1" for an archive without an observer give "Register s k 1
    // archive no-observer".
    Record("Register " + Text(aSpec) + " " + Text(aKey) + " " + Text(aVersion) +
           (aIsWidget ? " widget" : " archive") + (aObserver ? " observer" : " no-observer"));
    *aListener = nullptr;
    bool feed = false;
    {
      // Record has already released the lock, so taking it again here cannot deadlock.
      std::lock_guard lock(State().lock);
      feed = State().feed;
    }
    // The temporary pointer takes a reference and forget() passes it to the caller, who must
    // release it. Without `feed` the caller gets a null listener.
    if (feed) nsCOMPtr<nsIStreamListener>(this).forget(aListener);
    // The key handed out is the same whatever aKey was, so a caller that uses it later shows up
    // as, say, "LockZipReader k1".
    aOutKey.AssignLiteral("k1");
    return NS_OK;
  }
  NS_IMETHOD Unregister(const nsACString& aKey) override {
    Record("Unregister " + Text(aKey));
    return NS_OK;
  }
  NS_IMETHOD LockArchive(const nsACString& aKey, bool aLock, uint32_t aFlags) override {
    Record("LockArchive " + Text(aKey) + (aLock ? " 1 " : " 0 ") + std::to_string(aFlags));
    return NS_OK;
  }
  NS_IMETHOD LockZipReader(const nsACString& aKey) override {
    Record("LockZipReader " + Text(aKey));
    return NS_OK;
  }
  NS_IMETHOD UnlockZipReader(const nsACString& aKey) override {
    Record("UnlockZipReader " + Text(aKey));
    return NS_OK;
  }
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override {
    Record("OnStartRequest");
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, uint32_t aStatus) override {
    // The status is written as an unsigned decimal: NS_OK gives "OnStopRequest 0",
    // NS_ERROR_FAILURE (0x80004005) gives "OnStopRequest 2147500037".
    Record("OnStopRequest " + std::to_string(aStatus));
    return NS_OK;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream*, uint64_t,
                             uint32_t) override {
    // One entry per delivery, without the size; the stream is left unread.
    Record("OnDataAvailable");
    return NS_OK;
  }
  NS_IMETHOD SetDefaultLocale(const nsACString& aKey, const nsACString& aLocale) override {
    Record("SetDefaultLocale " + Text(aKey) + " " + Text(aLocale));
    return NS_OK;
  }

 private:
  // Fields are read and written only with `lock` held.
  struct Shared {
    std::mutex lock;
    int failures = 0;
    bool feed = false;
    std::vector<std::string> calls;
    nsCOMPtr<nsIArchiveProtocolHandler> real;
  };
  // The returned pointer holds its own reference, so the forwarded call runs without the lock and
  // the handler outlives a concurrent Install.
  static nsCOMPtr<nsIArchiveProtocolHandler> Real() {
    std::lock_guard lock(State().lock);
    return State().real;
  }
  static Shared& State() {
    static Shared shared;
    return shared;
  }
  static nsresult Create(nsISupports* aOuter, const nsIID& aIID, void** aResult) {
    *aResult = nullptr;
    // Checked before the failure count, so a refused aggregation does not use up one of the
    // planned failures.
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    {
      std::lock_guard lock(State().lock);
      // With failures = 2 the first two creations fail, leaving 1 and then 0, and the third
      // succeeds.
      if (State().failures > 0) {
        --State().failures;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
      }
    }
    // The local reference keeps the object alive through QueryInterface, which adds the caller's
    // own. If the interface is not supported, leaving this scope deletes the object.
    RefPtr<RecordingArchiveHandler> handler = new RecordingArchiveHandler();
    return handler->QueryInterface(aIID, aResult);
  }
  static std::string Text(const nsACString& aText) {
    // Built from pointer and length, so the text needs no terminator and embedded zeros are kept.
    return {aText.BeginReading(), aText.Length()};
  }
  // Takes the lock itself, and the mutex is not recursive, so callers must not hold it.
  static void Record(std::string aCall) {
    std::lock_guard lock(State().lock);
    State().calls.push_back(std::move(aCall));
  }

  // Private, so that outside code cannot delete an instance and has to go through Release.
  ~RecordingArchiveHandler() = default;

  ::ThreadSafeAutoRefCnt mRefCnt;
};

}  // namespace vemto::test

#endif
