/*
 * Keeps one line's cached level and decides when its pollers are told, reaching the input, the
 * lock and the waits only through the ops table. The first read fills the cache and calls start;
 * the notify loop refreshes the cache on entry and again after edges. The cached value is touched
 * only under the lock, while start and notify run after it is released.
 */
#include "jackport_line.h"

unsigned int jackport_clamp_df_time_us(unsigned int time_us) {
  if (time_us < JACKPORT_DF_TIME_US_MIN) return JACKPORT_DF_TIME_US_MIN;
  if (time_us > JACKPORT_DF_TIME_US_MAX) return JACKPORT_DF_TIME_US_MAX;
  return time_us;
}

/* A zero enable wins whatever the time; otherwise 7935 is too short and 7936 gets the software
   filter. */
enum jackport_filter_mode jackport_choose_filter(unsigned short enable, unsigned int time_us) {
  if (!enable) return JACKPORT_FILTER_OFF;
  if (time_us < JACKPORT_DF_TIME_US_SOFTWARE) return JACKPORT_FILTER_TOO_SHORT;
  return JACKPORT_FILTER_SOFTWARE;
}

/* The division truncates: 9999 gives 9, and 7936 gives 7, raised to 8. The result is never 0,
   which wait_edge would take as no time-out. */
unsigned int jackport_debounce_period_ms(unsigned int time_us) {
  unsigned int ms = time_us / 1000U;
  return ms < JACKPORT_DEBOUNCE_MIN_MS ? JACKPORT_DEBOUNCE_MIN_MS : ms;
}

int jackport_line_read(struct jackport_line* line) {
  bool first = false;
  int value;

  line->ops->lock_value(line->ctx);
  /* Test and set share one lock hold, so of two racing first readers only one calls start. */
  if (!line->started) {
    line->value = line->ops->read_level(line->ctx);
    line->started = true;
    first = true;
  }
  value = line->value;
  line->ops->unlock_value(line->ctx);
  if (first) line->ops->start(line->ctx);
  return value;
}

/* Reads the input into the cache; true when the cached level changed. */
static bool jackport_line_refresh(struct jackport_line* line) {
  bool changed;
  int level;

  line->ops->lock_value(line->ctx);
  level = line->ops->read_level(line->ctx);
  changed = level != line->value;
  line->value = level;
  line->ops->unlock_value(line->ctx);
  return changed;
}

/* A burst of edges is one change, seen once the line has been quiet for the
 * period; a burst that ends where it began tells nobody. */
static enum jackport_loop_end jackport_line_debounce(struct jackport_line* line,
                                                     unsigned int period_ms) {
  enum jackport_wait_result waited;

  for (;;) {
    waited = line->ops->wait_edge(line->ctx, JACKPORT_WAIT_NO_TIMEOUT);
    if (waited == JACKPORT_WAIT_STOPPED) return JACKPORT_END_STOPPED;
    if (waited == JACKPORT_WAIT_INTERRUPTED) return JACKPORT_END_INTERRUPTED_FIRST;

    /* Each edge restarts the full period: with 100 ms, edges at 0, 99 and 198 time out at 298. */
    do {
      waited = line->ops->wait_edge(line->ctx, period_ms);
    } while (waited == JACKPORT_WAIT_EDGE);
    if (waited == JACKPORT_WAIT_STOPPED) return JACKPORT_END_STOPPED;
    if (waited == JACKPORT_WAIT_INTERRUPTED) return JACKPORT_END_INTERRUPTED_TIMED;

    if (jackport_line_refresh(line)) line->ops->notify(line->ctx);
  }
}

/* Without the filter every edge is told, changed or not, so that a poller
 * never misses a short pulse. */
static enum jackport_loop_end jackport_line_each_edge(struct jackport_line* line) {
  enum jackport_wait_result waited;

  for (;;) {
    waited = line->ops->wait_edge(line->ctx, JACKPORT_WAIT_NO_TIMEOUT);
    if (waited == JACKPORT_WAIT_STOPPED) return JACKPORT_END_STOPPED;
    if (waited == JACKPORT_WAIT_INTERRUPTED) return JACKPORT_END_INTERRUPTED_PLAIN;
    /* Refreshed before the notification, so that a woken poller reads the new level. */
    jackport_line_refresh(line);
    line->ops->notify(line->ctx);
  }
}

enum jackport_loop_end jackport_line_notify_loop(struct jackport_line* line,
                                                 enum jackport_filter_mode mode,
                                                 unsigned int period_ms) {
  /* The level may have moved since the first read; debouncing against that old value would
     misjudge the first burst. */
  jackport_line_refresh(line);
  if (mode == JACKPORT_FILTER_SOFTWARE) return jackport_line_debounce(line, period_ms);
  return jackport_line_each_edge(line);
}
