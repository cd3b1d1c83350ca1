/* The firmware-update step, 0..15. */
#include <stdio.h>
#include <unistd.h>

#include "bootwatch.h"
#include "tool_support.h"

/* Like the other two callbacks, it reports any library error as BOOTWATCH_DEVICE_FAILED;
   run_locked calls it with the record's semaphore held. */
static int clear(void* unused) {
  (void)unused;
  return write_step_firmware(0) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

static int set(void* value) {
  return write_step_firmware(*(int*)value) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

static int get(void* value) {
  return read_step_firmware(value) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

int main(int argc, char* argv[]) {
  static const char kUsage[] = "Usage: %s -c|-s<value>|-g\n";
  int operation = 0, count = 0, value = 0, option;
  unsigned long parsed;
  /* Keeps getopt from printing its own message, so a wrong option gives just the usage text. */
  opterr = 0;
  while ((option = getopt(argc, argv, "cs:g")) != -1) {
    if (option == '?') return usage(kUsage, argv[0]);
    if (option == 's') {
      /* A step above 15 does not fit the record's nibble; 16 is refused here, before the semaphore
         is taken or the device touched. */
      if (!parse_digits(optarg, 10, &parsed) || parsed > 15) return usage(kUsage, argv[0]);
      value = (int)parsed;
    }
    operation = option;
    count++;
  }
  /* Each option counts, so "-s3 -g" makes two and is refused, as is an empty command line. */
  if (count != 1) return usage(kUsage, argv[0]);

  int code;
  switch (operation) {
    case 'c':
      if ((code = run_locked(BOOTWATCH_SEM_STEP_FIRMWARE, clear, NULL)) != 0)
        printf("Error : clear failed, errcode=%d\n", code);
      return code;
    case 's':
      if ((code = run_locked(BOOTWATCH_SEM_STEP_FIRMWARE, set, &value)) != 0)
        printf("Error : set failed, errcode=%d\n", code);
      return code;
    /* Only -g can arrive here, as unknown options have already returned. */
    default:
      if ((code = run_locked(BOOTWATCH_SEM_STEP_FIRMWARE, get, &value)) != 0)
        printf("Error : get failed, errcode=%d\n", code);
      else
        printf("%d\n", value);
      return code;
  }
}
