/* The jack connector's input and output board lines, joined into one GPIO
 * line: reading it gives the input's level, driving it drives the output, and
 * making it an input releases the output (driven high). */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/kthread.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/property.h>
#include <linux/slab.h>

#include "jackport_state.h"

/* User space finds the line through the GPIO sysfs interface and polls its
 * value file, so a kernel without it has no use for this driver. */
#if !IS_ENABLED(CONFIG_GPIOLIB) || !IS_ENABLED(CONFIG_GPIO_SYSFS)
#error "the jack line needs a kernel with GPIOLIB and GPIO_SYSFS"
#endif

/* Readable in sysfs, so that what the module was loaded with (and the
 * clamped time a probe wrote back) can be seen; never writable, as a bound
 * device keeps the copy it took when probed. */
static ushort df_enable;
module_param(df_enable, ushort, 0444);
MODULE_PARM_DESC(df_enable, "Debouncing filter enabled parameter");

static uint df_time_us = 100000;
module_param(df_time_us, uint, 0444);
MODULE_PARM_DESC(df_time_us, "Debouncing filter time parameter, in microseconds");

int jackport_get_gpio_datain(struct jackport_io_state* state) {
  return gpiod_get_raw_value_cansleep(state->in) > 0 ? 1 : 0;
}

/* The board lines belong to the device from the probe on; taking the line
 * only sets their directions, with the output released low. */
static int jackport_request(struct gpio_chip* chip, unsigned int offset) {
  struct jackport_io_state* state = gpiochip_get_data(chip);
  int err;

  err = gpiod_direction_output_raw(state->out, 0);
  if (err) return err;
  return gpiod_direction_input(state->in);
}

static int jackport_direction_in(struct gpio_chip* chip, unsigned int offset) {
  struct jackport_io_state* state = gpiochip_get_data(chip);

  if (offset != 0) return -EINVAL;
  gpiod_set_raw_value_cansleep(state->out, 1);
  return 0;
}

static int jackport_direction_out(struct gpio_chip* chip, unsigned int offset, int value) {
  struct jackport_io_state* state = gpiochip_get_data(chip);

  if (offset == 0) gpiod_set_raw_value_cansleep(state->out, value);
  return 0;
}

static void jackport_set(struct gpio_chip* chip, unsigned int offset, int value) {
  struct jackport_io_state* state = gpiochip_get_data(chip);

  if (offset == 0) gpiod_set_raw_value_cansleep(state->out, value);
}

static int jackport_get(struct gpio_chip* chip, unsigned int offset) {
  struct jackport_io_state* state = gpiochip_get_data(chip);

  return jackport_line_read(&state->line);
}

static const struct gpio_chip jackport_gpiochip = {
    .label = "jackport-gpio",
    .owner = THIS_MODULE, /* holds the module while the line is requested */
    .request = jackport_request,
    .direction_input = jackport_direction_in,
    .direction_output = jackport_direction_out,
    .get = jackport_get,
    .set = jackport_set,
    .ngpio = 1,
    .can_sleep = true, /* the value is read under a mutex */
};

/* A board line that is missing or bad fails the probe; one whose controller
 * has not probed yet defers it, so that the jack binds once it has. */
static int jackport_line_failed(struct device* dev, const char* property, struct gpio_desc* desc) {
  int err = PTR_ERR(desc);

  if (err == -EPROBE_DEFER) return err;
  dev_err(dev, "%s setup failed, %d\n", property, err);
  return -EINVAL;
}

static int gpio_jackport_probe(struct platform_device* pdev) {
  struct device* dev = &pdev->dev;
  struct jackport_io_state* state;
  struct gpio_desc* out;
  struct gpio_desc* in;
  u32 base;
  int err;

  err = device_property_read_u32(dev, "base-gpio", &base);
  if (err) {
    dev_err(dev, "base-gpio setup failed, %d\n", err);
    return -EINVAL;
  }
  out = devm_gpiod_get(dev, "out", GPIOD_ASIS);
  if (IS_ERR(out)) return jackport_line_failed(dev, "out-gpio", out);
  in = devm_gpiod_get(dev, "in", GPIOD_ASIS);
  if (IS_ERR(in)) return jackport_line_failed(dev, "in-gpio", in);
  /* Only names the lines' user in the GPIO listings; a failure leaves the
   * device's name there. */
  gpiod_set_consumer_name(out, "jackport_gpio_out");
  gpiod_set_consumer_name(in, "jackport_gpio_in");

  state = devm_kzalloc(dev, sizeof(*state), GFP_KERNEL);
  if (!state) {
    dev_err(dev, "alloc failed\n");
    return -ENOMEM;
  }
  state->id = base;
  state->chip = jackport_gpiochip;
  state->chip.parent = dev;
  state->chip.base = base;
  state->in = in;
  state->out = out;
  state->filter.enable = df_enable;
  state->filter.time_us = jackport_clamp_df_time_us(df_time_us);
  df_time_us = state->filter.time_us;
  state->line.ops = &jackport_line_ops;
  state->line.ctx = state;
  mutex_init(&state->value_lock);
  init_waitqueue_head(&state->wait);
  atomic_set(&state->edges, 0);
  state->irq = -1;

  state->thread = kthread_run(io_notify_thread, state, "io%d_notify", 1);
  if (IS_ERR(state->thread)) return PTR_ERR(state->thread);

  err = gpiochip_add_data(&state->chip, state);
  if (err) {
    dev_err(dev, "could not register gpiochip, %d\n", err);
    jackport_stop_thread(state);
    return err;
  }
  platform_set_drvdata(pdev, state);
  return 0;
}

static int gpio_jackport_remove(struct platform_device* pdev) {
  struct jackport_io_state* state = platform_get_drvdata(pdev);

  /* The chip goes first, so that no reader starts the thread's work while
   * it ends. */
  gpiochip_remove(&state->chip);
  jackport_stop_thread(state);
  return 0;
}

static const struct of_device_id gpio_jackport_ids[] = {
    {.compatible = "vemto,jackport-gpio"},
    {},
};
MODULE_DEVICE_TABLE(of, gpio_jackport_ids);

static struct platform_driver gpio_jackport_driver = {
    .probe = gpio_jackport_probe,
    .remove = gpio_jackport_remove,
    .driver =
        {
            .name = "jackport_gpio",
            .of_match_table = gpio_jackport_ids,
        },
};

static int __init gpio_jackport_init(void) {
  return platform_driver_register(&gpio_jackport_driver);
}

static void __exit gpio_jackport_exit(void) { platform_driver_unregister(&gpio_jackport_driver); }

module_init(gpio_jackport_init);
module_exit(gpio_jackport_exit);

MODULE_DESCRIPTION("Jack connector input and output lines as one GPIO line");
MODULE_LICENSE("GPL");
