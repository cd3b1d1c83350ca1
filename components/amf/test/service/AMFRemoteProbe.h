// The object the remoting service's tests call, and the provider that
// resolves "svc.<method>" to it.
#ifndef AMF_TEST_SERVICE_AMFREMOTEPROBE_H
#define AMF_TEST_SERVICE_AMFREMOTEPROBE_H

#include <vector>

#include "nsCOMPtr.h"
#include "nsIAMFRemoteProbe.h"
#include "nsIAMFService.h"

class AMFRemoteProbe final : public nsIAMFRemoteProbe, public nsIAMFRemoteHidden {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFREMOTEPROBEBASE
  NS_DECL_NSIAMFREMOTEPROBE
  NS_IMETHOD Ping(int32_t* aResult) override;

  int32_t mCounter = 0;
  int mPings = 0;

 private:
  ~AMFRemoteProbe() = default;
};

class AMFTestProvider final : public nsIAMFServiceProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFSERVICEPROVIDER

  explicit AMFTestProvider(AMFRemoteProbe* aProbe) : mProbe(aProbe) {}

  // Offered in this order for every target.
  std::vector<nsIID> mInterfaces;
  nsCOMPtr<nsIAMFRemoteProbe> mProbe;

 private:
  ~AMFTestProvider() = default;
};

#endif
