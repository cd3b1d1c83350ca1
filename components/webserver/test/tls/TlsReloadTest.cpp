// The reload after a certificate change: its steps, the main thread, and
// what new connections present afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TlsTestSupport.h"
#include "nsIWebserver.h"
#include "nsThreadUtils.h"
#include "nsWeakReference.h"
#include "tls/nsWebserverSSL.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/TestMainLoop.h"

namespace tlstest {
namespace {

// Upper limit for waiting on the main loop, 20 seconds. It is reached only when the awaited event
// does not come; otherwise the predicate ends the wait earlier.
constexpr uint32_t kHangGuardMs = 20000;

// Stands in for the server service: one secure listener over the loaded
// certificate, rebuilt by the reload.
class ReloadingServer final : public nsSupportsWeakReference {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  explicit ReloadingServer(nsWebserverCert* certService) : mCertService(certService) {}

  // Off the main thread this only posts itself and returns the result of posting, so mReloads has
  // not moved yet. On the main thread all steps run before it returns. The posted lambda holds a
  // bare `this`; passing the server along lets the post be dropped once the server is gone.
  nsresult Reload() {
    if (!NS_IsMainThread()) return vemto::webserver::PostToMainThread(this, [this] { Reload(); });
    vemto::webserver::ReloadTlsNow({
        [this] {
          Record("isStarted");
          return mStarted;
        },
        [this] {
          Record("stopAll");
          // The listener was built from the raw pointer in mServerCert, so it goes before the
          // certificate is forgotten.
          mListener.reset();
        },
        [this] {
          Record("forgetCert");
          mServerCert.reset();
        },
        [this] {
          Record("loadCert");
          CERTCertificate* cert = nullptr;
          // A failed load leaves mServerCert empty, and Start then creates no listener.
          if (NS_SUCCEEDED(vemto::webserver::LoadServerCert(mCertService, nullptr, &cert)))
            mServerCert.reset(cert);
        },
        [this] {
          Record("start");
          Start();
          // The result is whatever the test chose, not the outcome of Start. A "failing" start
          // therefore still leaves a listener behind, which is why the third case of
          // StepsFollowTheServersState expects one.
          return mStartResult;
        },
        [this](nsresult) { Record("startAgainLater"); },
    });
    ++mReloads;
    return NS_OK;
  }
  void Start() {
    mStarted = true;
    if (mServerCert) mListener = std::make_unique<SecureListener>(mServerCert.get(), PR_AF_INET6);
  }
  // Gives up everything that refers to NSS, listener first. mStarted is left as it is.
  void Stop() {
    mListener.reset();
    mServerCert.reset();
  }

  std::vector<std::string> Steps() {
    std::lock_guard<std::mutex> guard(mLock);
    return mSteps;
  }
  // The flag is only ever set, so one step on a wrong thread is remembered for the life of the
  // server.
  bool AllStepsOnMainThread() const { return !mOffMain; }

  bool mStarted = false;
  nsresult mStartResult = NS_OK;
  // Atomic because the worker in the install test reads it while the main thread owns the server.
  std::atomic<int> mReloads{0};
  UniqueCert mServerCert;
  std::unique_ptr<SecureListener> mListener;

