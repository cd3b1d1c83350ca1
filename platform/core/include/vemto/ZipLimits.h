// What the zip reader takes of an archive. A package at the member bound
// still has to be served by a small device: its directory, as the reader
// keeps it parsed, must leave room for everything else the device runs.
#ifndef VEMTO_ZIPLIMITS_H
#define VEMTO_ZIPLIMITS_H

#include <cstdint>

namespace vemto::zip {

// Archives listing more members than this are refused as hostile.
constexpr uint64_t kMaxMembers = 200000;
// Members declaring more than this are refused outright.
constexpr uint64_t kMaxMemberSize = uint64_t(1) << 30;

}  // namespace vemto::zip

#endif
