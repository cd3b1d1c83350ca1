/* The reboot counter; the settings service runs "-d" before each reboot it
 * requests. */
#include <stdio.h>
#include <unistd.h>

#include "bootwatch.h"
#include "tool_support.h"

/* The callbacks turn every library error into BOOTWATCH_DEVICE_FAILED, so the tool does not pass
   on a finer code from the record functions. */
static int clear(void* unused) {
  (void)unused;
  return write_nb_reboots(0) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

/* The read and the write must share one hold of the semaphore; otherwise two callers could both
   read 3 and both store 4. At 15, the most a nibble holds, it fails and leaves the counter alone. */
static int increment(void* unused) {
  (void)unused;
  int value;
  if (read_nb_reboots(&value) != BOOTWATCH_OK || value >= 15) return BOOTWATCH_DEVICE_FAILED;
  return write_nb_reboots(value + 1) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

/* At 0 the counter stays 0, and that is no failure. */
static int decrement(void* unused) {
  (void)unused;
  int value;
  if (read_nb_reboots(&value) != BOOTWATCH_OK) return BOOTWATCH_DEVICE_FAILED;
  /* Returns before the write, which would otherwise be asked to store -1. */
  if (value == 0) return BOOTWATCH_OK;
  return write_nb_reboots(value - 1) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

static int get(void* value) {
  return read_nb_reboots(value) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

int main(int argc, char* argv[]) {
  static const char kUsage[] = "Usage: %s -c|-i|-d|-g\n";
  int operation = 0;
  int invalid = read_single_operation(argc, argv, "cidg", kUsage, &operation);
  if (invalid) return invalid;

  /* Starts at 0 and is printed only after a successful get. */
  int value = 0, code;
  switch (operation) {
    case 'c':
      if ((code = run_locked(BOOTWATCH_SEM_NB_REBOOTS, clear, NULL)) != 0)
        printf("Error : clear failed, errcode=%d\n", code);
      return code;
    case 'i':
      if ((code = run_locked(BOOTWATCH_SEM_NB_REBOOTS, increment, NULL)) != 0)
        printf("Error : increment failed, errcode=%d\n", code);
      return code;
    case 'd':
      if ((code = run_locked(BOOTWATCH_SEM_NB_REBOOTS, decrement, NULL)) != 0)
        printf("Error : decrement failed, errcode=%d\n", code);
      return code;
    /* Serves -g, the one letter of the option string without a case of its own. */
    default:
      if ((code = run_locked(BOOTWATCH_SEM_NB_REBOOTS, get, &value)) != 0)
        printf("Error : get failed, errcode=%d\n", code);
      else
        printf("%d\n", value);
      return code;
  }
}
