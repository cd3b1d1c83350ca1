/*
 * Combines getting the semaphore set and waiting on one member, so callers give back only after a
 * successful take.
 */
#include "record_semaphore.h"

#include "bootwatch.h"

int take_record_semaphore(int number, int* semid) {
  if (read_or_create_ipc_semaphore(semid) != BOOTWATCH_OK) return BOOTWATCH_SYSTEM_FAILED;
  if (timed_wait_for_ipc_semaphore(*semid, number) != BOOTWATCH_OK) return BOOTWATCH_SYSTEM_FAILED;
  return BOOTWATCH_OK;
}

void give_record_semaphore(int semid, int number) { (void)restore_ipc_semaphore(semid, number); }
