/* One bound jack device: its chip, its two board lines and what its
 * notification thread shares with the chip operations and the interrupt. */
#ifndef JACKPORT_STATE_H
#define JACKPORT_STATE_H

#include <linux/atomic.h>
#include <linux/gpio/consumer.h>
#include <linux/gpio/driver.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/wait.h>

#include "jackport_line.h"

struct jackport_filter {
  unsigned short enable;
  unsigned int time_us; /* clamped */
};

struct jackport_io_state {
  int id; /* the chip's base: the line's number, as in "gpio<id>" */
  struct gpio_chip chip;
  struct gpio_desc* in;
  struct gpio_desc* out;
  struct jackport_filter filter;

  struct jackport_line line; /* cached level, guarded by value_lock */
  struct mutex value_lock;

  /* The thread waits here for the first read, for edges and for the stop. */
  wait_queue_head_t wait;
  atomic_t edges; /* counted by the interrupt, consumed by the thread */
  bool stop;      /* set by the removal, read with READ_ONCE */
  int irq;        /* requested by the thread, or negative */
  struct task_struct* thread;
};

int jackport_get_gpio_datain(struct jackport_io_state* state);

/* The notification thread's function; started by the probe. */
int io_notify_thread(void* data);

/* Ends the thread: wakes it wherever it waits and waits for it to end. */
void jackport_stop_thread(struct jackport_io_state* state);

extern const struct jackport_line_ops jackport_line_ops;

#endif
