// The archive protocol handler: keeps the registered packages by key and
// makes the URIs and channels of their members.
#ifndef VEMTO_SERVICES_ARCHIVEPROTOCOLHANDLER_H
#define VEMTO_SERVICES_ARCHIVEPROTOCOLHANDLER_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "archive/ArchivePackage.h"
#include "nsIArchiveProtocolHandler.h"

namespace vemto::archive {

class ArchiveProtocolHandler final : public nsIArchiveProtocolHandler {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER
  NS_DECL_NSIARCHIVEPROTOCOLHANDLER

  // The package registered under the key, or null.
  std::shared_ptr<ArchivePackage> Find(const std::string& aKey);

 private:
  ~ArchiveProtocolHandler() = default;

  struct Registration {
    std::shared_ptr<ArchivePackage> package;
    // Pages showing the package under this key: each unregisters once, and
    // the last one takes it away. The zip reader lock keeps an
    // unregistered package open.
    uint32_t registrations = 0;
  };
  // A package is known by the caller's key and its own URL: packages of one
  // folder (or one frame) must never share a key.
  using Identity = std::pair<std::string, std::string>;

  std::mutex mLock;
  // Handed-out key by identity, and registrations by handed-out key.
  std::map<Identity, std::string> mKeys;
  std::map<std::string, Registration> mPackages;
  uint32_t mNextKey = 1;
};

}  // namespace vemto::archive

#endif
