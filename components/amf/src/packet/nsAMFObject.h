// The AMF packet object of the first generation.
#ifndef AMF_PACKET_NSAMFOBJECT_H
#define AMF_PACKET_NSAMFOBJECT_H

#include "nsCOMPtr.h"
#include "nsIAMFArray.h"
#include "nsIAMFObject.h"
#include "packet/PacketLists.h"

class nsIAMFAny;

namespace vemto::amf {
// PacketLists takes this by reference as a template argument. Being inline, it is one object in
// the whole program, so the base class is the same type in each source file.
inline constexpr nsCID kAMFArrayCID = NS_AMFARRAY_CID;
}

class nsAMFObject final : public nsIAMFObject,
                          public vemto::amf::PacketLists<nsIAMFArray, vemto::amf::kAMFArrayCID> {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIAMFOBJECT

 private:
  ~nsAMFObject() = default;

  uint16_t mVersion = 0;
};

#endif
