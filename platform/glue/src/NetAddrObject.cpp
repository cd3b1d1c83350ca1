/*
 * Wraps a copy of an NSPR network address in a reference-counted, read-only object. Each getter
 * looks at the address family first, because it decides which member of the PRNetAddr union may be
 * read. Fields are converted from network byte order where NSPR stores them that way.
 */
#include "vemto/NetAddrObject.h"

#include <prnetdb.h>

#include <cstring>

#include "mozilla/RefPtr.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "vemto/AnswerValue.h"
#include "vemto/FailureCodes.h"

namespace {

class NetAddrObject final : public nsINetAddr {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSINETADDR

  explicit NetAddrObject(const PRNetAddr& aAddress) : mAddress(aAddress) {}

 private:
  ~NetAddrObject() = default;

  // A full copy, so the caller's PRNetAddr can go away. Being const, it can be read from several
  // threads.
  const PRNetAddr mAddress;
};

NS_IMPL_ISUPPORTS(NetAddrObject, nsINetAddr)

NS_IMETHODIMP NetAddrObject::GetFamily(uint16_t* aFamily) {
  switch (mAddress.raw.family) {
    case PR_AF_INET:
      return vemto::AnswerValue(aFamily, FAMILY_INET);
    case PR_AF_INET6:
      return vemto::AnswerValue(aFamily, FAMILY_INET6);
    case PR_AF_LOCAL:
      return vemto::AnswerValue(aFamily, FAMILY_LOCAL);
    default:
      return NS_ERROR_UNEXPECTED;
  }
}

NS_IMETHODIMP NetAddrObject::GetAddress(nsACString& aAddress) {
  if (mAddress.raw.family == PR_AF_LOCAL) {
    // A path may fill the array without a terminator, so the search for its end stops at the array
    // size.
    aAddress.Assign(mAddress.local.path, strnlen(mAddress.local.path, sizeof mAddress.local.path));
    return NS_OK;
  }
  // The longest plain IPv6 text needs 46 bytes with its terminator, so 64 leaves room.
  char text[64];
  if (PR_NetAddrToString(&mAddress, text, sizeof text) != PR_SUCCESS) return NS_ERROR_FAILURE;
  aAddress.Assign(text);
  return NS_OK;
}

NS_IMETHODIMP NetAddrObject::GetPort(uint16_t* aPort) {
  switch (mAddress.raw.family) {
    case PR_AF_INET:
      // Stored in network order: port 443 is the bytes 01 BB, which a little-endian host would
      // misread as 47873.
      return vemto::AnswerValue(aPort, PR_ntohs(mAddress.inet.port));
    case PR_AF_INET6:
      return vemto::AnswerValue(aPort, PR_ntohs(mAddress.ipv6.port));
    default:
      // Families without ports answer 0 as success, whereas flow and scope fail outside IPv6.
      return vemto::AnswerValue(aPort, 0);
  }
}

NS_IMETHODIMP NetAddrObject::GetFlow(uint32_t* aFlow) {
  if (mAddress.raw.family != PR_AF_INET6) return NS_ERROR_NOT_APPLICABLE;
  return vemto::AnswerValue(aFlow, PR_ntohl(mAddress.ipv6.flowinfo));
}

NS_IMETHODIMP NetAddrObject::GetScope(uint32_t* aScope) {
  if (mAddress.raw.family != PR_AF_INET6) return NS_ERROR_NOT_APPLICABLE;
  // Unlike the flow field, scope_id is kept in host order, so it is not swapped.
  return vemto::AnswerValue(aScope, mAddress.ipv6.scope_id);
}

}  // namespace

nsresult NS_NewNsINetAddr(const PRNetAddr* aAddress, nsINetAddr** aResult) {
  if (!aAddress || !aResult) return NS_ERROR_NULL_POINTER;
  RefPtr<NetAddrObject> object = new NetAddrObject(*aAddress);
  // Hands the reference held by object to the caller without changing the count; the caller must
  // release it.
  object.forget(aResult);
  return NS_OK;
}
