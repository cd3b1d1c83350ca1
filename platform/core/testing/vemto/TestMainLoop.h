// For tests: run the main thread's events while waiting for something.
#ifndef VEMTO_TESTMAINLOOP_H
#define VEMTO_TESTMAINLOOP_H

#include <cstdint>
#include <functional>

class nsIThread;

namespace vemto::test {

// Processes main-thread events (call it on the main thread) until the
// predicate holds or maxRealMs of real time passed; returns the predicate's
// last value. The predicate is checked at least every 10 ms, so it may also
// watch state that other threads change without posting to main.
bool RunMainLoopUntil(std::function<bool()> predicate, uint32_t maxRealMs);

// Posts to `thread` a marker that joins the back of its queue, which runs in
// order, and goes there again until it finds the queue empty behind it;
// then `done(true)` runs on that thread. `done(false)` runs at once when the
// thread takes no more events.
void PostDrainMarker(nsIThread* thread, std::function<void(bool drained)> done);

// Long enough for a loaded machine under the sanitizers to run a queue.
constexpr uint32_t kDrainMs = 60000;

// Runs the main thread's events until `thread` (the main thread when null)
// has run everything dispatched to it before this call, and what that work
// dispatched to it in turn (by PostDrainMarker). Returns false when that had
// not happened after maxRealMs, or the thread took no more events. Timers
// that a move of the virtual clock made due were posted before the move
// returned, so they have run too. A test that checks that nothing happened
// after something was posted waits here instead of for a time.
bool DrainEvents(nsIThread* thread = nullptr, uint32_t maxRealMs = kDrainMs);

}  // namespace vemto::test

#endif
