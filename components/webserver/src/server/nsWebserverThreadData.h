// The record of one worker thread of the server's pool: its thread, the job
// most recently given to it and the listening port that job came from. Owned
// by exactly one of the server's thread tables, or by a caller while it
// places a job. The thread is retired when its record is destroyed, and by
// nothing else, so that it is shut down exactly once.
#ifndef NSWEBSERVERTHREADDATA_H
#define NSWEBSERVERTHREADDATA_H

#include <cstdint>

#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIThread.h"

class nsWebserverRunnable;

struct nsWebserverThreadData {
  nsWebserverThreadData();
  // Ends the connection of its job and retires the thread without waiting.
  ~nsWebserverThreadData();
  nsWebserverThreadData(const nsWebserverThreadData&) = delete;
  nsWebserverThreadData& operator=(const nsWebserverThreadData&) = delete;

  // Closes the job's connection and forgets the job.
  void DropRunnable();

  nsCOMPtr<nsIThread> thread;
  RefPtr<nsWebserverRunnable> runnable;
  uint16_t port = 0;
};

namespace vemto::webserver {

// Ends a worker thread from elsewhere: a thread cannot join itself, and
// nsIThread::Shutdown blocks its caller until the thread's queue is run, so
// the call goes to the shared thread pool, or to the main thread while the
// application shuts down. Never blocks.
void ShutdownThreadLater(already_AddRefed<nsIThread> aThread);

// Makes one worker thread of the pool.
nsresult MakeWorkerThread(nsIThread** aThread);
// What MakeWorkerThread calls: a test puts in one that fails, as a process
// at its thread limit does; null puts the system's back.
using WorkerMaker = nsresult (*)(nsIThread** aThread);
void SetWorkerMaker(WorkerMaker aMaker);

}  // namespace vemto::webserver

#endif
