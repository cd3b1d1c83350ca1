#include "post/nsHttpdPostAmfProvider.h"

#include <iterator>

#include "Log4Sequence.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIAMFParser2.h"
#include "nsIHttpdMethodProviderData.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsIPropertyBag.h"
#include "nsIPropertyBag2.h"
#include "nsIStorageStream.h"
#include "nsIWritablePropertyBag.h"
#include "nsIWritablePropertyBag2.h"
#include "nsIWritableVariant.h"
#include "nsStreamUtils.h"
#include "vemto/StreamUtils.h"

namespace {

constexpr nsCID kParserCID = NS_AMFPARSER2_CID;
constexpr nsCID kSerializerCID = NS_AMFSERIALIZER2_CID;

// What an answer body's target adds to the caller's response prefix, and
// the longest target a body can carry.
constexpr char16_t kOnResult[] = u"/onResult";
constexpr char16_t kOnStatus[] = u"/onStatus";
static_assert(std::size(kOnResult) == std::size(kOnStatus));
constexpr size_t kMaxTargetLength = 0xFFFF;

// The answer is built whole in memory, so that it goes out with its length.
constexpr uint32_t kAnswerSegmentSize = 4096;
constexpr uint32_t kAnswerMaxSize = UINT32_MAX;
constexpr uint32_t kBodyBufferSize = 4096;

// The request packet of aBody; a failure for a bad packet, for bytes after
// it, or for a body that breaks off after it (nothing is called then).
nsresult ReadPacket(nsIAMFParser2* aParser, nsIInputStream* aBody,
                    nsCOMPtr<nsIAMFObject2>& aPacket) {
  NS_ENSURE_ARG(aBody);
  // The reader reads a buffered stream in place and leaves what follows the
  // packet in it; over any other it would buffer ahead of the packet's end
  // where the rest could not be seen.
  nsCOMPtr<nsIInputStream> body = aBody;
  nsresult rv = NS_OK;
  if (!NS_InputStreamIsBuffered(aBody)) {
    rv = NS_NewBufferedInputStream(getter_AddRefs(body), aBody, kBodyBufferSize);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = aParser->ParseFromStream(body, getter_AddRefs(aPacket));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aPacket, NS_ERROR_UNEXPECTED);
  char next = 0;
  uint32_t read = 0;
  rv = body->Read(&next, 1, &read);
  if (rv == NS_BASE_STREAM_CLOSED) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  return read != 0 ? NS_ERROR_ILLEGAL_VALUE : NS_OK;
}

// aData into aOutput, whole.
nsresult WriteWhole(nsIOutputStream* aOutput, const nsACString& aData) {
  uint64_t done = 0;
  nsresult rv = NS_WorkWithStream(
      [&](uint32_t aMax, uint64_t aOffset, uint32_t* aMoved) {
        return aOutput->Write(aData.BeginReading() + aOffset, aMax, aMoved);
      },
      aData.Length(), &done);
  NS_ENSURE_SUCCESS(rv, rv);
  return done == aData.Length() ? NS_OK : NS_ERROR_FAILURE;
}

}  // namespace