 private:
  ~ReloadingServer() { Stop(); }
  void Record(const char* step) {
    if (!NS_IsMainThread()) mOffMain = true;
    std::lock_guard<std::mutex> guard(mLock);
    mSteps.push_back(step);
  }
  RefPtr<nsWebserverCert> mCertService;
  std::mutex mLock;
  std::vector<std::string> mSteps;
  std::atomic<bool> mOffMain{false};
};

NS_IMPL_ISUPPORTS(ReloadingServer, nsISupportsWeakReference)

ReloadingServer* gServer = nullptr;

// Hands out the test's existing server instead of creating one; QueryInterface adds the reference
// the caller receives. gServer itself owns nothing, so it must follow mServer whenever a test
// replaces it.
nsresult ConstructServer(nsISupports* outer, const nsIID& iid, void** result) {
  if (outer) return NS_ERROR_NO_AGGREGATION;
  if (!gServer) return NS_ERROR_NOT_AVAILABLE;
  return gServer->QueryInterface(iid, result);
}

// The downcast is valid only because the server registered by this suite is a ReloadingServer. A
// null server counts as nothing to reload and gives NS_OK.
nsresult ReloadTestServer(nsISupports* server) {
  nsCOMPtr<nsISupportsWeakReference> weak = do_QueryInterface(server);
  return weak ? static_cast<ReloadingServer*>(weak.get())->Reload() : NS_OK;
}

class TlsReloadTest : public TlsFixture {
 protected:
  void SetUp() override {
    TlsFixture::SetUp();
    // The base SetUp can skip, and that returns from the base only. Going on would build a server
    // around a null certificate service.
    if (IsSkipped()) return;
    mServer = new ReloadingServer(mCert);
    gServer = mServer;
    const nsCID serverCID = NS_WEBSERVER_CID;
    ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(serverCID, NS_WEBSERVER_CONTRACTID,
                                                      ConstructServer));
    nsWebserverCert::SetServerReloadFunction(ReloadTestServer);
  }
  void TearDown() override {
    // The hook goes first so that no certificate change can reach a server being taken down. Stop
    // must come before the base TearDown, which closes NSS, because the server holds a
    // certificate. After a skip mServer is null.
    nsWebserverCert::SetServerReloadFunction(nullptr);
    if (mServer) mServer->Stop();
    gServer = nullptr;
    mServer = nullptr;
    TlsFixture::TearDown();
  }
  RefPtr<ReloadingServer> mServer;
};

TEST_F(TlsReloadTest, StepsFollowTheServersState) {
  struct Case {
    const char* what;
    bool started;
    nsresult startResult;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"stopped: nothing starts", false, NS_OK, {"isStarted", "forgetCert", "loadCert"}},
      {"started: stop, reload, start again",
       true,
       NS_OK,
       {"isStarted", "stopAll", "forgetCert", "loadCert", "start"}},
      {"a start that fails is tried again later",
       true,
       NS_ERROR_OUT_OF_MEMORY,
       {"isStarted", "stopAll", "forgetCert", "loadCert", "start", "startAgainLater"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each row starts with an empty step list.
    mServer = new ReloadingServer(mCert);
    gServer = mServer;
    // Set by hand without calling Start, so there is no listener yet and one found after Reload
    // was made by the "start" step.
    mServer->mStarted = c.started;
    mServer->mStartResult = c.startResult;
    ASSERT_EQ(NS_OK, mServer->Reload());
    EXPECT_EQ(c.steps, mServer->Steps());
    EXPECT_TRUE(mServer->mServerCert) << "the certificate is loaded in both cases";
    EXPECT_EQ(c.started, mServer->mListener != nullptr);
    EXPECT_FALSE(vemto::webserver::SessionTicketsEnabled());
    mServer->Stop();
  }
}

// A remote install arrives on a worker; the reload happens later on the main
// thread, and connections made afterwards see the new certificate.
TEST_F(TlsReloadTest, AnInstallFromAWorkerReloadsOnTheMainThread) {
  mServer->Reload();  // loads "tarsilo" while stopped
  mServer->Start();
  ASSERT_TRUE(mServer->mListener && mServer->mListener->ok());
  EXPECT_EQ("tarsilo", PeerCommonName(SClient(*mServer->mListener, "").output));
  const int reloadsBefore = mServer->mReloads;

  std::vector<unsigned char> blob = MakePkcs12(mTemp, {false, "pw", "", "replacement"});
  ASSERT_FALSE(blob.empty());
  nsresult installed = NS_ERROR_UNEXPECTED;
  int reloadsSeenByWorker = -1;
  std::thread worker([&] {
    installed = mCert->InstallExternal(uint32_t(blob.size()), blob.data(), "pw"_ns, true);
    // The main thread is blocked in join() meanwhile, so a posted reload cannot have run yet. A
    // higher count here would mean that the worker did the reload itself.
    reloadsSeenByWorker = mServer->mReloads;
  });
  worker.join();
  ASSERT_EQ(NS_OK, installed);
  EXPECT_EQ(reloadsBefore, reloadsSeenByWorker) << "the worker must not reload itself";
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return mServer->mReloads == reloadsBefore + 1; },
                                            kHangGuardMs));
  EXPECT_TRUE(mServer->AllStepsOnMainThread());

  // The reload built a new listener, possibly on another port, so the clients below take the port
  // from it again.
  ASSERT_TRUE(mServer->mListener && mServer->mListener->ok());
  for (const char* options : {"", "-tls1_2"}) {
    SCOPED_TRACE(*options ? options : "default");
    CommandResult result = SClient(*mServer->mListener, options);
    EXPECT_EQ("replacement", PeerCommonName(result.output)) << result.output;
  }
}

TEST_F(TlsReloadTest, AReloadPostedForAServerThatIsGoneDoesNothing) {
  std::atomic<bool> ran{false};
  RefPtr<ReloadingServer> owner = new ReloadingServer(mCert);
  nsresult posted = NS_ERROR_UNEXPECTED;
  std::thread worker(
      [&] { posted = vemto::webserver::PostToMainThread(owner, [&] { ran = true; }); });
  worker.join();
  ASSERT_EQ(NS_OK, posted);
  // Drops the last reference after the post has succeeded but before the main loop gets to run it.
  owner = nullptr;
  std::atomic<bool> marker{false};
  // Queued behind the posted reload, so once the marker has run the reload has had its turn.
  // Without it, `ran` being false could just mean "not yet".
  NS_DispatchToMainThread(NS_NewRunnableFunction("marker", [&] { marker = true; }));
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return marker.load(); }, kHangGuardMs));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tlstest
