// The record of a pairing table being changed, so that a change cut short
// by a crash is finished or undone at the next start instead of leaving
// two devices at one position or a directory no table names.
//
// The record is written and flushed before the first device file changes,
// marked finished once every new device file is in place, and removed when
// the devices left out of the new table are gone. At start a finished one
// is completed (the left-out devices' files go), any other undone (the old
// positions written back, the new devices' files removed).
#ifndef RADIOHUB_REGISTRY_TABLEJOURNAL_H
#define RADIOHUB_REGISTRY_TABLEJOURNAL_H

#include <vector>

#include "nsString.h"

namespace vemto::radiohub {

// One identifier per position ("" for a free one), before and after.
struct TableChange {
  std::vector<nsCString> before;
  std::vector<nsCString> after;
  bool finished = false;
};

// The record's fixed paths, one per table.
inline constexpr char kTavrinJournal[] = "/usr/tarsilo/profile/ux2100/tavrin.journal";
inline constexpr char kPushbuttonJournal[] = "/usr/tarsilo/profile/ux2100/pushbuttons.journal";
inline constexpr char kSensorJournal[] = "/usr/tarsilo/profile/ux2100/sensors.journal";

// Replaces the record at `aPath` atomically and flushes it.
nsresult WriteTableChange(const char* aPath, const TableChange& aChange);

// The record at `aPath`; `aFound` false when there is none. A record that
// does not read back as `aPositions` identifiers of the form `aCanonical`
// accepts is NS_ERROR_FILE_CORRUPTED.
nsresult ReadTableChange(const char* aPath, size_t aPositions, nsresult (*aCanonical)(nsACString&),
                         TableChange* aChange, bool* aFound);

// Removes the record; a missing one is no error.
nsresult RemoveTableChange(const char* aPath);

// Removes the temporary file that a write of the record, cut short, left
// beside it; the record itself was written whole or not at all.
nsresult RemoveUnfinishedTableChange(const char* aPath);

}  // namespace vemto::radiohub

#endif
