/* The minute counter, 0..255: cleared, read, or increased by an amount. */
#include <stdio.h>
#include <unistd.h>

#include "bootwatch.h"
#include "tool_support.h"

static int clear(void* unused) {
  (void)unused;
  return write_delta_m(0) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

static int increment(void* amount) {
  int value;
  int n = *(int*)amount;
  if (read_delta_m(&value) != BOOTWATCH_OK || value >= 256 - n) return BOOTWATCH_DEVICE_FAILED;
  return write_delta_m(value + n) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

static int get(void* value) {
  return read_delta_m(value) == BOOTWATCH_OK ? BOOTWATCH_OK : BOOTWATCH_DEVICE_FAILED;
}

/* The amount is the first word after the program name that is a number of
 * at most 255 (an option's letters never are). */
static int find_amount(int argc, char* argv[], int* amount) {
  unsigned long parsed;
  for (int i = 1; i < argc; i++) {
    if (!parse_digits(argv[i], 10, &parsed)) continue;
    if (parsed > 255) return 0;
    *amount = (int)parsed;
    return 1;
  }
  return 0;
}

/* A signed number ("-5") is a wrong amount, not an unknown option: the
 * options are read from the other words. */
static int is_signed_number(const char* word) {
  unsigned long ignored;
  return (word[0] == '-' || word[0] == '+') && parse_digits(word + 1, 10, &ignored);
}

int main(int argc, char* argv[]) {
  static const char kUsage[] = "Usage: %s -c|-i|-g\n";
  char* options[argc + 1];
  int option_count = 0;
  for (int i = 0; i < argc; i++)
    if (i == 0 || !is_signed_number(argv[i])) options[option_count++] = argv[i];
  options[option_count] = NULL;

  int operation = 0;
  int invalid = read_single_operation(option_count, options, "cig", kUsage, &operation);
  if (invalid) return invalid;

  int value = 0, code;
  switch (operation) {
    case 'c':
      if ((code = run_locked(BOOTWATCH_SEM_DELTA_M, clear, NULL)) != 0)
        printf("Error : clear failed\n");
      return code;
    case 'i':
      if (!find_amount(argc, argv, &value)) {
        printf("Error : invalid input parameter\n");
        return kExitUsage;
      }
      if ((code = run_locked(BOOTWATCH_SEM_DELTA_M, increment, &value)) != 0)
        printf("Error : increment failed\n");
      return code;
    default:
      if ((code = run_locked(BOOTWATCH_SEM_DELTA_M, get, &value)) != 0)
        printf("Error : get failed\n");
      else
        printf("%d\n", value);
      return code;
  }
}
