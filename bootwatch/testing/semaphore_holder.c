/* Test peer: takes one of the record semaphores, says "held" on standard
 * output, and keeps it until its standard input closes (or it is killed).
 * Usage: semaphore_holder <number> */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "bootwatch.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  int number = atoi(argv[1]);
  int semid;
  int code = read_or_create_ipc_semaphore(&semid);
  if (code == 0) code = timed_wait_for_ipc_semaphore(semid, number);
  if (code != 0) {
    printf("failed %d\n", code);
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  char ignored;
  while (read(STDIN_FILENO, &ignored, 1) > 0) {
  }
  restore_ipc_semaphore(semid, number);
  return 0;
}
