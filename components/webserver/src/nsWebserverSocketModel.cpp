// The TLS model socket of a secure listener comes with the server
// certificate set-up; until then a secure listener cannot be bound, and says
// so rather than accepting connections it could not protect.
#include "Log4Sequence.h"
#include "nsWebserverSocket.h"

nsresult nsWebserverSocket::InitSocketModel() {
  NS_ENSURE_TRUE(mCert != nullptr, NS_ERROR_FAILURE);
  return NS_ERROR_NOT_IMPLEMENTED;
}
