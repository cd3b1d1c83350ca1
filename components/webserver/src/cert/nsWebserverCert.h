// The server certificate service: which certificate the HTTPS listeners
// present, making the self-signed internal one ("tarsilo") and importing an
// external one from PKCS#12. The certificates live in the profile's NSS
// database; two preferences remember which one is in use.
#ifndef NSWEBSERVERCERT_H
#define NSWEBSERVERCERT_H

#include <atomic>
#include <mutex>

#include "cert/nsWebserverCertOptions.h"
#include "cert/nsWebserverCertStore.h"
#include "nsCOMPtr.h"
#include "nsILog4Logger.h"
#include "nsIPrefBranch.h"
#include "nsIWebserverCert.h"
#include "nsString.h"

class nsIClassInfo;
nsIClassInfo* nsWebserverCert_GetClassInfo();

class nsWebserverCert final : public nsIWebserverCert {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERCERT

  static constexpr const char* kInternalNickname = "tarsilo";
  static constexpr const char* kExternalNamePref = "vemto.vorndell.ssl.certificate.external.name";
  static constexpr const char* kExternalEnabledPref =
      "vemto.vorndell.ssl.certificate.external.enabled";
  // A PKCS#12 blob holds a key and a short chain: a few kilobytes. Anything
  // far larger is refused before it is copied.
  static constexpr uint32_t kMaxPkcs12Size = 1024 * 1024;

  nsWebserverCert() = default;

  // Takes the logger and the inter-process preference service and reads the
  // two certificate preferences.
  nsresult Init();

  // The installs with an explicit choice of reloading the server's TLS
  // set-up afterwards (the TLS set-up itself installs without reload).
  nsresult InstallInternal(uint16_t aKeyType, uint32_t aKeySize, uint16_t aHashAlgorithm,
                           uint16_t aValidity, uint32_t aCount, const char** aNames, bool aRestart);
  nsresult InstallExternal(uint32_t aLength, uint8_t* aData, const nsACString& aPassword,
                           bool aRestart);

  // Fills the options of a new self-signed certificate (see
  // nsWebserverCertOptions.h).
  nsresult InitCertOptions(uint16_t aKeyType, uint32_t aKeySize, uint16_t aHashAlgorithm,
                           uint16_t aValidity, uint32_t aCount, const char** aNames,
                           Cert_Option* aOptions);

  // Makes the external certificate's switch and nickname the state, in the
  // preference file on disk first: a certificate the state replaces is
  // removed only after this succeeded, so that a kill or a power cut never
  // leaves a state that names a certificate no longer there. On a failure
  // the earlier state stays, in the file and here.
  nsresult KeepState(bool aExternalEnabled, const nsACString& aExternalNickname);
  // The same with the nickname the preferences hold (read inside the
  // change, so a nickname set meanwhile stays).
  nsresult KeepState(bool aExternalEnabled);
  nsresult ReadPrefs();
  // The internal certificate serves this run while the switch stays as the
  // preferences keep it: the start could not open the database that holds
  // the external one, and a later start that can serves it again.
  void UseInternalForThisRun();
  // NS_ERROR_WEBSERVER_NOT_KEPT, logged, while the certificates live in a
  // database of this run only: an install would be lost at the next start.
  nsresult RefuseUnkeptInstall(const char* aWhat);
  nsresult ReloadServer();

  // How the server reloads its TLS set-up. The server (the same module)
  // registers it when it initialises; until then, and when no server
  // service can be had, an install changes only the database and the
  // preferences.
  using ServerReloadFunction = nsresult (*)(nsISupports* aServer);
  static void SetServerReloadFunction(ServerReloadFunction aFunction);

 private:
  ~nsWebserverCert() = default;
  // Null aExternalNickname: the one the preferences hold.
  nsresult KeepStateOf(bool aExternalEnabled, const nsACString* aExternalNickname);

  // The external nickname and flag, read consistently.
  void GetState(nsACString& aExternalNickname, bool* aExternalEnabled);
  // The certificates that a new one replaces: those under the internal
  // nickname, and those under the external one while it is in use.
  std::vector<vemto::webserver::UniqueCert> CertsInUse();
  nsresult UninstallExternalLocked();
  nsresult InstallInternalLocked(const Cert_Option& aOptions);
  nsresult InstallExternalLocked(uint32_t aLength, const uint8_t* aData,
                                 const nsACString& aPassword);

  nsCOMPtr<nsILog4Logger> mLogger;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  // Installs and uninstalls one at a time: each one reads the state, changes
  // the database and then the state. Never held while the server reloads
  // (the reload may install the internal certificate itself).
  std::mutex mInstallLock;
  // A remote caller's install runs (key generation, an import, the reload
  // after it): a second one is refused (NS_ERROR_WEBSERVER_CONFLICT) rather
  // than queued behind it, so that callers cannot pile up work. The
  // server's own install at its TLS set-up waits for mInstallLock instead.
  std::atomic<bool> mRemoteInstallRunning{false};
  class RemoteInstall {
   public:
    explicit RemoteInstall(std::atomic<bool>& running)
        : mRunning(running), mTaken(!running.exchange(true)) {}
    ~RemoteInstall() {
      if (mTaken) mRunning = false;
    }
    RemoteInstall(const RemoteInstall&) = delete;
    RemoteInstall& operator=(const RemoteInstall&) = delete;
    bool Taken() const { return mTaken; }

   private:
    std::atomic<bool>& mRunning;
    const bool mTaken;
  };
  std::mutex mStateLock;  // guards the two fields below
  nsCString mExternalNickname;
  bool mExternalEnabled = false;
};

#endif
