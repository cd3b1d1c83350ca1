#include "reader/nsAMFParser.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFInputStream.h"
#include "nsIAMFObject.h"
#include "nsString.h"
#include "reader/AMF3Tables.h"
#include "reader/AMFAnyReader.h"

namespace {

constexpr nsCID kObjectCID = NS_AMFOBJECT_CID;
constexpr nsCID kInputStreamCID = NS_AMFINPUTSTREAM_CID;

// A header or body value: its length field (not used), its marker and the
// value, in AMF0 with fresh AMF3 tables.
nsresult ReadTopValue(nsIAMFInputStream* aStream, vemto::amf::AnyReader& aReader,
                      nsCOMPtr<nsIAMFAny>& aValue) {
  uint32_t length = 0;
  nsresult rv = aStream->ReadInt32(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  uint8_t marker = 0;
  rv = aStream->ReadByte(&marker);
  NS_ENSURE_SUCCESS(rv, rv);
  aReader.StartValue();
  rv = aReader.ReadAMF0(marker, aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ReadHeaders(nsIAMFInputStream* aStream, vemto::amf::AnyReader& aReader,
                     nsIAMFObject* aPacket) {
  uint16_t count = 0;
  nsresult rv = aStream->ReadInt16(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint16_t i = 0; i < count; ++i) {
    nsCString name;
    rv = aStream->ReadUTF(name);
    NS_ENSURE_SUCCESS(rv, rv);
    uint8_t mustUnderstand = 0;
    rv = aStream->ReadByte(&mustUnderstand);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIAMFAny> value;
    rv = ReadTopValue(aStream, aReader, value);
    NS_ENSURE_SUCCESS(rv, rv);
    // Must-understand only for the byte 1, as booleans read here.
    rv = aPacket->AddHeader(name, mustUnderstand == 0x01, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ReadBodies(nsIAMFInputStream* aStream, vemto::amf::AnyReader& aReader,
                    nsIAMFObject* aPacket) {
  uint16_t count = 0;
  nsresult rv = aStream->ReadInt16(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint16_t i = 0; i < count; ++i) {
    nsCString target, response;
    rv = aStream->ReadUTF(target);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aStream->ReadUTF(response);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIAMFAny> value;
    rv = ReadTopValue(aStream, aReader, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aPacket->AddBody(target, response, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFParser, nsIAMFParser)

NS_IMETHODIMP nsAMFParser::ParseFromStream(nsIInputStream* aInput, nsIAMFObject** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_ARG(aInput);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAMFObject> packet = do_CreateInstance(kObjectCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFInputStream> stream = do_CreateInstance(kInputStreamCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->Init(aInput);
  NS_ENSURE_SUCCESS(rv, rv);
  // Any version is kept; every value starts in AMF0 whatever it is.
  uint16_t version = 0;
  rv = stream->ReadInt16(&version);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetVersion(version);
  NS_ENSURE_SUCCESS(rv, rv);
  vemto::amf::AnyReader reader(stream);
  rv = ReadHeaders(stream, reader, packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadBodies(stream, reader, packet);
  NS_ENSURE_SUCCESS(rv, rv);
  packet.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsAMFParser::ParseFromString(const nsACString& aInput, nsIAMFObject** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = vemto::amf::ShareAsStream(aInput, input);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ParseFromStream(input, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
