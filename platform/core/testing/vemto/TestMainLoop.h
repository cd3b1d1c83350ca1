// For tests: run the main thread's events while waiting for something.
#ifndef VEMTO_TESTMAINLOOP_H
#define VEMTO_TESTMAINLOOP_H

#include <cstdint>
#include <functional>

namespace vemto::test {

// Processes main-thread events (call it on the main thread) until the
// predicate holds or maxRealMs of real time passed; returns the predicate's
// last value. The predicate is checked at least every 10 ms, so it may also
// watch state that other threads change without posting to main.
bool RunMainLoopUntil(std::function<bool()> predicate, uint32_t maxRealMs);

}  // namespace vemto::test

#endif
