/* The notification thread: turns edges of the jack's input into
 * notifications of the exported line's sysfs value file, and keeps the cached
 * level that readers of the line get. The interrupt only counts edges. */
#include <linux/device.h>
#include <linux/interrupt.h>
#include <linux/kthread.h>
#include <linux/sched/signal.h>
#include <linux/sysfs.h>

#include "jackport_state.h"

static bool jackport_stopping(struct jackport_io_state* state) {
  return READ_ONCE(state->stop) || kthread_should_stop();
}

static bool jackport_edge_or_stop(struct jackport_io_state* state) {
  return atomic_read(&state->edges) > 0 || jackport_stopping(state);
}

static irqreturn_t jackport_sysfs_irq(int irq, void* data) {
  struct jackport_io_state* state = data;

  atomic_inc(&state->edges);
  wake_up(&state->wait);
  return IRQ_HANDLED;
}

struct jackport_search {
  char name[16];
  struct device* found;
};

static int jackport_search_child(struct device* child, void* data) {
  struct jackport_search* search = data;

  search->found = device_find_child_by_name(child, search->name);
  return search->found != NULL;
}

/* The exported line ("gpio<id>") sits under the chip's gpiochip device, one
 * level below our platform device; the caller puts the device it gets. */
static struct device* jackport_find_export(struct jackport_io_state* state) {
  struct jackport_search search = {.found = NULL};

  snprintf(search.name, sizeof(search.name), "gpio%d", state->id);
  device_for_each_child(state->chip.parent, &search, jackport_search_child);
  return search.found;
}

/* The value file is looked up at each notification: after an unexport and a
 * new export the old file is gone, and pollers wait on the new one. An
 * unexported line has nobody to tell. */
static void jackport_notify_value(void* ctx) {
  struct jackport_io_state* state = ctx;
  struct device* exported = jackport_find_export(state);
  struct kernfs_node* value;

  if (!exported) return;
  value = sysfs_get_dirent(exported->kobj.sd, "value");
  put_device(exported);
  if (!value) return;
  sysfs_notify_dirent(value);
  sysfs_put(value);
}

static enum jackport_wait_result jackport_wait_edge(void* ctx, unsigned int timeout_ms) {
  struct jackport_io_state* state = ctx;
  long waited;

  if (timeout_ms == JACKPORT_WAIT_NO_TIMEOUT) {
    waited = wait_event_interruptible(state->wait, jackport_edge_or_stop(state));
  } else {
    waited = wait_event_interruptible_timeout(state->wait, jackport_edge_or_stop(state),
                                              msecs_to_jiffies(timeout_ms));
    if (waited == 0) return JACKPORT_WAIT_TIMEOUT;
  }
  /* Stopping the thread also makes a signal pending: the stop comes first. */
  if (jackport_stopping(state)) return JACKPORT_WAIT_STOPPED;
  if (waited < 0) return JACKPORT_WAIT_INTERRUPTED;
  atomic_dec_if_positive(&state->edges);
  return JACKPORT_WAIT_EDGE;
}

static int jackport_read_level(void* ctx) { return jackport_get_gpio_datain(ctx); }

static void jackport_lock_value(void* ctx) {
  struct jackport_io_state* state = ctx;

  mutex_lock(&state->value_lock);
}

static void jackport_unlock_value(void* ctx) {
  struct jackport_io_state* state = ctx;

  mutex_unlock(&state->value_lock);
}

static void jackport_start(void* ctx) {
  struct jackport_io_state* state = ctx;

  wake_up(&state->wait);
}

const struct jackport_line_ops jackport_line_ops = {
    .wait_edge = jackport_wait_edge,
    .read_level = jackport_read_level,
    .lock_value = jackport_lock_value,
    .unlock_value = jackport_unlock_value,
    .notify = jackport_notify_value,
    .start = jackport_start,
};

