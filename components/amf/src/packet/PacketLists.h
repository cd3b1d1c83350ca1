// The two lists of a packet, headers and bodies, as both generations' packet
// classes hold them: made together when the packet is, so that a packet is
// handed out with both or not at all.
#ifndef AMF_PACKET_PACKETLISTS_H
#define AMF_PACKET_PACKETLISTS_H

#include "Log4Sequence.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"

namespace vemto::amf {

// kListClass: the lists' class ID or contract ID.
template <class List, const auto& kListClass>
class PacketLists {
 public:
  nsresult Init() {
    nsresult rv = NS_OK;
    mHeaders = do_CreateInstance(kListClass, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    mBodies = do_CreateInstance(kListClass, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }

 protected:
  ~PacketLists() = default;

  nsCOMPtr<List> mHeaders;
  nsCOMPtr<List> mBodies;
};

}  // namespace vemto::amf

#endif
