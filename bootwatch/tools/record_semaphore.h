/* The lock around one record operation of the tools. */
#ifndef BOOTWATCH_RECORD_SEMAPHORE_H
#define BOOTWATCH_RECORD_SEMAPHORE_H

/* Gets the set and takes semaphore number; 0, or 3 when either fails (the
 * 5-second time-out included), in which case nothing is held. */
int take_record_semaphore(int number, int* semid);

/* Gives it back; what that answers changes nothing for the caller. */
void give_record_semaphore(int semid, int number);

#endif
