// What the hub wrote to the module's GPIO lines and pad registers, with the
// platform clock's time of each write, kept while a test asks for it: the
// power sequences are only seen whole this way (a value file keeps its last
// level, a pad register off the board is never written).
#ifndef RADIOHUB_ENGINE_LINERECORDER_H
#define RADIOHUB_ENGINE_LINERECORDER_H

#include <cstdint>
#include <string>
#include <vector>

namespace vemto::radiohub {

struct LineWrite {
  std::string target;  // "gpio34" or a pad register "0x020E02B8"
  uint32_t value;
  int64_t atMicroseconds;
  bool operator==(const LineWrite&) const = default;
};

// Called after each write that took effect (or, off the board, stood for
// one); nothing is kept unless recording is on.
void RecordLineWrite(std::string aTarget, uint32_t aValue);

namespace testing {
// Starts recording afresh; Take hands over what was recorded and keeps on.
void StartLineRecording();
void StopLineRecording();
std::vector<LineWrite> TakeLineWrites();
}  // namespace testing

}  // namespace vemto::radiohub

#endif
