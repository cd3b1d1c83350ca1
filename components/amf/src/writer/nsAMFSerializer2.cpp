/*
 * Writes AMF packets from property bags and variants, either whole or in pieces. SerializeToStream
 * puts out the version, the header count and every body, while SerializeStart and SerializeBody
 * let a caller build the same layout step by step. Both ways meet in WriteBodyParts, which writes
 * one body and gives its value to a new ValueWriter. A caller using the pieces puts the start
 * first and then as many bodies as it announced, all with the same version.
 */
#include "writer/nsAMFSerializer2.h"

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIAMFOutputStream.h"
#include "nsIArray.h"
#include "nsIPropertyBag.h"
#include "nsIPropertyBag2.h"
#include "nsString.h"
#include "streams/nsStringOutputStream.h"
#include "writer/AMFValueWriter.h"

namespace {

constexpr nsCID kOutputStreamCID = NS_AMFOUTPUTSTREAM_CID;
// The value length of a body: the published mark for "not given".
constexpr uint32_t kUnknownLength = 0xFFFFFFFF;

// Writes the two texts, the length mark and the value in wire order. The version is checked here
// because SerializeBody passes its argument on untested.
nsresult WriteBodyParts(nsIAMFOutputStream* aStream, const nsACString& aTarget,
                        const nsACString& aResponse, nsIVariant* aValue, uint16_t aVersion) {
  nsresult rv = aStream->WriteUTF(aTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStream->WriteUTF(aResponse);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aStream->WriteInt32(kUnknownLength);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aValue) return NS_ERROR_INVALID_ARG;
  if (aVersion != nsIAMFObject2::AMF0 && aVersion != nsIAMFObject2::AMF3) return NS_ERROR_FAILURE;
  vemto::amf::ValueWriter writer(aStream);
  // The value of a body sits where an AMF0 value is expected, so false is passed and AMF3 data
  // gets its switch marker.
  rv = aVersion == nsIAMFObject2::AMF0 ? writer.WriteAMF0(aValue) : writer.WriteAMF3(aValue, false);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// All three properties are fetched before the first write, so a body that lacks one fails without
// putting out any of its own bytes.
nsresult WriteBody(nsIAMFOutputStream* aStream, nsIPropertyBag2* aBody, uint16_t aVersion) {
  nsCString target, response;
  nsresult rv = aBody->GetPropertyAsAUTF8String(u"target"_ns, target);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aBody->GetPropertyAsAUTF8String(u"response"_ns, response);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIPropertyBag> bag = do_QueryInterface(aBody, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIVariant> value;
  rv = bag->GetProperty(u"value"_ns, getter_AddRefs(value));
  NS_ENSURE_SUCCESS(rv, rv);
  return WriteBodyParts(aStream, target, response, value, aVersion);
}

// Init may fail after aStream has been set, so callers have to test the result and not the
// pointer.
nsresult NewStream(nsIOutputStream* aOutput, nsCOMPtr<nsIAMFOutputStream>& aStream) {
  NS_ENSURE_ARG(aOutput);
  nsresult rv = NS_OK;
  aStream = do_CreateInstance(kOutputStreamCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return aStream->Init(aOutput);
}

// Writes the 16-bit count of a list; NS_ERROR_FAILURE, writing nothing, for
// more than it holds.
nsresult WriteCount(nsIAMFOutputStream* aStream, nsIArray* aList, uint16_t& aCount) {
  // A packet that gives no list is an error, which differs from an empty list: that one is written
  // as a count of 0.
  NS_ENSURE_TRUE(aList, NS_ERROR_UNEXPECTED);
  uint32_t length = 0;
  nsresult rv = aList->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  if (length > 0xFFFF) return NS_ERROR_FAILURE;
  aCount = uint16_t(length);
  rv = aStream->WriteInt16(aCount);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The count goes out before the bodies are looked at, so each element must then yield a body. One
// that is not an nsIPropertyBag2 ends the packet with an error.
nsresult WriteBodies(nsIAMFOutputStream* aStream, nsIAMFObject2* aPacket, uint16_t aVersion) {
  nsCOMPtr<nsIArray> bodies;
  uint16_t count = 0;
  nsresult rv = aPacket->GetBodies(getter_AddRefs(bodies));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteCount(aStream, bodies, count);
  NS_ENSURE_SUCCESS(rv, rv);
  // The 16-bit index cannot wrap: at the largest count, 65535, the last body has index 65534 and
  // the next step ends the loop.
  for (uint16_t i = 0; i < count; ++i) {
    nsCOMPtr<nsIPropertyBag2> body;
    rv = bodies->QueryElementAt(i, NS_GET_IID(nsIPropertyBag2), getter_AddRefs(body));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = WriteBody(aStream, body, aVersion);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsAMFSerializer2, nsIAMFSerializer2)

NS_IMETHODIMP nsAMFSerializer2::SerializeToStream(nsIAMFObject2* aPacket,
                                                  nsIOutputStream* aOutput) {
  NS_ENSURE_ARG(aPacket);
  nsCOMPtr<nsIAMFOutputStream> stream;
  nsresult rv = NewStream(aOutput, stream);
  NS_ENSURE_SUCCESS(rv, rv);
  uint16_t version = 0;
  rv = aPacket->GetVersion(&version);
  NS_ENSURE_SUCCESS(rv, rv);
  // The packet's version is written as the object gives it, and the same number later selects the
  // encoding of each body.
  rv = stream->WriteInt16(version);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsIArray> headers;
  uint16_t headerCount = 0;
  rv = aPacket->GetHeaders(getter_AddRefs(headers));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteCount(stream, headers, headerCount);
  NS_ENSURE_SUCCESS(rv, rv);
  // Headers are never written: a packet that has any cannot be.
  if (headerCount != 0) return NS_ERROR_NOT_IMPLEMENTED;

  rv = WriteBodies(stream, aPacket, version);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP nsAMFSerializer2::SerializeToString(nsIAMFObject2* aPacket, nsACString& aResult) {
  nsresult rv = vemto::amf::WriteIntoString(
      aResult, [&](nsIOutputStream* aOutput) { return SerializeToStream(aPacket, aOutput); });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Writes three 16-bit fields and no bodies; version 3 with two bodies gives 3, 0, 2. The count is
// taken on trust from the caller, who has to append exactly that many bodies.
NS_IMETHODIMP nsAMFSerializer2::SerializeStart(uint16_t aVersion, uint16_t aCount,
                                               nsIOutputStream* aOutput) {
  nsCOMPtr<nsIAMFOutputStream> stream;
  nsresult rv = NewStream(aOutput, stream);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->WriteInt16(aVersion);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stream->WriteInt16(0);  // no headers
  NS_ENSURE_SUCCESS(rv, rv);
  return stream->WriteInt16(aCount);
}

// Returns the bytes of a single body, without version or counts, ready to follow the output of
// SerializeStart or an earlier body. Each call sets up its own stream and writer, so no state is
// carried from one body to the next.
NS_IMETHODIMP nsAMFSerializer2::SerializeBody(uint16_t aVersion, const nsACString& aTarget,
                                              const nsACString& aResponse, nsIVariant* aValue,
                                              nsACString& aResult) {
  return vemto::amf::WriteIntoString(aResult, [&](nsIOutputStream* aOutput) {
    nsCOMPtr<nsIAMFOutputStream> stream;
    nsresult rv = NewStream(aOutput, stream);
    NS_ENSURE_SUCCESS(rv, rv);
    return WriteBodyParts(stream, aTarget, aResponse, aValue, aVersion);
  });
}
