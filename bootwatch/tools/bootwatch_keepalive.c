/* The keepalive stamp: its age, its validity, its renewal, and the NVRAM's
 * dump and fill. */
#include <stdio.h>
#include <unistd.h>

#include "bootwatch.h"
#include "clock_operations.h"
#include "tool_support.h"

static int set_fixed_stamp(void* unused) {
  (void)unused;
  return set_keepalive();
}

static int fill(void* unused) {
  (void)unused;
  return fill_nvram() < 0 ? BOOTWATCH_DEVICE_FAILED : BOOTWATCH_OK;
}

int main(int argc, char* argv[]) {
  static const char kUsage[] = "Usage: %s -w|e|v|d|f|r\n";
  int operation = 0;
  int invalid = read_single_operation(argc, argv, "wevdfr", kUsage, &operation);
  if (invalid) return invalid;

  int code = BOOTWATCH_OK;
  uint64_t seconds;
  switch (operation) {
    case 'w':
      /* The stamp is written under its semaphore, as every other writer does. */
      if ((code = run_locked(BOOTWATCH_SEM_KEEPALIVE, set_fixed_stamp, NULL)) != 0)
        printf("Error : set failed, errcode=%d\n", code);
      return code;
    case 'e':
      if ((code = keepalive_time_elapsed(&seconds)) != 0)
        printf("Error : time elapsed failed, errcode=%d\n", code);
      else
        printf("%llu\n", (unsigned long long)seconds);
      return code;
    case 'v':
      printf("%d\n", keepalive_is_valid());
      return 0;
    case 'r':
      if ((code = keepalive_refresh()) != 0) printf("Error : refresh failed, errcode=%d\n", code);
      return code;
    case 'd':
      if ((code = dump_nvram()) != 0) printf("Error : dump failed, errcode=%d\n", code);
      return code;
    default:
      /* The fill overwrites every record: it waits for the stamp's users. */
      if ((code = run_locked(BOOTWATCH_SEM_KEEPALIVE, fill, NULL)) != 0)
        printf("Error : fill failed, errcode=%d\n", code);
      return code;
  }
}
