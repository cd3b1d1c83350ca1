// What a connection's request loop needs of the provider that serves it:
// the dispatch of a parsed request, the preferences and the session
// manager. The loop knows nothing else of its provider.
#ifndef HTTPENGINE_LOOP_CONNECTIONSERVICES_H
#define HTTPENGINE_LOOP_CONNECTIONSERVICES_H

#include "nscore.h"

class nsHttpdMethodProviderData;
class nsIPrefBranch;
class nsIWebserverSessionManager;

namespace vemto::httpengine {

class ConnectionServices {
 public:
  // NS_OK whenever a status is on the response; a provider failure that
  // names no status comes back as it was.
  virtual nsresult DealProvider(nsHttpdMethodProviderData* data) = 0;
  virtual nsIPrefBranch* Prefs() const = 0;
  virtual nsIWebserverSessionManager* SessionManager() const = 0;

 protected:
  ~ConnectionServices() = default;
};

}  // namespace vemto::httpengine

#endif
