/* The jack line's decisions, kept free of kernel calls so that the module and
 * a user-space harness run the same code: when the cached level is read or
 * refreshed, when a change is notified, and how edges are debounced. The
 * caller supplies the waits, the level read, the lock and the notification.
 */
#ifndef JACKPORT_LINE_H
#define JACKPORT_LINE_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Bounds of the debounce quiet time in microseconds. */
#define JACKPORT_DF_TIME_US_MIN 1U
#define JACKPORT_DF_TIME_US_MAX 10000000U

/* Quiet times below this are left to the hardware: the software filter would
 * poll faster than its 8 ms floor can honour. */
#define JACKPORT_DF_TIME_US_SOFTWARE 7936U
#define JACKPORT_DEBOUNCE_MIN_MS 8U

/* A wait_edge time-out that waits until an edge, a stop or a signal. */
#define JACKPORT_WAIT_NO_TIMEOUT 0U

enum jackport_wait_result {
  JACKPORT_WAIT_EDGE,        /* an edge was counted and is now consumed */
  JACKPORT_WAIT_TIMEOUT,     /* the time ran out without an edge */
  JACKPORT_WAIT_INTERRUPTED, /* a signal ended the wait */
  JACKPORT_WAIT_STOPPED,     /* the line is being removed */
};

enum jackport_filter_mode {
  JACKPORT_FILTER_SOFTWARE,  /* notify after a quiet time, only on a change */
  JACKPORT_FILTER_TOO_SHORT, /* filter asked for, but too short: notify each edge */
  JACKPORT_FILTER_OFF,       /* notify each edge */
};

enum jackport_loop_end {
  JACKPORT_END_STOPPED,
  JACKPORT_END_INTERRUPTED_FIRST, /* signal while waiting for a burst's first edge */
  JACKPORT_END_INTERRUPTED_TIMED, /* signal while waiting for a burst to go quiet */
  JACKPORT_END_INTERRUPTED_PLAIN, /* signal while waiting for an edge, no filter */
};

struct jackport_line_ops {
  /* Waits for the next edge, at most timeout_ms (JACKPORT_WAIT_NO_TIMEOUT: no
   * limit). Edges that came before the call count: each is consumed once. */
  enum jackport_wait_result (*wait_edge)(void* ctx, unsigned int timeout_ms);
  /* The input's level now, 0 or 1. */
  int (*read_level)(void* ctx);
  /* Guard the cached value against readers of the line. */
  void (*lock_value)(void* ctx);
  void (*unlock_value)(void* ctx);
  /* Tells pollers of the line's value that it may have changed. */
  void (*notify)(void* ctx);
  /* Lets the notification loop begin: called once, by the first read. */
  void (*start)(void* ctx);
};

struct jackport_line {
  const struct jackport_line_ops* ops;
  void* ctx;
  /* Both guarded by lock_value. */
  int value;    /* cached level of the input */
  bool started; /* the line was read once and the loop may begin */
};

/* The quiet time as it is used: 0 becomes the minimum, too much the maximum. */
unsigned int jackport_clamp_df_time_us(unsigned int time_us);

enum jackport_filter_mode jackport_choose_filter(unsigned short enable, unsigned int time_us);

/* The debounce quiet time in whole milliseconds, never below the floor. */
unsigned int jackport_debounce_period_ms(unsigned int time_us);

/* The line's value for a reader: the input level on the first read, which
 * also starts the loop; afterwards the cached value the loop keeps current. */
int jackport_line_read(struct jackport_line* line);

/* Caches the input's level and then notifies edges in the given mode until a
 * wait reports a stop or a signal; returns which of them ended it. */
enum jackport_loop_end jackport_line_notify_loop(struct jackport_line* line,
                                                 enum jackport_filter_mode mode,
                                                 unsigned int period_ms);

#ifdef __cplusplus
}
#endif

#endif