NS_IMETHODIMP nsHttpdPostAmfProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  nsIHttpdResponse* response = aData->mResponse;
  NS_ENSURE_TRUE(response, NS_ERROR_INVALID_ARG);
  // Remote calls are for authenticated users only.
  if (!aData->mUserContext) return response->SetStatus(403);

  nsresult rv;
  nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(kParserCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIAMFSerializer2> serializer = do_CreateInstance(kSerializerCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  // The reader refuses a version other than 0 and 3, a packet cut short and
  // one of too many values; nothing may follow the packet.
  nsCOMPtr<nsIAMFObject2> request;
  if (NS_FAILED(ReadPacket(parser, aData->mBody, request))) return response->SetStatus(400);

  Resolver resolver = MakeResolver(aData);
  nsCOMPtr<nsIArray> bodies;
  rv = request->GetBodies(getter_AddRefs(bodies));
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t count = 0;
  if (NS_FAILED(bodies->GetLength(&count)) || count == 0) return response->SetStatus(400);
  // A packet is one request's worth of work on one worker thread, bounded
  // as a JSON-RPC batch is, and refused whole before any call runs.
  if (!TakesCalls(count)) return response->SetStatus(413);

  std::vector<Call> calls;
  bool invalid = false;
  rv = PrepareCalls(bodies, count, calls, &invalid);
  NS_ENSURE_SUCCESS(rv, rv);
  if (invalid) return response->SetStatus(400);

  uint16_t version = 0;
  rv = request->GetVersion(&version);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCString> answers;
  rv = RunCalls(resolver, serializer, version, calls, answers);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SendPacket(serializer, version, answers, response);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult nsHttpdPostAmfProvider::PrepareCalls(nsIArray* aBodies, uint32_t aCount,
                                              std::vector<Call>& aCalls, bool* aInvalid) {
  aCalls.reserve(aCount);
  for (uint32_t i = 0; i < aCount; ++i) {
    nsCOMPtr<nsIPropertyBag> bag;
    nsresult rv = aBodies->QueryElementAt(i, NS_GET_IID(nsIPropertyBag), getter_AddRefs(bag));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIPropertyBag2> typed = do_QueryInterface(bag, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    Call call;
    rv = typed->GetPropertyAsAUTF8String(u"target"_ns, call.target);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = typed->GetPropertyAsAString(u"response"_ns, call.response);
    NS_ENSURE_SUCCESS(rv, rv);
    // A call whose answer could not be named is not made.
    if (NS_ConvertUTF16toUTF8(call.response).Length() + std::size(kOnStatus) - 1 >
        kMaxTargetLength) {
      *aInvalid = true;
      return NS_OK;
    }
    nsCOMPtr<nsIVariant> value;
    rv = bag->GetProperty(u"value"_ns, getter_AddRefs(value));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = mDispatcher->PrepareArgumentsArray(value, &call.arguments.count, &call.arguments.values);
    if (rv == NS_ERROR_INVALID_ARG) {
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("debug");
      LOG4_WARN(logger, "invalid arguments");
      *aInvalid = true;
      return NS_OK;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    aCalls.push_back(std::move(call));
  }
  return NS_OK;
}

nsresult nsHttpdPostAmfProvider::RunCalls(nsIHttpdWebservicesProvider* aResolver,
                                          nsIAMFSerializer2* aSerializer, uint16_t aVersion,
                                          std::vector<Call>& aCalls,
                                          std::vector<nsCString>& aBodies) {
  aBodies.reserve(aCalls.size());
  for (Call& call : aCalls) {
    // The arguments may hold objects of the caller's session: they go as
    // soon as their call is over.
    const Arguments arguments = std::move(call.arguments);
    uint16_t status = 0;
    nsCOMPtr<nsIVariant> result;
    const nsresult called = mDispatcher->Call(call.target, aResolver, arguments.count,
                                              arguments.values, &status, getter_AddRefs(result));
    nsresult rv;
    nsCString body;
    if (NS_SUCCEEDED(called) && status == 200) {
      if (!result) {
        // A method without result answers an empty value.
        nsCOMPtr<nsIWritableVariant> empty = do_CreateInstance(NS_VEMTO_VARIANT_CONTRACTID, &rv);
        NS_ENSURE_SUCCESS(rv, rv);
        result = empty;
      }
      rv = aSerializer->SerializeBody(aVersion, NS_ConvertUTF16toUTF8(call.response + kOnResult),
                                      "null"_ns, result, body);
      if (NS_SUCCEEDED(rv)) {
        aBodies.push_back(std::move(body));
        continue;
      }
      // The call took effect; only its result cannot be carried.
      nsCOMPtr<nsILog4Logger> logger = vemto::logservice::GetLogger("debug");
      LOG4_WARN(logger, "the result of %s cannot be written in the answer", call.target.get());
    }
    rv = WriteError(aSerializer, aVersion, NS_ConvertUTF16toUTF8(call.response + kOnStatus), status,
                    body);
    NS_ENSURE_SUCCESS(rv, rv);
    aBodies.push_back(std::move(body));
  }
  return NS_OK;
}

nsresult nsHttpdPostAmfProvider::WriteError(nsIAMFSerializer2* aSerializer, uint16_t aVersion,
                                            const nsACString& aTarget, uint16_t aStatus,
                                            nsACString& aBody) {
  nsAutoCString description;
  uint16_t code = 0;
  TakeErrorReport(description, code);
  // A description without a code is not passed on; one the encoding cannot
  // carry is left out, the status kept.
  for (bool report : {code != 0, false}) {
    nsresult rv;
    nsCOMPtr<nsIWritablePropertyBag2> record =
        do_CreateInstance(NS_VEMTO_HASH_PROPERTY_BAG_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = record->SetPropertyAsUint32(u"httpCode"_ns, aStatus == 200 ? 500 : aStatus);
    NS_ENSURE_SUCCESS(rv, rv);
    if (report) {
      rv = record->SetPropertyAsUint32(u"errorCode"_ns, code);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = record->SetPropertyAsAUTF8String(u"errorDescription"_ns, description);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    nsCOMPtr<nsIVariant> value;
    rv = WrapBag(record, getter_AddRefs(value));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aSerializer->SerializeBody(aVersion, aTarget, "null"_ns, value, aBody);
    if (NS_SUCCEEDED(rv) || !report) return rv;
  }
  return NS_ERROR_UNEXPECTED;
}

nsresult nsHttpdPostAmfProvider::SendPacket(nsIAMFSerializer2* aSerializer, uint16_t aVersion,
                                            const std::vector<nsCString>& aBodies,
                                            nsIHttpdResponse* aResponse) {
  nsresult rv;
  nsCOMPtr<nsIStorageStream> storage = do_CreateInstance(NS_STORAGESTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = storage->Init(kAnswerSegmentSize, kAnswerMaxSize);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> output;
  rv = storage->GetOutputStream(0, getter_AddRefs(output));
  NS_ENSURE_SUCCESS(rv, rv);
  // The calls were bounded by the packet's own count of bodies.
  rv = aSerializer->SerializeStart(aVersion, uint16_t(aBodies.size()), output);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsCString& body : aBodies) {
    rv = WriteWhole(output, body);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = output->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t length = 0;
  rv = storage->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  rv = storage->NewInputStream(0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResponse->SetBodyStreamLength(input, length);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResponse->SetStatus(200);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResponse->SetHeader("Content-Type"_ns, "application/x-amf"_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
