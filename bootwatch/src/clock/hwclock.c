/* The hardware clock through the system's hwclock helper, run as a child
 * process whose output is captured. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bootwatch.h"

/* However the helper behaves, the caller has an answer within this. */
enum { kHelperDeadlineMs = 3000 };

static long long monotonic_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

static int remaining_ms(long long deadline) {
  long long left = deadline - monotonic_ms();
  return left > 0 ? (int)left : 0;
}

static void run_child(int write_end, int read_end, const char* file, char* const argv[]) {
  close(read_end);
  if (dup2(write_end, STDOUT_FILENO) < 0 || dup2(write_end, STDERR_FILENO) < 0) _exit(1);
  execvp(file, argv);
  _exit(1);
}

/* Reads the child's output until its end or the deadline, keeping what fits
 * in the buffer and draining the rest, so a talkative child never blocks on
 * a full pipe. Returns 1 at end of output, 0 at the deadline. */
static int collect_output(int fd, long long deadline, char* buf, int* kept) {
  char discard[4096];
  for (;;) {
    struct pollfd waiting = {.fd = fd, .events = POLLIN};
    int ready = poll(&waiting, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    int room = BOOTWATCH_HWCLOCK_BUFFER - 1 - *kept;
    ssize_t n = room > 0 ? read(fd, buf + *kept, (size_t)room) : read(fd, discard, sizeof discard);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    if (room > 0) *kept += (int)n;
  }
}

/* Waits for the child's end until the deadline; -1 when it has not ended. */
static int wait_until(pid_t child, long long deadline, int* status) {
  for (;;) {
    pid_t ended = waitpid(child, status, WNOHANG);
    if (ended == child) return 0;
    if (ended < 0 && errno != EINTR) return -1;
    if (remaining_ms(deadline) == 0) return -1;
    /* The output is closed, so the end is imminent: check each millisecond. */
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
}

BOOTWATCH_EXPORT int run_hwclock(const char* file, char* const argv[], char* buf, int* len) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return BOOTWATCH_SYSTEM_FAILED;
  pid_t child = fork();
  if (child < 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return BOOTWATCH_SYSTEM_FAILED;
  }
  if (child == 0) run_child(pipe_ends[1], pipe_ends[0], file, argv);
  close(pipe_ends[1]);

  long long deadline = monotonic_ms() + kHelperDeadlineMs;
  int kept = 0;
  int status = 0;
  int ended = collect_output(pipe_ends[0], deadline, buf, &kept) &&
              wait_until(child, deadline, &status) == 0;
  close(pipe_ends[0]);
  if (!ended) {
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return BOOTWATCH_CLOCK_HELPER_FAILED;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return BOOTWATCH_CLOCK_HELPER_FAILED;
  buf[kept] = '\0';
  *len = kept;
  return BOOTWATCH_OK;
}

static int run_busybox_hwclock(const char* option, char* buf, int* len) {
  char* argv[] = {"busybox", "hwclock", (char*)option, NULL};
  return run_hwclock("busybox", argv, buf, len);
}

/* One line of the helper's output: "Sun Dec 13 13:22:08 2026  0.000000
 * seconds". Names are cut at 11 characters; the month counts by its first
 * three letters. */
static int parse_clock_line(const char* line, struct tm* tm) {
  char weekday[12], month[12];
  int day, hour, minute, second, year;
  if (sscanf(line, "%11s %11s %d %02d:%02d:%02d %d", weekday, month, &day, &hour, &minute, &second,
             &year) != 7)
    return 0;
  if (strlen(month) < 3) return 0;
  for (int i = 0; i < 12; i++) {
    if (memcmp(month, month_name[i], 3) != 0) continue;
    tm->tm_sec = second;
    tm->tm_min = minute;
    tm->tm_hour = hour;
    tm->tm_mday = day;
    tm->tm_mon = i + 1;
    tm->tm_year = year;
    return 1;
  }
  return 0;
}

BOOTWATCH_EXPORT int read_hwclock(struct tm* tm) {
  char buf[BOOTWATCH_HWCLOCK_BUFFER];
  int len = 0;
  int code = run_busybox_hwclock("-r", buf, &len);
  if (code != BOOTWATCH_OK) return code;
  if (len == 0) return BOOTWATCH_CLOCK_HELPER_FAILED;
  for (char* line = buf; line;) {
    char* next = strchr(line, '\n');
    if (next) *next++ = '\0';
    if (parse_clock_line(line, tm)) return BOOTWATCH_OK;
    line = next;
  }
  return BOOTWATCH_CLOCK_HELPER_FAILED;
}

BOOTWATCH_EXPORT int write_hwclock(void) {
  char buf[BOOTWATCH_HWCLOCK_BUFFER];
  int len = 0;
  return run_busybox_hwclock("-wu", buf, &len);
}
