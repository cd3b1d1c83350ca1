// Outside text as an ISO 8601 time stamp: whatever parses must be written
// again and read back as the same time (to the second, which is what is
// written).
#include <cstdint>
#include <cstdlib>

#include "nsString.h"
#include "vemto/dateUtil.h"

namespace {

bool SameSecond(const PRExplodedTime& a, const PRExplodedTime& b) {
  return a.tm_year == b.tm_year && a.tm_month == b.tm_month && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_params.tp_gmt_offset + a.tm_params.tp_dst_offset ==
             b.tm_params.tp_gmt_offset + b.tm_params.tp_dst_offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  nsDependentCSubstring text(reinterpret_cast<const char*>(data), uint32_t(size));
  PRExplodedTime parsed;
  if (NS_FAILED(dateUtil::parseIsoDateTime(text, &parsed))) return 0;
  nsAutoCString written;
  PRExplodedTime reread;
  if (NS_FAILED(dateUtil::formatIsoDateTime(parsed, written, true)) ||
      NS_FAILED(dateUtil::parseIsoDateTime(written, &reread)) || !SameSecond(parsed, reread)) {
    std::abort();
  }
  return 0;
}
