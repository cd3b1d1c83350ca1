/* libbootwatch: the reboot controller's records in NVRAM, the hardware clock
 * and the semaphores that serialise both between processes.
 *
 * Every function answers one of these codes (the byte functions answer
 * counts instead):
 *   0 success
 *   1 NVRAM read or write failed, keepalive CRC mismatch, clock refused
 *   2 the semaphore could not be taken within 5 seconds
 *   3 System V semaphore, pipe or process failure, semaphore number above 4
 *   4 value out of range for the record
 *   5 the hardware-clock command failed, timed out or printed nothing usable
 *
 * Times are struct tm with month 1..12 and the full year, except valid_tm,
 * which takes year - 1900. The record functions take no lock: callers hold
 * the record's semaphore around them. */
#ifndef BOOTWATCH_H
#define BOOTWATCH_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOOTWATCH_EXPORT __attribute__((visibility("default")))

enum {
  BOOTWATCH_OK = 0,
  BOOTWATCH_DEVICE_FAILED = 1,
  BOOTWATCH_SEMAPHORE_TIMEOUT = 2,
  BOOTWATCH_SYSTEM_FAILED = 3,
  BOOTWATCH_OUT_OF_RANGE = 4,
  BOOTWATCH_CLOCK_HELPER_FAILED = 5,
};

/* Semaphore numbers: one per record; 0 also guards the hardware clock. */
enum {
  BOOTWATCH_SEM_KEEPALIVE = 0,
  BOOTWATCH_SEM_NB_REBOOTS = 1,
  BOOTWATCH_SEM_DELTA_M = 2,
  BOOTWATCH_SEM_STEP_FIRMWARE = 3,
  BOOTWATCH_SEM_STATE_GPIO = 4,
};

#define BOOTWATCH_SEMAPHORE_KEY 0xC5F15C62
#define BOOTWATCH_SEMAPHORE_COUNT 5
/* What run_hwclock's buffer holds, terminating zero included. */
#define BOOTWATCH_HWCLOCK_BUFFER 4096

/* NVRAM byte offsets of the layout's bytes 0..9; a program may move the
 * records by changing them before it calls the record functions. */
BOOTWATCH_EXPORT extern int nvram_mapping[10];
BOOTWATCH_EXPORT extern const unsigned char crc7_syndrome_table[256];
BOOTWATCH_EXPORT extern const char month_name[12][4];

/* The System V semaphore control argument. */
union bootwatch_semun {
  int val;
  void* buf;
  unsigned short* array;
};
BOOTWATCH_EXPORT extern union bootwatch_semun sem_union;

BOOTWATCH_EXPORT int read_nvram(int offset, int size, void* buf);
BOOTWATCH_EXPORT int write_nvram(int offset, int len, const void* buf);

BOOTWATCH_EXPORT int read_keepalive(struct tm* tm);
BOOTWATCH_EXPORT int write_keepalive(const struct tm* tm);
BOOTWATCH_EXPORT int set_keepalive(void);
BOOTWATCH_EXPORT int write_nb_reboots(int value);
BOOTWATCH_EXPORT int read_nb_reboots(int* value);
BOOTWATCH_EXPORT int write_delta_m(int value);
BOOTWATCH_EXPORT int read_delta_m(int* value);
BOOTWATCH_EXPORT int write_step_firmware(int value);
BOOTWATCH_EXPORT int read_step_firmware(int* value);
BOOTWATCH_EXPORT int write_state_gpio(int value);
BOOTWATCH_EXPORT int read_state_gpio(int* value);

BOOTWATCH_EXPORT uint8_t crc7(uint8_t crc, const uint8_t* data, int len);
/* dump_nvram answers 1 when not one byte could be read; fill_nvram answers
 * what printf returned, or -1 when not one byte could be written. */
BOOTWATCH_EXPORT int dump_nvram(void);
BOOTWATCH_EXPORT int fill_nvram(void);

BOOTWATCH_EXPORT int run_hwclock(const char* file, char* const argv[], char* buf, int* len);
BOOTWATCH_EXPORT int read_hwclock(struct tm* tm);
BOOTWATCH_EXPORT int write_hwclock(void);
BOOTWATCH_EXPORT int write_rtc(int year, int month, int day, int hour, int minute, int second);

BOOTWATCH_EXPORT int month_days(int month, unsigned year);
BOOTWATCH_EXPORT int year_days(int day, int month, unsigned year);
BOOTWATCH_EXPORT void time_to_tm(int64_t seconds, struct tm* tm);
BOOTWATCH_EXPORT int valid_tm(const struct tm* tm);
BOOTWATCH_EXPORT int tm_to_time(const struct tm* tm, uint64_t* seconds);

BOOTWATCH_EXPORT int read_or_create_ipc_semaphore(int* semid);
BOOTWATCH_EXPORT int timed_wait_for_ipc_semaphore(int semid, int number);
BOOTWATCH_EXPORT int restore_ipc_semaphore(int semid, int number);

#ifdef __cplusplus
}
#endif

#endif
