// What a request's method allows of its body, decided before anything else
// looks at the request.
#ifndef HTTPENGINE_LOOP_BODYRULES_H
#define HTTPENGINE_LOOP_BODYRULES_H

#include <cstdint>
#include <string_view>

namespace vemto::httpengine {

struct BodyRequest {
  std::string_view method;
  std::string_view contentType;
  bool chunked;     // a "transfer-encoding" line, whatever its value
  uint64_t length;  // the declared length; unknown when chunked
  uint64_t maxRequestSize;
};

enum class BodyVerdict {
  // No body, or one of a method whose provider reads it as it comes.
  Accept,
  // A chunked body of a size-limited method: read it up to the limit before
  // dispatch, 413 past it.
  ReadChunkedWithinLimit,
  // A body of a known length within the limit: read whole before the
  // provider acts, whether or not the method uses it, so that a body cut
  // or stalled changes nothing.
  ReadWholeBeforeActing,
  PayloadTooLarge,  // 413
  LengthRequired,   // 411
};

// GET and HEAD carry no body; a POST that is not multipart and every other
// method apart from PUT are held to the maximum request size; PUT and
// multipart POST are not limited. Chunked coding is refused where a body
// must be small and known (GET, HEAD, POST that is not multipart).
BodyVerdict CheckBody(const BodyRequest& request);

}  // namespace vemto::httpengine

#endif
