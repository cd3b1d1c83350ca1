/*
 * Supports the command-line tools with a locked run of one operation, strict number parsing and
 * option reading. Both parsers answer by return code: parse_digits stores its value only once the
 * whole text has passed, while read_single_operation may set its result and still fail.
 */
#include "tool_support.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include "bootwatch.h"
#include "record_semaphore.h"

int run_locked(int number, int (*operation)(void* context), void* context) {
  int semid;
  if (take_record_semaphore(number, &semid) != BOOTWATCH_OK) return BOOTWATCH_SYSTEM_FAILED;
  int code = operation(context);
  give_record_semaphore(semid, number);
  return code;
}

int parse_digits(const char* text, int base, unsigned long* value) {
  if (text == NULL || *text == '\0') return 0;
  unsigned long result = 0;
  for (const char* c = text; *c; c++) {
    int digit;
    if (isdigit((unsigned char)*c))
      digit = *c - '0';
    else if (base == 16 && isxdigit((unsigned char)*c))
      digit = tolower((unsigned char)*c) - 'a' + 10;
    else
      return 0;
    /* Compares before multiplying, so the product cannot wrap. Once at ULONG_MAX, any further
       digit exceeds the limit again and the result stays there. */
    result = result > (ULONG_MAX - (unsigned long)digit) / (unsigned long)base
                 ? ULONG_MAX
                 : result * (unsigned long)base + (unsigned long)digit;
  }
  *value = result;
  return 1;
}

int usage(const char* format, const char* program) {
  fprintf(stderr, format, program);
  return kExitUsage;
}

int read_single_operation(int argc, char* argv[], const char* options, const char* usage_line,
                          int* operation) {
  int count = 0, option;
  opterr = 0;
  while ((option = getopt(argc, argv, options)) != -1) {
    if (option == '?') return usage(usage_line, argv[0]);
    *operation = option;
    count++;
  }
  /* A repeated option counts twice, so it is refused just as an empty command line is. */
  return count == 1 ? 0 : usage(usage_line, argv[0]);
}
