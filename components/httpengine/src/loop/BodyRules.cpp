/*
 * Sorts a request into one verdict by method, content type and size. Chunked requests are settled
 * first, because the size comparisons below need a known length.
 */
#include "loop/BodyRules.h"

namespace vemto::httpengine {

bool ReadsItsBodyFirst(std::string_view aMethod) {
  return aMethod == "POST" || aMethod == "PUT" || aMethod == "PROPFIND" || aMethod == "PROPPATCH" ||
         aMethod == "LOCK";
}

BodyVerdict CheckBody(const BodyRequest& aRequest) {
  const bool withoutBody = aRequest.method == "GET" || aRequest.method == "HEAD";
  const bool post = aRequest.method == "POST";
  const bool multipart = post && aRequest.contentType.starts_with("multipart/form-data");
  const bool unlimited = aRequest.method == "PUT" || multipart;
  if (aRequest.chunked) {
    if (withoutBody || (post && !multipart)) return BodyVerdict::LengthRequired;
    return unlimited ? BodyVerdict::Accept : BodyVerdict::ReadChunkedWithinLimit;
  }
  if (withoutBody) return aRequest.length ? BodyVerdict::PayloadTooLarge : BodyVerdict::Accept;
  // An empty body is accepted whatever the method, so ReadWholeBeforeActing is only returned for a
  // length above zero.
  if (unlimited || !aRequest.length) return BodyVerdict::Accept;
  // The limit itself still passes: with a maximum of 1000, a length of 1000 goes on and 1001 is
  // refused.
  if (aRequest.length > aRequest.maxRequestSize) return BodyVerdict::PayloadTooLarge;
  return ReadsItsBodyFirst(aRequest.method) ? BodyVerdict::Accept
                                            : BodyVerdict::ReadWholeBeforeActing;
}

}  // namespace vemto::httpengine
