// A second thread and the one lock and wake-up signal that two threads need
// to hand work to each other: pthreads on POSIX, the kernel's own threads,
// slim lock and condition variable on Windows (no C++ runtime threads, which
// the Windows programs' runtime does not have).
#pragma once

#include <memory>

namespace platform {

class Worker {
 public:
  Worker();
  // Joins a thread that was started and not joined.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs run(argument) on a new thread. False when the system gives none:
  // the caller then does the work on its own thread.
  bool Start(void (*run)(void* argument), void* argument);
  // Waits for the thread to end; nothing when none runs.
  void Join();

  // The lock, shared by both threads.
  void Lock();
  void Unlock();
  // With the lock held: gives it up until Wake is called (or spuriously),
  // then holds it again. Callers wait in a loop on their condition.
  void Wait();
  // Wakes every thread that waits.
  void Wake();

 private:
  struct State;
  std::unique_ptr<State> Impl;
};

// Holds a worker's lock for a scope.
class WorkerLock {
 public:
  explicit WorkerLock(Worker& worker) : Held(worker) { Held.Lock(); }
  ~WorkerLock() { Held.Unlock(); }
  WorkerLock(const WorkerLock&) = delete;
  WorkerLock& operator=(const WorkerLock&) = delete;

 private:
  Worker& Held;
};

}  // namespace platform
