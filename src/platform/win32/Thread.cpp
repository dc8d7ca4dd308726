// The worker thread on Windows: a kernel thread, a slim reader/writer lock
// and a condition variable, all from kernel32.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>

#include "platform/Thread.h"

namespace platform {

struct Worker::State {
  SRWLOCK Mutex = SRWLOCK_INIT;
  CONDITION_VARIABLE Signal = CONDITION_VARIABLE_INIT;
  HANDLE Thread = nullptr;
  void (*Run)(void*) = nullptr;
  void* Argument = nullptr;

  static DWORD WINAPI Entry(LPVOID self) {
    auto* state = static_cast<State*>(self);
    state->Run(state->Argument);
    return 0;
  }
};

Worker::Worker() : Impl(std::make_unique<State>()) {}
// Joins first because the running thread still uses the State that Impl frees after this body.
Worker::~Worker() { Join(); }

bool Worker::Start(void (*run)(void*), void* argument) {
  // Refused until Join clears the handle, even if run has already returned.
  if (Impl->Thread) return false;
  // Both are set before CreateThread, as the new thread may read them at once.
  Impl->Run = run;
  Impl->Argument = argument;
  Impl->Thread = CreateThread(nullptr, 0, &State::Entry, Impl.get(), 0, nullptr);
  return Impl->Thread != nullptr;
}

void Worker::Join() {
  if (!Impl->Thread) return;
  WaitForSingleObject(Impl->Thread, INFINITE);
  CloseHandle(Impl->Thread);
  Impl->Thread = nullptr;
}

void Worker::Lock() { AcquireSRWLockExclusive(&Impl->Mutex); }
void Worker::Unlock() { ReleaseSRWLockExclusive(&Impl->Mutex); }
// Call with the lock held: it is released during the sleep and held again on return. Wakes can be
// spurious, so recheck the condition in a loop.
void Worker::Wait() { SleepConditionVariableSRW(&Impl->Signal, &Impl->Mutex, INFINITE, 0); }
void Worker::Wake() { WakeAllConditionVariable(&Impl->Signal); }

}  // namespace platform
