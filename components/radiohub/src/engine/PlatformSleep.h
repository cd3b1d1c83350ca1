// The engine's one way to pause the calling thread: on the platform clock,
// so that tests run the module's delays (power sequences, polls, prompts)
// in virtual time.
#ifndef RADIOHUB_ENGINE_PLATFORMSLEEP_H
#define RADIOHUB_ENGINE_PLATFORMSLEEP_H

#include <cstdint>

namespace vemto::radiohub {

void SleepMicroseconds(uint32_t aMicroseconds);

namespace testing {
// The earliest end (platform clock, milliseconds) of the pauses under way,
// each of which is already waiting when it is counted here; false when none
// is. A test moves virtual time to it.
bool EarliestSleepEnd(int64_t* aEndMs);
}  // namespace testing

}  // namespace vemto::radiohub

#endif
