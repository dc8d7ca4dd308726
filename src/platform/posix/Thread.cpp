// The worker thread on POSIX systems: pthreads.
#include <pthread.h>

#include "platform/Thread.h"

namespace platform {

// Runs one function on a pthread, with a mutex and a condition variable to go with it. Start
// stores the function and its argument before creating the thread, because Entry reads them there.
// Running stays true until Join, even if the function has already returned, so a second Start
// fails until then.
struct Worker::State {
  pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Signal = PTHREAD_COND_INITIALIZER;
  pthread_t Thread{};
  bool Running = false;
  void (*Run)(void*) = nullptr;
  void* Argument = nullptr;

  static void* Entry(void* self) {
    auto* state = static_cast<State*>(self);
    state->Run(state->Argument);
    return nullptr;
  }
  ~State() {
    pthread_cond_destroy(&Signal);
    pthread_mutex_destroy(&Mutex);
  }
};

Worker::Worker() : Impl(std::make_unique<State>()) {}
// The thread works on the State that Impl owns, so it must end before Impl is destroyed.
Worker::~Worker() { Join(); }

bool Worker::Start(void (*run)(void*), void* argument) {
  if (Impl->Running) return false;
  Impl->Run = run;
  Impl->Argument = argument;
  Impl->Running = pthread_create(&Impl->Thread, nullptr, &State::Entry, Impl.get()) == 0;
  return Impl->Running;
}

void Worker::Join() {
  if (!Impl->Running) return;
  pthread_join(Impl->Thread, nullptr);
  Impl->Running = false;
}

void Worker::Lock() { pthread_mutex_lock(&Impl->Mutex); }
void Worker::Unlock() { pthread_mutex_unlock(&Impl->Mutex); }
// Call with the mutex held; it is released during the wait and held again on return. Wakeups can
// be spurious, so recheck the condition in a loop.
void Worker::Wait() { pthread_cond_wait(&Impl->Signal, &Impl->Mutex); }
void Worker::Wake() { pthread_cond_broadcast(&Impl->Signal); }

}  // namespace platform
