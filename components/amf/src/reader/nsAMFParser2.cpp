#include "reader/nsAMFParser2.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFInputStream.h"
#include "nsIAMFObject2.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "reader/AMF3Tables.h"
#include "reader/AMFValueReader.h"

namespace {

constexpr nsCID kObject2CID = NS_AMFOBJECT2_CID;
constexpr nsCID kInputStreamCID = NS_AMFINPUTSTREAM_CID;

// Header and body values start in AMF0, each with fresh AMF3 tables.
nsresult ReadTopValue(nsIAMFInputStream* aStream, vemto::amf::ValueReader& aReader,
                      nsCOMPtr<nsIVariant>& aValue) {
  uint32_t length = 0;  // the value's length field is not used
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

nsresult ReadHeaders(nsIAMFInputStream* aStream, vemto::amf::ValueReader& aReader,
                     nsIAMFObject2* aPacket) {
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
    nsCOMPtr<nsIVariant> value;
    rv = ReadTopValue(aStream, aReader, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aPacket->AddHeader(NS_ConvertUTF8toUTF16(name), mustUnderstand != 0, value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ReadBodies(nsIAMFInputStream* aStream, vemto::amf::ValueReader& aReader,
                    nsIAMFObject2* aPacket) {
  uint16_t count = 0;
  nsresult rv = aStream->ReadInt16(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint16_t i = 0; i < count; ++i) {
    nsCString target, response;
    rv = aStream->ReadUTF(target);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aStream->ReadUTF(response);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIVariant> value;
    rv = ReadTopValue(aStream, aReader, value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aPacket->AddBody(NS_ConvertUTF8toUTF16(target), NS_ConvertUTF8toUTF16(response), value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFParser2, nsIAMFParser2)

NS_IMETHODIMP nsAMFParser2::ParseFromStream(nsIInputStream* aInput, nsIAMFObject2** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAMFObject2> packet = do_CreateInstance(kObject2CID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFInputStream> stream = do_CreateInstance(kInputStreamCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->Init(aInput);
  NS_ENSURE_SUCCESS(rv, rv);
  uint16_t version = 0;
  rv = stream->ReadInt16(&version);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetVersion(version);
  NS_ENSURE_SUCCESS(rv, rv);
  vemto::amf::ValueReader reader(stream);
  rv = ReadHeaders(stream, reader, packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadBodies(stream, reader, packet);
  NS_ENSURE_SUCCESS(rv, rv);
  packet.forget(aResult);
  return NS_OK;
}

NS_IMETHODIMP nsAMFParser2::ParseFromString(const nsACString& aInput, nsIAMFObject2** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = vemto::amf::ShareAsStream(aInput, input);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ParseFromStream(input, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
