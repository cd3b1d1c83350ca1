// The TLS model socket of a secure listener: an unconnected descriptor that
// carries the server certificate, its key and every TLS setting; each
// accepted connection is imported through it (OnSocketAccepted).
#include <ssl.h>

#include <utility>

#include "Log4Sequence.h"
#include "tls/nsWebserverSSL.h"
#include "transport/nsWebserverSocket.h"

nsresult nsWebserverSocket::InitSocketModel() {
  NS_ENSURE_TRUE(mCert != nullptr, NS_ERROR_FAILURE);

  PRFileDesc* tcp = PR_NewTCPSocket();
  PRFileDesc* model = tcp ? SSL_ImportFD(nullptr, tcp) : nullptr;
  if (!model && tcp) PR_Close(tcp);
  NS_ENSURE_TRUE(model, NS_ERROR_FAILURE);

  // Configured before anyone can see it: imports only read the model.
  nsresult rv = vemto::webserver::ConfigureTlsModel(model, mCert, mIncludeRoot);
  if (NS_FAILED(rv)) {
    PR_Close(model);
    return NS_ERROR_FAILURE;
  }
  PRFileDesc* previous = nullptr;
  {
    mozilla::MutexAutoLock guard(mLock);
    previous = std::exchange(mModelFD, model);
  }
  // Connections imported from the previous model keep their own copy.
  if (previous) PR_Close(previous);
  return NS_OK;
}
