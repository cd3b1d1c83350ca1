// The Range request header: its byte ranges, and the one range a file
// delivery serves.
#ifndef HTTPENGINE_FILES_BYTERANGE_H
#define HTTPENGINE_FILES_BYTERANGE_H

#include <cstdint>
#include <vector>

#include "nsString.h"

namespace vemto::httpengine {

// One range of the header; -1 where its text leaves a bound out.
struct RangeSpec {
  int64_t first = -1;
  int64_t last = -1;
};

// Reads "bytes=" (the unit in any case) and the comma-separated ranges after
// it; a piece without "-" is skipped. False when the unit is another one or
// a bound is not a number that fits a signed 64-bit value.
bool ParseRange(const nsACString& value, std::vector<RangeSpec>& ranges);

// What a delivery does with a Range header on a file of some size.
struct RangeOutcome {
  // 0: no range applies and the whole file is sent; 206: the range below is
  // served; 400, 416 or 501: the answer, without body.
  uint16_t status = 0;
  uint64_t first = 0;
  uint64_t length = 0;
};

// `value` is the header's value (empty: no range; a unit other than bytes
// is ignored the same way). A range without either
// bound is ignored; a suffix of 0 bytes, or any range of an empty file, is
// unsatisfiable.
RangeOutcome ResolveRange(const nsACString& value, uint64_t size);

}  // namespace vemto::httpengine

#endif
