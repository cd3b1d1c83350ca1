// The handler the IO service hands out for a scheme that has none of its
// own: it still makes URIs, standard URLs for hierarchical schemes and
// simple URIs for the others.
#ifndef VEMTO_CORE_IOSERVICEDEFAULTHANDLER_H
#define VEMTO_CORE_IOSERVICEDEFAULTHANDLER_H

#include <string>

#include "nsIProtocolHandler.h"

namespace vemto::net {

class DefaultProtocolHandler final : public nsIProtocolHandler {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPROTOCOLHANDLER

  explicit DefaultProtocolHandler(std::string scheme) : mScheme(std::move(scheme)) {}

 private:
  ~DefaultProtocolHandler() = default;
  const std::string mScheme;
};

}  // namespace vemto::net

#endif
