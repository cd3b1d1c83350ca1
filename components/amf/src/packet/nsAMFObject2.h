// The second-generation AMF packet: what the reader fills and the writer
// reads.
#ifndef AMF_PACKET_NSAMFOBJECT2_H
#define AMF_PACKET_NSAMFOBJECT2_H

#include "nsCOMPtr.h"
#include "nsIAMFObject2.h"
#include "nsIMutableArray.h"
#include "packet/PacketLists.h"

namespace vemto::amf {
inline constexpr char kArrayContractID[] = NS_VEMTO_ARRAY_CONTRACTID;
}

class nsAMFObject2 final
    : public nsIAMFObject2,
      public vemto::amf::PacketLists<nsIMutableArray, vemto::amf::kArrayContractID> {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFOBJECT2

 private:
  ~nsAMFObject2() = default;

  uint16_t mVersion = 2;
};

#endif
