/* One System V semaphore set shared by every process on the board, one
 * semaphore per record, each used as a lock (1 free, 0 taken). Every
 * operation uses SEM_UNDO, so the kernel frees what an ended process held. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <time.h>

#include "bootwatch.h"

BOOTWATCH_EXPORT union bootwatch_semun sem_union;

enum { kTakeTimeoutSeconds = 5 };

static int valid_number(int number) { return number >= 0 && number < BOOTWATCH_SEMAPHORE_COUNT; }

BOOTWATCH_EXPORT int read_or_create_ipc_semaphore(int* semid) {
  int id = semget((key_t)BOOTWATCH_SEMAPHORE_KEY, BOOTWATCH_SEMAPHORE_COUNT, 0);
  if (id >= 0) {
    *semid = id;
    return BOOTWATCH_OK;
  }
  if (errno != ENOENT) return BOOTWATCH_SYSTEM_FAILED;

  id = semget((key_t)BOOTWATCH_SEMAPHORE_KEY, BOOTWATCH_SEMAPHORE_COUNT,
              IPC_CREAT | IPC_EXCL | 0666);
  if (id < 0 && errno == EEXIST) {
    /* Another process created it in between: use that one, which its
     * creator initialises; a take waits until it has. */
    id = semget((key_t)BOOTWATCH_SEMAPHORE_KEY, BOOTWATCH_SEMAPHORE_COUNT, 0);
    if (id < 0) return BOOTWATCH_SYSTEM_FAILED;
    *semid = id;
    return BOOTWATCH_OK;
  }
  if (id < 0) return BOOTWATCH_SYSTEM_FAILED;
  *semid = id;

  int code = BOOTWATCH_OK;
  sem_union.val = 1;
  for (int number = 0; number < BOOTWATCH_SEMAPHORE_COUNT; number++)
    if (semctl(id, number, SETVAL, sem_union) != 0) code = BOOTWATCH_SYSTEM_FAILED;
  return code;
}

static struct timespec monotonic_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

/* Time left until deadline; zero or negative once it has passed. */
static struct timespec time_left(struct timespec deadline) {
  struct timespec now = monotonic_now();
  struct timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000L;
  }
  return left;
}

/* Waits in the kernel for up to 5 seconds; a signal does not lengthen the
 * wait, as each retry waits only for what is left. */
BOOTWATCH_EXPORT int timed_wait_for_ipc_semaphore(int semid, int number) {
  if (!valid_number(number)) return BOOTWATCH_SYSTEM_FAILED;
  struct timespec deadline = monotonic_now();
  deadline.tv_sec += kTakeTimeoutSeconds;
  struct sembuf take = {.sem_num = (unsigned short)number, .sem_op = -1, .sem_flg = SEM_UNDO};
  for (;;) {
    struct timespec left = time_left(deadline);
    if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0))
      return BOOTWATCH_SEMAPHORE_TIMEOUT;
    if (semtimedop(semid, &take, 1, &left) == 0) return BOOTWATCH_OK;
    if (errno == EAGAIN) return BOOTWATCH_SEMAPHORE_TIMEOUT;
    if (errno != EINTR) return BOOTWATCH_SYSTEM_FAILED;
  }
}

BOOTWATCH_EXPORT int restore_ipc_semaphore(int semid, int number) {
  if (!valid_number(number)) return BOOTWATCH_SYSTEM_FAILED;
  struct sembuf give = {.sem_num = (unsigned short)number, .sem_op = 1, .sem_flg = SEM_UNDO};
  return semop(semid, &give, 1) == 0 ? BOOTWATCH_OK : BOOTWATCH_SYSTEM_FAILED;
}
