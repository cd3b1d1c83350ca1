/* The GPIO state byte: read, or set under a mask. */
#include <stdio.h>
#include <unistd.h>

#include "bootwatch.h"
#include "tool_support.h"

/* A change to some bits of the state: bits set in mask are taken from value, the others keep their
   stored state. */
struct masked_value {
  int mask;
  int value;
};

static int set(void* context) {
  const struct masked_value* change = context;
  int state;
  if (read_state_gpio(&state) != BOOTWATCH_OK) return BOOTWATCH_DEVICE_FAILED;
  /* With state 0xA5, mask 0x0F and value 0x3C this gives 0xA0 | 0x0C = 0xAC; bits of value outside
     the mask are dropped. The semaphore is held from the read to the write, so a change made in
     between is not lost. */
  state = (state & ~change->mask) | (change->value & change->mask);
  return write_state_gpio(state) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

static int get(void* state) {
  return read_state_gpio(state) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

int main(int argc, char* argv[]) {
  static const char kUsage[] = "Usage: %s -g|-s -m<mask_value> -v<value>\n";
  int operation = 0, count = 0, option;
  int have_mask = 0, have_value = 0;
  unsigned long mask = 0, value = 0;
  opterr = 0;
  while ((option = getopt(argc, argv, "sgm:v:")) != -1) {
    switch (option) {
      case 'm':
        /* Hexadecimal. When an option is repeated the last one decides, and a malformed one clears
           the flag again. */
        have_mask = parse_digits(optarg, 16, &mask);
        break;
      case 'v':
        have_value = parse_digits(optarg, 16, &value);
        break;
      case 's':
      case 'g':
        operation = option;
        count++;
        break;
      default:
        return usage(kUsage, argv[0]);
    }
  }
  /* Exactly one of -s and -g, so giving the same one twice is refused too. */
  if (count != 1) return usage(kUsage, argv[0]);

  int code;
  if (operation == 'g') {
    int state = 0;
    if ((code = run_locked(BOOTWATCH_SEM_STATE_GPIO, get, &state)) != 0)
      printf("Error : get failed, errcode=%d\n", code);
    else
      printf("0x%02X\n", state);
    return code;
  }
  if (!have_mask || !have_value) return usage(kUsage, argv[0]);
  /* Checked while still unsigned long, before the narrowing to int below. */
  if (mask > 0xFF || value > 0xFF) {
    printf("Error : check input values\n");
    return kExitUsage;
  }
  struct masked_value change = {(int)mask, (int)value};
  if ((code = run_locked(BOOTWATCH_SEM_STATE_GPIO, set, &change)) != 0)
    printf("Error : set failed, errcode=%d\n", code);
  return code;
}
