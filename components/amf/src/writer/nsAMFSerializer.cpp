/*
 * Writes a packet object as a version, a header count of zero, a body count and then the bodies,
 * each made of two texts, a length mark and a value. SerializeToStream drives the work: BodyRecord
 * unwraps each list element into its record, and WriteBody reads that record by key and passes the
 * value to an AnyWriter. SerializeToString runs the same path over a string. The first failure is
 * returned, and nothing here takes back bytes already written.
 */
#include "writer/nsAMFSerializer.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFAny.h"
#include "nsIAMFArray.h"
#include "nsIAMFObject.h"
#include "nsIAMFOutputStream.h"
#include "nsString.h"
#include "streams/nsStringOutputStream.h"
#include "writer/AnyWriter.h"

namespace {

constexpr nsCID kOutputStreamCID = NS_AMFOUTPUTSTREAM_CID;
// Goes out where a body's length belongs. The value follows this field and is not measured
// beforehand.
constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

// The value under aKey of a record, as a first-generation value; a stored
// null stays null, any other object is refused.
nsresult Entry(nsIAMFArray* aRecord, const nsACString& aKey, nsCOMPtr<nsIAMFAny>& aValue) {
  nsCOMPtr<nsISupports> entry;
  nsresult rv = aRecord->GetElement(aKey, getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  aValue = do_QueryInterface(entry);
  return entry && !aValue ? NS_ERROR_FAILURE : NS_OK;
}

// Target and response must be present as text: unlike the body's value, a stored null is refused
// here.
nsresult WriteText(nsIAMFOutputStream* aStream, nsIAMFArray* aRecord, const nsACString& aKey) {
  nsCOMPtr<nsIAMFAny> value;
  nsresult rv = Entry(aRecord, aKey, value);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(value, NS_ERROR_FAILURE);
  nsCString text;
  rv = value->GetACString(text);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStream->WriteUTF(text);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The order of the calls is the order on the wire: target, response, length, value.
nsresult WriteBody(nsIAMFOutputStream* aStream, nsIAMFArray* aRecord, uint16_t aFlag) {
  nsresult rv = WriteText(aStream, aRecord, "target"_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteText(aStream, aRecord, "response"_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStream->WriteInt32(kUnknownLength);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFAny> value;
  // A null value is allowed and reaches WriteData, which writes it as null.
  rv = Entry(aRecord, "value"_ns, value);
  NS_ENSURE_SUCCESS(rv, rv);
  // A new writer for each body gives each one its own mWire.
  vemto::amf::AnyWriter writer(aStream);
  rv = writer.WriteData(value, aFlag);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The record a body list holds under aIndex: a value holding an array.
nsresult BodyRecord(nsIAMFArray* aBodies, uint32_t aIndex, nsCOMPtr<nsIAMFArray>& aRecord) {
  nsCOMPtr<nsISupports> element;
  nsresult rv = aBodies->GetElementAt(int32_t(aIndex), getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFAny> value = do_QueryInterface(element);
  // A null element is refused along with objects of other types, since a body needs a record to
  // read from.
  NS_ENSURE_TRUE(value, NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> object;
  rv = value->GetInterface(getter_AddRefs(object));
  NS_ENSURE_SUCCESS(rv, rv);
  aRecord = do_QueryInterface(object);
  NS_ENSURE_TRUE(aRecord, NS_ERROR_FAILURE);
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFSerializer, nsIAMFSerializer)

NS_IMETHODIMP nsAMFSerializer::SerializeToStream(nsIAMFObject* aPacket, uint16_t aEncoding,
                                                 nsIOutputStream* aOutput) {
  // The encoding is later handed to AnyWriter as its flag, so the two constants have to agree with
  // kAMF0 and kAMF3 there.
  if (aEncoding != ENCODING_AMF0 && aEncoding != ENCODING_AMF3) return NS_ERROR_FAILURE;
  NS_ENSURE_ARG(aPacket);
  NS_ENSURE_ARG(aOutput);
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAMFOutputStream> stream = do_CreateInstance(kOutputStreamCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->Init(aOutput);
  NS_ENSURE_SUCCESS(rv, rv);
  // The version of the encoding, and no headers.
  rv = stream->WriteInt16(aEncoding == ENCODING_AMF0 ? 0 : 3);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->WriteInt16(0);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFArray> bodies;
  rv = aPacket->GetBodies(getter_AddRefs(bodies));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(bodies, NS_ERROR_UNEXPECTED);
  uint32_t count = 0;
  rv = bodies->GetLength(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  // The count field has 16 bits. Without this check 65536 bodies would be cast to a count of 0.
  if (count > 0xFFFF) return NS_ERROR_FAILURE;
  rv = stream->WriteInt16(uint16_t(count));
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint32_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIAMFArray> record;
    rv = BodyRecord(bodies, i, record);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteBody(stream, record, aEncoding);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Arguments are checked inside SerializeToStream, whose result comes back through WriteIntoString.
NS_IMETHODIMP nsAMFSerializer::SerializeToString(nsIAMFObject* aPacket, uint16_t aEncoding,
                                                 nsACString& aResult) {
  nsresult rv = vemto::amf::WriteIntoString(aResult, [&](nsIOutputStream* aOutput) {
    return SerializeToStream(aPacket, aEncoding, aOutput);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
