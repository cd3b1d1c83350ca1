// A response body written piece by piece whose length is known only at its
// end (a listing, a multistatus): kept in memory while small, moved to a
// nameless temporary file once it passes a few tens of kilobytes, so that
// what the server holds for it does not grow with the body.
#ifndef HTTPENGINE_RESPONSE_SPOOLEDBODY_H
#define HTTPENGINE_RESPONSE_SPOOLEDBODY_H

#include <cstdint>

#include "nsIInputStream.h"
#include "nsString.h"

namespace vemto::httpengine {

class SpooledBody {
 public:
  SpooledBody() = default;
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;
  ~SpooledBody();

  // Where the pieces are written; Flush hands what it holds on.
  nsACString& Text() { return mText; }
  // Moves the text to the file once it is large: called between pieces. A
  // temporary file that cannot be made or written is the body's failure.
  nsresult Flush();
  // The whole body to send and its length; the spool is empty after.
  nsresult Finish(nsIInputStream** aBody, uint64_t* aLength);

  // The text held in memory past which it goes to the file.
  static constexpr uint32_t kMemoryBytes = 64 * 1024;

 private:
  nsresult WriteOut();

  nsCString mText;
  int mFile = -1;
  uint64_t mWritten = 0;
};

}  // namespace vemto::httpengine

#endif
