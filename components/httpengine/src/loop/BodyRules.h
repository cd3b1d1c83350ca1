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
  // A body of a known length within the limit, of a method whose provider
  // does not read its body before it acts: read whole first, so that a
  // body cut or stalled changes nothing.
  ReadWholeBeforeActing,
  PayloadTooLarge,  // 413
  LengthRequired,   // 411
};

// Whether the method's provider reads the whole of its body (and fails on
// one cut short) before it changes anything: POST, PUT, PROPFIND, PROPPATCH
// and LOCK. Any other method, one added later too, has its body read by
// the loop before its provider acts.
bool ReadsItsBodyFirst(std::string_view method);

// GET and HEAD carry no body; a POST that is not multipart and every other
// method apart from PUT are held to the maximum request size; PUT and
// multipart POST are not limited. Chunked coding is refused where a body
// must be small and known (GET, HEAD, POST that is not multipart).
BodyVerdict CheckBody(const BodyRequest& request);

}  // namespace vemto::httpengine

#endif
