/*
 * Turns one AMF packet, read from a stream or a string, into a second-generation packet object.
 * The shared packet reader decodes the values through VariantModel and hands the version, headers
 * and bodies to PacketSink, which passes them on to the packet.
 */
#include "reader/nsAMFParser2.h"

#include "Log4Sequence.h"
#include "nsIAMFObject2.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "reader/AMFValueReader.h"

namespace {

constexpr nsCID kPacketCID = NS_AMFOBJECT2_CID;

// Where the reader puts what it finds.
struct PacketSink {
  nsIAMFObject2* packet;

  // The packet refuses a version other than 0 and 3.
  nsresult Version(uint16_t aVersion) { return packet->SetVersion(aVersion); }
  // Any nonzero byte means must-understand, in line with VariantModel's booleans: 0 gives false, 1
  // and 2 both give true.
  nsresult Header(const nsCString& aName, uint8_t aMustUnderstand, nsIVariant* aValue) {
    return packet->AddHeader(NS_ConvertUTF8toUTF16(aName), aMustUnderstand != 0, aValue);
  }
  nsresult Body(const nsCString& aTarget, const nsCString& aResponse, nsIVariant* aValue) {
    return packet->AddBody(NS_ConvertUTF8toUTF16(aTarget), NS_ConvertUTF8toUTF16(aResponse),
                           aValue);
  }
};

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFParser2, nsIAMFParser2)

NS_IMETHODIMP nsAMFParser2::ParseFromStream(nsIInputStream* aInput, nsIAMFObject2** aResult) {
  return vemto::amf::ParsePacket<vemto::amf::VariantModel, PacketSink>(aInput, kPacketCID, aResult);
}

NS_IMETHODIMP nsAMFParser2::ParseFromString(const nsACString& aInput, nsIAMFObject2** aResult) {
  return vemto::amf::ParseString(this, aInput, aResult);
}
