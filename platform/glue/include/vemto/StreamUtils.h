// Stream pumping for the components: a step function is called until the
// work is done, and the helpers of nsStreamUtils.h come along.
#ifndef VEMTO_GLUE_STREAMUTILS_H
#define VEMTO_GLUE_STREAMUTILS_H

#include <cstdint>
#include <functional>

#include "nsStreamUtils.h"

// One step of a pump: move at most maxCount bytes and report how many moved.
using nsStreamStep = std::function<nsresult(uint32_t maxCount, uint32_t* moved)>;
// The same, also told how many bytes the pump has moved before this step
// (where the step is to continue in a buffer of its own).
using nsStreamStepAt = std::function<nsresult(uint32_t maxCount, uint64_t offset, uint32_t* moved)>;

// Everything up to the end of the source.
constexpr uint64_t NS_STREAM_WHOLE = UINT64_MAX;

// Calls `step` with at most 32 KiB and never more than is left of `total`,
// until `total` bytes moved (NS_STREAM_WHOLE: until a step moves nothing), a
// step fails or a step moves nothing. `done` receives the bytes moved; the
// result is the failing step's status, else NS_OK (a short count is for the
// caller to judge against `total`).
nsresult NS_WorkWithStream(const nsStreamStepAt& step, uint64_t total, uint64_t* done);
nsresult NS_WorkWithStream(const nsStreamStep& step, uint64_t total, uint64_t* done);

// An input stream over a copy of the text.
nsresult NS_NewCStringInputStreamImpl(nsIInputStream** stream, const nsACString& text);

#endif