static int jackport_setup_irq(struct device* exported, struct jackport_io_state* state) {
  struct kernfs_node* value;
  int irq;
  int err;

  irq = gpiod_to_irq(state->in);
  if (irq < 0) {
    pr_err("jackport_setup_irq -EIO\n");
    return -EIO;
  }
  /* Notifications look the file up again each time; here it only has to be
   * there. */
  value = sysfs_get_dirent(exported->kobj.sd, "value");
  if (!value) {
    pr_err("jackport_setup_irq -ENODEV\n");
    pr_err("jackport_setup_irq return 0x%x\n", -ENODEV);
    return -ENODEV;
  }
  sysfs_put(value);
  err = request_any_context_irq(irq, jackport_sysfs_irq,
                                IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING | IRQF_SHARED,
                                "jackport-gpio", state);
  if (err < 0) {
    pr_err("jackport_setup_irq request_any_context_irq failed\n");
    pr_err("jackport_setup_irq return 0x%x\n", err);
    return err;
  }
  state->irq = irq;
  return 0;
}

static void jackport_log_mode(struct jackport_io_state* state, enum jackport_filter_mode mode,
                              unsigned int period_ms) {
  switch (mode) {
    case JACKPORT_FILTER_SOFTWARE:
      pr_info("io %d : debouncing filter software activated\n", state->id);
      pr_info("io %d : polling %d ms\n", state->id, period_ms);
      break;
    case JACKPORT_FILTER_TOO_SHORT:
      pr_info("io %d : No debouncing filter hardware\n", state->id);
      break;
    case JACKPORT_FILTER_OFF:
      pr_info("io %d : No debouncing filter\n", state->id);
      break;
  }
}

static int jackport_log_end(struct jackport_io_state* state, enum jackport_loop_end end,
                            unsigned int period_ms) {
  switch (end) {
    case JACKPORT_END_STOPPED:
      return 0;
    case JACKPORT_END_INTERRUPTED_FIRST:
      pr_err("io %d : something went wrong with wait sem_irq (first)\n", state->id);
      break;
    case JACKPORT_END_INTERRUPTED_TIMED:
      pr_err("io %d : something went wrong with wait sem_irq with timeout %d ms\n", state->id,
             period_ms);
      break;
    case JACKPORT_END_INTERRUPTED_PLAIN:
      pr_err("io %d : something went wrong with wait sem_irq (second)\n", state->id);
      break;
  }
  return -ERESTARTSYS;
}

/* The thread's work may end early (line not exported, no interrupt, a
 * signal), but the thread itself lives until it is stopped: stopping a
 * thread that has already ended would touch a freed task. */
static void jackport_idle_until_stop(void) {
  for (;;) {
    set_current_state(TASK_IDLE);
    if (kthread_should_stop()) break;
    schedule();
  }
  __set_current_state(TASK_RUNNING);
}

int io_notify_thread(void* data) {
  struct jackport_io_state* state = data;
  unsigned int period_ms = jackport_debounce_period_ms(state->filter.time_us);
  enum jackport_filter_mode mode;
  struct device* exported;
  int ret = 0;
  int err;

  allow_signal(SIGKILL);
  /* Nothing to do until the line is first read. */
  err = wait_event_interruptible(state->wait,
                                 READ_ONCE(state->line.started) || jackport_stopping(state));
  if (jackport_stopping(state)) goto idle;
  if (err) {
    pr_err("io : something went wrong with wait sem_init\n");
    ret = -ERESTARTSYS;
    goto idle;
  }

  exported = jackport_find_export(state);
  if (!exported) goto idle; /* read without being exported: nobody polls it */
  mode = jackport_choose_filter(state->filter.enable, state->filter.time_us);
  jackport_log_mode(state, mode, period_ms);
  err = jackport_setup_irq(exported, state);
  put_device(exported);
  if (err) {
    pr_err("io %d : set irq failed\n", state->id);
    goto idle;
  }

  ret =
      jackport_log_end(state, jackport_line_notify_loop(&state->line, mode, period_ms), period_ms);
  free_irq(state->irq, state);
  state->irq = -1;
idle:
  jackport_idle_until_stop();
  return ret;
}

void jackport_stop_thread(struct jackport_io_state* state) {
  WRITE_ONCE(state->stop, true);
  wake_up_all(&state->wait);
  kthread_stop(state->thread);
}
