// The one wait of the Kermit server: for input on the serial line, at most
// a number of seconds of the platform clock, so that a test runs the
// device's silences in virtual time.
#ifndef RADIOHUB_KERMIT_LINEWAIT_H
#define RADIOHUB_KERMIT_LINEWAIT_H

#include <cstdint>

namespace vemto::radiohub::kermit {

// 1 when input (or a hang-up) is there, 0 after `aSeconds` without, -1 on a
// failure.
int WaitForInput(int aFd, int aSeconds);

// How many waits have begun so far: a test moves virtual time on once the
// server waits.
uint64_t LineWaitsBegun();

}  // namespace vemto::radiohub::kermit

#endif
