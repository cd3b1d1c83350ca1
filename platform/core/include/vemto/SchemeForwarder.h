// The base of a protocol handler that has a scheme of its own and hands every
// other question to an inner handler (Inner: nsIProtocolHandler or an
// interface derived from it), which the subclass makes in its Init.
#ifndef VEMTO_SCHEMEFORWARDER_H
#define VEMTO_SCHEMEFORWARDER_H

#include "nsCOMPtr.h"
#include "nsIProtocolHandler.h"
#include "nsString.h"

namespace vemto {

template <class Iface, class Inner = nsIProtocolHandler>
class SchemeForwarder : public Iface {
 public:
  NS_IMETHOD GetScheme(nsACString& aScheme) override {
    aScheme.Assign(mScheme);
    return NS_OK;
  }
  NS_IMETHOD GetDefaultPort(int32_t* aPort) override { return mInner->GetDefaultPort(aPort); }
  NS_IMETHOD GetProtocolFlags(uint32_t* aFlags) override {
    return mInner->GetProtocolFlags(aFlags);
  }
  NS_IMETHOD NewURI(const nsACString& aSpec, const char* aCharset, nsIURI* aBase,
                    nsIURI** aResult) override {
    return mInner->NewURI(aSpec, aCharset, aBase, aResult);
  }
  NS_IMETHOD NewChannel2(nsIURI* aURI, nsISupports* aLoadInfo, nsIChannel** aResult) override {
    return mInner->NewChannel2(aURI, aLoadInfo, aResult);
  }
  NS_IMETHOD NewChannel(nsIURI* aURI, nsIChannel** aResult) override {
    return mInner->NewChannel(aURI, aResult);
  }
  NS_IMETHOD AllowPort(int32_t aPort, const char* aScheme, bool* aResult) override {
    return mInner->AllowPort(aPort, aScheme, aResult);
  }

 protected:
  explicit SchemeForwarder(const char* aScheme) : mScheme(aScheme) {}
  ~SchemeForwarder() = default;

  const char* const mScheme;
  nsCOMPtr<Inner> mInner;
};

}  // namespace vemto

#endif
