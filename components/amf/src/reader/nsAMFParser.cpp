#include "reader/nsAMFParser.h"

#include "Log4Sequence.h"
#include "nsIAMFObject.h"
#include "nsString.h"
#include "reader/AMFAnyReader.h"

namespace {

constexpr nsCID kPacketCID = NS_AMFOBJECT_CID;

// Where the reader puts what it finds.
struct PacketSink {
  nsIAMFObject* packet;

  // Any version is kept; every value starts in AMF0 whatever it is.
  nsresult Version(uint16_t aVersion) { return packet->SetVersion(aVersion); }
  // Must-understand only for the byte 1, as booleans read here.
  nsresult Header(const nsCString& aName, uint8_t aMustUnderstand, nsIAMFAny* aValue) {
    return packet->AddHeader(aName, aMustUnderstand == 0x01, aValue);
  }
  nsresult Body(const nsCString& aTarget, const nsCString& aResponse, nsIAMFAny* aValue) {
    return packet->AddBody(aTarget, aResponse, aValue);
  }
};

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFParser, nsIAMFParser)

NS_IMETHODIMP nsAMFParser::ParseFromStream(nsIInputStream* aInput, nsIAMFObject** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_ARG(aInput);
  return vemto::amf::ParsePacket<vemto::amf::AnyModel, PacketSink>(aInput, kPacketCID, aResult);
}

NS_IMETHODIMP nsAMFParser::ParseFromString(const nsACString& aInput, nsIAMFObject** aResult) {
  return vemto::amf::ParseString(this, aInput, aResult);
}
