/* What the reboot-controller tools share: one record operation under its
 * semaphore, and strict number parsing for their options. */
#ifndef BOOTWATCH_TOOL_SUPPORT_H
#define BOOTWATCH_TOOL_SUPPORT_H

/* A usage line or an invalid value. */
enum { kExitUsage = 1 };

/* Runs operation under semaphore number: its code, or 3 (touching nothing)
 * when the semaphore cannot be had. */
int run_locked(int number, int (*operation)(void* context), void* context);

/* Reads text as an unsigned number in base 10 or 16: digits only (no sign,
 * space or prefix), at least one. 1 with the value, or 0. A number too large
 * for an unsigned long reads as ULONG_MAX. */
int parse_digits(const char* text, int base, unsigned long* value);

/* Reads a command line of exactly one operation option out of options
 * (getopt letters, none with an argument): 0 with the option's letter, or
 * after the usage line, the usage exit code. */
int read_single_operation(int argc, char* argv[], const char* options, const char* usage_line,
                          int* operation);

/* Prints the tool's usage line (its "%s" is the program name) to standard
 * error and answers the usage exit code. */
int usage(const char* format, const char* program);

#endif
