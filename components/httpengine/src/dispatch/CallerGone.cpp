/*
 * Asks the socket transport whether it is alive and takes a failed query as gone.
 */
#include "dispatch/CallerGone.h"

#include "nsISocketTransport.h"

namespace vemto::httpengine {

bool CallerGone(nsISocketTransport* aConnection) {
  if (!aConnection) return false;
  bool alive = false;
  return NS_FAILED(aConnection->IsAlive(&alive)) || !alive;
}

}  // namespace vemto::httpengine
