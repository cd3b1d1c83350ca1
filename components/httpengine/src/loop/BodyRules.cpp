#include "loop/BodyRules.h"

namespace vemto::httpengine {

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
  if (unlimited || !aRequest.length) return BodyVerdict::Accept;
  if (aRequest.length > aRequest.maxRequestSize) return BodyVerdict::PayloadTooLarge;
  return BodyVerdict::ReadWholeBeforeActing;
}

}  // namespace vemto::httpengine
